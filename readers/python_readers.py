"""The readers that are Python modules: h5py, GDAL's multidimensional API,
netCDF4-python, xarray with both engines, and PyTables. Each fills a
Report from what the module returns."""

from harness import (DATA, FIELD_PATHS, FIELDS, GEO, INFO, REST, SCALE_PATHS, SWATH, as_text, attempt, run,
                     sample_index, sample_slices, values_match)

# The attributes that the netCDF data model spends on dimensions and hides
# from its users: there is no way to ask a netCDF reader for them.
NETCDF_HIDDEN = [item for item in REST if item.split()[-1] in ("CLASS", "NAME", "REFERENCE_LIST", "DIMENSION_LIST")]


def ask(report, item, read):
    """One item of the rest of the file: what the reader returns, or its
    own words when it fails."""
    attempt(report, item, lambda: report.rest.__setitem__(item, read()))


def read_rest_hdf5(report, values, attribute, name_of):
    """The rest of the file through a reader of plain HDF5 objects:
    values(path), attribute(path, name) and name_of(reference)."""
    for scale, path in SCALE_PATHS.items():
        ask(report, f"{scale} scale", lambda: values(path))
        ask(report, f"{scale} CLASS", lambda: as_text(attribute(path, "CLASS")))
        ask(report, f"{scale} NAME", lambda: as_text(attribute(path, "NAME")))
        ask(report, f"{scale} REFERENCE_LIST",
            lambda: [(name_of(entry[0]), int(entry[1])) for entry in attribute(path, "REFERENCE_LIST")])
    for item in REST:
        field, _, name = item.partition(" ")
        if name == "DIMENSION_LIST":
            ask(report, item, lambda: [[name_of(ref) for ref in refs] for refs in attribute(FIELD_PATHS[field], name)])
        elif name == "DIMENSION_LABELS":
            ask(report, item, lambda: [as_text(v) or "" for v in attribute(FIELD_PATHS[field], name)])
    ask(report, "HDFEOSVersion", lambda: as_text(attribute(INFO, "HDFEOSVersion")))
    ask(report, "StructMetadata.0", lambda: as_text(values(INFO + "/StructMetadata.0")))


def read_by_path(report, opener):
    """Readers that hand out arrays by path and slice them like numpy."""
    try:
        handle = opener()
    except Exception as error:
        report.opened = False
        report.note(f"{type(error).__name__}: {error}")
        return
    report.opened = True
    with handle:
        for field, (group, _, _) in FIELDS.items():
            try:
                array = handle[f"{group}/{field}"]
                report.shapes[field] = tuple(array.shape)
                report.values[field] = values_match(field, array[sample_index(field)].ravel())
            except Exception as error:
                report.note(f"{field}: {type(error).__name__}: {error}")


def read_h5py(path, report):
    import h5py
    report.version = f"{h5py.__version__} (HDF5 {h5py.version.hdf5_version})"
    read_by_path(report, lambda: h5py.File(path, "r"))
    if report.opened:
        with h5py.File(path, "r") as f:
            read_rest_hdf5(report, lambda p: f[p][()], lambda p, n: f[p].attrs[n], lambda ref: f[ref].name)


def read_gdal_python(path, report):
    from osgeo import gdal
    gdal.UseExceptions()
    report.version = gdal.__version__
    try:
        root = gdal.OpenEx(path, gdal.OF_MULTIDIM_RASTER).GetRootGroup()
    except Exception as error:
        report.opened = False
        report.note(f"{type(error).__name__}: {error}")
        return
    report.opened = True

    def group_of(path):
        node = root
        for part in path.strip("/").split("/"):
            node = node.OpenGroup(part)
        return node

    def array_at(path):
        parent, _, name = path.rpartition("/")
        return group_of(parent).OpenMDArray(name)

    for field, field_path in FIELD_PATHS.items():
        try:
            array = array_at(field_path)
            report.shapes[field] = tuple(d.GetSize() for d in array.GetDimensions())
            slices = sample_slices(field)
            values = array.ReadAsArray(array_start_idx=[s[0] for s in slices], count=[s[2] for s in slices],
                                       array_step=[s[1] for s in slices])
            report.values[field] = values_match(field, values.ravel())
        except Exception as error:
            report.note(f"{field}: {type(error).__name__}: {error}")

    # GDAL spends the scales' bookkeeping and the labels on its dimensions;
    # the attachments show as each dimension's indexing variable.
    report.cannot_ask = [item for item in REST if item.split()[-1] in ("CLASS", "NAME", "REFERENCE_LIST",
                                                                        "DIMENSION_LABELS")]
    for scale, scale_path in SCALE_PATHS.items():
        ask(report, f"{scale} scale", lambda: array_at(scale_path).ReadAsArray().ravel())
    for item in REST:
        field, _, name = item.partition(" ")
        if name == "DIMENSION_LIST":
            ask(report, item, lambda: [[v.GetFullName()] if v is not None else [] for v in
                                       (d.GetIndexingVariable() for d in array_at(FIELD_PATHS[field]).GetDimensions())])
    ask(report, "HDFEOSVersion", lambda: group_of(INFO).GetAttribute("HDFEOSVersion").Read())
    ask(report, "StructMetadata.0", lambda: as_text(array_at(INFO + "/StructMetadata.0").Read()))


def listed(value):
    """An attribute that netCDF hands out as one string when it holds
    one, and as a list when it holds more, as a list."""
    if hasattr(value, "tolist"):
        value = value.tolist()
    return value if isinstance(value, list) else [value]


def read_netcdf4_python(path, report):
    import netCDF4
    report.version = f"{netCDF4.__version__} (netCDF {netCDF4.__netcdf4libversion__})"
    read_by_path(report, lambda: netCDF4.Dataset(path, "r"))
    if not report.opened:
        return
    # The rest, as far as the netCDF data model shows it.
    report.cannot_ask = NETCDF_HIDDEN[:]
    with netCDF4.Dataset(path, "r") as f:
        for scale, scale_path in SCALE_PATHS.items():
            ask(report, f"{scale} scale", lambda: f[scale_path][:].ravel())
        for item in REST:
            field, _, name = item.partition(" ")
            if name == "DIMENSION_LABELS":
                ask(report, item, lambda: [as_text(v) or "" for v in listed(f[FIELD_PATHS[field]].getncattr(name))])
        ask(report, "HDFEOSVersion", lambda: as_text(f[INFO].getncattr("HDFEOSVersion")))
        ask(report, "StructMetadata.0", lambda: as_text(f[INFO + "/StructMetadata.0"][...]))


def xarray_version():
    import xarray
    version = xarray.__version__
    if version == "999":  # Debian's build does not know its own version
        package = run(["dpkg-query", "-W", "-f", "${Version}", "python3-xarray"]).stdout
        version = f"{package} (reports {version})"
    return version


def read_xarray(engine, module_name, **options):
    """xarray with one of its engines; OPTIONS, what it is to be opened
    with, as a user passes them to open_dataset."""
    def read(path, report):
        import xarray
        module = __import__(module_name)
        report.version = f"{xarray_version()} with {module_name} {module.__version__}"
        opened = 0
        for group in (GEO, DATA):
            try:
                dataset = xarray.open_dataset(path, engine=engine, **options, group=group.lstrip("/"))
            except Exception as error:
                report.note(f"{group.rsplit('/', 1)[1]}: {type(error).__name__}: {error}")
                continue
            opened += 1
            with dataset:
                for field, (field_group, _, _) in FIELDS.items():
                    if field_group != group or field not in dataset.variables:
                        continue
                    variable = dataset[field]
                    report.shapes[field] = tuple(variable.shape)
                    try:
                        report.values[field] = values_match(field, variable[sample_index(field)].values.ravel())
                    except Exception as error:
                        report.values[field] = False
                        report.note(f"{field}: {type(error).__name__}: {error}")
        report.opened = True if opened == 2 else "partly" if opened else False
        if not opened:
            return
        report.cannot_ask = NETCDF_HIDDEN[:]
        for group in (GEO, DATA):
            for item in REST:
                field, _, name = item.partition(" ")
                if name == "DIMENSION_LABELS" and FIELDS[field][0] == group:
                    def labels(field=field, name=name, group=group):
                        with xarray.open_dataset(path, engine=engine, **options, group=group.lstrip("/")) as dataset:
                            return [as_text(v) or "" for v in listed(dataset[field].attrs[name])]
                    ask(report, item, labels)
        for scale in SCALE_PATHS:
            def scale_values(scale=scale):
                with xarray.open_dataset(path, engine=engine, **options, group=SWATH.lstrip("/")) as dataset:
                    return dataset[scale].values
            ask(report, f"{scale} scale", scale_values)

        def info(read):
            with xarray.open_dataset(path, engine=engine, **options, group=INFO.lstrip("/")) as dataset:
                return read(dataset)
        ask(report, "HDFEOSVersion", lambda: as_text(info(lambda d: d.attrs["HDFEOSVersion"])))
        ask(report, "StructMetadata.0", lambda: as_text(info(lambda d: d["StructMetadata.0"].values)))
    return read


class _NodesByPath:
    """A PyTables file that hands out its nodes by path, like h5py."""

    def __init__(self, handle):
        self.handle = handle

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.handle.close()

    def __getitem__(self, path):
        return self.handle.get_node(path)


def read_pytables(path, report):
    import warnings
    import tables
    warnings.simplefilter("ignore")  # its notes on attribute types it does not support
    report.version = f"{tables.__version__} (HDF5 {tables.hdf5_version})"
    read_by_path(report, lambda: _NodesByPath(tables.open_file(path, "r")))
    if report.opened:
        with tables.open_file(path, "r") as handle:
            read_rest_hdf5(report, lambda p: handle.get_node(p).read(), lambda p, n: handle.get_node(p)._v_attrs[n],
                           lambda ref: str(ref))


READERS = [
    ("h5py", read_h5py),
    ("GDAL Python (multidimensional API)", read_gdal_python),
    ("netCDF4-python", read_netcdf4_python),
    ("xarray, h5netcdf engine", read_xarray("h5netcdf", "h5netcdf")),
    # The option that h5netcdf's own error names, for a dimension with no scale.
    ("xarray, h5netcdf engine, phony_dims=\"sort\"", read_xarray("h5netcdf", "h5netcdf", phony_dims="sort")),
    ("xarray, netcdf4 engine", read_xarray("netcdf4", "netCDF4")),
    ("PyTables", read_pytables),
]
