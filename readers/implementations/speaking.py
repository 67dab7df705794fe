"""What the Python programs of these folders share: the protocol's lines
as they print them, and the words of an error they quote. A program
finds it beside its folder:

    sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    from speaking import say"""
import os
import re
import sys


def say(key, value):
    """One line: KEY, a tab, VALUE with its blanks one space each."""
    print(f"{key}\t{' '.join(str(value).split())}", flush=True)


def say_fields(key, *values):
    """One line: KEY, then each value, blanks for a value's own tabs and
    line ends."""
    print("\t".join([key] + [re.sub(r"[\t\r\n]", " ", str(v)).strip() for v in values]), flush=True)


def error_line(text):
    """Of what a library or a tool said, the line that names what went wrong."""
    lines = [line.strip() for line in str(text).strip().splitlines() if line.strip()]
    for line in reversed(lines):
        if re.search(r"error|fail|NetCDF:|cannot|unable", line, re.IGNORECASE):
            return line
    return lines[-1] if lines else ""


def failed(error):
    """An exception as a user reads it: its type, and its own line."""
    return error_line(f"{type(error).__name__}: {error}")


def said_words(said):
    """A command's own words of what went wrong, whatever its exit status."""
    return error_line(said.stderr) if said.stderr.strip() else ""


def as_text(value):
    """An attribute's one value as text: a list of one unwrapped, bytes up
    to their first NUL."""
    if hasattr(value, "tolist"):
        value = value.tolist()
    while isinstance(value, list) and len(value) == 1:
        value = value[0]
    if isinstance(value, bytes):
        value = value.split(b"\0", 1)[0].decode("ascii", "replace")
    return value


def quiet_library():
    """The library's own diagnostics (HDF5's error stack, GDAL's) go
    nowhere, as a user at the prompt reads the exceptions that say the
    same; Python's own standard error stays."""
    kept = os.dup(2)
    os.dup2(os.open(os.devnull, os.O_WRONLY), 2)
    sys.stderr = os.fdopen(kept, "w", buffering=1)
