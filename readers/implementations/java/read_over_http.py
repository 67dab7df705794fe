"""HDF5's Java binding over HTTP, as HDFView opens a URL (ReadOverHttp.java)."""

import fcntl
import os
import re

from harness import PROGRAMS, NotShipped, error_line
from harness import run as run_here
from http_reading import Failed, asked, printed_values, route, run


def package_file(package, name):
    """Where a Debian package put a file of that name, or None."""
    listed = run_here(["dpkg", "-L", package])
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
        built = run_here(["javac", "-d", classes, "-cp", jar, os.path.join(PROGRAMS, "java", source)])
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
            return run(java + [url, *args])
        except Failed as error:
            words = re.search(r"^ReadOverHttp: (.*)$", error.said, re.MULTILINE)
            if words:
                raise Failed(words.group(1), error.said) from None
            raise

    def read_field(path, step):
        return printed_values(said(path, str(-1 if step is None else step)))
    return asked(question, read_field, lambda: said("list"))


def _build():
    java_command("ReadOverHttp.java")


ROUTES = [
    route("HDF5 Java binding, H5Pset_fapl_ros3", _java, program=True, packages={"java": "default-jre-headless"},
          prepare=_build),
]
