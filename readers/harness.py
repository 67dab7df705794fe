"""What the reader matrix expects of TAVRO.test.he5, and what one reader
returned: the report each reader fills, the verdicts drawn from it, and the
small helpers the readers share. Nothing here knows any one reader."""

import functools
import json
import math
import os
import re
import subprocess
import sys

# The programs in other languages that readers run, each in its reader's
# folder.
PROGRAMS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "implementations")
# The line that names what went wrong is picked as the folders' Python
# programs pick it.
sys.path.insert(1, PROGRAMS)
from speaking import error_line  # noqa: E402
# A small twin of the file (the writer built with TAVRO_TIME_STEPS) has
# fewer time steps, and its readers are told how many.
STEPS = int(os.environ.get("TAVRO_STEPS", "255555"))
SWATH = "/HDFEOS/SWATHS/TAVRO"
# The groups' names have spaces; readers-why also reads a file whose names
# have none, and tells each reader so.
SPACE = "_" if os.environ.get("TAVRO_GROUP_NAMES") == "no-spaces" else " "
GEO = SWATH + f"/Geolocation{SPACE}Fields"
DATA = SWATH + f"/Data{SPACE}Fields"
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


def sampled_numbers(name, text):
    """From a whole field printed as text, numbers separated by commas, the
    numbers of the sampled steps; parsed by numpy, since the 25 million of
    AvkMatrix take a regular expression half a minute. Parsing stops at
    the first word that is not a number (ncdump's "_" for a fill value)."""
    import warnings
    import numpy
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # numpy's note that it stopped early
        flat = numpy.fromstring(text, dtype=float, sep=",")
    inner = math.prod(FIELDS[name][1][1:])
    whole = flat.size // inner * inner
    # A part-step left over is kept, so that a wrong count shows.
    return flat[:whole].reshape(-1, inner)[::STRIDE.get(name, 1)].ravel().tolist() + flat[whole:].tolist()


def expected_sample(name):
    """The values a correct read of sample_slices(name) returns, flattened."""
    import itertools
    axes = [range(start, start + stride * count, stride) for start, stride, count in sample_slices(name)]
    return [FIELDS[name][2](index) for index in itertools.product(*axes)]


def values_match(name, values):
    flat = [float(v) for v in values]
    return flat == expected_sample(name)



# The rest of the file: the dimension scales, their bookkeeping, the
# fields' links to them, the library's version stamp and its structure
# text, each as it was written.
def _struct_metadata_holds(value):
    flat = " ".join(str(value).split())
    return all(part in flat for part in STRUCT_METADATA)


STRUCT_METADATA = [
    'GROUP=SwathStructure GROUP=SWATH_1 SwathName="TAVRO" GROUP=Dimension',
    'DimensionName="Unlim" Size=-1', 'DimensionName="nTime" Size=1', 'DimensionName="nPrs" Size=10',
    'GeoFieldName="Time" DataType=H5T_NATIVE_DOUBLE DimList=("nTime") MaxdimList=("Unlim")',
    'GeoFieldName="Pressure" DataType=H5T_NATIVE_FLOAT DimList=("nPrs") MaxdimList=("nPrs")',
    'DataFieldName="PressureGrid" DataType=H5T_NATIVE_FLOAT DimList=("nPrs") MaxdimList=("nPrs")',
    'DataFieldName="TestMatrix" DataType=H5T_NATIVE_FLOAT DimList=("nPrs","nPrs") MaxdimList=("nPrs","nPrs")',
    'DataFieldName="AvkMatrix" DataType=H5T_NATIVE_FLOAT DimList=("nTime","nPrs","nPrs") '
    'MaxdimList=("Unlim","nPrs","nPrs")',
]

SCALES = {"nPrs": LEVELS, "nTime": [-7777.0]}
REST = {
    "nPrs scale": LEVELS,
    "nTime scale": [-7777.0],
    "nPrs CLASS": "DIMENSION_SCALE",
    "nPrs NAME": "nPrs",
    "nTime CLASS": "DIMENSION_SCALE",
    "nTime NAME": "nTime",
    # (the field that refers to the scale, the dimension it is attached at)
    "nPrs REFERENCE_LIST": [(DATA + "/PressureGrid", 0), (GEO + "/Pressure", 0)],
    "nTime REFERENCE_LIST": [(DATA + "/AvkMatrix", 0), (GEO + "/Time", 0)],
    # per dimension of the field, the scales attached there
    "Time DIMENSION_LIST": [[SWATH + "/nTime"]],
    "Pressure DIMENSION_LIST": [[SWATH + "/nPrs"]],
    "PressureGrid DIMENSION_LIST": [[SWATH + "/nPrs"]],
    "AvkMatrix DIMENSION_LIST": [[SWATH + "/nTime"], [], []],
    # an unlabelled dimension reads as ""
    "PressureGrid DIMENSION_LABELS": ["nPrs"],
    "AvkMatrix DIMENSION_LABELS": ["nTime", "", ""],
    "HDFEOSVersion": re.compile(r"HDFEOS_5\.\d+\.\d+"),
    "StructMetadata.0": _struct_metadata_holds,
}
CONTROL = os.environ.get("TAVRO_CONTROL", "")


@functools.lru_cache(maxsize=None)
def expected_rest(control):
    """The rest of the file as a control holds it. A control (controls.py)
    is what a reader's own ecosystem writes for this layout, with the
    choices that every reader takes whole: a time scale as long as its
    axis, labels without NULL, and, from HDF5, a scale at every dimension.
    "" for the file itself."""
    rest = dict(REST)
    if control in ("hdf5", "netcdf"):
        rest["nTime scale"] = [-7777.0] * STEPS
        rest["AvkMatrix DIMENSION_LABELS"] = ["nTime", "nPrs", "nPrs"]
    if control == "hdf5":
        rest["nPrs REFERENCE_LIST"] = [(DATA + "/PressureGrid", 0), (GEO + "/Pressure", 0), (DATA + "/TestMatrix", 0),
                                       (DATA + "/TestMatrix", 1), (DATA + "/AvkMatrix", 1), (DATA + "/AvkMatrix", 2)]
        rest["AvkMatrix DIMENSION_LIST"] = [[SWATH + "/nTime"], [SWATH + "/nPrs"], [SWATH + "/nPrs"]]
    return rest


# Where each scale, field attribute and stamp lives in the file.
SCALE_PATHS = {name: f"{SWATH}/{name}" for name in SCALES}
FIELD_PATHS = {field: f"{group}/{field}" for field, (group, _, _) in FIELDS.items()}
INFO = f"/HDFEOS{SPACE}INFORMATION"


def rest_matches(item, value, control=""):
    """Whether what a reader returned for one item of the rest of the
    file is what was written (in the control CONTROL, if one)."""
    want = expected_rest(control)[item]
    if callable(want):
        return bool(want(value))
    if isinstance(want, re.Pattern):
        return isinstance(value, str) and want.fullmatch(value) is not None
    if item.endswith(" scale"):
        try:
            return [float(v) for v in value] == want
        except (TypeError, ValueError):
            return False
    if item.endswith("REFERENCE_LIST"):
        try:
            return [(str(path), int(dim)) for path, dim in value] == want
        except (TypeError, ValueError):
            return False
    if item.endswith("DIMENSION_LIST"):
        try:
            return [[str(p) for p in refs] for refs in value] == want
        except TypeError:
            return False
    if item.endswith("DIMENSION_LABELS"):
        try:
            return [("" if v is None else str(v)) for v in value] == want
        except TypeError:
            return False
    return value == want


def as_text(value):
    """A string from whatever a reader hands out for one: str, bytes, or a
    numpy scalar or one-element array of either."""
    if hasattr(value, "tolist"):
        value = value.tolist()
    while isinstance(value, list) and len(value) == 1:
        value = value[0]
    if isinstance(value, bytes):
        value = value.split(b"\0", 1)[0].decode("ascii", "replace")
    return value


class NotShipped(Exception):
    """The reader is not packaged for this Debian release."""


def package_of_module(module):
    """The Debian package of a Python module that does not import, for the
    line that says what to install (a module that is missing has no path
    for dpkg -S to look up): as a folder's manifest names it (Imports:),
    else Debian's python3-MODULE where this release's archive has it."""
    import manifests
    for folder in manifests.folders().values():
        if module in folder["imports"]:
            return folder["imports"][module]
    named = "python3-" + module.lower()
    return named if shipped(named) else None



def _unimportable(error):
    """The ImportError that names what would not import, and the module:
    the error's own, or one it was raised from (fsspec raises its own
    from the missing module's); else the module whose own code raised the
    innermost of them (a module that refuses to load)."""
    chain = []
    while error is not None and error not in chain:
        chain.append(error)
        error = error.__cause__ or error.__context__
    imports = [e for e in chain if isinstance(e, ImportError)]
    for found in imports:
        named = re.search(r"No module named '([\w.]+)'", str(found))
        if found.name or named:
            return found, found.name or named.group(1)
    innermost = imports[-1]
    if len(imports) > 1 and innermost.__traceback__ is not None:
        frame = innermost.__traceback__
        while frame.tb_next is not None:
            frame = frame.tb_next
        return innermost, frame.tb_frame.f_globals.get("__name__")
    return imports[0], None


def missing_module(error):
    """What a reader that stopped at an ImportError says: the module that
    would not import, and its Debian package. A machine without it cannot
    say what the reader does."""
    found, module = _unimportable(error)
    why = f"{type(found).__name__}: {found}".splitlines()[0][:200]
    if module is None:
        return f"a Python module does not import, no Debian package known for it ({why})"
    top = module.split(".")[0]
    package = package_of_module(top)
    return f"the Python module {top} does not import: " + \
        (f"install Debian's {package}" if package else "no Debian package known for it") + f" ({why})"


def shipped(package):
    """Whether this release's archive, as apt knows it here, has PACKAGE."""
    said = subprocess.run(["apt-cache", "show", "--no-all-versions", package], capture_output=True, text=True)
    return said.returncode == 0 and "Package:" in said.stdout


def check_values(report, field, values):
    """Whether what a reader read of a field are the values written; if
    not, the note says what it read instead."""
    report.values[field] = values_match(field, values)
    finite = [v for v in values if math.isfinite(v)]
    if not report.values[field] and finite:
        report.note(f"{field} read as {len(values)} values from {min(finite):g} to {max(finite):g}")


class Report:
    """What one reader returned: whether it opened, and per field the shape
    it reported and whether its values matched, with the reader's own
    words where it failed."""

    def __init__(self, sink=None):
        # Kept on disk as it grows, so that what a reader returned before
        # it crashed still counts.
        object.__setattr__(self, "sink", sink)
        self.version = "?"
        self.control = CONTROL  # what the file read is: the file, or a control
        self.opened = None  # True, False or "partly"
        self.shapes = Saving(self, convert=lambda shape: tuple(int(n) for n in shape))  # field -> tuple reported
        self.values = Saving(self)  # field -> bool
        self.rest = Saving(self, convert=plain)  # item of REST -> what the reader returned
        self.cannot_ask = []  # items of REST this reader has no way to ask for
        self.proofs = []  # for those, how each was tried and what the reader said (cannot_ask())
        self.asking = None  # the item being read, should the reader end the process
        self.not_shipped = None  # why the reader is missing on this release
        self.missing = None  # what this machine lacks that the release ships, so the reader could not run
        self.ended = None  # how the reader ended its process, if it did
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
                elif key == "rest":
                    value = Saving(report, value, convert=plain)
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
    def __init__(self, owner, *args, convert=lambda v: v):
        super().__init__(*args)
        self.owner = owner
        self.convert = convert

    def __setitem__(self, key, value):
        super().__setitem__(key, self.convert(value))
        self.owner.save()


def plain(value):
    """What a reader returned, as plain Python that keeps as JSON."""
    if hasattr(value, "tolist"):
        value = value.tolist()
    if isinstance(value, bytes):
        return value.decode("ascii", "replace")
    if isinstance(value, (list, tuple)):
        return [plain(v) for v in value]
    if value is None or isinstance(value, (bool, int, float, str)):
        return value
    return str(value)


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
    return opens, verdict(shapes, len(FIELDS)), verdict(values, len(FIELDS)), rest_verdict(report, opens)


def rest_verdict(report, opens):
    """Over the items the reader can ask for; n/a when it can ask for none."""
    askable = [item for item in REST if item not in report.cannot_ask]
    if opens == "no":
        return "no"
    if not askable:
        return "n/a"
    right = sum(1 for item in askable
                if item in report.rest and rest_matches(item, report.rest[item], report.control))
    return verdict(right, len(askable))


def is_text(value):
    """Whether every string in what a reader returned is printable text."""
    if isinstance(value, (list, tuple)):
        return all(is_text(v) for v in value)
    return not isinstance(value, str) or all(c.isprintable() and c.isascii() for c in value)


def rest_notes(report):
    """The items of the rest that came back otherwise, with what came back,
    then those the reader did not return at all."""
    wrong, missing = [], []
    for item in REST:
        if item in report.cannot_ask:
            continue
        if item not in report.rest:
            missing.append(item)
        elif not rest_matches(item, report.rest[item], report.control):
            got = repr(report.rest[item])
            if not is_text(report.rest[item]):
                got = "bytes that are not text"
            wrong.append(f"{item} {got if len(got) <= 60 else got[:57] + '...'}")
    return wrong + (["not read: " + ", ".join(missing)] if missing else [])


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


# What `make readers-show` prints: each command a reader's process runs,
# the scripts it runs them on and what they printed, in the words a person
# types to do the same by hand in the reader's folder, where the file is
# reading.he5.
# Of a long output, the first and the last lines; of a long line, its ends.
SHOWN_LINES, SHOWN_WIDTH = 40, 2000


def show(text):
    """One entry of the log `make readers-show` prints, where it is kept."""
    if os.environ.get("TAVRO_SHOW"):
        with open(os.environ["TAVRO_SHOW"], "a", errors="replace") as log:
            log.write(text.rstrip("\n") + "\n")


def _shown(text):
    lines = [line if len(line) <= SHOWN_WIDTH else
             f"{line[:SHOWN_WIDTH // 2]}[... {len(line) - SHOWN_WIDTH} characters ...]{line[-SHOWN_WIDTH // 2:]}"
             for line in text.rstrip("\n").splitlines()]
    if len(lines) > 2 * SHOWN_LINES:
        lines = lines[:SHOWN_LINES] + [f"[... {len(lines) - 2 * SHOWN_LINES} lines ...]"] + lines[-SHOWN_LINES:]
    return "\n".join(lines)


def show_run(command, said, kwargs):
    import shlex
    here = os.getcwd() + "/"
    words = [str(word).replace(here, "") for word in command]
    entry = ["$ " + (f"cd {shlex.quote(kwargs['cwd'])} && " if kwargs.get("cwd") else "") + shlex.join(words)
             + (" <<'EOF'" if kwargs.get("input") is not None else "")]
    if kwargs.get("input") is not None:
        entry += [_shown(kwargs["input"]), "EOF"]
    # The scripts the harness wrote for the reader, whole, as it ran them:
    # not a program it runs (the interpreter, one it built), nor a file of
    # bytes (a jar, an image it wrote), nor the file read.
    for word in command:
        word = str(word)
        if os.path.isfile(word) and not os.access(word, os.X_OK) and not word.endswith((".he5", ".nc", ".h5")) \
                and os.path.getsize(word) < 200000:
            with open(word, "rb") as script:
                text = script.read()
            if b"\0" in text:
                continue
            entry += [f"--- {word.replace(here, '')} ---", text.decode(errors="replace").rstrip("\n"),
                      f"--- end of {word.replace(here, '')} ---"]
    entry.append(f"[exit status {said.returncode}]")
    for name, text in (("standard output", said.stdout), ("standard error", said.stderr)):
        if text.strip():
            entry += [f"[{name}]", _shown(text)]
    show("\n".join(entry) + "\n")


def run(command, shown=True, **kwargs):
    """COMMAND's run, its output as text; SHOWN, whether it is the reader's,
    for `make readers-show`, and not the harness's own."""
    said = subprocess.run(command, capture_output=True, text=True, errors="replace", **kwargs)
    if shown and os.environ.get("TAVRO_SHOW"):
        show_run(command, said, kwargs)
    return said


# A reader that crashes while it reads one item is asked again without
# that item, so that one crash hides no other answer: TAVRO_SKIP names the
# items that crashed it before, as a JSON list.
SKIP = frozenset(json.loads(os.environ.get("TAVRO_SKIP", "[]")))


def skipped(item):
    """Whether ITEM crashed the reader before, and is not to be asked."""
    return item in SKIP


class Crashed(Exception):
    """The reader's own process (an interpreter the harness ran) died while
    it read report.asking: the harness asks again without that item."""


def attempt(report, item, read):
    """READ, the reader's own call for ITEM (a field, an item of the rest, or
    a name for several read at once), with ITEM named as the one being read
    while it runs: if the reader ends the process there, the harness asks
    again without it. The reader's own words when it fails are its answer.
    Returns what READ returned, or None."""
    if skipped(item):
        return None
    report.asking = item
    try:
        value = read()
    except Crashed:
        raise  # report.asking still names ITEM, for the parent to skip
    except Exception as error:
        report.note(f"{item}: {type(error).__name__}: {error}")
        value = None
    if report.asking == item:
        report.asking = None
    return value


def ask(report, item, read):
    """One item of the rest of the file: what the reader returns, or its
    own words when it fails."""
    attempt(report, item, lambda: report.rest.__setitem__(item, read()))


# Items the reader has no way to ask for -----------------------------------

# The attributes that the netCDF data model spends on dimensions and hides
# from its users: there is no way to ask a netCDF reader for them.
NETCDF_HIDDEN = [item for item in REST if item.split()[-1] in ("CLASS", "NAME", "REFERENCE_LIST", "DIMENSION_LIST")]


class Answered(Exception):
    """A proof's attempt got an answer: the reader has a way after all."""


def undocumented(text, what, words):
    """Where a reader's installed documentation (TEXT, its usage or help,
    which lists every option) names no option for WHAT, none of WORDS in
    it: the proof, in its own words; else Answered, since an option that
    may do it has come."""
    found = [word for word in words if re.search(rf"\b{re.escape(word)}", str(text), re.IGNORECASE)]
    if found:
        raise Answered(f"its documentation now says {', '.join(repr(w) for w in found)}")
    return f"its options name none of {', '.join(words)}, for {what}"


def cannot_ask(report, items, tried, proof):
    """ITEMS of the rest that the reader has no way to ask for, left out of
    its verdict, with their proof, made again on every run: TRIED, the call
    or option tried, or the documentation read, and proof(), which tries
    it and returns what the reader said (an exception it raised is what it
    said). A proof that raises Answered no longer holds: the items stay
    askable, and the note and the check say so."""
    items = list(items)
    try:
        said, holds = proof(), True
    except Answered as answer:
        said, holds = str(answer), False
    except Exception as error:
        said, holds = f"{type(error).__name__}: {error}", True
    said = " ".join(str(said).split())
    report.proofs = report.proofs + [{"items": items, "tried": tried, "said": said, "holds": holds}]
    if holds:
        report.cannot_ask = report.cannot_ask + [item for item in items if item not in report.cannot_ask]
    else:
        report.note(f"{', '.join(items)}: the proof that it cannot ask no longer holds ({tried}: {said})")


def r_package_missing(said, package):
    """Whether an R script stopped at its first line, which loads PACKAGE,
    since R has no such package: asked there, not in an R of its own, since
    starting R is most of a small read's time."""
    return said.returncode != 0 and re.search(rf"there is no package called .{package}.", said.stderr) is not None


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


NUMBER = re.compile(r"-?\d+(?:\.\d+)?(?:[eE][-+]?\d+)?")


def numbers(text):
    return [float(x) for x in NUMBER.findall(text)]
