"""The readers' results, kept as data: one file a release,
readers/results/<release>.json, whose sections are what each run of the
harness measured. Every table in readers/tables is rendered from them
(render.py), and every check holds a run to them, never to a table.

    {"release": "bookworm",
     "verdicts": [{"reader", "version", "opens", "shapes", "values", "rest", "note"}],
     "proofs":   [{"reader", "items": [...], "tried", "said"}],
     "controls": [{"reader", "control", "version", "opens", ..., "limit", "note"}],
     "why":      [{"reader", "change", "moves"}],
     "http":     [{"reader", "copy", "question", "works", "requests", "bytes",
                   "loopback", "delayed": {MS: s}, "model": {MS: s}, "at once", "note"}]}

A section a release has not measured is absent.
"""

import json
import os

HERE = os.path.dirname(os.path.abspath(__file__))
FOLDER = os.path.join(HERE, "results")
SECTIONS = ("verdicts", "proofs", "controls", "why", "http")
ANSWERS = ("opens", "shapes", "values", "rest")


def path_of(release, folder=FOLDER):
    return os.path.join(folder, f"{release}.json")


def releases(folder=FOLDER):
    """The releases with results, in their order on the page at a glance."""
    from render import RELEASES
    return [code for code, _ in RELEASES if os.path.exists(path_of(code, folder))]


def load(path):
    with open(path) as text:
        return json.load(text)


def this_release():
    with open("/etc/os-release") as text:
        said = dict(line.rstrip("\n").split("=", 1) for line in text if "=" in line)
    return said.get("VERSION_CODENAME", "").strip('"')


def in_table_order(names, section):
    """NAMES in the order SECTION's rows have them in this release's results
    (or Debian 12's, where this release has none): the tables' order, a
    name new to them after those they have."""
    kept = [path for path in (path_of(this_release()), path_of("bookworm")) if os.path.exists(path)]
    order = list(dict.fromkeys(row["reader"] for row in load(kept[0]).get(section, []))) if kept else []
    return sorted(names, key=lambda name: order.index(name) if name in order else len(order))


def record(path, section, rows):
    """Put ROWS in as SECTION of the results at PATH (this release's, when
    new), the other sections kept; written whole to a new file that then
    takes the name."""
    if section not in SECTIONS:
        raise KeyError(section)
    kept = load(path) if os.path.exists(path) else {"release": this_release()}
    kept[section] = rows
    ordered = {"release": kept["release"]}
    ordered.update((key, kept[key]) for key in SECTIONS if key in kept)
    staged = path + ".new"
    with open(staged, "w") as out:
        json.dump(ordered, out, indent=1, ensure_ascii=False)
        out.write("\n")
    os.replace(staged, path)


# Each section as the checks hold it: what must not drift, by key.

def verdicts(results):
    """reader -> its four answers."""
    return {row["reader"]: tuple(row[key] for key in ANSWERS) for row in results.get("verdicts", [])}


def proofs(results):
    """(reader, items) -> how it was tried."""
    return {(row["reader"], ", ".join(row["items"])): row["tried"] for row in results.get("proofs", [])}


def controls(results):
    """(reader, control) -> its four answers."""
    return {(row["reader"], row["control"]): tuple(row[key] for key in ANSWERS)
            for row in results.get("controls", [])}


def why(results):
    """(reader, change) -> what it moves."""
    return {(row["reader"], row["change"]): row["moves"] for row in results.get("why", [])}


def http(results):
    """(reader as the table names it, question) -> (works, requests,
    whether it reads in parallel)."""
    return {(http_name(row), row["question"]): (row["works"], row["requests"], row["at once"] > 1)
            for row in results.get("http", [])}


def http_name(row):
    return row["reader"] + (f" [{row['copy']}]" if row["copy"] else "")
