"""h5py over HTTP: HDF5's ROS3 driver, and a file object of fsspec's."""

from http_reading import asked, page_buffer, route


def _h5py_reader(opener):
    def ask(url, question):
        with opener(url) as f:
            def listing():
                names = []
                f.visit(names.append)
                return "\n".join(names)
            return asked(question, lambda p, step: f[p][()] if step is None else f[p][step], listing)
    return ask


def _ros3(url):
    import h5py
    return h5py.File(url, "r", driver="ros3", **page_buffer())


def _fsspec(**options):
    def opener(url):
        import fsspec
        import h5py
        return h5py.File(fsspec.open(url, "rb", **options).open(), "r", **page_buffer())
    return opener


ROUTES = [
    route("h5py, driver=\"ros3\"", _h5py_reader(_ros3), imports=["h5py", "numpy"], page_buffer=True),
    route("h5py on an fsspec HTTP file, fsspec's defaults", _h5py_reader(_fsspec()),
          imports=["h5py", "numpy", "fsspec"], page_buffer=True),
    route("h5py on an fsspec HTTP file, cache_type=\"first\"", _h5py_reader(_fsspec(cache_type="first")),
          imports=["h5py", "numpy", "fsspec"], page_buffer=True),
]
