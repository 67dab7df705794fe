#!/usr/bin/python3
"""netCDF-C's ncdump, told what to ask: the plan on standard input, the
protocol's lines (version 2) on standard output, from the CDL that ncdump
prints: `ncdump -h` for the declarations and the attributes, `ncdump -v`
for each object's data. What it printed before an error is what it gave
its user.

    read.py FILE [--skip ITEM]... < PLAN"""
import json
import math
import re
import subprocess
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from speaking import say_fields as say, error_line, said_words  # noqa: E402

NUMBER = re.compile(r"-?\d+(?:\.\d+)?(?:[eE][-+]?\d+)?")
# The attributes netCDF-4 spends on its dimensions, and shows no user.
HIDDEN = ("CLASS", "NAME", "REFERENCE_LIST", "DIMENSION_LIST")


def ncdump(*args):
    return subprocess.run(["ncdump", *args], capture_output=True, text=True, errors="replace")


def _cdl_unescape(name):
    return re.sub(r"\\(.)", r"\1", name)


def groups(text):
    """Each line of ncdump's output with the path of the group it is in
    (group names unescaped, "" for the root)."""
    path = [""]
    for line in text.splitlines():
        opened = re.match(r"\s*group: (.*) \{$", line)
        if opened:
            path.append(path[-1] + "/" + _cdl_unescape(opened.group(1)))
        elif re.match(r"\s*\} // group ", line):
            path.pop()
        else:
            yield path[-1], line


def shapes(header):
    """Each variable's shape, by its path, from the declarations that
    `ncdump -h` printed: a dimension is looked up in the variable's group
    and then in the groups around it, as netCDF looks it up."""
    sizes, found = {}, {}
    for group, line in groups(header):
        dim = re.match(r"\s*(\S+) = (?:UNLIMITED ; // \((\d+) currently\)|(\d+) ;)", line)
        if dim:
            sizes[(group, _cdl_unescape(dim.group(1)))] = int(dim.group(2) or dim.group(3))
            continue
        var = re.match(r"\s*[\w ]+? (\S+)\(([^)]*)\) ;$", line)
        if not var:
            continue
        shape = []
        for name in (_cdl_unescape(d.strip()) for d in var.group(2).split(",")):
            scope = group
            while (scope, name) not in sizes and scope:
                scope = scope.rsplit("/", 1)[0]
            if (scope, name) not in sizes:
                break
            shape.append(sizes[(scope, name)])
        else:
            found[group + "/" + _cdl_unescape(var.group(1))] = tuple(shape)
    return found


def data(text, path):
    """What `ncdump -v PATH` printed as PATH's data, from the data section
    of PATH's own group (every group has one), or None. Found by regular
    expressions over the whole text, not line by line: a field of 25
    million values prints as two million lines."""
    group, _, name = path.rpartition("/")
    group = "/" + group.strip("/") if group.strip("/") else ""
    cdl = re.escape(name.replace(" ", "\\ "))
    marks = [(m.start(), m.group("open"), m.group("close")) for m in
             re.finditer(r"^\s*(?:group: (?P<open>.*) \{|(?P<close>\} // group .*)|data:)\s*$", text, re.MULTILINE)]
    for start in re.finditer(rf"^\s*{cdl} =", text, re.MULTILINE):
        where, in_data = [""], False
        for offset, opened, closed in marks:
            if offset > start.start():
                break
            if opened is not None:
                where.append(where[-1] + "/" + _cdl_unescape(opened))
            elif closed is not None:
                where.pop()
            in_data = opened is None and closed is None
        if where[-1] == group and in_data:
            end = re.compile(r" ;\s*$", re.MULTILINE).search(text, start.end())
            return text[start.end():end.start() if end else None].strip()
    return None


def cdl_strings(text):
    """The strings of a CDL list, "" for NIL (a null string), escapes undone."""
    found = re.findall(r'"((?:[^"\\]|\\.)*)"|\bNIL\b', text)
    return [bytes(s, "ascii", "backslashreplace").decode("unicode_escape") for s in found]


def attributes(header):
    """(owner's path, attribute's name) -> its CDL value, of the attributes
    that ncdump printed (a group's own attributes under the group's path)."""
    found = {}
    for group, line in groups(header):
        attribute = re.match(r"\s*(?:\w+ )?(\S*):(\S+) = (.*) ;$", line)
        if attribute:
            owner = group + ("/" + _cdl_unescape(attribute.group(1)) if attribute.group(1) else "")
            found[(owner, attribute.group(2))] = attribute.group(3)
    return found


def declared(text):
    """Each variable whose declaration ncdump printed whole, by its path,
    with the names of the attributes it printed for it."""
    found = {group + "/" + _cdl_unescape(var.group(1)): [] for group, line in groups(text)
             for var in [re.match(r"\s*[\w ]+? (\S+)\([^)]*\) ;$", line)] if var}
    for owner, name in attributes(text):
        if owner in found:
            found[owner].append(name)
    return found


def sampled(text, shape, sample):
    """Of a dataset printed whole, numbers parted by commas, the plan's
    sample; parsed by numpy, since the 25 million values of a large field
    take a regular expression half a minute. Parsing stops at the first
    word that is not a number (ncdump's "_" for a fill value); a part-step
    left over is kept, so that a wrong count shows."""
    import warnings
    import numpy
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # numpy's note that it stopped early
        flat = numpy.fromstring(text, dtype=float, sep=",")
    if not sample:
        return flat.tolist()
    inner = math.prod(shape[1:])
    whole = flat.size // inner * inner
    (start, stride, _), rest = sample[0], sample[1:]
    picked = flat[:whole].reshape(-1, *shape[1:])[(slice(start, None, stride),) + tuple(
        slice(s, s + t * c, t) for s, t, c in rest)]
    return picked.ravel().tolist() + flat[whole:].tolist()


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
        shown, words = shown_by()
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
            said = f"the attributes it showed, {listed}" + (f"; then: {words}" if words else "")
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
    said = ncdump()
    version = re.search(r"netcdf library version (\S+)", said.stdout + said.stderr)
    say("version", version.group(1) if version else "?")
    header = ncdump("-h", path)
    if header.returncode == 0:
        say("opened", "yes")
    elif header.stdout.lstrip().startswith("netcdf "):
        say("opened", "partly")
    if header.returncode != 0 or header.stderr.strip():
        say("error", error_line(header.stderr))
    found_shapes = shapes(header.stdout)
    found_attributes = attributes(header.stdout)
    hidden = [r["item"] for r in plan["rest"] if "object" in r and r["attribute"] in HIDDEN and r["item"] not in skip]
    proven, proved = set(), False

    def printed(item, object_path):
        said = ncdump("-v", object_path.lstrip("/"), path)
        found = data(said.stdout, object_path)
        if found is None:
            raise RuntimeError(said_words(said) or f"no data for {object_path} in what ncdump printed")
        if said.returncode != 0 or said.stderr.strip():
            say(f"error {item}", f"its data, then {said_words(said)}")
        return found

    def special():
        said = ncdump("-h", "-s", path)
        return declared(said.stdout), said_words(said)

    for item in plan["order"]:
        if item in skip or item in proven:
            continue
        say("asking", item)
        if item in hidden and not proved:
            # One look at what it shows proves the hidden items of each object.
            proved = True
            proven = hidden_proofs(plan, rests, hidden, f"ncdump -h -s {path}, then looked for each variable's "
                                   f"{', '.join(HIDDEN[:-1])} and {HIDDEN[-1]}", special)
            if item in proven:
                continue
        try:
            if item in datasets:
                d = datasets[item]
                if d["path"] in found_shapes:
                    say(f"shape {item}", " ".join(map(str, found_shapes[d["path"]])))
                values = sampled(printed(item, d["path"]), d["shape"], d["sample"])
                say(f"values {item}", " ".join(repr(v) for v in values))
                continue
            r = rests[item]
            if "dataset" in r:
                text = printed(item, r["dataset"])
                if r["as"] == "numbers":
                    say(f"rest {item}", " ".join(NUMBER.findall(text)))
                else:
                    say(f"rest {item}", " ".join("".join(cdl_strings(text)).split()))
            elif item in hidden:
                continue  # its object not shown: nothing proven, nothing read
            elif (r["object"].rstrip("/"), r["attribute"]) in found_attributes:
                value = found_attributes[(r["object"].rstrip("/"), r["attribute"])]
                if r["as"] == "labels":
                    say(f"rest {item}", "".join(f"<{s}>" for s in cdl_strings(value)))
                elif r["as"] == "numbers":
                    say(f"rest {item}", " ".join(NUMBER.findall(value)))
                else:
                    say(f"rest {item}", " ".join(cdl_strings(value)[0].split()))
        except Exception as error:  # ncdump's own words, and on with the next item
            say(f"error {item}", f"{type(error).__name__}: {error}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
