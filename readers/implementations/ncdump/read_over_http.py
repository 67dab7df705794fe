"""ncdump over HTTP: netCDF-C's byte-range mode (#mode=bytes)."""

import re
import subprocess

from harness import numbers, undocumented
from http_reading import SELECTING, CannotAsk, asked, route, run


def _ncdump(url, question):
    target = url + "#mode=bytes"

    def read_field(path, step):
        if step is not None:
            raise NotImplementedError("ncdump reads a variable whole")
        out = run(["ncdump", "-v", path.lstrip("/"), target])
        name = path.rsplit("/", 1)[1]
        found = re.search(rf"^\s*{name} =(.*?) ;\s*$", out, re.MULTILINE | re.DOTALL)
        return numbers(found.group(1)) if found else []
    if question == "read one time step of AvkMatrix":
        # Its usage, printed with no file, lists every option.
        usage = subprocess.run(["ncdump"], capture_output=True, text=True, errors="replace")
        raise CannotAsk("ncdump (its usage)", undocumented(usage.stdout + usage.stderr, "part of a variable", SELECTING))
    return asked(question, read_field, lambda: run(["ncdump", "-h", target]))


ROUTES = [
    route("ncdump, #mode=bytes", _ncdump, program=True, packages={"ncdump": "netcdf-bin"}),
]
