"""The readers of the web: h5wasm, HDF5 compiled to WebAssembly (what H5Web
uses for local files), and jsfive, the format read in plain JavaScript.
Both run under Node.js from packages that npm installs at the versions
pinned in implementations/web/package-lock.json, into a scratch folder that
scripts/readers names in TAVRO_JS_DIR, with a copy of implementations/web/read.mjs
beside them, which prints the protocol's lines (protocol.py). One node
process reads every item, each named before it is read: where node dies,
the harness asks again without the item it died on."""

import json
import os

from harness import FIELD_PATHS, FIELDS, INFO, REST, SCALE_PATHS, NotShipped, run, sample_slices, skipped
from protocol import take
from python_readers import crash_prone_last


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
    """A report from what read.mjs printed, the protocol's lines, taken
    whatever node's exit status, with every warning the reader printed on
    standard error as its words; where node died while it read an item,
    Crashed, so that the harness asks again without that item."""
    def warnings():
        for line in said.stderr.splitlines():
            report.note(line, whole=True)
    take(report, said, then=warnings, noise=r"^")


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
