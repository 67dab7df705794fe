"""The plan: what a reader is to ask of a file, sent to it as JSON on its
standard input (the line protocol's version 2; docs/readers.md, "The
plan"). A reader that speaks it names no path, item, sample or order of
its own: it asks what the plan lists, in the plan's order, and keys its
lines by the plan's items.

    /usr/bin/python3 readers/plan.py [--lines] [--skip ITEM]...
    /usr/bin/python3 readers/plan.py [--lines] --file PATH

prints the plan for TAVRO.test.he5 (its groups' names as TAVRO_GROUP_NAMES
says, its length as TAVRO_STEPS says), or the plan made from any HDF5 file
itself: every dataset, every attribute, each item named by its path (an
attribute as PATH@NAME). --lines: in the plan's line form (text()), for
a language that reads no JSON."""

import json
import os
import sys

from harness import FIELD_PATHS, FIELDS, INFO, SCALE_PATHS, SKIP, sample_slices
from protocol import VERSION

# How a `rest` item's value is written on its line (docs/readers.md).
FORMS = ("numbers", "text", "references", "dimension list", "labels")


def _rest():
    """The rest of the file, each item where it lives and how it is written,
    in the order of the docs' table."""
    items = []
    for scale, path in SCALE_PATHS.items():
        items.append({"item": f"{scale} scale", "dataset": path, "as": "numbers"})
    for scale, path in SCALE_PATHS.items():
        for name in ("CLASS", "NAME"):
            items.append({"item": f"{scale} {name}", "object": path, "attribute": name, "as": "text"})
    for scale, path in SCALE_PATHS.items():
        items.append({"item": f"{scale} REFERENCE_LIST", "object": path, "attribute": "REFERENCE_LIST",
                      "as": "references"})
    for field in ("Time", "Pressure", "PressureGrid", "AvkMatrix"):
        items.append({"item": f"{field} DIMENSION_LIST", "object": FIELD_PATHS[field], "attribute": "DIMENSION_LIST",
                      "as": "dimension list"})
    for field in ("PressureGrid", "AvkMatrix"):
        items.append({"item": f"{field} DIMENSION_LABELS", "object": FIELD_PATHS[field],
                      "attribute": "DIMENSION_LABELS", "as": "labels"})
    items.append({"item": "HDFEOSVersion", "object": INFO, "attribute": "HDFEOSVersion", "as": "text"})
    items.append({"item": "StructMetadata.0", "dataset": f"{INFO}/StructMetadata.0", "as": "text"})
    return items


def tavro_plan(skip=None):
    """The plan for TAVRO.test.he5: its fields with their true shapes and
    samples, then the rest of the file; everything on the largest field
    last, so that a refusal or a crash there costs no other answer. SKIP:
    the items to leave out (by default, TAVRO_SKIP's)."""
    skip = sorted(SKIP if skip is None else skip)
    datasets = [{"item": name, "path": FIELD_PATHS[name], "shape": list(shape),
                 "sample": [list(dim) for dim in sample_slices(name)]}
                for name, (_, shape, _) in FIELDS.items()]
    rest = _rest()
    last = "AvkMatrix"
    order = [d["item"] for d in datasets if d["item"] != last] + \
        [r["item"] for r in rest if not r["item"].startswith(last + " ")] + \
        [last] + [r["item"] for r in rest if r["item"].startswith(last + " ")]
    return {"protocol": VERSION, "datasets": datasets, "rest": rest, "order": order, "skip": skip}


def items(plan):
    """The plan's items, by kind: the datasets' and the rest's."""
    return [d["item"] for d in plan["datasets"]], [r["item"] for r in plan["rest"]]


def check(plan):
    """PLAN as sent, or ValueError naming what is wrong with it: every item
    named once, in the order once, and every form one of FORMS."""
    fields, rest = items(plan)
    named = fields + rest
    if len(set(named)) != len(named):
        raise ValueError("an item is named twice")
    if sorted(plan["order"]) != sorted(named):
        raise ValueError("the order does not list every item once")
    unknown = [r["item"] for r in plan["rest"] if r["as"] not in FORMS]
    if unknown:
        raise ValueError(f"no form for {', '.join(unknown)}")
    unlisted = [item for item in plan["skip"] if item not in named]
    if unlisted:
        raise ValueError(f"skips what the plan does not list: {', '.join(unlisted)}")
    return plan


# A dataset of more values than this is sampled along its first axis.
WHOLE = 100_000
# What a sampled dataset's first axis is cut to, at most.
SLABS = 256
SPECIAL = {"DIMENSION_LIST": "dimension list", "REFERENCE_LIST": "references", "DIMENSION_LABELS": "labels"}


class NotHDF5(Exception):
    """The file is not one that h5py reads as HDF5: the one line that says so."""


def _form(name, value, h5py, numpy):
    """How an attribute's value is written on its line, or None where the
    protocol has no words for its type (then the plan says so)."""
    if name in SPECIAL:
        return SPECIAL[name]
    array = numpy.asarray(value)
    kind = array.dtype
    if h5py.check_string_dtype(kind) is not None or kind.kind in ("S", "U"):
        return "text" if array.size <= 1 else None
    if kind.kind in "biuf":
        return "numbers"
    return None


def file_plan(path):
    """The plan made from the HDF5 file at PATH itself, which is only read:
    each dataset of numbers with its shape and a sample (whole, or every
    n-th step of its first axis so that at most SLABS are read), each
    attribute where the protocol has words for its type, and, under
    `unplanned`, what it has none for, with the type."""
    if not os.path.isfile(path):
        raise NotHDF5(f"{path}: no such file")
    try:
        import h5py
        import numpy
    except ImportError as error:
        raise NotHDF5(f"reading {path} needs h5py: install Debian's python3-h5py ({error})") from None
    try:
        f = h5py.File(path, "r") if h5py.is_hdf5(path) else None
    except Exception as error:
        raise NotHDF5(f"{path} cannot be read as HDF5: {' '.join(str(error).split())}") from None
    if f is None:
        raise NotHDF5(f"{path} is not an HDF5 file")
    datasets, rest, unplanned = [], [], []
    with f:
        objects = [("/", f)]
        f.visititems(lambda name, obj: objects.append(("/" + name, obj)))
        for at, obj in objects:
            if isinstance(obj, h5py.Dataset):
                if obj.dtype.kind in "biuf" and obj.shape:
                    shape = list(obj.shape)
                    step = 1 if obj.size <= WHOLE else -(-shape[0] // SLABS)
                    sample = [[0, step, -(-shape[0] // step)]] + [[0, 1, n] for n in shape[1:]]
                    datasets.append({"item": at, "path": at, "shape": shape, "sample": sample})
                elif h5py.check_string_dtype(obj.dtype) is not None and obj.size <= 1:
                    rest.append({"item": at, "dataset": at, "as": "text"})
                else:
                    unplanned.append({"item": at, "type": str(obj.dtype), "shape": list(obj.shape or ())})
            for name in obj.attrs:
                item = f"{at}@{name}"
                try:
                    form = _form(name, obj.attrs[name], h5py, numpy)
                    kind = str(obj.attrs.get_id(name).dtype)
                except Exception as error:  # a type h5py itself cannot read
                    form, kind = None, f"unreadable by h5py: {' '.join(str(error).split())}"
                if form is None:
                    unplanned.append({"item": item, "type": kind})
                else:
                    rest.append({"item": item, "object": at, "attribute": name, "as": form})
    order = [d["item"] for d in datasets] + [r["item"] for r in rest]
    return {"protocol": VERSION, "datasets": datasets, "rest": rest, "order": order, "skip": [],
            "unplanned": unplanned}


def text(plan, form="json"):
    """PLAN as sent: JSON, or in FORM "lines", for a language that reads no
    JSON, one item a line in the order to ask, tab between words:

        plan    2
        skip    ITEM
        dataset ITEM    PATH    SHAPE   SAMPLE   (SAMPLE: START STRIDE COUNT
        value   ITEM    PATH    AS                per dimension, in turn)
        attribute       ITEM    OBJECT  NAME    AS
    """
    if form == "json":
        return json.dumps(plan, indent=1) + "\n"
    datasets = {d["item"]: d for d in plan["datasets"]}
    rest = {r["item"]: r for r in plan["rest"]}
    lines = [["plan", str(plan["protocol"])]] + [["skip", item] for item in plan["skip"]]
    for item in plan["order"]:
        if item in datasets:
            d = datasets[item]
            lines.append(["dataset", item, d["path"], " ".join(map(str, d["shape"])),
                          " ".join(str(n) for dim in d["sample"] for n in dim)])
        elif "dataset" in rest[item]:
            lines.append(["value", item, rest[item]["dataset"], rest[item]["as"]])
        else:
            r = rest[item]
            lines.append(["attribute", item, r["object"], r["attribute"], r["as"]])
    return "".join("\t".join(line) + "\n" for line in lines)


def main(argv):
    form = "json"
    if argv[:1] == ["--lines"]:
        form, argv = "lines", argv[1:]
    if argv[:1] == ["--file"] and len(argv) == 2:
        try:
            sys.stdout.write(text(check(file_plan(argv[1])), form))
        except NotHDF5 as why:
            print(f"plan: {why}", file=sys.stderr)
            return 1
        return 0
    skip = [argv[i + 1] for i, word in enumerate(argv[:-1]) if word == "--skip"]
    sys.stdout.write(text(check(tavro_plan(skip)), form))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
