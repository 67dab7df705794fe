"""Readers of other languages, each run as a program of its own: HDF5's
Java binding, which HDFView reads through, and the language of this
file's own field, Fortran, through HDF5's Fortran interface and through
the swath library's. Each prints the lines of the protocol
(protocol.py), and is read by its parser."""

import fcntl
import os
import re
import shutil

from harness import FIELDS, PROGRAMS, NotShipped, error_line, run, sample_slices, show
from protocol import skip_options, take



def package_file(package, name):
    """Where a Debian package put a file of that name, or None."""
    listed = run(["dpkg", "-L", package])
    return next((line for line in listed.stdout.splitlines() if os.path.basename(line) == name), None)


def java_command(source):
    """A program of ours on HDF5's Java binding (java/SOURCE), compiled once
    a run, and the command that runs it: the binding's jar and JNI library
    as Debian ships them, with slf4j on the class path, which the binding
    needs on every release."""
    jar = package_file("libhdf5-java", "jarhdf5.jar")
    jni = package_file("libhdf5-jni", "libhdf5_java.so")
    if jar is None or jni is None:
        raise NotShipped("libhdf5-java")
    name = os.path.splitext(source)[0]

    def build():
        classes = os.path.abspath(f"{name}-classes")
        os.makedirs(classes, exist_ok=True)
        built = run(["javac", "-d", classes, "-cp", jar, os.path.join(PROGRAMS, "java", source)])
        if built.returncode != 0:
            raise RuntimeError("javac: " + error_line(built.stderr))
        return classes
    classes = built_once(f"{name}-classes", build)
    class_path = [jar, classes] + [p for p in ["/usr/share/java/slf4j-api.jar"] if os.path.exists(p)]
    return ["java", "-XX:-CreateCoredumpOnCrash", "-Djava.library.path=" + os.path.dirname(jni),
            "-cp", ":".join(class_path), name]


def read_java(path, report):
    """HDF5's Java binding, hdf.hdf5lib.H5, the layer HDFView reads
    through, called by a small program of ours (java/ReadTavro.java) that
    asks for each object as HDFView does and prints what came back."""
    java = java_command("ReadTavro.java")
    steps = [str(sample_slices(field)[0][1]) for field in FIELDS]
    said = run(java + [path, *steps, *skip_options()])
    # slf4j's word that it logs nowhere is not the binding's.
    take(report, said, r"through\t(.+)", noise=r"^SLF4J:")


def gfortran_version():
    said = run(["gfortran", "-dumpfullversion"])
    return said.stdout.strip() or "?"


# The Fortran module of the "key<TAB>value" lines, which every program uses.
LINES = "lines.f90"


def fortran_program(source, compiler, options=(), libraries=()):
    """A Fortran program of ours, built in the scratch directory; a build
    that fails is the reader's answer, in the compiler's words."""
    if shutil.which("gfortran") is None:
        raise NotShipped("gfortran")
    if shutil.which(compiler) is None:
        raise NotShipped(compiler)
    # Built from a copy, by names relative to the scratch folder: h5fc, a
    # shell script, splits a path that has a space in it.
    name = os.path.splitext(source)[0]

    def build():
        # With the module of the lines every program prints, first.
        for part in (LINES, source):
            shutil.copy(os.path.join(PROGRAMS, "fortran", part), part)
            show(f"# {part} is readers/implementations/fortran/{part}, copied here")
        built = run([compiler, *options, "-O1", "-o", name, LINES, source, *libraries])
        if built.returncode != 0:
            raise RuntimeError(f"{compiler}: " + error_line(built.stderr))
        return os.path.abspath(name)
    return built_once(name, build)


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


def read_fortran_hdf5(path, report):
    """HDF5's own Fortran interface: h5fopen_f, h5dopen_f, the dataspace
    calls and h5dread_f for the fields and scales, h5aopen_f and h5aread_f
    for the attributes, with HDF5's Fortran 2003 calls for references,
    variable-length lists and strings (fortran/read_hdf5.f90), built with
    HDF5's h5fc. Fortran keeps arrays fastest dimension first: the program
    turns shapes back."""
    # HDF5's own wrapper, as its Fortran users build: it knows where each
    # release keeps the modules and the Fortran library.
    program = fortran_program("read_hdf5.f90", "h5fc", options=["-shlib"])
    said = run([program, path, str(sample_slices("AvkMatrix")[0][1]), *skip_options()])
    # Its "asking" line names the item; gfortran's backtrace names no call.
    take(report, said, None,
          then=lambda: setattr(report, "version", f"{report.version} (gfortran {gfortran_version()})"))


def read_fortran_swath(access):
    """The swath library's own Fortran interface (he5_swopen, he5_swattach,
    he5_swinqgflds, he5_swfldinfo, he5_swrdfld, he5_swgetdimscale,
    he5_swreaddscaleattr, he5_swlattrinfo, he5_swrdlattr, he5_ehreadmeta),
    which its shared object exports (fortran/read_swath.f90); the
    references it hands out are named by HDF5's Fortran interface, so it is
    built with HDF5's h5fc. Its dimension vectors are in Fortran's order,
    which the interface reverses, and one routine takes buffers of several
    types, which gfortran 10 and later allows only when told to."""
    def read(path, report):
        program = fortran_program("read_swath.f90", "h5fc", options=["-shlib", "-fallow-argument-mismatch", "-w"],
                                  libraries=["-lhe5_hdfeos"])
        said = run([program, path, access, str(sample_slices("AvkMatrix")[0][1]), *skip_options()])

        def then():
            # Where a call failed, the libraries' own report says why.
            for call, why in dict.fromkeys(re.findall(r"#\d+: .* in (\w+\(\)): (.+?)\s*$", said.stderr,
                                                      re.MULTILINE)):
                report.note(f"the library: {call}: {why}")
            report.version = f"{report.version} (gfortran {gfortran_version()})"
        # The libraries' report is taken above, call by call.
        take(report, said, None, then=then, noise=r"^")
    return read


READERS = [
    ("HDF5 Java binding", read_java),
    ("Fortran, HDF5 interface", read_fortran_hdf5),
    ("Fortran, swath library, read-only", read_fortran_swath("read-only")),
    ("Fortran, swath library, read-write", read_fortran_swath("read-write")),
]
# Those that open the file for writing.
