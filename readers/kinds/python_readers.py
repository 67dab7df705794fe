"""The readers that are Python modules: GDAL's multidimensional API,
netCDF4-python, xarray with both engines, and PyTables, each filling a
Report from what the module returns.

Each call a reader is asked is a line of Python, run as it stands in a
namespace that holds the open file (Prompt), and shown by `make
readers-show` as at a python3 prompt in the reader's folder: the code
shown is the code run, and pasting it gives the same answers."""

import traceback
import warnings
from functools import partial

from harness import (DATA, FIELD_PATHS, FIELDS, GEO, INFO, REST, SCALE_PATHS, SWATH, Answered, as_text, attempt,
                     cannot_ask, run, sample_slices, show, values_match)

# The attributes that the netCDF data model spends on dimensions and hides
# from its users: there is no way to ask a netCDF reader for them.
NETCDF_HIDDEN = [item for item in REST if item.split()[-1] in ("CLASS", "NAME", "REFERENCE_LIST", "DIMENSION_LIST")]

# A long answer, as the transcript shows it: its first lines, or of a long
# line its start.
SHOWN_LINES, SHOWN_WIDTH = 6, 300


def shown(value):
    """What a python3 prompt prints for VALUE, cut short; nothing for None."""
    if value is None:
        return None
    text = repr(value)
    lines = text.splitlines()
    if len(lines) > SHOWN_LINES:
        text = "\n".join(lines[:SHOWN_LINES]) + "\n..."
    if len(text) > SHOWN_WIDTH:
        text = text[:SHOWN_WIDTH] + "..."
    return text


def _words(caught):
    """Warnings, each on one line, once."""
    said = []
    for warning in caught:
        words = f"{warning.category.__name__}: {' '.join(str(warning.message).split())}"
        if words not in said:
            said.append(words)
    return said


class Prompt:
    """A reader's session: each call a line of Python, run in a namespace
    of its own and shown as typed at a python3 prompt, followed by what the
    prompt prints: the answer, cut short, or the exception's last line.
    The warnings a call raised are kept in `warned`, in the reader's words."""

    def __init__(self, *statements):
        self.names = {}
        self.warned = []
        for statement in statements:
            self.run(statement)

    def _do(self, code, how):
        show(">>> " + code)
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            try:
                value = how(code)
            except Exception as error:
                self.warned = _words(caught)
                show(traceback.format_exception_only(type(error), error)[-1].rstrip())
                raise
        self.warned = _words(caught)
        for words in self.warned:
            show(words)
        return value

    def run(self, statement):
        """A statement: an import, an assignment."""
        self._do(statement, lambda code: exec(code, self.names))

    def __call__(self, expression):
        """An expression's value."""
        value = self._do(expression, lambda code: eval(code, self.names))
        if value is not None:
            show(shown(value))
        return value


def index_code(field):
    """The sample of FIELD (harness.sample_slices) as the slice a user
    types: [:255555], [:256000:1000, :10, :10]. The stop stays: xarray
    takes Time for one value long, and returns that one for [:255555] but
    fails on a read of it whole."""
    parts = []
    for start, stride, count in sample_slices(field):
        part = f"{start or ''}:{start + stride * count}"
        parts.append(part + (f":{stride}" if stride != 1 else ""))
    return "[" + ", ".join(parts) + "]"


# AvkMatrix, the 102 MB field whose unlabelled dimensions hold NULL labels,
# is what readers crash on: everything on it is asked last, so that a crash
# there costs no other answer.
def crash_prone_last(items):
    return sorted(items, key=lambda item: item.split()[0] == "AvkMatrix")


def ask_all(asks):
    """ASKS, each item and the call that asks it, in order, AvkMatrix last."""
    for item in crash_prone_last(asks):
        asks[item]()


def ask(report, item, read):
    """One item of the rest of the file: what the reader returns, or its
    own words when it fails."""
    attempt(report, item, lambda: report.rest.__setitem__(item, read()))


def ask_call(report, p, item, code, convert=lambda value: value):
    """ITEM of the rest of the file, as what the reader's call CODE returns,
    taken by CONVERT: the reader's warnings are noted as its words, and an
    answer of None that it warned about is no answer."""
    def read():
        value = p(code)
        for words in p.warned:
            report.note(f"{item}: {words}")
        if value is None and p.warned:
            return
        report.rest[item] = convert(value)
    attempt(report, item, read)


def ask_field(report, p, field, shape_code, values_code):
    """A field's shape and sampled values, in one item, as a user reads
    both from one handle."""
    def read():
        report.shapes[field] = tuple(p(shape_code))
        import numpy
        report.values[field] = values_match(field, numpy.ravel(p(values_code)))
    attempt(report, field, read)


def hidden(report, p, items, codes):
    """ITEMS that the reader has no way to ask for, proven by CODES (one
    call per item, evaluated by the prompt P): each must fail, else the
    reader answered. The proof's words are the reader's, each once."""
    def proof():
        said = []
        for code in codes:
            try:
                value = p(code)
            except Exception as error:
                words = f"{type(error).__name__}: {error}"
                if words not in said:
                    said.append(words)
            else:
                raise Answered(f"{code} returned {shown(value)}")
        return "; ".join(said)
    others = [item.split()[0] for item in items[1:]]
    tried = codes[0] + (f", and likewise on {', '.join(others)}" if others else "")
    cannot_ask(report, items, tried, proof)


def opened(report, p, statement):
    """Whether the reader opens the file, by STATEMENT; if not, its words."""
    try:
        p.run(statement)
    except Exception as error:
        report.opened = False
        report.note(f"{type(error).__name__}: {error}")
        return False
    report.opened = True
    return True


# The readers of plain HDF5 objects: the code of each call, from where the
# object lives.
def read_hdf5_like(report, p, node, attribute, values, dereference):
    """NODE(path), the code of the object at PATH; ATTRIBUTE(path, name), of
    one of its attributes; VALUES(path), of a whole dataset; DEREFERENCE,
    the code with which a user follows a reference {ref} to its object's
    path, or None where the reader has no way."""
    asks = {field: partial(ask_field, report, p, field, f"{node(path)}.shape", node(path) + index_code(field))
            for field, path in FIELD_PATHS.items()}
    for item in REST:
        subject, _, name = item.partition(" ")
        if name == "scale":
            code, convert = values(SCALE_PATHS[subject]), lambda v: v
        elif name in ("CLASS", "NAME"):
            code, convert = attribute(SCALE_PATHS[subject], name), as_text
        elif name == "REFERENCE_LIST" and dereference:
            code = f"[({dereference.format(ref='ref')}, int(dim)) for ref, dim in " \
                   f"{attribute(SCALE_PATHS[subject], name)}]"
            convert = lambda v: v
        elif name == "REFERENCE_LIST":
            code, convert = attribute(SCALE_PATHS[subject], name), lambda v: [(str(ref), int(dim)) for ref, dim in v]
        elif name == "DIMENSION_LIST" and dereference:
            code = f"[[{dereference.format(ref='ref')} for ref in refs] for refs in " \
                   f"{attribute(FIELD_PATHS[subject], name)}]"
            convert = lambda v: v
        elif name == "DIMENSION_LIST":
            code, convert = attribute(FIELD_PATHS[subject], name), lambda v: [[str(ref) for ref in refs] for refs in v]
        elif name == "DIMENSION_LABELS":
            code, convert = attribute(FIELD_PATHS[subject], name), lambda v: [as_text(label) or "" for label in v]
        elif item == "HDFEOSVersion":
            code, convert = attribute(INFO, item), as_text
        else:
            code, convert = values(f"{INFO}/{item}"), as_text
        asks[item] = partial(ask_call, report, p, item, code, convert)
    ask_all(asks)


def read_pytables(path, report):
    import tables
    if getattr(tables, "__file__", None) is None:
        # The harness's own folder of tables (readers/tables), on the path
        # before Debian's modules, where PyTables is not installed.
        raise ModuleNotFoundError("No module named 'tables'", name="tables")
    report.version = f"{tables.__version__} (HDF5 {tables.hdf5_version})"
    p = Prompt("import tables")
    # PyTables has no way to follow a reference: a reference's text stands in.
    if opened(report, p, f"f = tables.open_file({path!r}, 'r')"):
        read_hdf5_like(report, p, lambda at: f"f.get_node({at!r})",
                       lambda at, name: f"f.get_node({at!r})._v_attrs[{name!r}]",
                       lambda at: f"f.get_node({at!r}).read()", None)


def read_gdal_python(path, report):
    from osgeo import gdal
    report.version = gdal.__version__
    p = Prompt("from osgeo import gdal", "gdal.UseExceptions()")
    if not opened(report, p, f"root = gdal.OpenEx({path!r}, gdal.OF_MULTIDIM_RASTER).GetRootGroup()"):
        return

    def array(at):
        return f"root.OpenMDArrayFromFullname({at!r})"

    asks = {}
    for field, at in FIELD_PATHS.items():
        slices = sample_slices(field)
        asks[field] = partial(ask_field, report, p, field, f"[d.GetSize() for d in {array(at)}.GetDimensions()]",
                              f"{array(at)}.ReadAsArray(array_start_idx={[s[0] for s in slices]}, "
                              f"count={[s[2] for s in slices]}, array_step={[s[1] for s in slices]})")
    # GDAL spends REFERENCE_LIST and DIMENSION_LIST on its dimensions: the
    # attachments show as each dimension's indexing variable.
    for item in REST:
        subject, _, name = item.partition(" ")
        if name == "scale":
            code = f"{array(SCALE_PATHS[subject])}.ReadAsArray()"
        elif name in ("CLASS", "NAME"):
            code = f"{array(SCALE_PATHS[subject])}.GetAttribute({name!r}).Read()"
        elif name == "DIMENSION_LIST":
            code = "[[d.GetIndexingVariable().GetFullName()] if d.GetIndexingVariable() else [] " \
                   f"for d in {array(FIELD_PATHS[subject])}.GetDimensions()]"
        elif name == "DIMENSION_LABELS":
            code = f"{array(FIELD_PATHS[subject])}.GetAttribute({name!r}).ReadAsStringArray()"
        elif item == "HDFEOSVersion":
            code = f"root.OpenGroupFromFullname({INFO!r}).GetAttribute({item!r}).Read()"
        elif item == "StructMetadata.0":
            code = f"{array(INFO + '/' + item)}.Read()"
        else:
            continue
        asks[item] = partial(ask_call, report, p, item, code, as_text if item == "StructMetadata.0" else lambda v: v)
    ask_all(asks)
    items = [item for item in REST if item.endswith("REFERENCE_LIST")]
    hidden(report, p, items, [f"{array(SCALE_PATHS[item.split()[0]])}.GetAttribute('REFERENCE_LIST')"
                              for item in items])


def listed(value):
    """An attribute that netCDF hands out as one string when it holds
    one, and as a list when it holds more, as a list."""
    if hasattr(value, "tolist"):
        value = value.tolist()
    return value if isinstance(value, list) else [value]


def labels(value):
    return [as_text(label) or "" for label in listed(value)]


def netcdf_hidden(report, p, code):
    """The netCDF data model's hidden attributes, proven one attribute name
    at a time: CODE(item), the call that would return ITEM."""
    for name in ("CLASS", "NAME", "REFERENCE_LIST", "DIMENSION_LIST"):
        items = [item for item in NETCDF_HIDDEN if item.endswith(" " + name)]
        hidden(report, p, items, [code(item) for item in items])
    report.cannot_ask = [item for item in REST if item in report.cannot_ask]


def path_of(item):
    subject = item.split()[0]
    return SCALE_PATHS.get(subject) or FIELD_PATHS[subject]


def read_netcdf4_python(path, report):
    import netCDF4
    report.version = f"{netCDF4.__version__} (netCDF {netCDF4.__netcdf4libversion__})"
    p = Prompt("import netCDF4")
    if not opened(report, p, f"f = netCDF4.Dataset({path!r}, 'r')"):
        return
    asks = {field: partial(ask_field, report, p, field, f"f[{at!r}].shape", f"f[{at!r}]{index_code(field)}")
            for field, at in FIELD_PATHS.items()}
    # The rest, as far as the netCDF data model shows it.
    for item in REST:
        subject, _, name = item.partition(" ")
        if name == "scale":
            asks[item] = partial(ask_call, report, p, item, f"f[{SCALE_PATHS[subject]!r}][:]")
        elif name == "DIMENSION_LABELS":
            asks[item] = partial(ask_call, report, p, item, f"f[{FIELD_PATHS[subject]!r}].getncattr({name!r})", labels)
    asks["HDFEOSVersion"] = partial(ask_call, report, p, "HDFEOSVersion", f"f[{INFO!r}].getncattr('HDFEOSVersion')",
                                    as_text)
    text = INFO + "/StructMetadata.0"
    asks["StructMetadata.0"] = partial(ask_call, report, p, "StructMetadata.0", f"f[{text!r}][...]", as_text)
    ask_all(asks)
    netcdf_hidden(report, p, lambda item: f"f[{path_of(item)!r}].getncattr({item.split()[-1]!r})")


def xarray_version():
    import xarray
    version = xarray.__version__
    if version == "999":  # Debian's build does not know its own version
        package = run(["dpkg-query", "-W", "-f", "${Version}", "python3-xarray"], shown=False).stdout
        version = f"{package} (reports {version})"
    return version


# xarray opens one group at a time, each as a dataset: the name it is kept
# under at the prompt, and its group.
XARRAY_GROUPS = {"geo": GEO, "data": DATA, "swath": SWATH, "info": INFO}
# What a user drops when a group is refused over one of its variables.
XARRAY_DROP = {"data": ["AvkMatrix"]}


def read_xarray(engine, module_name, **options):
    """xarray with one of its engines; OPTIONS, what it is to be opened
    with, as a user passes them to open_dataset."""
    def read(path, report):
        module = __import__(module_name)
        report.version = f"{xarray_version()} with {module_name} {module.__version__}"
        p = Prompt("import xarray")
        given = "".join(f", {key}={value!r}" for key, value in options.items())

        def open_group(name, drop=None):
            p.run(f"{name} = xarray.open_dataset({path!r}, engine={engine!r}{given}, "
                  f"group={XARRAY_GROUPS[name].lstrip('/')!r}" + (f", drop_variables={drop!r})" if drop else ")"))

        # Each group on its own, so that one refused hides no other; a group
        # refused over one variable, again without it, and the note says so.
        groups = {}
        for name, group in XARRAY_GROUPS.items():
            title = group.rsplit("/", 1)[1]
            groups[name] = attempt(report, title, lambda: open_group(name) or True)
            if not groups[name] and name in XARRAY_DROP:
                how = f"drop_variables={XARRAY_DROP[name]!r}"
                groups[name] = attempt(report, f"{title} with {how}", lambda: open_group(name, XARRAY_DROP[name])
                                       or True)
                if groups[name]:
                    report.note(f"{title} opened only with {how}")
        # Opened as far as the groups it opened: the swath's own and the
        # file's information hold the scales and the stamps.
        count = sum(1 for name in groups if groups[name])
        report.opened = True if count == len(groups) else "partly" if count else False
        at = {GEO: "geo", DATA: "data"}
        # Of a group it refused, nothing is asked: the refusal is noted.
        asks = {}
        for field, (group, _, _) in FIELDS.items():
            if groups[at[group]]:
                asks[field] = partial(ask_field, report, p, field, f"{at[group]}[{field!r}].shape",
                                      f"{at[group]}[{field!r}]{index_code(field)}.values")
        for item in REST:
            subject, _, kind = item.partition(" ")
            if kind == "scale" and groups["swath"]:
                asks[item] = partial(ask_call, report, p, item, f"swath[{subject!r}].values")
            elif kind == "DIMENSION_LABELS" and groups[at[FIELDS[subject][0]]]:
                asks[item] = partial(ask_call, report, p, item,
                                     f"{at[FIELDS[subject][0]]}[{subject!r}].attrs[{kind!r}]", labels)
        if groups["info"]:
            asks["HDFEOSVersion"] = partial(ask_call, report, p, "HDFEOSVersion", "info.attrs['HDFEOSVersion']",
                                            as_text)
            asks["StructMetadata.0"] = partial(ask_call, report, p, "StructMetadata.0",
                                               "info['StructMetadata.0'].values", as_text)
        ask_all(asks)
        if not report.opened:
            return

        def code(item):
            subject, _, name = item.partition(" ")
            dataset = "swath" if subject in SCALE_PATHS else at[FIELDS[subject][0]]
            if not groups[dataset]:
                # A group it refused is asked whole: the refusal is its answer.
                return f"xarray.open_dataset({path!r}, engine={engine!r}{given}, " \
                       f"group={XARRAY_GROUPS[dataset].lstrip('/')!r})[{subject!r}].attrs[{name!r}]"
            return f"{dataset}[{subject!r}].attrs[{name!r}]"
        netcdf_hidden(report, p, code)
    return read


READERS = [
    ("GDAL Python (multidimensional API)", read_gdal_python),
    ("netCDF4-python", read_netcdf4_python),
    ("xarray, h5netcdf engine", read_xarray("h5netcdf", "h5netcdf")),
    # The option that h5netcdf's own error names, for a dimension with no scale.
    ("xarray, h5netcdf engine, phony_dims=\"sort\"", read_xarray("h5netcdf", "h5netcdf", phony_dims="sort")),
    ("xarray, netcdf4 engine", read_xarray("netcdf4", "netCDF4")),
    ("PyTables", read_pytables),
]
