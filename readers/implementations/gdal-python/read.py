#!/usr/bin/python3
"""GDAL's multidimensional API from Python, told what to ask: the plan on
standard input, the protocol's lines (version 2) on standard output. It
names no path or item of its own.

    read.py FILE [--skip ITEM]... < PLAN

Each call is shown in `tried` as a user types it at a python3 prompt,
where the root group is `root`."""
import json
import os
import sys
import warnings

from osgeo import gdal

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from speaking import say, failed, as_text, quiet_library  # noqa: E402



def written(value, form):
    """VALUE in the plan's form for it (docs/readers.md, "The plan")."""
    if form == "numbers":
        import numpy
        return " ".join(map(str, numpy.ravel(numpy.asarray(value)).tolist()))
    if form == "dimension list":
        return "|".join(",".join(map(str, refs)) for refs in value)
    if form == "labels":
        return "".join(f"<{as_text(label) or ''}>" for label in value)
    return as_text(value)


def call(code, names):
    """CODE's value, and the warnings it raised, in GDAL's words, once each."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        try:
            value = eval(code, names)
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
    # An object that holds another of the plan is a group, else an array.
    held = [d["path"] for d in plan["datasets"]] + [r.get("dataset") or r["object"] for r in plan["rest"]]
    groups = {path.rsplit("/", 1)[0] or "/" for path in held if path != "/"} | {"/"}

    say("protocol", 2)
    say("version", gdal.__version__)
    gdal.UseExceptions()
    names = {"gdal": gdal}
    try:
        exec(f"root = gdal.OpenEx({argv[1]!r}, gdal.OF_MULTIDIM_RASTER).GetRootGroup()", names)
    except Exception as error:
        print(failed(error), file=sys.stderr)
        return 1
    say("opened", "yes")

    def array(at):
        return f"root.OpenMDArrayFromFullname({at!r})"

    # GDAL spends REFERENCE_LIST and DIMENSION_LIST on its dimensions: the
    # attachments show as each dimension's indexing variable, and the
    # references themselves are no attribute.
    hidden = [item for item in plan["order"] if item in rest and rest[item]["as"] == "references"]
    for item in plan["order"]:
        if item in skip or item in hidden:
            continue
        say("asking", item)
        try:
            if item in datasets:
                d = datasets[item]
                shape, _ = call(f"[d.GetSize() for d in {array(d['path'])}.GetDimensions()]", names)
                say(f"shape {item}", " ".join(map(str, shape)))
                sample = d["sample"]
                values, _ = call(f"{array(d['path'])}.ReadAsArray(array_start_idx={[s[0] for s in sample]}, "
                                 f"count={[s[2] for s in sample]}, array_step={[s[1] for s in sample]})", names)
                say(f"values {item}", written(values, "numbers"))
                continue
            r = rest[item]
            if "dataset" in r:
                code = f"{array(r['dataset'])}." + ("ReadAsArray()" if r["as"] == "numbers" else "Read()")
            elif r["as"] == "dimension list":
                code = "[[d.GetIndexingVariable().GetFullName()] if d.GetIndexingVariable() else [] " \
                       f"for d in {array(r['object'])}.GetDimensions()]"
            else:
                at = f"root.OpenGroupFromFullname({r['object']!r})" if r["object"] in groups else array(r["object"])
                code = f"{at}.GetAttribute({r['attribute']!r})." + \
                    ("ReadAsStringArray()" if r["as"] == "labels" else "Read()")
            value, said = call(code, names)
            for words in said:
                say(f"error {item}", words)
            if value is not None or not said:
                say(f"rest {item}", written(value, r["as"]))
        except Exception as error:  # GDAL's own words, and on with the next item
            say(f"error {item}", failed(error))
    proof(hidden, rest, skip, names, array)
    return 0


def proof(items, rest, skip, names, array):
    """ITEMS that GDAL has no way to ask for: the call that would, each
    failing; should one answer, the items are askable after all."""
    items = [item for item in items if item not in skip]
    if not items:
        return
    codes = [f"{array(rest[item]['object'])}.GetAttribute({rest[item]['attribute']!r})" for item in items]
    said = []
    for code in codes:
        try:
            value, _ = call(code, names)
        except Exception as error:
            words = f"{type(error).__name__}: {error}"
            if words not in said:
                said.append(words)
        else:
            for item in items:
                say(f"error {item}", f"the proof that it cannot ask no longer holds ({code} returned {value!r})")
            return
    others = [rest[item]["object"].rsplit("/", 1)[-1] for item in items[1:]]
    tried = codes[0] + (f", and likewise on {', '.join(others)}" if others else "")
    print(f"cannot {','.join(items)}\t{' '.join(tried.split())}\t{' '.join('; '.join(said).split())}", flush=True)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
