"""The readers of the web: h5wasm, HDF5 compiled to WebAssembly (what H5Web
uses for local files), and jsfive, the format read in plain JavaScript.
Both run under Node.js from packages that npm installs at the versions
pinned in js/package-lock.json, into a scratch folder that scripts/readers
names in TAVRO_JS_DIR, with a copy of js/read.mjs beside them. Each fills
a Report from what that prints. One node process reads every item, each
named before it is read: where node dies, the harness asks again without
the item it died on."""

import json
import os
import re
import signal

from harness import (FIELD_PATHS, FIELDS, INFO, REST, SCALE_PATHS, Crashed, NotShipped, as_text, check_values,
                     error_line, run, sample_slices, skipped)
from python_readers import crash_prone_last

# The items that are text, which a reader may hand out as a one-element array.
TEXT = [item for item in REST if item.split()[-1] in ("CLASS", "NAME")] + ["HDFEOSVersion", "StructMetadata.0"]

class NotInstalled(NotShipped):
    """npm could not install the reader; the message says why."""


def plan(skip=skipped):
    """What to ask for, in order, AvkMatrix last: each field with its
    sample, each item of the rest of the file with where it lives; none
    that SKIP says crashed the reader before."""
    asks = {field: {"path": FIELD_PATHS[field], "slices": sample_slices(field)} for field in FIELDS}
    for item in REST:
        subject, _, name = item.partition(" ")
        if name == "scale":
            asks[item] = {"path": SCALE_PATHS[subject]}
        elif name in ("CLASS", "NAME"):
            asks[item] = {"path": SCALE_PATHS[subject], "attr": name}
        elif name == "REFERENCE_LIST":
            asks[item] = {"path": SCALE_PATHS[subject], "attr": name, "kind": "reference_list"}
        elif name == "DIMENSION_LIST":
            asks[item] = {"path": FIELD_PATHS[subject], "attr": name, "kind": "dimension_list"}
        elif name == "DIMENSION_LABELS":
            asks[item] = {"path": FIELD_PATHS[subject], "attr": name, "kind": "dimension_labels"}
        elif item == "HDFEOSVersion":
            asks[item] = {"path": INFO, "attr": item}
        elif item == "StructMetadata.0":
            asks[item] = {"path": f"{INFO}/{item}"}
        else:
            raise NotImplementedError(f"no way to ask a JavaScript reader for {item}")
    return {"asks": [dict(item=item, **asks[item]) for item in crash_prone_last(asks) if not skip(item)]}


def take_answers(report, said):
    """A report from what read.mjs printed, one JSON line per answer, taken
    whatever node's exit status. Where node died while it read an item
    (a signal, a fatal error: no "done" line), Crashed, so that the harness
    asks again without that item."""
    answers, asking, done = {}, None, False
    for line in said.stdout.splitlines():
        try:
            answer = json.loads(line)
        except ValueError:
            continue  # a line cut short as node died
        if answer["id"] == "asking":
            asking = answer["value"]
        elif answer["id"] == "done":
            done = True
        else:
            answers[answer["id"]] = answer
    report.version = str(answers.get("version", {}).get("value", "?"))
    opened = answers.get("opened", {})
    report.opened = opened.get("value") is True
    if not report.opened:
        report.note(opened.get("error") or said.stderr)
    else:
        for key, answer in answers.items():
            kind, _, name = key.partition(" ")
            if "error" in answer:
                if kind in ("shape", "values", "rest"):
                    report.note(f"{name}: {answer['error']}")
                continue
            if kind == "shape":
                report.shapes[name] = answer["value"]
            elif kind == "values":
                check_values(report, name, [float(v) for v in answer["value"]])
            elif kind == "rest":
                report.rest[name] = as_text(answer["value"]) if name in TEXT else answer["value"]
                if name.endswith("DIMENSION_LABELS") and isinstance(report.rest[name], list):
                    # h5wasm's get_dimension_labels gives null for a dimension with no label.
                    report.rest[name] = ["" if label is None else label for label in report.rest[name]]
        # A warning the reader printed says what it could not read.
        for line in said.stderr.splitlines():
            report.note(line, whole=True)
    if report.opened and asking is not None and not done:
        report.asking = asking
        how = f"crashed with {signal.Signals(-said.returncode).name}" if said.returncode < 0 \
            else f"ended with status {said.returncode}"
        # node's own last words, if it had any: not a reader's warning.
        words = error_line(said.stderr)
        words = words if re.search(r"error|fatal|abort", words, re.IGNORECASE) else ""
        raise Crashed(f"node {how}" + (f" ({words})" if words else ""))
    if said.returncode != 0:
        report.note(f"node exited with status {said.returncode}")


def read_js(reader, path, report):
    folder = os.environ.get("TAVRO_JS_DIR", "")
    if not os.path.isdir(os.path.join(folder, "node_modules", reader)):
        why = os.environ.get("TAVRO_JS_NOT_INSTALLED", "npm did not install it")
        raise NotInstalled(f"{reader} is not installed: {why}")
    plan_path = os.path.abspath(f"plan-{reader}.json")
    with open(plan_path, "w") as out:
        json.dump(plan(), out, indent=1)
    take_answers(report, run(["node", os.path.join(folder, "read.mjs"), reader, path, plan_path],
                                     timeout=600))


def read_h5wasm(path, report):
    read_js("h5wasm", path, report)


def read_jsfive(path, report):
    read_js("jsfive", path, report)


READERS = [
    ("h5wasm", read_h5wasm),
    ("jsfive", read_jsfive),
]
