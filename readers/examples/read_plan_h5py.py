#!/usr/bin/python3
"""A reader told what to ask: the plan on its standard input, the scorer's
lines (version 2) on its standard output, through h5py. It names no path
or item of its own, so it reads whatever file the plan describes:
    make readers-score READER=readers/examples/read_plan_h5py.py"""
import json
import sys

import h5py


def say(key, value):
    print(f"{key}\t{' '.join(str(value).split())}", flush=True)


def written(value, form, f):
    if form == "numbers":
        return " ".join(map(str, value.ravel()))
    if form == "references":
        return "|".join(f"{f[ref].name}={dim}" for ref, dim in value)
    if form == "dimension list":
        return "|".join(",".join(f[ref].name for ref in refs) for refs in value)
    if form == "labels":
        return "".join(f"<{label.decode() if isinstance(label, bytes) else label or ''}>" for label in value)
    return value.decode() if isinstance(value, bytes) else str(value)


plan = json.load(sys.stdin)
datasets = {d["item"]: d for d in plan["datasets"]}
rest = {r["item"]: r for r in plan["rest"]}
say("protocol", 2)
say("version", f"h5py {h5py.__version__}")
with h5py.File(sys.argv[1], "r") as f:
    say("opened", "yes")
    for item in plan["order"]:
        if item in plan["skip"]:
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
        except Exception as error:  # the module's own words, and on with the next item
            say(f"error {item}", f"{type(error).__name__}: {error}")
