"""What a reader over HTTP is made of: the questions it is asked, the
common shape of its answer, and what it may say instead of one. Each
reader's routes over HTTP are in its own folder, in read_over_http.py,
whose ROUTES lists them (route()); over_http.py serves the file, asks
each question and counts the requests."""

import os
import re
import shutil
import subprocess
import threading

from harness import DATA, GEO, LEVELS, STEPS, error_line, numbers, show_run

QUESTIONS = ["open and list", "read Pressure", "read Time whole", "read AvkMatrix whole",
             "read one time step of AvkMatrix"]
ONE_STEP = 127777  # a time step in the middle of the file
FIELD_NAMES = ("Time", "Pressure", "PressureGrid", "TestMatrix", "AvkMatrix")
# The words an option that reads part of a dataset would carry.
SELECTING = ("start", "count", "stride", "hyperslab", "subset", "slice", "selection")
# The Debian package of each program a route runs, for the note of a
# machine that lacks it (filled by route()).
PACKAGES = {}


def route(name, ask, program=False, imports=(), page_buffer=False, packages=None, prepare=None):
    """One row over HTTP: NAME, as the reader's manifest lists it under
    Over-HTTP; ASK(url, question), its answer. PROGRAM: it runs programs of
    its own, each question a fresh process already, so it is asked from a
    thread. IMPORTS: the modules its process loads before the clock starts.
    PAGE_BUFFER: it takes HDF5's page buffer on the paged copy. PACKAGES:
    each program it runs, and the Debian package that brings it. PREPARE:
    what it builds, once a run, before any clock starts."""
    PACKAGES.update(packages or {})
    return {"name": name, "ask": ask, "program": program, "imports": list(imports), "page buffer": page_buffer,
            "prepare": prepare}


_WORK = threading.local()


def here(name):
    """Where a reader keeps a file of its own: the folder of the question
    it is answering (a thread's, for the readers asked in this process)."""
    return os.path.join(getattr(_WORK, "folder", os.getcwd()), name)


def sentinels(values, want, count):
    import numpy
    values = numpy.asarray(values).ravel()
    return values.size == count and bool((values == want).all())


def listing_has_fields(text):
    missing = [name for name in FIELD_NAMES if not re.search(rf"\b{name}\b", text)]
    if missing:
        raise LookupError("the listing names no " + ", ".join(missing))
    return True


class Refused(Exception):
    """What the reader said when it refused: its own words, as they stand
    in the note."""


def asked(question, read_field, listing, whole=listing_has_fields):
    """The common shape of a reader: LISTING() returns text naming the
    objects, which WHOLE judges; READ_FIELD(path, step) a field's values
    (one time step of it when STEP is not None). Each question asks only
    for what it needs: only the listing walks the file."""
    if question == "open and list":
        return whole(listing())
    if question == "read Pressure":
        return [float(v) for v in read_field(GEO + "/Pressure", None)] == LEVELS
    if question == "read Time whole":
        return sentinels(read_field(GEO + "/Time", None), -7777.0, STEPS)
    if question == "read AvkMatrix whole":
        return sentinels(read_field(DATA + "/AvkMatrix", None), -9999.0, STEPS * 100)
    return sentinels(read_field(DATA + "/AvkMatrix", ONE_STEP), -9999.0, 100)


def page_buffer():
    """HDF5's page buffer, for a copy with paged file space (h5py's
    page_buf_size), as TAVRO_PAGE_BUFFER says."""
    size = int(os.environ.get("TAVRO_PAGE_BUFFER", "0"))
    return {"page_buf_size": size} if size else {}


class Failed(RuntimeError):
    """A program that failed: the line of its output that names the error,
    and all it said."""

    def __init__(self, line, said):
        super().__init__(line)
        self.said = said


class Missing(Exception):
    """A program the reader runs is not on this machine."""

    def __init__(self, program):
        package = PACKAGES.get(program)
        super().__init__(f"the program {program} is missing: " +
                         (f"install Debian's {package}" if package else "no Debian package known for it"))


def run(command, **kwargs):
    if shutil.which(command[0]) is None:
        raise Missing(command[0])
    said = subprocess.run(command, capture_output=True, text=True, errors="replace", timeout=900, **kwargs)
    if os.environ.get("TAVRO_SHOW"):
        show_run(command, said, kwargs)
    if said.returncode != 0:
        text = said.stderr or said.stdout
        raise Failed(error_line(text) or f"{command[0]} ended with status {said.returncode}", text)
    return said.stdout


class CannotAsk(Exception):
    """A question the reader has no way to ask, with the proof: what was
    tried (its documentation, which lists every option) and what it said."""

    def __init__(self, tried, said):
        super().__init__(f"{tried}: {said}")


class NotAsked(Exception):
    """A question the reader could answer but that the table leaves to
    another of the same library's tools, with why."""


def printed_values(said):
    """The values a program of ours printed: each of them, or, for a long
    field, its length and its distinct values ("N values, unique: V...")."""
    import numpy
    summary = re.match(r"(\d+) values, unique: (.*)$", said.strip())
    if summary:
        uniques = summary.group(2).split()
        return numpy.full(int(summary.group(1)), float(uniques[0])) if len(uniques) == 1 else numpy.array([])
    return numbers(said)
