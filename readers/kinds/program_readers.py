"""Readers that are programs of their own in their languages, which print
the scorer's lines (protocol.py) and hold no scoring code: each row is its
command, and the Debian package that brings the reader. Ruby's binding to
the swath library, Scilab, Perl's PDL and Yorick."""

import os
import re
import subprocess

from harness import PROGRAMS, NotShipped, run
from protocol import command_reader



def installed(package):
    said = subprocess.run(["dpkg-query", "-W", "-f", "${Status}", package], capture_output=True, text=True)
    return said.returncode == 0 and said.stdout.endswith(" installed")


def program(command, package, needs=()):
    """The reader that runs COMMAND FILE [--skip ITEM]... and prints the
    lines; PACKAGE, the reader's Debian package. NEEDS: what a user finds
    it needs but does not depend on, and installs to get it going, each
    (the package that brings it, a file of PACKAGE's, what in that file
    shows the need, the words the reader gives without it): where the
    file shows the need and PACKAGE still does not depend on it, the note
    says so, first, as a user meets it first."""
    def read(path, report):
        if not installed(package):
            raise NotShipped(package)
        depends = run(["apt-cache", "depends", package], shown=False).stdout
        files = run(["dpkg", "-L", package], shown=False).stdout.splitlines()
        for needed, name, shows, without in needs:
            if re.search(rf"Depends: {re.escape(needed)}$", depends, re.MULTILINE):
                continue
            for found in (f for f in files if f.endswith("/" + name) and os.path.isfile(f)):
                with open(found, errors="replace") as text:
                    if re.search(shows, text.read()):
                        report.note(f"{package} needs {needed}, which it does not depend on ({without}): "
                                    "installed with it, as a user would", whole=True)
                        break
        command_reader(command)(path, report)
    return read


RUBY_NEEDS = [("ruby-narray", "hdfeos5.rb", r"require\s+[\"']narray[\"']",
               "without it: \"cannot load such file -- narray (LoadError)\""),
              ("ruby-narray-miss", "hdfeos5.rb", r"require\s+[\"']narray_miss[\"']",
               "without it: \"cannot load such file -- narray_miss (LoadError)\"")]
SCILAB_NEEDS = [("dpkg-dev", "scilab-cli", r"dpkg-architecture",
                 "its scilab-cli runs dpkg-architecture; without it: \"dpkg-architecture: not found\" and \"An "
                 "error has been detected while loading /usr/share/scilab//modules/functions/.libs/"
                 "libscifunctions.so\"")]



def commands(programs=PROGRAMS):
    """Each row's command, its programs in PROGRAMS: (name, command, the
    reader's Debian package, what it needs besides)."""
    return [
        ("Ruby hdfeos5, swath library, read-only",
         ["ruby", os.path.join(programs, "ruby", "read_swath.rb"), "--access", "read-only"], "ruby-hdfeos5", RUBY_NEEDS),
        ("Ruby hdfeos5, swath library, read-write",
         ["ruby", os.path.join(programs, "ruby", "read_swath.rb"), "--access", "read-write"], "ruby-hdfeos5",
         RUBY_NEEDS),
        ("Scilab h5read", [os.path.join(programs, "scilab", "read_tavro")], "scilab-cli", SCILAB_NEEDS),
        ("Perl PDL::IO::HDF5", ["perl", os.path.join(programs, "perl", "read_tavro.pl")], "libpdl-io-hdf5-perl", ()),
        ("Yorick hdf5", ["yorick", "-batch", os.path.join(programs, "yorick", "read_tavro.i")], "yorick-hdf5", ()),
    ]


READERS = [(name, program(command, package, needs)) for name, command, package, needs in commands()]
