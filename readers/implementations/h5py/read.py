#!/usr/bin/python3
"""h5py, told what to ask: the plan on standard input, the protocol's lines
(version 2) on standard output. It names no path or item of its own, so it
reads whatever HDF5 file the plan describes.

    read.py FILE [--skip ITEM]... < PLAN"""
import json
import os
import sys

import h5py

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from speaking import say  # noqa: E402


def text(value):
    return value.decode() if isinstance(value, bytes) else str(value)


def written(value, form, f):
    """VALUE in the plan's form for it (docs/readers.md, "The plan")."""
    if form == "numbers":
        return " ".join(map(str, value.ravel()))
    if form == "references":
        return "|".join(f"{f[ref].name}={dim}" for ref, dim in value)
    if form == "dimension list":
        return "|".join(",".join(f[ref].name for ref in refs) for refs in value)
    if form == "labels":
        return "".join(f"<{text(label) if label else ''}>" for label in value)
    return text(value)


def main(argv):
    plan = json.load(sys.stdin)
    skip = set(plan["skip"]) | {argv[i + 1] for i, word in enumerate(argv[:-1]) if word == "--skip"}
    datasets = {d["item"]: d for d in plan["datasets"]}
    rest = {r["item"]: r for r in plan["rest"]}
    say("protocol", 2)
    say("version", f"{h5py.__version__} (HDF5 {h5py.version.hdf5_version})")
    with h5py.File(argv[1], "r") as f:
        say("opened", "yes")
        for item in plan["order"]:
            if item in skip:
                continue
            say("asking", item)
            try:
                if item in datasets:
                    d = f[datasets[item]["path"]]
                    say(f"shape {item}", " ".join(map(str, d.shape)))
                    sample = tuple(slice(start, start + stride * count, stride)
                                   for start, stride, count in datasets[item]["sample"])
                    say(f"values {item}", " ".join(map(str, d[sample].ravel())))
                else:
                    r = rest[item]
                    value = f[r["dataset"]][()] if "dataset" in r else f[r["object"]].attrs[r["attribute"]]
                    say(f"rest {item}", written(value, r["as"], f))
            except Exception as error:  # h5py's own words, and on with the next item
                say(f"error {item}", f"{type(error).__name__}: {error}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
