"""xarray over HTTP: its h5netcdf engine on a file object of fsspec's."""

from harness import DATA, GEO, SWATH
from http_reading import Refused, asked, route


def _xarray_fsspec(url, question):
    import fsspec
    import xarray
    with fsspec.open(url, "rb").open() as handle:
        def read_field(path, step):
            group, _, name = path.rpartition("/")
            with xarray.open_dataset(handle, engine="h5netcdf", group=group.lstrip("/")) as dataset:
                variable = dataset[name]
                return (variable if step is None else variable[step]).values

        def listing():
            # xarray opens a group at a time; a group it refuses, it lists
            # nothing of, and what it said is the row's note.
            names, refused = [], []
            for group in (GEO, DATA, SWATH):
                try:
                    with xarray.open_dataset(handle, engine="h5netcdf", group=group.lstrip("/")) as dataset:
                        names.extend(dataset.variables)
                except Exception as error:
                    refused.append(f"{group.rsplit('/', 1)[1]}: {type(error).__name__}: {error}")
            if refused:
                raise Refused("; ".join(refused))
            return "\n".join(names)
        return asked(question, read_field, listing)


ROUTES = [
    route("xarray, h5netcdf engine, on an fsspec HTTP file", _xarray_fsspec,
          imports=["h5py", "fsspec", "numpy", "xarray", "h5netcdf"]),
]
