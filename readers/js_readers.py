"""The readers of the web: h5wasm, HDF5 compiled to WebAssembly (what H5Web
uses for local files), and jsfive, the format read in plain JavaScript.
Both run under Node.js from packages that npm installs at the versions
pinned in js/package-lock.json, into a scratch folder that scripts/readers
names in TAVRO_JS_DIR, with a copy of js/read.mjs beside them. Each fills
a Report from what that prints."""

import json
import os

from harness import FIELD_PATHS, FIELDS, INFO, REST, SCALE_PATHS, NotShipped, as_text, check_values, run, sample_slices

# The items that are text, which a reader may hand out as a one-element array.
TEXT = [item for item in REST if item.split()[-1] in ("CLASS", "NAME")] + ["HDFEOSVersion", "StructMetadata.0"]

class NotInstalled(NotShipped):
    """npm could not install the reader; the message says why."""


def plan():
    """What to ask for: each field with its sample, each item of the rest
    of the file with where it lives."""
    rest = {}
    for item in REST:
        subject, _, name = item.partition(" ")
        if name == "scale":
            rest[item] = {"path": SCALE_PATHS[subject]}
        elif name in ("CLASS", "NAME"):
            rest[item] = {"path": SCALE_PATHS[subject], "attr": name}
        elif name == "REFERENCE_LIST":
            rest[item] = {"path": SCALE_PATHS[subject], "attr": name, "kind": "reference_list"}
        elif name == "DIMENSION_LIST":
            rest[item] = {"path": FIELD_PATHS[subject], "attr": name, "kind": "dimension_list"}
        elif name == "DIMENSION_LABELS":
            rest[item] = {"path": FIELD_PATHS[subject], "attr": name, "kind": "dimension_labels"}
        elif item == "HDFEOSVersion":
            rest[item] = {"path": INFO, "attr": item}
        elif item == "StructMetadata.0":
            rest[item] = {"path": f"{INFO}/{item}"}
        else:
            raise NotImplementedError(f"no way to ask a JavaScript reader for {item}")
    return {"fields": {field: {"path": FIELD_PATHS[field], "slices": sample_slices(field)} for field in FIELDS},
            "rest": rest}


def read_js(reader, path, report):
    folder = os.environ.get("TAVRO_JS_DIR", "")
    if not os.path.isdir(os.path.join(folder, "node_modules", reader)):
        why = os.environ.get("TAVRO_JS_NOT_INSTALLED", "npm did not install it")
        raise NotInstalled(f"{reader} is not installed: {why}")
    plan_path = os.path.abspath(f"plan-{reader}.json")
    with open(plan_path, "w") as out:
        json.dump(plan(), out)
    said = run(["node", os.path.join(folder, "read.mjs"), reader, path, plan_path], timeout=600)
    answers = {}
    for line in said.stdout.splitlines():
        answer = json.loads(line)
        answers[answer["id"]] = answer
    report.version = str(answers.get("version", {}).get("value", "?"))
    opened = answers.get("opened", {})
    report.opened = opened.get("value") is True
    if not report.opened:
        report.note(opened.get("error") or said.stderr)
        return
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
    if said.returncode != 0:
        report.note(f"node exited with status {said.returncode}")


def read_h5wasm(path, report):
    read_js("h5wasm", path, report)


def read_jsfive(path, report):
    read_js("jsfive", path, report)


READERS = [
    ("h5wasm", read_h5wasm),
    ("jsfive", read_jsfive),
]
