#!/usr/bin/python3
"""The file read over HTTP byte ranges, as cloud users read it.

Debian's nginx serves the file on a free loopback port, from a
configuration, a root and an access log in a scratch folder of the run's
own; each reader that can read by byte ranges is asked five questions,
each in a fresh process, and the server's own log says how many requests
each took and how many bytes it sent. A question of up to 300 requests is
asked again through a small proxy of the harness's own that holds each
request for a cloud's round trip (20 ms and 50 ms); the rest are given
from the request count by a model, which the measured rows check. Then the
same on copies of the file with another layout, made with h5repack.

    over_http.py FILE [--check RESULTS] [--record RESULTS]

prints the table (readers/tables/http-<release>.md is one) and, with --check,
holds which rows work and their request counts to the results (results.py;
exit status 3 when one drifts); --record puts the rows into them. A row that cannot run here, since a module or program it
needs is missing, is "not installed", never the reader's answer: the run
says what to install, a line for each, and ends with status 4, checked or
not. Whatever ends the run, the server and the proxy end with it: they
are its children, and the kernel ends them when it dies.
"""

import fcntl
import json
import math
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

sys.dont_write_bytecode = True
# The readers, by kind, are modules of their own folder.
sys.path.insert(1, os.path.join(os.path.dirname(os.path.abspath(__file__)), "kinds"))

import harness  # noqa: E402
from cli_readers import gdal_subdataset_name, gdalinfo_subdatasets  # noqa: E402
from harness import (DATA, FIELDS, GEO, LEVELS, STEPS, SWATH, Answered, NotShipped, error_line,  # noqa: E402
                     missing_module, numbers, run, show, show_run, shipped, undocumented)

QUESTIONS = ["open and list", "read Pressure", "read Time whole", "read AvkMatrix whole",
             "read one time step of AvkMatrix"]
# A question that takes a reader up to this many requests is asked again
# through the delaying proxy; one that takes more is modelled.
MEASURED = 300
DELAYS = (0.020, 0.050)
ONE_STEP = 127777  # a time step in the middle of the file
FIELD_NAMES = ("Time", "Pressure", "PressureGrid", "TestMatrix", "AvkMatrix")
# A row's request count is held exactly unless it varies from run to run by
# nature (a reader that reads in parallel); then within this share of it.
BAND = 0.25


# The server and the proxy (http_server.py).
from http_server import Proxy, Server, die_with_parent, end_on_signals  # noqa: E402
import render  # noqa: E402
import results  # noqa: E402


# The readers ------------------------------------------------------------

_WORK = threading.local()


def _here(name):
    """Where a reader keeps a file of its own: the folder of the question
    it is answering (a thread's, for the readers asked in this process)."""
    return os.path.join(getattr(_WORK, "folder", os.getcwd()), name)


def _sentinels(values, want, count):
    import numpy
    values = numpy.asarray(values).ravel()
    return values.size == count and bool((values == want).all())


def _listing_has_fields(text):
    missing = [name for name in FIELD_NAMES if not re.search(rf"\b{name}\b", text)]
    if missing:
        raise LookupError("the listing names no " + ", ".join(missing))
    return True


def _gdalinfo_lists(text):
    """gdalinfo lists the datasets of two dimensions or more as subdatasets,
    and no others, over HTTP as on a local file (where the table counts it
    opened and asks for the others by name): a listing is whole when it
    names each of those."""
    listed = gdalinfo_subdatasets(text)
    missing = [field for field, (group, shape, _) in FIELDS.items()
               if len(shape) >= 2 and gdal_subdataset_name(group, field) not in listed]
    if missing:
        raise LookupError("gdalinfo lists no subdataset " + ", ".join(missing))
    return True


class Refused(Exception):
    """What the reader said when it refused: its own words, as they stand
    in the note."""


def _answer(question, read_field, listing, whole=_listing_has_fields):
    """The common shape of a reader: LISTING() returns text naming the
    objects, which WHOLE judges; READ_FIELD(path, step) a field's values
    (one time step of it when STEP is not None). Each question asks only
    for what it needs: only the listing walks the file."""
    if question == "open and list":
        return whole(listing())
    if question == "read Pressure":
        return [float(v) for v in read_field(GEO + "/Pressure", None)] == LEVELS
    if question == "read Time whole":
        return _sentinels(read_field(GEO + "/Time", None), -7777.0, STEPS)
    if question == "read AvkMatrix whole":
        return _sentinels(read_field(DATA + "/AvkMatrix", None), -9999.0, STEPS * 100)
    return _sentinels(read_field(DATA + "/AvkMatrix", ONE_STEP), -9999.0, 100)


def _h5py_reader(opener):
    def ask(url, question):
        with opener(url) as f:
            def listing():
                names = []
                f.visit(names.append)
                return "\n".join(names)
            return _answer(question, lambda p, step: f[p][()] if step is None else f[p][step], listing)
    return ask


def _page_buffer():
    """HDF5's page buffer, for a copy with paged file space (h5py's
    page_buf_size), as TAVRO_PAGE_BUFFER says."""
    size = int(os.environ.get("TAVRO_PAGE_BUFFER", "0"))
    return {"page_buf_size": size} if size else {}


def _ros3(url):
    import h5py
    return h5py.File(url, "r", driver="ros3", **_page_buffer())


def _fsspec(**options):
    def opener(url):
        import fsspec
        import h5py
        return h5py.File(fsspec.open(url, "rb", **options).open(), "r", **_page_buffer())
    return opener


class Failed(RuntimeError):
    """A program that failed: the line of its output that names the error,
    and all it said."""

    def __init__(self, line, said):
        super().__init__(line)
        self.said = said


def _run(command, **kwargs):
    if shutil.which(command[0]) is None:
        raise Missing(command[0])
    said = subprocess.run(command, capture_output=True, text=True, errors="replace", timeout=900, **kwargs)
    if os.environ.get("TAVRO_SHOW"):
        show_run(command, said, kwargs)
    if said.returncode != 0:
        text = said.stderr or said.stdout
        raise Failed(error_line(text) or f"{command[0]} ended with status {said.returncode}", text)
    return said.stdout


def _h5dump(url, question):
    """h5dump as its users take data out: -b, the values in binary, into a
    file (-o), whole or a hyperslab of them."""
    import numpy
    base = ["h5dump", "--filedriver=ros3"]

    def read_field(path, step):
        out = _here("field.bin")
        selection = [] if step is None else ["-s", f"{step},0,0", "-c", "1,10,10"]
        _run(base + ["-d", path, *selection, "-b", "NATIVE", "-o", out, url])
        dtype = numpy.float64 if path.endswith("/Time") else numpy.float32
        values = numpy.fromfile(out, dtype=dtype)
        os.remove(out)
        return values
    return _answer(question, read_field, lambda: _run(base + ["-n", url]))


def _h5ls(url, question):
    """h5ls lists, and prints a dataset's values with -d, as text."""
    base = ["h5ls", "--vfd=ros3"]

    def read_field(path, step):
        out = _run(base + ["-d", "-S", url + path])
        return numbers(out.split("Data:", 1)[1])
    if question == "read one time step of AvkMatrix":
        raise CannotAsk("h5ls --help", undocumented(_run(["h5ls", "--help"]), "part of a dataset", SELECTING))
    if question == "read AvkMatrix whole":
        raise NotAsked("h5ls -d prints its 25,555,500 values as text, about a minute's work; h5dump -b reads them")
    return _answer(question, read_field, lambda: _run(base + ["-r", url]))


# The words an option that reads part of a dataset would carry.
SELECTING = ("start", "count", "stride", "hyperslab", "subset", "slice", "selection")


class CannotAsk(Exception):
    """A question the reader has no way to ask, with the proof: what was
    tried (its documentation, which lists every option) and what it said."""

    def __init__(self, tried, said):
        super().__init__(f"{tried}: {said}")


class NotAsked(Exception):
    """A question the reader could answer but that the table leaves to
    another of the same library's tools, with why."""


def _gdal_name(url, path):
    return f'HDF5:"/vsicurl/{url}":/{path.replace(" ", "_")}'


def _gdal_translate(url, path, band=None):
    """A field as a user of GDAL's tools copies it: gdal_translate to a raw
    file in the scratch folder (one band of it, or all), read back with
    numpy: ENVI for Time's doubles, EHdr, which takes any number of bands,
    for AvkMatrix's 255,555."""
    import numpy
    double = path.endswith("/Time")
    out = _here("field.raw" if double else "field.bil")
    # GDAL_MAX_BAND_COUNT: as gdal_translate's own error asks, for a copy
    # of more than 65,536 bands.
    _run(["gdal_translate", "-q", "--config", "GDAL_MAX_BAND_COUNT", str(STEPS), "-of", "ENVI" if double else "EHdr"]
         + (["-b", str(band)] if band else []) + [_gdal_name(url, path), out])
    values = numpy.fromfile(out, dtype=numpy.float64 if double else numpy.float32)
    os.remove(out)
    return values


def _gdalinfo(url, question):
    def read_field(path, step):
        return _gdal_translate(url, path, None if step is None else step + 1)
    return _answer(question, read_field, lambda: _run(["gdalinfo", f"/vsicurl/{url}"]), _gdalinfo_lists)


def _gdal_multidim(url, question):
    from osgeo import gdal
    gdal.UseExceptions()
    root = gdal.OpenEx(f"/vsicurl/{url}", gdal.OF_MULTIDIM_RASTER).GetRootGroup()

    def array(path):
        node = root
        parts = path.strip("/").split("/")
        for part in parts[:-1]:
            node = node.OpenGroup(part)
        return node.OpenMDArray(parts[-1])

    def read_field(path, step):
        a = array(path)
        if step is None:
            return a.ReadAsArray()
        return a.ReadAsArray(array_start_idx=[step, 0, 0], count=[1, 10, 10])

    def listing():
        names = []

        def walk(group):
            names.extend(group.GetMDArrayNames() or [])
            for sub in group.GetGroupNames() or []:
                walk(group.OpenGroup(sub))
        walk(root)
        return "\n".join(names)
    return _answer(question, read_field, listing)


def _ncdump(url, question):
    target = url + "#mode=bytes"

    def read_field(path, step):
        if step is not None:
            raise NotImplementedError("ncdump reads a variable whole")
        out = _run(["ncdump", "-v", path.lstrip("/"), target])
        name = path.rsplit("/", 1)[1]
        found = re.search(rf"^\s*{name} =(.*?) ;\s*$", out, re.MULTILINE | re.DOTALL)
        return numbers(found.group(1)) if found else []
    if question == "read one time step of AvkMatrix":
        # Its usage, printed with no file, lists every option.
        usage = subprocess.run(["ncdump"], capture_output=True, text=True, errors="replace")
        raise CannotAsk("ncdump (its usage)", undocumented(usage.stdout + usage.stderr, "part of a variable", SELECTING))
    return _answer(question, read_field, lambda: _run(["ncdump", "-h", target]))


def _netcdf4_python(url, question):
    import netCDF4
    with netCDF4.Dataset(url + "#mode=bytes", "r") as f:
        def listing():
            names = []

            def walk(group):
                names.extend(group.variables)
                for sub in group.groups.values():
                    walk(sub)
            walk(f)
            return "\n".join(names)
        return _answer(question, lambda p, step: f[p][:] if step is None else f[p][step], listing)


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
        return _answer(question, read_field, listing)


def _printed_values(said):
    """The values a program of ours printed: each of them, or, for a long
    field, its length and its distinct values ("N values, unique: V...")."""
    import numpy
    summary = re.match(r"(\d+) values, unique: (.*)$", said.strip())
    if summary:
        uniques = summary.group(2).split()
        return numpy.full(int(summary.group(1)), float(uniques[0])) if len(uniques) == 1 else numpy.array([])
    return numbers(said)


RHDF5 = r"""
suppressPackageStartupMessages(library(rhdf5))
args <- commandArgs(trailingOnly = TRUE)
url <- args[1]
what <- args[2]
if (what == "list") {
  cat(h5ls(url, s3 = TRUE)$name, sep = "\n")
} else {
  step <- as.integer(args[3])
  # R keeps arrays fastest dimension first: the time step is the last index.
  x <- if (step >= 0) h5read(url, what, index = list(NULL, NULL, step + 1), s3 = TRUE) else h5read(url, what, s3 = TRUE)
  x <- as.vector(x)
  if (length(x) > 100) cat(length(x), "values, unique:", format(unique(x), digits = 10), "\n") else
    cat(format(x, digits = 10), sep = ",")
}
"""


def _rhdf5(url, question):
    """Bioconductor's rhdf5, which its cloud vignette reads by URL with
    s3 = TRUE (HDF5's ROS3): h5ls and h5read, with index for the step."""
    script = _here("read.R")
    with open(script, "w") as out:
        out.write(RHDF5)

    def read_field(path, step):
        try:
            said = _run(["Rscript", script, url, path, str(-1 if step is None else step)])
        except Failed as error:
            if "there is no package called" in error.said:
                raise NotShipped("r-bioc-rhdf5")
            raise
        return _printed_values(said)
    if shutil.which("Rscript") is None:
        raise NotShipped("r-base-core")
    def listing():
        try:
            return _run(["Rscript", script, url, "list"])
        except Failed as error:
            if "there is no package called" in error.said:
                raise NotShipped("r-bioc-rhdf5")
            raise
    return _answer(question, read_field, listing)


def package_file(package, name):
    """Where a Debian package put a file of that name, or None."""
    listed = run(["dpkg", "-L", package])
    return next((line for line in listed.stdout.splitlines() if os.path.basename(line) == name), None)


def java_command(source):
    """A program of ours on HDF5's Java binding (java/SOURCE), compiled once
    a run (as the reader told the plan is, by its folder's build), and the
    command that runs it: the binding's jar and JNI library as Debian
    ships them, with slf4j on the class path, which the binding needs on
    every release."""
    jar = package_file("libhdf5-java", "jarhdf5.jar")
    jni = package_file("libhdf5-jni", "libhdf5_java.so")
    if jar is None or jni is None:
        raise NotShipped("libhdf5-java")
    name = os.path.splitext(source)[0]

    def build():
        classes = os.path.abspath(f"{name}-classes")
        os.makedirs(classes, exist_ok=True)
        built = run(["javac", "-d", classes, "-cp", jar, os.path.join(harness.PROGRAMS, "java", source)])
        if built.returncode != 0:
            raise RuntimeError("javac: " + error_line(built.stderr))
        return classes
    classes = built_once(f"{name}-classes", build)
    class_path = [jar, classes] + [p for p in ["/usr/share/java/slf4j-api.jar"] if os.path.exists(p)]
    return ["java", "-XX:-CreateCoredumpOnCrash", "-Djava.library.path=" + os.path.dirname(jni),
            "-cp", ":".join(class_path), name]


def built_once(name, build):
    """What BUILD makes here (a program, or a folder of classes), made once
    per run of the matrix and shared by every row and file that needs it,
    in the folder the matrix keeps for the run (TAVRO_BUILD_CACHE); a
    build that fails is not kept, so each row that needs it says why."""
    cache = os.environ.get("TAVRO_BUILD_CACHE")
    if not cache:
        return build()
    kept = os.path.join(cache, name)
    with open(kept + ".lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if not os.path.exists(kept):
            os.replace(build(), kept)
    return kept


def _java(url, question):
    """HDF5's Java binding, as HDFView opens a URL: H5Pset_fapl_ros3 on a
    file access list, then H5Fopen, H5Dread (java/ReadOverHttp.java)."""
    java = java_command("ReadOverHttp.java")

    def said(*args):
        try:
            return _run(java + [url, *args])
        except Failed as error:
            words = re.search(r"^ReadOverHttp: (.*)$", error.said, re.MULTILINE)
            if words:
                raise Failed(words.group(1), error.said) from None
            raise

    def read_field(path, step):
        return _printed_values(said(path, str(-1 if step is None else step)))
    return _answer(question, read_field, lambda: said("list"))


READERS = [
    ("h5py, driver=\"ros3\"", _h5py_reader(_ros3)),
    ("h5py on an fsspec HTTP file, fsspec's defaults", _h5py_reader(_fsspec())),
    ("h5py on an fsspec HTTP file, cache_type=\"first\"", _h5py_reader(_fsspec(cache_type="first"))),
    ("h5dump --filedriver=ros3", _h5dump),
    ("h5ls --vfd=ros3", _h5ls),
    ("gdalinfo and gdal_translate, /vsicurl/", _gdalinfo),
    ("GDAL Python (multidimensional API), /vsicurl/", _gdal_multidim),
    ("ncdump, #mode=bytes", _ncdump),
    ("netCDF4-python, #mode=bytes", _netcdf4_python),
    ("xarray, h5netcdf engine, on an fsspec HTTP file", _xarray_fsspec),
    ("R rhdf5, s3 = TRUE", _rhdf5),
    ("HDF5 Java binding, H5Pset_fapl_ros3", _java),
]

# The readers that are programs of their own, each question a process of
# its own already.
PROGRAMS = {"h5dump --filedriver=ros3", "h5ls --vfd=ros3", "gdalinfo and gdal_translate, /vsicurl/",
            "ncdump, #mode=bytes", "R rhdf5, s3 = TRUE", "HDF5 Java binding, H5Pset_fapl_ros3"}
# Which readers take a page buffer on the paged copy.
PAGE_BUFFERED = {name for name, _ in READERS if name.startswith("h5py")}
PAGE_BUFFER = 16 * 1024 * 1024
# What each reader's process loads before the clock starts: a question's
# time is the reader's, not Python's imports.
IMPORTS = {"h5py": ["h5py", "numpy"], "fsspec": ["h5py", "fsspec", "numpy"], "GDAL Python": ["osgeo.gdal", "numpy"],
           "netCDF4": ["netCDF4", "numpy"], "xarray": ["xarray", "h5netcdf", "fsspec", "numpy"]}

# The copies, each made with h5repack from the file: (name, what it
# changes, h5repack's options).
LONG = 10000
COPIES = [
    (f"chunks of {LONG:,} steps", f"Time and AvkMatrix in chunks of {LONG:,} time steps (26 a field), not 100",
     ["-l", f"{GEO}/Time:CHUNK={LONG}", "-l", f"{DATA}/AvkMatrix:CHUNK={LONG}x10x10"]),
    ("paged file space", "file space in pages of 1 MiB (h5repack -S PAGE -G 1048576), read with a page buffer of "
     "16 MiB where the reader has one (h5py's page_buf_size)", ["-S", "PAGE", "-G", "1048576"]),
]


# What a row that cannot run here says in its works cell: never the
# reader's answer, and --check fails on it.
NOT_INSTALLED = "not installed"
PROGRAM_PACKAGES = {"h5dump": "hdf5-tools", "h5ls": "hdf5-tools", "gdalinfo": "gdal-bin",
                    "gdal_translate": "gdal-bin", "ncdump": "netcdf-bin", "Rscript": "r-base-core",
                    "java": "default-jre-headless"}


class Missing(Exception):
    """A program the reader runs is not on this machine."""

    def __init__(self, program):
        package = PROGRAM_PACKAGES.get(program)
        super().__init__(f"the program {program} is missing: " +
                         (f"install Debian's {package}" if package else "no Debian package known for it"))


def answer(reader, question, url):
    """One question, and what came of it, with the reader's own time. A
    module or program missing here is told apart from the reader's answer:
    the row is NOT_INSTALLED, and its note says what is missing."""
    fn = dict(READERS)[reader]
    started = None
    try:
        for key, modules in IMPORTS.items():
            if key in reader:
                for module in modules:
                    __import__(module)
        started = time.monotonic()
        works = fn(url, question)
        note = ""
    except ImportError as error:
        works, note = NOT_INSTALLED, missing_module(error)
    except Missing as what:
        works, note = NOT_INSTALLED, str(what)
    except NotAsked as why:
        works, note = "not asked", str(why)
    except CannotAsk as proof:
        works, note = None, str(proof)
    except Answered as answer:
        works, note = False, f"the proof that it cannot ask no longer holds: {answer}"
    except NotShipped as package:
        if shipped(str(package)):
            works, note = NOT_INSTALLED, f"Debian's {package} is not installed: install it"
        else:
            works, note = "not packaged", f"this release does not ship {package}"
    except Refused as words:
        works, note = False, str(words).splitlines()[0][:300]
    except Exception as error:
        works, note = False, f"{type(error).__name__}: {error}".splitlines()[0][:300]
    # A row that could not run has no time of the reader's.
    ran = started is not None and works != NOT_INSTALLED
    return {"works": works, "note": note, "seconds": time.monotonic() - started if ran else None}


def one(reader, question, url, out):
    """In a process of its own: one question, and what came of it."""
    said = answer(reader, question, url)
    with open(out, "w") as sink:
        json.dump(said, sink)


def ask(reader, question, url, environment=None):
    """One question in a fresh process, in a folder of its own. A reader
    that is a program of its own is that fresh process: it is asked from
    a thread of this one."""
    with tempfile.TemporaryDirectory() as scratch:
        if reader in PROGRAMS:
            _WORK.folder = scratch
            try:
                return answer(reader, question, url)
            finally:
                del _WORK.folder
        out = os.path.join(scratch, "answer.json")
        try:
            said = subprocess.run([sys.executable, os.path.abspath(__file__), "--one", reader, question, url, out],
                                  cwd=scratch, capture_output=True, text=True, errors="replace", timeout=900,
                                  env=dict(os.environ, **(environment or {})), preexec_fn=die_with_parent)
        except subprocess.TimeoutExpired:
            return {"works": False, "note": "no answer within 900 s", "seconds": 900.0}
        if not os.path.exists(out):
            ended = f"crashed with {signal.Signals(-said.returncode).name}" if said.returncode < 0 else \
                f"ended the process with status {said.returncode}"
            lines = [line for line in said.stderr.strip().splitlines() if line.strip()]
            return {"works": False, "note": ended + (f" ({lines[-1].strip()[:200]})" if lines else ""),
                    "seconds": None}
        with open(out) as answered:
            return json.load(answered)


def measure_reader(reader, root, name, scratch, environment=None, delayed=True):
    """Every question of one reader on the file NAME in ROOT, each through
    a server of the reader's own, so that its log holds its requests only;
    the cheap ones again through the delaying proxy."""
    server = Server(root, os.path.join(scratch, "server"))
    rows = []
    try:
        for question in QUESTIONS:
            mark = server.mark()
            said = ask(reader, question, server.url(name), environment)
            logged = server.requests_since(mark)
            row = {"reader": reader, "question": question, "works": said["works"], "note": said["note"],
                   "requests": len(logged), "bytes": sum(b for _, _, b in logged), "loopback": said["seconds"],
                   "delayed": {}, "in flight": 1}
            if said["works"] in (True, False) and len(logged) <= MEASURED and delayed:
                for delay in DELAYS:
                    proxy = Proxy(server.port, delay)
                    try:
                        late = ask(reader, question, server.url(name, proxy.port), environment)
                    finally:
                        proxy.stop()
                    row["delayed"][delay] = late["seconds"]
                    row["in flight"] = max(row["in flight"], proxy.most_in_flight)
            rows.append(row)
    finally:
        server.stop()
    # The model: the time on loopback, and a round trip for each request,
    # or for each batch of as many as the reader was seen to send at once.
    at_once = max(row["in flight"] for row in rows)
    for row in rows:
        row["at once"] = at_once
        row["model"] = {d: None if row["loopback"] is None else
                        row["loopback"] + math.ceil(row["requests"] / at_once) * d for d in DELAYS}
    return rows


def measure(path, jobs, delayed=True):
    """Every reader on the file and on each copy: the rows, the file's
    first, in the readers' order; the cheap questions also through the
    delaying proxy, unless told not to."""
    import concurrent.futures
    with tempfile.TemporaryDirectory() as scratch:
        # What readers build (the Java reader's classes), built once, here,
        # before any clock starts; should it fail, each of the reader's
        # rows says why in its own words.
        os.environ["TAVRO_BUILD_CACHE"] = scratch
        try:
            java_command("ReadOverHttp.java")
        except Exception:
            pass
        root = os.path.join(scratch, "served")
        os.makedirs(root)
        files = [("", "TAVRO.test.he5")]
        os.link(path, os.path.join(root, "TAVRO.test.he5")) if _same_device(path, root) else \
            subprocess.run(["cp", path, os.path.join(root, "TAVRO.test.he5")], check=True)
        for n, (copy, _, options) in enumerate(COPIES):
            target = os.path.join(root, f"copy-{n + 1}.he5")
            subprocess.run(["h5repack", *options, path, target], check=True, capture_output=True)
            files.append((copy, os.path.basename(target)))
        with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
            futures = []
            for copy, name in files:
                for reader, _ in READERS:
                    env = {"TAVRO_PAGE_BUFFER": str(PAGE_BUFFER)} if copy == "paged file space" and \
                        reader in PAGE_BUFFERED else {}
                    work = os.path.join(scratch, f"{len(futures)}")
                    os.makedirs(work)
                    futures.append((copy, pool.submit(measure_reader, reader, root, name, work, env, delayed)))
            rows = []
            for copy, future in futures:
                for row in future.result():
                    row["copy"] = copy
                    rows.append(row)
    return rows


def _same_device(a, b):
    return os.stat(a).st_dev == os.stat(b).st_dev


def as_results(row):
    """A row as the results keep it: its answer in the table's word, the
    round trips in milliseconds."""
    def by_ms(seconds):
        return {str(round(delay * 1000)): value for delay, value in seconds.items() if value is not None}
    return {"reader": row["reader"], "copy": row["copy"], "question": row["question"],
            "works": {True: "yes", False: "no", None: "cannot ask"}.get(row["works"], row["works"]),
            "requests": row["requests"], "bytes": row["bytes"], "loopback": row["loopback"],
            "delayed": by_ms(row["delayed"]), "model": by_ms(row["model"]), "at once": row["at once"],
            "note": row["note"]}


def not_installed(rows):
    """One line for each thing missing here, with the readers it keeps from
    being asked: these rows say nothing of the readers."""
    readers = {}
    for row in rows:
        if row["works"] == NOT_INSTALLED:
            readers.setdefault(row["note"], [])
            if row["reader"] not in readers[row["note"]]:
                readers[row["note"]].append(row["reader"])
    return [f"{note}; so cannot ask: {'; '.join(names)}" for note, names in readers.items()]


def drift(expected, measured):
    """Each row whose working or request count differs from the table's,
    as a line; a reader that sends requests in parallel is held to a band.
    A row that could not run here is not held: not_installed says why."""
    lines = []
    for key in sorted(set(expected) | set(measured)):
        if measured.get(key, ("",))[0] == NOT_INSTALLED:
            continue
        if key not in expected or key not in measured:
            lines.append(f"{' / '.join(key)}: expected {expected.get(key)}, measured {measured.get(key)}")
            continue
        (works, count, parallel), (now_works, now_count, now_parallel) = expected[key], measured[key]
        near = abs(now_count - count) <= BAND * count if parallel or now_parallel else now_count == count
        if works != now_works or not near:
            lines.append(f"{' / '.join(key)}: expected {works}, {count} requests; measured {now_works}, "
                         f"{now_count} requests")
    return lines


def verdict(rows, expected=None):
    """What the run says on standard error, and its exit status: first what
    is missing here (status 4: a row that could not run is no table's to
    keep, checked or not), then, held to the results EXPECTED, each row that
    drifts from them (status 3). ROWS are as the results keep them."""
    missing = not_installed(rows)
    found = drift(results.http(expected), results.http({"http": rows})) if expected is not None else []
    return missing + found, 4 if missing else 3 if found else 0


def reader_named(wanted):
    """The reader over HTTP called WANTED, or the one whose name alone holds it."""
    names = [name for name, _ in READERS]
    found = [wanted] if wanted in names else [name for name in names if wanted.lower() in name.lower()]
    if len(found) != 1:
        raise LookupError(f"{'no reader' if not found else 'several readers'} over HTTP called {wanted!r}; they "
                          "are:\n" + "\n".join("  " + name for name in (found or names)))
    return found[0]


def _sources(fn):
    """The Python a reader runs: its function, and those it was made of."""
    import inspect
    import textwrap
    made_of = [cell.cell_contents for cell in (fn.__closure__ or ()) if callable(cell.cell_contents)]
    return "\n\n".join(textwrap.dedent(inspect.getsource(f)).rstrip()
                        for f in [fn] + made_of + [_answer] if hasattr(f, "__code__"))


def show_one(path, wanted):
    """What each question of one reader over HTTP runs, and the requests
    the server logged for it."""
    reader = reader_named(wanted)
    with tempfile.TemporaryDirectory() as scratch:
        os.environ["TAVRO_BUILD_CACHE"] = scratch
        log = os.path.join(scratch, "show.log")
        os.environ["TAVRO_SHOW"] = log
        root = os.path.join(scratch, "served")
        os.makedirs(root)
        subprocess.run(["cp", path, os.path.join(root, "TAVRO.test.he5")], check=True)
        server = Server(root, os.path.join(scratch, "server"))
        try:
            url = server.url("TAVRO.test.he5")
            print(f"# {reader}, over HTTP\n\nThe file is served by nginx at {url}; each question runs in a "
                  "process of its own, and these are the commands it ran (Python readers: the Python they run, "
                  "below) and the requests the server logged.\n")
            print(f"\"One time step\" is step {ONE_STEP:,} of AvkMatrix's {STEPS:,}, in the middle of the file.\n")
            if reader not in PROGRAMS:
                # Its functions use the module's names: run them through it.
                import shlex
                here = os.path.dirname(os.path.abspath(__file__))
                print("The Python this reader runs (readers/over_http.py's), with the URL for `url`:\n\n"
                      + _sources(dict(READERS)[reader]) + "\n\nTo run one question as the harness does, "
                      "with the file served at URL:\n\n    cd " + shlex.quote(here) + " && /usr/bin/python3 -c "
                      + shlex.quote(f"import over_http; print(over_http.answer({reader!r}, QUESTION, URL))") + "\n")
            for question in QUESTIONS:
                open(log, "w").close()
                mark = server.mark()
                said = ask(reader, question, url)
                logged = server.requests_since(mark)
                works = {True: "yes", False: "no", None: "cannot ask"}.get(said["works"], said["works"])
                show(f"=> {works}, {len(logged)} requests, {sum(b for _, _, b in logged):,} bytes"
                     + (f"; {said['note']}" if said["note"] else ""))
                with open(log, errors="replace") as text:
                    print(f"## {question}\n\n{text.read().rstrip()}\n")
        finally:
            server.stop()
    return 0


def main(argv):
    if len(argv) == 4 and argv[2] == "--show":
        return show_one(os.path.abspath(argv[1]), argv[3])
    if len(argv) == 6 and argv[1] == "--one":
        one(*argv[2:])
        return 0
    end_on_signals()
    args = argv[1:]
    given = {}
    for option in ("--check", "--record"):
        if option in args[:-1]:
            at = args.index(option)
            given[option] = args[at + 1]
            del args[at:at + 2]
    if len(args) != 1:
        print(__doc__, file=sys.stderr)
        return 2
    check = results.load(given["--check"]) if "--check" in given else None
    jobs = int(os.environ.get("TAVRO_READER_JOBS", "0")) or len(os.sched_getaffinity(0))
    # Checked, the times at a round trip are modelled, not waited for:
    # times are printed, never held, and a delayed row costs its requests
    # times the delay.
    rows = [as_results(row) for row in measure(os.path.abspath(args[0]), jobs, delayed=check is None)]
    print(render.http_table(rows), flush=True)
    lines, status = verdict(rows, check)
    for line in lines:
        print(f"over_http: {line}", file=sys.stderr)
    if "--record" in given and status == 0:
        results.record(given["--record"], "http", rows)
    elif "--record" in given:
        print("over_http: nothing recorded: the lines above say why", file=sys.stderr)
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv))
