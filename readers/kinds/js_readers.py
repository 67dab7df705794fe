"""The readers of the web: h5wasm, HDF5 compiled to WebAssembly (what H5Web
uses for local files), and jsfive, the format read in plain JavaScript.
Both run under Node.js from packages that npm installs at the versions
pinned in implementations/web/package-lock.json, into a scratch folder that
scripts/readers names in TAVRO_JS_DIR, with a copy of implementations/web/read.mjs
beside them, which is told the plan (plan.py) on its standard input and
prints the protocol's lines (protocol.py). One node process reads every
item, each named before it is read: where node dies, the harness asks
again without the item it died on."""

import os

import plan as plans
from harness import NotShipped, run
from protocol import take


class NotInstalled(NotShipped):
    """npm could not install the reader; the message says why."""


def take_answers(report, said, plan=None):
    """A report from what read.mjs printed, the protocol's lines, taken
    whatever node's exit status, with every warning the reader printed on
    standard error as its words; where node died while it read an item,
    Crashed, so that the harness asks again without that item."""
    def warnings():
        for line in said.stderr.splitlines():
            report.note(line, whole=True)
    take(report, said, then=warnings, noise=r"^", plan=plan)


def read_js(reader, path, report):
    folder = os.environ.get("TAVRO_JS_DIR", "")
    if not os.path.isdir(os.path.join(folder, "node_modules", reader)):
        why = os.environ.get("TAVRO_JS_NOT_INSTALLED", "npm did not install it")
        raise NotInstalled(f"{reader} is not installed: {why}")
    plan = plans.check(plans.tavro_plan())
    take_answers(report, run(["node", os.path.join(folder, "read.mjs"), reader, path], input=plans.text(plan),
                             timeout=600), plan)


def read_h5wasm(path, report):
    read_js("h5wasm", path, report)


def read_jsfive(path, report):
    read_js("jsfive", path, report)


READERS = [
    ("h5wasm", read_h5wasm),
    ("jsfive", read_jsfive),
]
