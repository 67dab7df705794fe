"""Bioconductor's rhdf5 over HTTP, as its cloud vignette reads a URL:
s3 = TRUE, HDF5's ROS3 driver."""

import os
import shutil

from harness import NotShipped
from http_reading import Failed, asked, printed_values, route, run

# The R program that asks each question.
PROGRAM = os.path.join(os.path.dirname(os.path.abspath(__file__)), "read_over_http.R")


def _rhdf5(url, question):
    """Bioconductor's rhdf5, which its cloud vignette reads by URL with
    s3 = TRUE (HDF5's ROS3): h5ls and h5read, with index for the step."""
    script = PROGRAM

    def read_field(path, step):
        try:
            said = run(["Rscript", script, url, path, str(-1 if step is None else step)])
        except Failed as error:
            if "there is no package called" in error.said:
                raise NotShipped("r-bioc-rhdf5")
            raise
        return printed_values(said)
    if shutil.which("Rscript") is None:
        raise NotShipped("r-base-core")

    def listing():
        try:
            return run(["Rscript", script, url, "list"])
        except Failed as error:
            if "there is no package called" in error.said:
                raise NotShipped("r-bioc-rhdf5")
            raise
    return asked(question, read_field, listing)


ROUTES = [
    route("R rhdf5, s3 = TRUE", _rhdf5, program=True, packages={"Rscript": "r-base-core"}),
]
