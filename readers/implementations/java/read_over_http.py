"""HDF5's Java binding over HTTP, as HDFView opens a URL (ReadOverHttp.java)."""

import re

from http_reading import Failed, asked, printed_values, route, run
from lang_readers import java_command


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
