"""HDF5's tools over HTTP, through the ROS3 driver: h5dump, and h5ls."""

import os

from harness import numbers, undocumented
from http_reading import SELECTING, CannotAsk, NotAsked, asked, here, route, run

PACKAGES = {"h5dump": "hdf5-tools", "h5ls": "hdf5-tools"}


def _h5dump(url, question):
    """h5dump as its users take data out: -b, the values in binary, into a
    file (-o), whole or a hyperslab of them."""
    import numpy
    base = ["h5dump", "--filedriver=ros3"]

    def read_field(path, step):
        out = here("field.bin")
        selection = [] if step is None else ["-s", f"{step},0,0", "-c", "1,10,10"]
        run(base + ["-d", path, *selection, "-b", "NATIVE", "-o", out, url])
        dtype = numpy.float64 if path.endswith("/Time") else numpy.float32
        values = numpy.fromfile(out, dtype=dtype)
        os.remove(out)
        return values
    return asked(question, read_field, lambda: run(base + ["-n", url]))


def _h5ls(url, question):
    """h5ls lists, and prints a dataset's values with -d, as text."""
    base = ["h5ls", "--vfd=ros3"]

    def read_field(path, step):
        out = run(base + ["-d", "-S", url + path])
        return numbers(out.split("Data:", 1)[1])
    if question == "read one time step of AvkMatrix":
        raise CannotAsk("h5ls --help", undocumented(run(["h5ls", "--help"]), "part of a dataset", SELECTING))
    if question == "read AvkMatrix whole":
        raise NotAsked("h5ls -d prints its 25,555,500 values as text, about a minute's work; h5dump -b reads them")
    return asked(question, read_field, lambda: run(base + ["-r", url]))


ROUTES = [
    route("h5dump --filedriver=ros3", _h5dump, program=True, packages=PACKAGES),
    route("h5ls --vfd=ros3", _h5ls, program=True, packages=PACKAGES),
]
