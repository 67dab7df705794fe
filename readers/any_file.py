#!/usr/bin/python3
"""Any HDF5 file, read by every installed reader that is told its plan.

    any_file.py FILE [--reader NAME] [--json]

The plan is made from the file itself (plan.py --file): every dataset with
its shape and a sample of its values, every attribute, each dimension
scale and what it is attached to. The expected answers are h5py's, read
here, and checked against h5dump's header of the file (each dataset's
shape and each attribute's name) and its values of each small dataset;
where the two disagree, nothing is scored. Each reader whose manifest
names a program (Command:; made ready first where its folder has a
Build:, manifests.ready) is sent the plan and scored, per reader:
opened, the datasets' shapes, their values, the attributes, the scales
(each scale's CLASS and NAME, and the DIMENSION_LIST, REFERENCE_LIST and
DIMENSION_LABELS that tie them to the datasets), with the reader's own
words where it failed. What the protocol has no words for is listed
below the table, with its type; a reader that cannot ask for an item
says so with its proof, and the item is left out of its verdict. The
readers not told a plan yet are named below the table.

The file is only read, each reader given a copy of its own. A file that
is not HDF5, or that h5py cannot read, gets one line and exit status 1;
so does a disagreement between h5py and h5dump. Exit status 0 when every
reader was asked, whatever it answered.
"""

import json
import math
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))

import manifests  # noqa: E402
import plan as plans  # noqa: E402

COLUMNS = [("reader", "reader"), ("version", "version"), ("opened", "opened"), ("datasets' shapes", "shapes"),
           ("values", "values"), ("attributes", "attributes"), ("scales", "scales"), ("note", "note")]
VERDICTS = ("shapes", "values", "attributes", "scales")
SCALE_ATTRIBUTES = ("DIMENSION_LIST", "REFERENCE_LIST", "DIMENSION_LABELS")
# A reader that crashes is asked again without the item it died on, this
# many times at most; one run may take this many seconds.
MAX_CRASHES = 8
LIMIT = int(os.environ.get("TAVRO_SCORE_LIMIT", "600"))
H5PY = os.path.join(HERE, "implementations", "h5py", "read.py")


class Refused(Exception):
    """The one line that says why the file is not read."""


def ask(command, path, plan, skip=(), form="json"):
    """COMMAND's answers on PATH, told PLAN: its lines as
    {(key, name): value}, how its runs ended, its standard error, and the
    items it crashed on (it is asked again without each)."""
    import protocol
    found, ended, words, crashed = {}, [], [], []
    for _ in range(MAX_CRASHES + 1):
        said = protocol.run_limited(command + [path] + [w for item in list(skip) + crashed for w in ("--skip", item)],
                                    limit=LIMIT, input=plans.text(plan, form))
        died = said.returncode < 0 or said.timed_out
        try:
            lines = protocol.parse(said.stdout, died, plan) if said.stdout else []
        except protocol.Unreadable as why:
            return found, [f"what it printed is not the protocol: {why}"], words, crashed
        for kind, name, value in lines:
            if kind == "error" or kind == "cannot":
                found.setdefault((kind, name if kind == "error" else ", ".join(name)), value)
            else:
                found[(kind, name)] = value
        if said.stderr.strip():
            words.append(said.stderr.strip().splitlines()[-1].strip())
        asking = [value.strip() for kind, _, value in lines if kind == "asking"]
        if not died:
            if said.returncode:
                ended.append(f"exit status {said.returncode}")
            break
        how = "timed out" if said.timed_out else f"crashed with signal {-said.returncode}"
        if not asking or asking[-1] in crashed:
            ended.append(how)
            break
        ended.append(f"{how} reading {asking[-1]}")
        crashed.append(asking[-1])
    return found, ended, words, crashed


def kinds_of(plan):
    """Each rest item's verdict: attributes or scales."""
    scales = {r["object"] for r in plan["rest"] if r.get("attribute") == "CLASS"}
    kind = {}
    for r in plan["rest"]:
        attribute = r.get("attribute")
        bookkeeping = attribute in SCALE_ATTRIBUTES or (attribute in ("CLASS", "NAME") and r["object"] in scales)
        kind[r["item"]] = "scales" if bookkeeping else "attributes"
    return kind


def numbers(value):
    try:
        return [float(w) for w in value.split()] if isinstance(value, str) else value
    except ValueError:
        return value


def same(kind, want, got):
    if kind == "values":
        return len(want) == len(got) and all(
            (math.isnan(a) and math.isnan(b)) or math.isclose(a, b, rel_tol=1e-6, abs_tol=0) for a, b in zip(want, got))
    if isinstance(want, str) and isinstance(got, str):
        return " ".join(want.split()) == " ".join(got.split())
    return want == got


def score(name, version, found, ended, words, plan, expected):
    """A reader's row: its verdicts, from its answers FOUND held to
    EXPECTED (h5py's), and its note."""
    datasets = [d["item"] for d in plan["datasets"]]
    rest_kind = kinds_of(plan)
    cannot = {item for key in found if key[0] == "cannot" for item in key[1].split(", ")}
    row = {"reader": name, "version": found.get(("version", ""), version).strip() if found else version,
           "opened": "yes" if ("opened", "") in found else "no"}
    wrong = {}
    groups = {"shapes": [("shape", d) for d in datasets], "values": [("values", d) for d in datasets],
              "attributes": [("rest", item) for item, kind in rest_kind.items() if kind == "attributes"],
              "scales": [("rest", item) for item, kind in rest_kind.items() if kind == "scales"]}
    forms = {r["item"]: r["as"] for r in plan["rest"]}

    def right_answer(key):
        if key not in found:
            return False
        if key[0] == "rest" and forms[key[1]] == "numbers":
            want, got = numbers(expected[key]), numbers(found[key])
            return isinstance(got, list) and same("values", want, got)
        return same(key[0], expected[key], found[key])
    for verdict, keys in groups.items():
        asked = [key for key in keys if key in expected and key[1] not in cannot]
        right = [key for key in asked if right_answer(key)]
        wrong[verdict] = [key[1] for key in asked if key not in right]
        row[verdict] = "n/a" if not asked or row["opened"] == "no" else "yes" if len(right) == len(asked) else \
            "no" if not right else "partly"
    notes = list(ended)
    notes += [f"{name}: {' '.join(str(value).split())}" for (kind, name), value in found.items() if kind == "error"]
    if row["opened"] == "no":
        notes += words[-1:]
    for verdict in VERDICTS:
        if wrong[verdict] and row["opened"] == "yes":
            notes.append(f"{verdict}: wrong or not read: {', '.join(wrong[verdict])}")
    if cannot:
        notes.append(f"cannot ask for: {', '.join(sorted(cannot))}")
    row["note"] = "; ".join(notes)
    row["proofs"] = [{"items": key[1].split(", "), "tried": value[0], "said": value[1]}
                     for key, value in found.items() if key[0] == "cannot"]
    return row


def h5dump_header(path):
    """{object path: (shape or None, attribute names)} from h5dump's
    header of the file; Refused without h5dump."""
    if shutil.which("h5dump") is None:
        raise Refused("the expected answers are checked against h5dump, which is not installed: install Debian's "
                      "hdf5-tools")
    said = subprocess.run(["h5dump", "-H", path], capture_output=True, text=True, errors="replace")
    if said.returncode:
        raise Refused(f"h5dump cannot read the file's header: {said.stderr.strip().splitlines()[-1:]}")
    objects, stack = {}, []
    for line in said.stdout.splitlines():
        text = line.strip()
        named = re.match(r'^(GROUP|DATASET|ATTRIBUTE) "(.*)" \{$', text)
        if named:
            kind, name = named.groups()
            where = "/".join(n for k, n in stack if k in ("GROUP", "DATASET")).replace("//", "/") or "/"
            if kind == "ATTRIBUTE":
                objects.setdefault(where, [None, set()])[1].add(name)
            else:
                at = "/" if name == "/" else (where.rstrip("/") + "/" + name)
                objects.setdefault(at, [None, set()])
            stack.append((kind, name if kind != "GROUP" or name != "/" else ""))
            continue
        space = re.match(r"^DATASPACE\s+SIMPLE \{ \( ([\d, ]+) \)", text)
        if space and stack and stack[-1][0] == "DATASET":
            at = "/" + "/".join(n for k, n in stack if k in ("GROUP", "DATASET") and n)
            objects[at][0] = [int(n) for n in space.group(1).split(",")]
        if text.endswith("{") and not named:
            stack.append(("", ""))
        elif text.startswith("}"):
            stack.pop()
    return objects


def h5dump_values(path, dataset):
    said = subprocess.run(["h5dump", "-d", dataset, "-y", "-m", "%.17g", path], capture_output=True,
                          text=True, errors="replace")
    body = said.stdout.split("DATA {", 1)[-1].split("}", 1)[0]
    return [float(w) for w in re.findall(r"[-+]?(?:\d+\.?\d*(?:[eE][-+]?\d+)?|nan|inf)", body, re.IGNORECASE)]


def expected_answers(path, plan):
    """h5py's answers, checked against h5dump's: {(key, name): value},
    and what h5py could not read."""
    with tempfile.TemporaryDirectory() as scratch:
        copy = os.path.join(scratch, os.path.basename(path))
        os.symlink(os.path.abspath(path), copy)
        found, ended, words, crashed = ask(["/usr/bin/python3", H5PY], copy, plan)
    if ended or crashed:
        raise Refused(f"h5py did not read the file through ({'; '.join(ended)})")
    header = h5dump_header(path)
    for d in plan["datasets"]:
        shape = header.get(d["path"], [None])[0]
        if found.get(("shape", d["item"])) is not None and shape != found[("shape", d["item"])]:
            raise Refused(f"h5py and h5dump disagree on {d['item']}'s shape: {found[('shape', d['item'])]} and "
                          f"{shape}")
        small = math.prod(d["shape"]) <= 1000 and all(start == 0 and step == 1 for start, step, _ in d["sample"])
        if small and ("values", d["item"]) in found and \
                not same("values", h5dump_values(path, d["path"]), found[("values", d["item"])]):
            raise Refused(f"h5py and h5dump disagree on {d['item']}'s values")
    for r in plan["rest"]:
        if "attribute" in r and r["attribute"] not in header.get(r["object"], [None, set()])[1]:
            raise Refused(f"h5dump shows no attribute {r['attribute']} on {r['object']}, which h5py reads")
    unread = {key[1]: value for key, value in found.items() if key[0] == "error"}
    return {key: value for key, value in found.items() if key[0] in ("shape", "values", "rest")}, unread


def readers(wanted=None):
    """The rows told a plan (name, command: None where it is made ready
    first, manifests.ready), and the rows that are not."""
    rows = manifests.rows()
    told = [(name, None) for name, row in rows.items() if row["command"]]
    if wanted is not None:
        told = [(name, command) for name, command in told if wanted.lower() in name.lower()]
        if not told:
            raise Refused(f"no reader told a plan is called {wanted!r}; they are: "
                          + ", ".join(name for name, row in rows.items() if row["command"]))
    return told, [name for name, row in rows.items() if not row["command"]]


def table(rows):
    lines = ["| " + " | ".join(h for h, _ in COLUMNS) + " |", "|" + "---|" * len(COLUMNS)]
    for row in rows:
        lines.append("| " + " | ".join(str(row[key]).replace("|", "\\|") for _, key in COLUMNS) + " |")
    return "\n".join(lines)


def main(argv):
    args = argv[1:]
    as_json = "--json" in args
    args = [a for a in args if a != "--json"]
    wanted = None
    if "--reader" in args[:-1]:
        at = args.index("--reader")
        wanted = args[at + 1]
        del args[at:at + 2]
    if len(args) != 1 or args[0].startswith("--"):
        print(__doc__, file=sys.stderr)
        return 2
    path = args[0]
    try:
        plan = plans.check(plans.file_plan(path))
        told, untold = readers(wanted)
        expected, unread = expected_answers(path, plan)
    except (plans.NotHDF5, Refused) as why:
        print(f"readers-file: {why}", file=sys.stderr)
        return 1
    rows = []
    with tempfile.TemporaryDirectory() as scratch:
        built = {}
        for name, command in told:
            work = tempfile.mkdtemp(dir=scratch)
            copy = os.path.join(work, os.path.basename(path))
            shutil.copyfile(path, copy)
            os.chmod(copy, 0o444)
            try:
                if command is None:
                    command = manifests.ready(name, scratch, built)
                found, ended, words, _ = ask(command, copy, plan, form=manifests.row(name)["plan"])
                rows.append(score(name, "?", found, ended, words, plan, expected))
            except (FileNotFoundError, manifests.NotReady) as missing:
                rows.append(dict({key: "n/a" for _, key in COLUMNS}, reader=name, version="not installed",
                                 note=str(missing), proofs=[]))
    if as_json:
        print(json.dumps({"file": os.path.basename(path), "rows": rows, "unplanned": plan["unplanned"],
                          "h5py could not read": unread, "not told a plan": untold}, indent=1))
        return 0
    print(f"### {os.path.basename(path)}\n\n{table(rows)}")
    if plan["unplanned"]:
        print("\nNot asked, for the protocol has no words for their types: "
              + "; ".join(f"{u['item']} ({u['type']})" for u in plan["unplanned"]) + ".")
    if unread:
        print("\nNot scored, for h5py could not read them: " + "; ".join(f"{k} ({v})" for k, v in unread.items()) + ".")
    proofs = [(row["reader"], proof) for row in rows for proof in row["proofs"]]
    if proofs:
        print("\nCannot ask for, and how it was tried: " + "; ".join(
            f"{name}, {', '.join(p['items'])}: {p['tried']} ({p['said']})" for name, p in proofs) + ".")
    if untold and wanted is None:
        print("\nNot told a plan yet, so not asked: " + ", ".join(untold) + ".")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
