#!/usr/bin/python3
"""NCL's addfile, told what to ask: the plan on standard input, the
protocol's lines (version 2) on standard output. Each item is asked in an
NCL of its own, from a script in ncl-out/, so that what NCL says (with
exit status 0, whatever failed) is said of that item, and one item's
failure hides no other.

    read.py [--hdf5] FILE [--skip ITEM]... < PLAN

NCL picks its support by the file's suffix: an .he5 file it reads through
its HDF-EOS5 support (the swath library), each field of swath S named
FIELD_S; a netCDF file by netCDF, each object by its path. --hdf5: the
file named FILE.h5, which NCL reads through its HDF5 support, each object
by its path (it opens FILE for FILE.h5)."""
import json
import os
import re
import shutil
import signal
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from speaking import error_line  # noqa: E402

# The attributes that netCDF and the swath library spend on dimensions,
# and that NCL shows as no attribute of the object they are on.
DIMENSION_ATTRIBUTES = ("CLASS", "NAME", "REFERENCE_LIST", "DIMENSION_LIST")
# The proofs through the swath library hold for that route, not for NCL.
HDFEOS_ROUTE = "through NCL's HDF-EOS5 support (addfile of FILE.he5)"


def say(key, value):
    # NCL's own words keep their blanks, as the notes quote them.
    text = re.sub(r"[\t\r\n]+", " ", str(value)).strip()
    print(f"{key}\t{text}", flush=True)


def ncl_words(text):
    """NCL's own words of what went wrong, which it prints with exit
    status 0: its fatal errors and warnings, and of the HDF5 library's
    report, each call that failed and why."""
    words = re.findall(r"^\s*((?:fatal|warning|WARNING):.*?)\s*$", text, re.MULTILINE)
    # Of each of the library's reports, the call that failed first and the
    # innermost reason.
    for stack in text.split("HDF5-DIAG:")[1:]:
        calls = re.findall(r"#\d+: .* in (\w+\(\)): (.+?)\s*$", stack, re.MULTILINE)
        words += [f"the library: {call}: {why}" for call, why in dict.fromkeys(calls[:1] + calls[-1:])]
    return list(dict.fromkeys(words))


def ncl_sections(text):
    """What NCL printed after each line "== NAME", by NAME, without its
    warnings and NCL's "missing" for an empty list."""
    sections, current = {}, None
    for line in text.splitlines():
        if line.startswith("== "):
            current = sections.setdefault(line[3:].strip(), [])
        elif current is not None and line.strip() and line.strip() != "missing" and not ncl_words(line):
            current.append(line.strip())
    return sections


def ncl_printed(text, variable, attribute):
    """What NCL's print of a group shows as VARIABLE's ATTRIBUTE: NCL
    shows there what it has no value for, such as a reference."""
    # A variable's lines end at the first blank one; a subgroup's follow.
    block = re.search(rf"^\s*Variable: {re.escape(variable)}\s*$(.*?)(?=^\s*$|\Z)", text,
                      re.MULTILINE | re.DOTALL)
    if block:
        shown = re.search(rf"^\s*{re.escape(attribute)}\t: \t(.*?)\s*$", block.group(1), re.MULTILINE)
        if shown:
            return shown.group(1).strip()
    return None


def ncl_references(shown):
    """DIMENSION_LIST as NCL prints it, {{reference to </PATH>}, {}}: per
    dimension, the paths; anything else as it shows it."""
    if not re.fullmatch(r"\{(\{[^{}]*\}(, )?)*\}", shown):
        return shown
    return "|".join(",".join(re.findall(r"reference to <([^>]*)>", each)) for each in re.findall(r"\{([^{}]*)\}", shown))


def subscript(sample, shape):
    """NCL's subscript for a plan's sample, none where it is the whole."""
    dims = []
    for (start, stride, count), size in zip(sample, shape):
        last = start + stride * (count - 1)
        dims.append(f"{start or ''}:{last if last + stride < size else ''}{f':{stride}' if stride != 1 else ''}")
    return "" if all(d == ":" for d in dims) else f"({','.join(dims)})"


class Crashed(Exception):
    """NCL's process died: its signal and the script it ran."""


class NCL:
    """The NCLs run on one file, each on a script of its own, and how they
    name its objects: through the swath library, a field of swath S as
    FIELD_S, by netCDF or HDF5 by its path."""

    def __init__(self, path, swath):
        self.path, self.swath = path, swath
        self.at_open, self.printed = [], ""

    def name(self, object_path):
        if not self.swath:
            return object_path
        parts = object_path.strip("/").split("/")
        return f"{parts[-1]}_{self.swath_of(object_path)}" if self.swath_of(object_path) else parts[-1]

    @staticmethod
    def swath_of(object_path):
        parts = object_path.strip("/").split("/")
        return parts[parts.index("SWATHS") + 1] if "SWATHS" in parts[:-2] else None

    def var(self, object_path):
        return f'f->$"{self.name(object_path)}"$'

    def run(self, base, code):
        """NCL on CODE, after it opens the file as f, from ncl-out/BASE.ncl."""
        script = os.path.join("ncl-out", base + ".ncl")
        with open(script, "w") as out:
            out.write(f'f = addfile("{self.path}", "r")\n{code}\n')
        said = subprocess.run(["ncl", "-n", "-Q", script], capture_output=True, text=True, errors="replace")
        if said.returncode < 0:
            raise Crashed(-said.returncode, f"ncl {script}")
        return said

    def words(self, said):
        """What NCL said on this run, less what it said when it opened."""
        return [w for w in ncl_words(said.stdout + said.stderr) if w not in self.at_open]

    def ask(self, item, code, noted=None):
        """An NCL of its own on CODE, whose OUT is the file it writes: the
        lines it wrote (None where it wrote none), its words said as errors
        of NOTED (ITEM by default; "" for the run as a whole); what it
        printed kept as self.printed."""
        # A script's name from its item's, which may be a path.
        base = re.sub(r"[^\w.-]+", "_", item)
        said = self.run(base, code.replace("OUT", f'"ncl-out/{base}.txt"'))
        self.printed = said.stdout
        words = self.words(said)
        if said.returncode != 0 and not words:
            words = [error_line(said.stdout + said.stderr)]
        for word in words:
            say(f"error {item if noted is None else noted}".rstrip(), word)
        if item == "open":
            self.at_open.extend(words)
        where = f"ncl-out/{base}.txt"
        return [line.rstrip("\n") for line in open(where, errors="replace")] if os.path.exists(where) else None


def crash(signal_number, where):
    """End as NCL ended, so that the scorer asks again without the item:
    the call it was in, and the signal, in the form of an interpreter's
    own report of its crash on standard error."""
    say("through", where)
    print(f"# {signal.Signals(signal_number).name} in {where}", file=sys.stderr, flush=True)
    signal.signal(signal_number, signal.SIG_DFL)
    os.kill(os.getpid(), signal_number)
    return 128 + signal_number


def numbers(lines):
    return " ".join(repr(float(line)) for line in lines if line.strip())


def main(argv):
    args = argv[1:]
    as_hdf5 = args[:1] == ["--hdf5"]
    args = args[1:] if as_hdf5 else args
    plan = json.load(sys.stdin)
    path = args[0]
    skip = set(plan["skip"]) | {args[i + 1] for i, word in enumerate(args[:-1]) if word == "--skip"}
    if as_hdf5 and not path.endswith(".h5"):
        path += ".h5"
    datasets = {d["item"]: d for d in plan["datasets"]}
    rest = {r["item"]: r for r in plan["rest"]}
    say("protocol", 2)
    if shutil.which("ncl") is None:
        say("error open", "no command ncl: install Debian's ncl-ncarg")
        return 1
    os.makedirs("ncl-out", exist_ok=True)
    ncl = NCL(path, path.endswith(".he5"))
    try:
        # addfile gives a missing value, and NCL goes on, where it cannot
        # open; the opening crashed it before where the scorer skips it.
        opened = None
        if "open" not in skip:
            say("asking", "open")
            try:
                opened = ncl.ask("open", 'asciiwrite("ncl-out/version.txt", get_ncl_version())\n'
                                         'if (.not. ismissing(f)) then\n  asciiwrite(OUT, "opened")\nend if', noted="")
            except Crashed:
                raise
            except Exception as error:
                say("error open", f"{type(error).__name__}: {error}")
        if os.path.exists("ncl-out/version.txt"):
            say("version", open("ncl-out/version.txt").read().strip())
        if opened is None:
            return 0
        say("opened", "yes")
        cannot = [] if as_hdf5 else proofs(ncl, plan)
        unasked = {item for items, _, _ in cannot for item in items}
        for item in plan["order"]:
            if item in skip or item in unasked:
                continue
            say("asking", item)
            try:
                if item in datasets:
                    field(ncl, item, datasets[item])
                else:
                    rest_item(ncl, item, rest[item], plan, as_hdf5)
            except Crashed:
                raise
            except Exception as error:  # on with the next item
                say(f"error {item}", f"{type(error).__name__}: {error}")
        for items, tried, said in cannot:
            print(f"cannot {','.join(items)}\t{' '.join(tried.split())}\t{' '.join(said.split())}", flush=True)
    except Crashed as died:
        return crash(*died.args)
    return 0


def field(ncl, item, d):
    """A dataset's shape, then its sample, each in an NCL of its own."""
    try:
        got = ncl.ask(f"{item} shape", f'asciiwrite(OUT, getfilevardimsizes(f, "{ncl.name(d["path"])}"))')
        if got is not None:
            say(f"shape {item}", " ".join(str(int(n)) for n in got))
    except Crashed:
        raise
    except Exception as error:
        say(f"error {item} shape", f"{type(error).__name__}: {error}")
    got = ncl.ask(item, f"asciiwrite(OUT, ndtooned({ncl.var(d['path'])}{subscript(d['sample'], d['shape'])}))")
    if got is not None:
        say(f"values {item}", numbers(got))


def dataset_paths(plan):
    """The paths of the datasets the plan names: any other object is a group."""
    return {d["path"] for d in plan["datasets"]} | {r["dataset"] for r in plan["rest"] if "dataset" in r}


def rest_item(ncl, item, r, plan, as_hdf5):
    """An item of the rest, in the plan's form for it."""
    form = r["as"]
    if "dataset" in r:
        value = ncl.var(r["dataset"])
        got = ncl.ask(item, f"asciiwrite(OUT, {'ndtooned(' + value + ')' if form == 'numbers' else value})")
        if got is not None:
            say(f"rest {item}", numbers(got) if form == "numbers" else "\n".join(got))
        return
    owner, name = r["object"], r["attribute"]
    if owner not in dataset_paths(plan):
        got = ncl.ask(item, f'g = f=>$"{owner}"$\nasciiwrite(OUT, g@{name})')
    elif as_hdf5 and form in ("references", "dimension list"):
        # A reference has no value in NCL's HDF5 support (the attribute is
        # "undefined"): its print of the object's group is what it gives.
        group, variable = owner.rsplit("/", 1)
        if ncl.ask(item, f'print(f=>$"{group}"$)\nasciiwrite(OUT, "shown")') is None:
            return
        shown = ncl_printed(ncl.printed, variable, name)
        if shown is None:
            raise RuntimeError(f"its print of {group} shows no {name} for {variable}")
        say(f"rest {item}", ncl_references(shown) if form == "dimension list" else shown)
        return
    else:
        got = ncl.ask(item, f"asciiwrite(OUT, {ncl.var(owner)}@{name})")
    if got is None:
        return
    if form == "labels":
        # NCL's HDF5 support writes a null string as (null).
        say(f"rest {item}", "".join(f"<{'' if label == '(null)' and as_hdf5 else label}>" for label in got))
    else:
        say(f"rest {item}", numbers(got) if form == "numbers" else "\n".join(got))


def proofs(ncl, plan):
    """What NCL has no way to ask for, tried with its own calls on the
    file, as (items, tried, said), by the plan's order: through its
    HDF-EOS5 support, the objects other than the fields that it lists as
    no variable of its, the fields' attributes spent on dimensions that it
    does not show, and the groups' attributes; by netCDF, the attributes
    netCDF spends on dimensions. Through its HDF5 support it asks them
    all. An item whose proof does not hold is asked."""
    rest, datasets = plan["rest"], dataset_paths(plan)
    fields = [d["path"] for d in plan["datasets"]]
    spent = [r for r in rest if r.get("attribute") in DIMENSION_ATTRIBUTES and r["object"] in datasets]

    def attributes_of(paths):
        code = "\n".join(f'print("== {p}")\nprint(getfilevaratts(f, "{ncl.name(p)}"))' for p in paths)
        said = ncl.run("attributes", code)
        return ncl_sections(said.stdout), "; ".join(ncl.words(said))
    found = []
    if not ncl.swath:
        # The datasets of the rest that have attributes (the scales), then the fields.
        owners = [r["dataset"] for r in rest if "dataset" in r and any(o.get("object") == r["dataset"] for o in rest)]
        shown, words = attributes_of(list(dict.fromkeys(owners + fields)))
        for group in (owners, fields):
            paths = [p for p in group if p in shown and any(r["object"] == p for r in spent)]
            items = [r["item"] for r in spent if r["object"] in paths]
            if paths and not any(r["attribute"] in shown[r["object"]] for r in spent if r["object"] in paths):
                listed = "; ".join(f"{p.rsplit('/', 1)[1]}: {', '.join(shown[p]) or 'no attribute'}" for p in paths)
                found.append((items, "getfilevaratts(f, PATH) for each scale and field",
                              f"the attributes it showed, {listed}" + (f"; then: {words}" if words else "")))
        return ordered(found, plan)

    said = ncl.run("variables", 'print("== variables")\nprint(getfilevarnames(f))')
    variables = ncl_sections(said.stdout).get("variables", [])
    # The fields are asked whatever it lists: it may list them otherwise.
    unlisted = [r["item"] for r in rest if r.get("dataset", r.get("object")) in datasets - set(fields)
                and ncl.name(r.get("dataset", r.get("object"))) not in variables]
    if unlisted:
        found.append((unlisted, f"{HDFEOS_ROUTE}, print(getfilevarnames(f))",
                      f"its HDF-EOS5 support lists {', '.join(variables)}"))
    listed = [r for r in spent if r["item"] not in unlisted]
    if listed:
        shown, _ = attributes_of(fields)
        hidden = [r["item"] for r in listed if r["attribute"] not in shown.get(r["object"], [])]
        if hidden:
            found.append((hidden, f'{HDFEOS_ROUTE}, getfilevaratts(f, "FIELD_{ncl.swath_of(fields[0])}") for each field',
                          "; ".join(f"{ncl.name(p)}: {', '.join(names)}" for p, names in shown.items())))
    stamps = [r for r in rest if "object" in r and r["object"] not in datasets]
    if stamps:
        said = ncl.run("file-attributes", 'print("== groups")\nprint(getfilegrpnames(f))\n'
                                          'print("== attributes")\nprint(getvaratts(f))')
        shown = ncl_sections(said.stdout)
        items = [r["item"] for r in stamps if r["attribute"] not in shown.get("attributes", [])]
        if items and not [g for g in shown.get("groups", []) if "(0)" not in g]:
            found.append((items, f"{HDFEOS_ROUTE}, print(getfilegrpnames(f)), print(getvaratts(f))",
                          "; ".join([f"getvaratts(f): {', '.join(shown.get('attributes', [])) or 'missing'}"]
                                    + ncl.words(said))))
    return ordered(found, plan)


def ordered(found, plan):
    """The proofs, by the plan's order of their first item."""
    where = {item: i for i, item in enumerate(plan["order"])}
    return sorted(found, key=lambda proof: where[proof[0][0]])


if __name__ == "__main__":
    sys.exit(main(sys.argv))
