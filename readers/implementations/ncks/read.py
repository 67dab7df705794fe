#!/usr/bin/python3
"""NCO's ncks, told what to ask: the plan on standard input, the protocol's
lines (version 2) on standard output, as its users ask: `ncks -m -M --json`
for the structure and the attributes, and each object's data with `-v`,
the first dimension sampled with -d where the plan steps over it.

    read.py FILE [--skip ITEM]... < PLAN"""
import json
import re
import subprocess
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from speaking import say_fields as say, said_words  # noqa: E402

# The attributes netCDF-4 spends on its dimensions, and shows no user.
HIDDEN = ("CLASS", "NAME", "REFERENCE_LIST", "DIMENSION_LIST")


def ncks(*args):
    return subprocess.run(["ncks", *args], capture_output=True, text=True, errors="replace")


def ncks_lines(said):
    """NCO's own words of what went wrong, on either stream: its ERROR
    lines, but for those that say it will exit and in which function."""
    return [line.strip() for line in dict.fromkeys(re.findall(r"^.*ERROR.*$", said.stdout + "\n" + said.stderr,
                                                               re.MULTILINE))
            if "will now exit" not in line and "Short NCO-generated message" not in line]


def words(item, said):
    """NCO's words, for ITEM (None: of no one item), whatever its exit status."""
    for line in ncks_lines(said):
        say(f"error {item}" if item else "error", line)


def parts(object_path):
    return object_path.strip("/").split("/")


def find(node, names):
    """The group at NAMES, in ncks's JSON, or None."""
    if not names:
        return node
    child = node.get("groups", {}).get(names[0])
    return find(child, names[1:]) if child is not None else None


def variable(tree, object_path):
    node = find(tree, parts(object_path)[:-1])
    return node.get("variables", {}).get(parts(object_path)[-1]) if node else None


def flatten(value):
    return [x for v in value for x in flatten(v)] if isinstance(value, list) else [value]


def hidden_proofs(plan, rests, items, tried, shown_by):
    """The attributes that netCDF spends on dimensions (HIDDEN), proven
    hidden where the tool showed the object they belong to with the
    attributes it has: a line for the scales' and one for the datasets'.
    SHOWN_BY(): the names of the attributes shown, by the path of each
    object shown, and what the tool said besides. An object it did not
    show proves nothing: its items stay asked for. The items proven."""
    fields = {d["path"] for d in plan["datasets"]}
    owners = {}
    for item in items:
        owners.setdefault(rests[item]["object"], []).append((item, rests[item]["attribute"]))
    try:
        shown, said_besides = shown_by(owners)
    except Exception as error:
        say("error", f"{type(error).__name__}: {error}")
        return set()
    proven = set()
    for group in ([p for p in owners if p not in fields], [p for p in owners if p in fields]):
        paths = [p for p in group if p in shown]
        if not paths:
            continue
        group_items = [item for p in paths for item, _ in owners[p]]
        group_items = [item for item in items if item in group_items]
        found = [(p, [name for _, name in owners[p] if name in shown[p]]) for p in paths]
        found = [(p, names) for p, names in found if names]
        if found:
            p, names = found[0]
            said = f"it showed {p.rsplit('/', 1)[1]}'s {', '.join(names)}"
            say(f"error {', '.join(group_items)}", f"the proof that it cannot ask no longer holds ({tried}: {said})")
        else:
            listed = "; ".join(f"{p.rsplit('/', 1)[1]}: {', '.join(shown[p]) or 'no attribute'}" for p in paths)
            said = f"the attributes it showed, {listed}" + (f"; then: {said_besides}" if said_besides else "")
            say(f"cannot {','.join(group_items)}", tried, " ".join(said.split()))
        proven.update(group_items)
    return proven


def main(argv):
    plan = json.load(sys.stdin)
    path = argv[1]
    skip = set(plan["skip"]) | {argv[i + 1] for i, word in enumerate(argv[:-1]) if word == "--skip"}
    datasets = {d["item"]: d for d in plan["datasets"]}
    rests = {r["item"]: r for r in plan["rest"]}
    say("protocol", 2)
    said = ncks("--version")
    version = re.search(r"ncks version (\S+)", said.stdout + said.stderr)
    say("version", version.group(1) if version else "?")
    meta = ncks("-m", "-M", "--json", path)
    words(None, meta)
    # With no structure, the objects are still asked for by path.
    try:
        tree = json.loads(meta.stdout)
    except ValueError:
        tree = {}
    else:
        say("opened", "yes" if meta.returncode == 0 else "partly")
    hidden = [r["item"] for r in plan["rest"] if "object" in r and r["attribute"] in HIDDEN and r["item"] not in skip]
    proven, proved, answered = set(), False, False

    def data(item, object_path, *hyperslab):
        said = ncks("--json", "-H", *hyperslab, "-v", object_path, path)
        try:
            found = find(json.loads(said.stdout), parts(object_path)[:-1])
        except ValueError:
            raise RuntimeError("; ".join(ncks_lines(said)) or f"ncks printed no JSON for {object_path}") from None
        words(item, said)
        value = found.get("variables", {}).get(parts(object_path)[-1], {}).get("data") if found else None
        if value is None:
            raise RuntimeError(f"ncks printed no data for {object_path}")
        return value

    def shown(owners):
        said = ncks("--hdn", "-m", "--json", path)
        try:
            everything = json.loads(said.stdout)
        except ValueError:
            return {}, said_words(said)  # it showed nothing, which proves nothing
        found = {}
        for object_path in owners:
            declared = variable(everything, object_path)
            if declared is not None:
                found[object_path] = list(declared.get("attributes", {}))
        return found, said_words(said)

    for item in plan["order"]:
        if item in skip or item in proven:
            continue
        # With no structure, ncks has said why at the start: a dataset is
        # asked for by path only where it is declared, or ncks's own words
        # will say that it is not.
        if item in datasets and not tree:
            continue
        say("asking", item)
        if item in hidden and not proved:
            # One look at what it shows proves the hidden items of each object.
            proved = True
            proven = hidden_proofs(plan, rests, hidden, f"ncks --hdn -m --json {path}, then looked for each "
                                   f"variable's {', '.join(HIDDEN[:-1])} and {HIDDEN[-1]}", shown)
            if item in proven:
                continue
        try:
            if item in datasets:
                d = datasets[item]
                declared = variable(tree, d["path"]) or {}
                dims = {}
                scope = tree
                for part in [None] + parts(d["path"])[:-1]:
                    scope = scope if part is None else scope.get("groups", {}).get(part, {})
                    dims.update(scope.get("dimensions", {}))
                shape = declared.get("shape", [])
                try:
                    if declared:
                        say(f"shape {item}", " ".join(str(int(dims[name])) for name in shape))
                except (KeyError, ValueError, TypeError) as error:
                    say(f"error {item}", f"shape {error}")
                start, stride, _ = d["sample"][0] if d["sample"] else (0, 1, 0)
                sampling = ["-d", f"{shape[0]},{start},,{stride}"] if stride > 1 and shape else []
                values = [float(v) for v in flatten(data(item, d["path"], *sampling))]
                say(f"values {item}", " ".join(repr(v) for v in values))
                continue
            r = rests[item]
            if "dataset" in r:
                value = data(item, r["dataset"])
                if r["as"] == "numbers":
                    say(f"rest {item}", " ".join(repr(float(v)) for v in flatten(value)))
                else:
                    say(f"rest {item}", " ".join(str(value).split()))
                answered = True
            elif item in hidden or not tree:
                continue  # nothing proven, nothing read
            else:
                node = find(tree, parts(r["object"]))
                owner = node if node is not None else variable(tree, r["object"]) or {}
                value = owner.get("attributes", {})[r["attribute"]]
                values = value if isinstance(value, list) else [value]
                if r["as"] == "labels":
                    say(f"rest {item}", "".join(f"<{'' if v is None else v}>" for v in values))
                else:
                    say(f"rest {item}", " ".join(" ".join(str(v).split()) for v in values))
        except Exception as error:  # NCO's own words, and on with the next item
            say(f"error {item}", f"{type(error).__name__}: {error}")
    if not tree and answered:
        say("opened", "partly")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
