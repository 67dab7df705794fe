#!/usr/bin/python3
"""How common readers handle TAVRO.test.he5.

Each reader is asked three questions, answered from what it returns:
does it open the file, does it report the five fields with their true
shapes, and do the values it reads equal the sentinels and levels. The
answers go out as a Markdown table. The exit status is 0 when every reader
ran, whatever it concluded, and 1 only when the harness itself failed.

    reader_matrix.py FILE [--check EXPECTED.md]

--check also compares the verdicts (not the versions or notes) with a
checked-in table, and exits 3 when any has drifted from it.
"""

import ctypes
import ctypes.util
import json
import os
import re
import signal
import subprocess
import sys
import tempfile
import traceback

STEPS = 255555
SWATH = "/HDFEOS/SWATHS/TAVRO"
GEO = SWATH + "/Geolocation Fields"
DATA = SWATH + "/Data Fields"
LEVELS = [1000.0 - 100.0 * i for i in range(10)]

# The five fields: where they live, their true shapes and what they hold.
FIELDS = {
    "Time": (GEO, (STEPS,), lambda index: -7777.0),
    "Pressure": (GEO, (10,), lambda index: LEVELS[index[0]]),
    "PressureGrid": (DATA, (10,), lambda index: LEVELS[index[0]]),
    "TestMatrix": (DATA, (10, 10), lambda index: -8888.0),
    "AvkMatrix": (DATA, (STEPS, 10, 10), lambda index: -9999.0),
}
# The 102 MB field is sampled: every 1000th time step, whole matrices.
STRIDE = {"AvkMatrix": 1000}


def sample_slices(name):
    """Start, stride and count per dimension of the values to read."""
    shape = FIELDS[name][1]
    step = STRIDE.get(name, 1)
    first = (shape[0] + step - 1) // step
    return [(0, step, first)] + [(0, 1, n) for n in shape[1:]]


def sample_index(name):
    """The same, as a numpy-style index."""
    return tuple(slice(start, start + stride * count, stride) for start, stride, count in sample_slices(name))


def every_sampled_step(name, flat):
    """From a whole field read flat, the elements of the sampled steps."""
    inner = 1
    for n in FIELDS[name][1][1:]:
        inner *= n
    step = STRIDE.get(name, 1)
    return [v for i, v in enumerate(flat) if (i // inner) % step == 0]


def expected_sample(name):
    """The values a correct read of sample_slices(name) returns, flattened."""
    import itertools
    axes = [range(start, start + stride * count, stride) for start, stride, count in sample_slices(name)]
    return [FIELDS[name][2](index) for index in itertools.product(*axes)]


def values_match(name, values):
    flat = [float(v) for v in values]
    return flat == expected_sample(name)


def error_line(text):
    """The line of a reader's output that says what went wrong."""
    lines = [line.strip() for line in str(text).strip().splitlines() if line.strip()]
    for line in reversed(lines):
        if re.search(r"error|fail|NetCDF:|cannot|unable", line, re.IGNORECASE):
            return line
    return lines[-1] if lines else ""


class Report:
    """What one reader returned: whether it opened, and per field the shape
    it reported and whether its values matched, with the reader's own
    words where it failed."""

    def __init__(self, sink=None):
        # Kept on disk as it grows, so that what a reader returned before
        # it crashed still counts.
        object.__setattr__(self, "sink", sink)
        self.version = "?"
        self.opened = None  # True, False or "partly"
        self.shapes = Saving(self)  # field -> tuple reported
        self.values = Saving(self)  # field -> bool
        self.notes = []
        self.done = False

    def __setattr__(self, name, value):
        object.__setattr__(self, name, value)
        self.save()

    def save(self):
        if self.sink is None or "done" not in self.__dict__:
            return
        state = {k: (dict(v) if isinstance(v, dict) else v) for k, v in self.__dict__.items() if k != "sink"}
        with open(self.sink + ".part", "w") as out:
            json.dump(state, out)
        os.replace(self.sink + ".part", self.sink)

    @classmethod
    def load(cls, path):
        report = cls()
        with open(path) as data:
            for key, value in json.load(data).items():
                if key in ("shapes", "values"):
                    value = Saving(report, {k: tuple(v) if isinstance(v, list) else v for k, v in value.items()})
                object.__setattr__(report, key, value)
        return report

    def note(self, text, whole=False):
        """The reader's own words: the line that names the error, or with
        `whole` every line, joined."""
        text = "; ".join(" ".join(line.split()) for line in str(text).splitlines() if line.strip()) if whole \
            else error_line(text)
        text = text.replace("|", "\\|")
        if text and text not in self.notes:
            self.notes.append(text)
            self.save()


class Saving(dict):
    def __init__(self, owner, *args):
        super().__init__(*args)
        self.owner = owner

    def __setitem__(self, key, value):
        super().__setitem__(key, value)
        self.owner.save()


def verdict(count, total):
    return "yes" if count == total else "no" if count == 0 else "partly"


def verdicts(report):
    if report.opened is True:
        opens = "yes"
    elif report.opened == "partly":
        opens = "partly"
    else:
        opens = "no"
    shapes = sum(1 for f in FIELDS if report.shapes.get(f) == FIELDS[f][1])
    values = sum(1 for f in FIELDS if report.values.get(f) is True)
    return opens, verdict(shapes, len(FIELDS)), verdict(values, len(FIELDS))


def value_notes(report):
    return [f"{field} {'wrong' if field in report.values else 'not read'}"
            for field in FIELDS if report.values.get(field) is not True]


def shape_notes(report):
    """Name each field whose shape is wrong or missing, in the reader's terms."""
    wrong = []
    for field, (_, true_shape, _) in FIELDS.items():
        got = report.shapes.get(field)
        if got is None:
            wrong.append(f"{field} missing")
        elif got != true_shape:
            wrong.append(f"{field} {'x'.join(map(str, got)) or 'scalar'}")
    return wrong


def run(command, **kwargs):
    return subprocess.run(command, capture_output=True, text=True, errors="replace", **kwargs)


def tool_version(command, pattern):
    """A command-line reader's version, as it prints it."""
    said = run(command)
    match = re.search(pattern, said.stdout + said.stderr)
    return match.group(1) if match else "?"


def opened_by(report, said, whole=False):
    """A command-line reader opened the file when its command succeeded."""
    report.opened = said.returncode == 0
    if not report.opened:
        report.note(said.stderr, whole)
    return report.opened


def numbers(text):
    return [float(x) for x in re.findall(r"-?\d+(?:\.\d+)?(?:[eE][-+]?\d+)?", text)]


# --- the readers --------------------------------------------------------------


def read_h5dump(path, report):
    report.version = error_line(run(["h5dump", "--version"]).stdout).replace("h5dump: Version ", "")
    header = run(["h5dump", "-H", path])
    if not opened_by(report, header):
        return
    for field, (group, _, _) in FIELDS.items():
        dataset = f"{group}/{field}"
        head = run(["h5dump", "-H", "-d", dataset, path])
        match = re.search(r"DATASPACE\s+SIMPLE\s*\{\s*\(([^)]*)\)", head.stdout)
        if head.returncode != 0 or not match:
            report.note(head.stderr)
            continue
        report.shapes[field] = tuple(int(n) for n in match.group(1).split(","))
        slices = sample_slices(field)
        data = run(["h5dump", "-y", "-w", "0", "-d", dataset,
                    "-s", ",".join(str(s[0]) for s in slices),
                    "-S", ",".join(str(s[1]) for s in slices),
                    "-c", ",".join(str(s[2]) for s in slices), path])
        body = data.stdout.split("DATA {", 1)
        if data.returncode != 0 or len(body) < 2:
            report.note(data.stderr)
            report.values[field] = False
            continue
        report.values[field] = values_match(field, numbers(body[1].split("}", 1)[0]))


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


def gdal_subdataset_name(group, field):
    return (group + "/" + field).replace(" ", "_")


def read_gdalinfo(path, report):
    report.version = error_line(run(["gdalinfo", "--version"]).stdout)
    info = run(["gdalinfo", path])
    if not opened_by(report, info):
        return
    listed = {}
    for dims, name in re.findall(r"SUBDATASET_\d+_DESC=\[([\dx]+)\] /(\S+)", info.stdout):
        listed[name] = tuple(int(n) for n in dims.split("x"))
    for field, (group, _, expected) in FIELDS.items():
        name = gdal_subdataset_name(group, field)
        if name not in listed:
            continue
        report.shapes[field] = listed[name]
        # One pixel through every band: for AvkMatrix, every time step.
        subdataset = f'HDF5:"{path}":/{name}'
        values = []
        for x, y in ((0, 0), (9, 9)):
            pixel = run(["gdallocationinfo", "-valonly", subdataset, str(x), str(y)])
            if pixel.returncode != 0:
                report.note(pixel.stderr)
                values = None
                break
            values.append(numbers(pixel.stdout))
        want = [expected((0, 0, 0))] if values else None
        report.values[field] = bool(values) and all(v and set(v) == set(want) for v in values)
    missing = [f for f in FIELDS if f not in report.shapes]
    if missing:
        report.note("not listed as subdatasets: " + ", ".join(missing))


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
    for field, (group, _, _) in FIELDS.items():
        try:
            node = root
            for part in group.strip("/").split("/"):
                node = node.OpenGroup(part)
            array = node.OpenMDArray(field)
            report.shapes[field] = tuple(d.GetSize() for d in array.GetDimensions())
            slices = sample_slices(field)
            values = array.ReadAsArray(array_start_idx=[s[0] for s in slices], count=[s[2] for s in slices],
                                       array_step=[s[1] for s in slices])
            report.values[field] = values_match(field, values.ravel())
        except Exception as error:
            report.note(f"{field}: {type(error).__name__}: {error}")


def read_ncdump(path, report):
    report.version = tool_version(["ncdump"], r"netcdf library version (\S+)")
    header = run(["ncdump", "-h", path])
    started = header.stdout.lstrip().startswith("netcdf ")
    report.opened = True if header.returncode == 0 else "partly" if started else False
    if header.returncode != 0:
        report.note(header.stderr)
    # Shapes from the declarations it printed, dimensions looked up by name
    # in the scopes seen so far.
    sizes = {}
    for line in header.stdout.splitlines():
        dim = re.match(r"\s*(\w+) = (?:UNLIMITED ; // \((\d+) currently\)|(\d+)) ;", line)
        if dim:
            sizes[dim.group(1)] = int(dim.group(2) or dim.group(3))
        var = re.match(r"\s*\w+ (\w+)\(([^)]*)\) ;", line)
        if var and var.group(1) in FIELDS:
            names = [d.strip() for d in var.group(2).split(",")]
            if all(n in sizes for n in names):
                report.shapes[var.group(1)] = tuple(sizes[n] for n in names)
    if header.returncode != 0:
        return
    for field, (group, _, _) in FIELDS.items():
        data = run(["ncdump", "-v", f"{group}/{field}".lstrip("/"), path])
        body = data.stdout.split("data:", 1)
        if data.returncode != 0 or len(body) < 2:
            report.note(data.stderr)
            report.values[field] = False
            continue
        values = numbers(body[1].split("=", 1)[1])
        report.values[field] = values_match(field, every_sampled_step(field, values))


def read_ncks(path, report):
    report.version = tool_version(["ncks", "--version"], r"ncks version (\S+)")
    meta = run(["ncks", "-m", "--json", path])
    if not opened_by(report, meta):
        return
    tree = json.loads(meta.stdout)

    def find(node, names):
        if not names:
            return node
        child = node.get("groups", {}).get(names[0])
        return find(child, names[1:]) if child is not None else None

    for field, (group, _, _) in FIELDS.items():
        node = find(tree, group.strip("/").split("/"))
        variable = node.get("variables", {}).get(field) if node else None
        if variable is None:
            continue
        dims = {}
        scope = tree
        for part in [None] + group.strip("/").split("/"):
            scope = scope if part is None else scope.get("groups", {}).get(part, {})
            dims.update(scope.get("dimensions", {}))
        try:
            report.shapes[field] = tuple(int(dims[d]) for d in variable.get("shape", []))
        except (KeyError, ValueError, TypeError) as error:
            report.note(f"{field}: shape {error}")
        data = run(["ncks", "--json", "-H", "-v", f"{group}/{field}", path])
        if data.returncode != 0:
            report.note(data.stderr)
            report.values[field] = False
            continue
        found = find(json.loads(data.stdout), group.strip("/").split("/"))
        values = found.get("variables", {}).get(field, {}).get("data") if found else None
        flat = []

        def flatten(v):
            if isinstance(v, list):
                for x in v:
                    flatten(x)
            else:
                flat.append(v)

        flatten(values)
        report.values[field] = values_match(field, every_sampled_step(field, flat))


def read_cdo(path, report):
    report.version = tool_version(["cdo", "-V"], r"Climate Data Operators version (\S+)")
    info = run(["cdo", "-s", "sinfon", path])
    if not opened_by(report, info, whole=True):
        return
    # CDO's model is grids, levels and time steps, not these five arrays.
    raise NotImplementedError("CDO opened the file; teach this harness to read its shapes")


def read_netcdf4_python(path, report):
    import netCDF4
    report.version = f"{netCDF4.__version__} (netCDF {netCDF4.__netcdf4libversion__})"
    read_by_path(report, lambda: netCDF4.Dataset(path, "r"))


def xarray_version():
    import xarray
    version = xarray.__version__
    if version == "999":  # Debian's build does not know its own version
        package = run(["dpkg-query", "-W", "-f", "${Version}", "python3-xarray"]).stdout
        version = f"{package} (reports {version})"
    return version


def read_xarray(engine, module_name):
    def read(path, report):
        import xarray
        module = __import__(module_name)
        report.version = f"{xarray_version()} with {module_name} {module.__version__}"
        opened = 0
        for group in (GEO, DATA):
            try:
                dataset = xarray.open_dataset(path, engine=engine, group=group.lstrip("/"))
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
    return read


def read_swath_library(access):
    """The swath library itself, through its C interface."""
    def read(path, report):
        name = ctypes.util.find_library("he5_hdfeos") or "libhe5_hdfeos.so.0"
        he5 = ctypes.CDLL(name)
        hid, herr, hsize, hssize = ctypes.c_int64, ctypes.c_int, ctypes.c_uint64, ctypes.c_int64
        he5.HE5_SWopen.restype = hid
        he5.HE5_SWopen.argtypes = [ctypes.c_char_p, ctypes.c_uint]
        he5.HE5_SWattach.restype = hid
        he5.HE5_SWattach.argtypes = [hid, ctypes.c_char_p]
        he5.HE5_SWfieldinfo.restype = herr
        he5.HE5_SWfieldinfo.argtypes = [hid, ctypes.c_char_p, ctypes.POINTER(ctypes.c_int), ctypes.POINTER(hsize),
                                        ctypes.POINTER(hid), ctypes.c_char_p, ctypes.c_char_p]
        he5.HE5_SWreadfield.restype = herr
        he5.HE5_SWreadfield.argtypes = [hid, ctypes.c_char_p, ctypes.POINTER(hssize), ctypes.POINTER(hsize),
                                        ctypes.POINTER(hsize), ctypes.c_void_p]
        he5.HE5_EHgetversion.restype = herr
        he5.HE5_EHgetversion.argtypes = [hid, ctypes.c_char_p]
        for call in (he5.HE5_SWdetach, he5.HE5_SWclose):
            call.restype = herr
            call.argtypes = [hid]
        flags = {"read-only": 0, "read-write": 1}[access]  # H5F_ACC_RDONLY, H5F_ACC_RDWR
        fid = he5.HE5_SWopen(path.encode(), flags)
        swid = he5.HE5_SWattach(fid, b"TAVRO") if fid >= 0 else -1
        report.opened = swid >= 0
        if fid >= 0:
            text = ctypes.create_string_buffer(64)
            if he5.HE5_EHgetversion(fid, text) >= 0:
                report.version = text.value.decode()
        if not report.opened:
            report.note(f"HE5_SWopen or HE5_SWattach returned -1 ({access})")
            if fid >= 0:
                he5.HE5_SWclose(fid)
            return
        for field in FIELDS:
            rank = ctypes.c_int(0)
            dims = (hsize * 8)()
            ntype = (hid * 1)()
            dimlist = ctypes.create_string_buffer(256)
            maxlist = ctypes.create_string_buffer(256)
            if he5.HE5_SWfieldinfo(swid, field.encode(), ctypes.byref(rank), dims, ntype, dimlist, maxlist) < 0:
                report.note(f"HE5_SWfieldinfo failed for {field}")
                continue
            report.shapes[field] = tuple(int(dims[i]) for i in range(rank.value))
            slices = sample_slices(field)
            n = 1
            for _, _, count in slices:
                n *= count
            element = ctypes.c_double if field == "Time" else ctypes.c_float
            buffer = (element * n)()  # zeros: a read that fills nothing shows
            start = (hssize * len(slices))(*[s[0] for s in slices])
            stride = (hsize * len(slices))(*[s[1] for s in slices])
            count = (hsize * len(slices))(*[s[2] for s in slices])
            status = he5.HE5_SWreadfield(swid, field.encode(), start, stride, count, buffer)
            report.values[field] = status >= 0 and values_match(field, list(buffer))
            if status >= 0 and not report.values[field]:
                report.note(f"HE5_SWreadfield returned {status} for {field} but left the buffer unfilled"
                            if all(v == 0 for v in buffer) else f"{field} values differ")
        he5.HE5_SWdetach(swid)
        he5.HE5_SWclose(fid)
    return read


READERS = [
    ("h5dump", read_h5dump),
    ("h5py", read_h5py),
    ("GDAL gdalinfo", read_gdalinfo),
    ("GDAL Python (multidimensional API)", read_gdal_python),
    ("netCDF-C ncdump", read_ncdump),
    ("NCO ncks", read_ncks),
    ("CDO sinfon", read_cdo),
    ("netCDF4-python", read_netcdf4_python),
    ("xarray, h5netcdf engine", read_xarray("h5netcdf", "h5netcdf")),
    ("xarray, netcdf4 engine", read_xarray("netcdf4", "netCDF4")),
    ("HDF-EOS5 swath library, read-only", read_swath_library("read-only")),
    ("HDF-EOS5 swath library, read-write", read_swath_library("read-write")),
]


def measure(path, name):
    """One reader in a process of its own, so that one that crashes or
    leaves the HDF5 library in a bad state cannot touch the others."""
    with tempfile.TemporaryDirectory() as scratch:
        sink = os.path.join(scratch, "report.json")
        child = run([sys.executable, __file__, path, "--one", name, sink], timeout=900)
        if not os.path.exists(sink):
            raise RuntimeError(f"the harness failed on {name} before the reader started:\n{child.stderr}")
        report = Report.load(sink)
        # Readers' exceptions are caught and noted; one that escaped is ours.
        if not report.done and child.returncode > 0 and "Traceback (most recent call last)" in child.stderr:
            raise RuntimeError(f"the harness failed on {name}:\n{child.stderr}")
    if not report.done:
        # The reader ended the process: that too is its answer.
        if child.returncode < 0:
            how = f"crashed with {signal.Signals(-child.returncode).name}"
        else:
            how = f"ended the process with status {child.returncode}"
        report.notes.insert(0, how + (f" ({error_line(child.stderr)})" if child.stderr.strip() else ""))
        if report.opened is None:
            report.opened = False
    return summarize(name, report)


def measure_here(path, name, sink):
    reader = dict(READERS)[name]
    report = Report(sink)
    try:
        reader(path, report)
    except NotImplementedError:
        raise
    except Exception as error:  # the reader's own failure is its answer
        report.note(f"{type(error).__name__}: {error}")
        if report.opened is None:
            report.opened = False
    report.done = True


def summarize(name, report):
    opens, shapes, values = verdicts(report)
    notes = list(report.notes)
    if values != "yes" and opens != "no":
        notes.insert(0, "values: " + ", ".join(value_notes(report)))
    if shapes != "yes" and opens != "no":
        notes.insert(0, "shapes: " + ", ".join(shape_notes(report)))
    return {"reader": name, "version": report.version, "opens": opens, "shapes": shapes, "values": values,
            "note": "; ".join(notes)}


def parse_table(text):
    """reader -> (opens, shapes, values) from a table this script printed."""
    verdict_rows = {}
    for line in text.splitlines():
        cells = [c.strip() for c in line.strip().strip("|").split(" | ")]
        if len(cells) >= 5 and cells[2] in ("yes", "no", "partly"):
            verdict_rows[cells[0]] = tuple(cells[2:5])
    return verdict_rows


def main(argv):
    if len(argv) == 5 and argv[2] == "--one":
        measure_here(argv[1], argv[3], argv[4])
        return 0
    if len(argv) not in (2, 4) or (len(argv) == 4 and argv[2] != "--check"):
        print(__doc__, file=sys.stderr)
        return 2
    path = argv[1]
    try:
        expected = parse_table(open(argv[3]).read()) if len(argv) == 4 else None
        rows = [measure(path, name) for name, _ in READERS]
    except Exception:
        traceback.print_exc()
        return 1
    table = ["| reader | version | opens | five fields, true shapes | values | note |", "|---|---|---|---|---|---|"]
    for row in rows:
        note = row["note"] if len(row["note"]) <= 300 else row["note"][:297] + "..."
        table.append(f"| {row['reader']} | {row['version']} | {row['opens']} | {row['shapes']} | "
                     f"{row['values']} | {note} |")
    print("\n".join(table))
    if expected is None:
        return 0
    measured = parse_table("\n".join(table))
    drift = [name for name in set(expected) | set(measured) if expected.get(name) != measured.get(name)]
    for name in sorted(drift):
        print(f"reader_matrix: {name}: expected {expected.get(name)}, measured {measured.get(name)}",
              file=sys.stderr)
    return 3 if drift else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
