"""Readers that are programs of their own in their languages, which print
the scorer's lines (protocol.py) and hold no scoring code: each row is its
command, and the Debian package that brings the reader. Ruby's binding to
the swath library, Scilab, Perl's PDL and Yorick."""

import os
import re
import subprocess

from harness import NotShipped, run
from protocol import run_limited, skip_options, take

HERE = os.path.dirname(os.path.abspath(__file__))


def installed(package):
    said = subprocess.run(["dpkg-query", "-W", "-f", "${Status}", package], capture_output=True, text=True)
    return said.returncode == 0 and said.stdout.endswith(" installed")


def program(command, package, loads=()):
    """The reader that runs COMMAND FILE [--skip ITEM]... and prints the
    lines; PACKAGE, the reader's Debian package; LOADS, the packages it
    loads but does not depend on, which a user installs to get it going:
    while its package still does not depend on them, the note says so."""
    def read(path, report):
        if not installed(package):
            raise NotShipped(package)
        said = run_limited(command + [path] + skip_options())

        def then():
            depends = run(["apt-cache", "depends", package], shown=False).stdout
            lacking = [p for p in loads if not re.search(rf"Depends: {re.escape(p)}$", depends, re.MULTILINE)]
            if lacking:
                report.note(f"{package} loads {' and '.join(lacking)}, which it does not depend on: installed "
                            "with it, as a user would", whole=True)
        take(report, said, then=then)
    return read


READERS = [
    ("Ruby hdfeos5, swath library, read-only",
     program(["ruby", os.path.join(HERE, "ruby", "read_swath.rb"), "--access", "read-only"], "ruby-hdfeos5",
             loads=("ruby-narray", "ruby-narray-miss"))),
    ("Ruby hdfeos5, swath library, read-write",
     program(["ruby", os.path.join(HERE, "ruby", "read_swath.rb"), "--access", "read-write"], "ruby-hdfeos5",
             loads=("ruby-narray", "ruby-narray-miss"))),
    ("Scilab h5read", program([os.path.join(HERE, "scilab", "read_tavro")], "scilab-cli")),
    ("Perl PDL::IO::HDF5", program(["perl", os.path.join(HERE, "perl", "read_tavro.pl")], "libpdl-io-hdf5-perl")),
    ("Yorick hdf5", program(["yorick", "-batch", os.path.join(HERE, "yorick", "read_tavro.i")], "yorick-hdf5")),
]
# Those that open the file for writing.
WRITERS = ["Ruby hdfeos5, swath library, read-write"]
