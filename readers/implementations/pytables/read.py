#!/usr/bin/python3
"""PyTables, told what to ask: the plan on standard input, the protocol's
lines (version 2) on standard output. It names no path or item of its own.

    read.py FILE [--skip ITEM]... < PLAN

PyTables has no way to follow a reference: a reference's text stands in
for the path it refers to. A dataset whose labels hold NULL ends the
process as it is loaded; each item is named (`asking`) before it is read,
so that the harness asks again without it."""
import json
import os
import sys
import warnings

import tables

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from speaking import say, as_text, error_line, quiet_library  # noqa: E402



def written(value, form):
    """VALUE in the plan's form for it (docs/readers.md, "The plan")."""
    import numpy
    if form == "numbers":
        return " ".join(map(str, numpy.ravel(numpy.asarray(value)).tolist()))
    if form == "references":
        return "|".join(f"{ref}={int(dim)}" for ref, dim in value)
    if form == "dimension list":
        return "|".join(",".join(str(ref) for ref in refs) for refs in value)
    if form == "labels":
        return "".join(f"<{as_text(label) or ''}>" for label in value)
    return as_text(value)


def call(how):
    """What HOW returns, and the warnings it raised, in PyTables' words, once each."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        try:
            value = how()
        finally:
            said = list(dict.fromkeys(f"{w.category.__name__}: {' '.join(str(w.message).split())}"
                                      for w in caught))
    return value, said


def main(argv):
    quiet_library()
    plan = json.load(sys.stdin)
    skip = set(plan["skip"]) | {argv[i + 1] for i, word in enumerate(argv[:-1]) if word == "--skip"}
    datasets = {d["item"]: d for d in plan["datasets"]}
    rest = {r["item"]: r for r in plan["rest"]}
    say("protocol", 2)
    say("version", f"{tables.__version__} (HDF5 {tables.hdf5_version})")
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            f = tables.open_file(argv[1], "r")
    except Exception as error:
        print(error_line(f"{type(error).__name__}: {error}"), file=sys.stderr)
        return 1
    say("opened", "yes")
    for item in plan["order"]:
        if item in skip:
            continue
        say("asking", item)
        try:
            if item in datasets:
                d = datasets[item]
                with warnings.catch_warnings():
                    warnings.simplefilter("ignore")
                    node = f.get_node(d["path"])
                    say(f"shape {item}", " ".join(map(str, node.shape)))
                    sample = tuple(slice(start, start + stride * count, stride)
                                   for start, stride, count in d["sample"])
                    say(f"values {item}", written(node[sample], "numbers"))
                continue
            r = rest[item]
            if "dataset" in r:
                value, said = call(lambda: f.get_node(r["dataset"]).read())
            else:
                value, said = call(lambda: f.get_node(r["object"])._v_attrs[r["attribute"]])
            for words in said:
                say(f"error {item}", words)
            # An answer of None that it warned about is no answer.
            if value is not None or not said:
                say(f"rest {item}", written(value, r["as"]))
        except Exception as error:  # PyTables' own words, and on with the next item
            say(f"error {item}", error_line(f"{type(error).__name__}: {error}"))
    f.close()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
