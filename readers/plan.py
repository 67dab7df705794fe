"""The plan: what a reader is to ask of a file, sent to it as JSON on its
standard input (the line protocol's version 2; docs/readers.md, "The
plan"). A reader that speaks it names no path, item, sample or order of
its own: it asks what the plan lists, in the plan's order, and keys its
lines by the plan's items.

    /usr/bin/python3 readers/plan.py [--skip ITEM]...

prints the plan for TAVRO.test.he5 (its groups' names as TAVRO_GROUP_NAMES
says, its length as TAVRO_STEPS says)."""

import json
import sys

from harness import FIELD_PATHS, FIELDS, INFO, SCALE_PATHS, SKIP, sample_slices

VERSION = 2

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


def text(plan):
    return json.dumps(plan, indent=1) + "\n"


def main(argv):
    skip = [argv[i + 1] for i, word in enumerate(argv[:-1]) if word == "--skip"]
    sys.stdout.write(text(check(tavro_plan(skip))))


if __name__ == "__main__":
    main(sys.argv[1:])
