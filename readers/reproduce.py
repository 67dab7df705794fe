#!/usr/bin/python3
"""A small reproducer for every failure in this release's reader tables:
for each cell that is "no" or "partly", or a crash, where the reader's
control does not share it, the smallest twin of the file (the writer built
with fewer time steps, all else the same) on which the reader gives the
same answers, with the same cause in its note, and the one command,
readers/implementations/READER/reproducers/NAME, that shows the failure
there.

    reproduce.py DIR --writer STEPS=PROGRAM... [--file STEPS=PATH]... [--check]

Each WRITER is this program built to write STEPS time steps; the files are
tried smallest first, the file itself last: a failure that only the full
length shows is marked so. The first lines of each reproducer say what it
shows ("reader:", "cells:", "shows:", ...; docs/readers.md, "Reproducers").
A reproducer whose "fixed by:" names a change of the why tables is run on
the file with that change too, where it must no longer show the failure.

DIR gets the files, each reproducer with what it printed, REPRODUCERS.md
and a report for each failure in reports/. --check: DIR is scratch, and
REPRODUCERS.md goes to standard output. Exit status 3, with one line on
standard error for each, when a failing cell has no reproducer, a
reproducer's cells no longer fail in the table, or a reproducer no longer
shows its failure on any file: the reader may be fixed, and its tables are
to be made again."""

import concurrent.futures
import json
import os
import re
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True

HERE = os.path.dirname(os.path.abspath(__file__))
# Each reader's reproducers are in its folder: IMPLEMENTATIONS/NAME/reproducers.
IMPLEMENTATIONS = os.path.join(HERE, "implementations")
ANSWERS = ("opens", "shapes", "values", "rest")
RESULTS = os.path.join(HERE, "results")
CELLS = ANSWERS + ("crash",)
FULL = 255555
# thread: the upstream thread of this very fault, or "none found"; related:
# threads that are not this fault but near it, each said why.
KEYS = ("reader", "releases", "cells", "note", "shows", "lacks", "quote", "fixed by", "feature", "title", "expected",
        "thread", "related")
REQUIRED = ("reader", "releases", "cells", "note", "feature", "title", "expected")
RELEASE_NAMES = {"bookworm": "Debian 12 (bookworm)", "trixie": "Debian 13 (trixie)", "forky": "Debian testing (forky)"}
# A reproducer that takes longer is stopped, and said to.
LIMIT = 300


class Refused(Exception):
    """Why nothing was written: one line."""


def command(script, path):
    """The command that runs the reproducer SCRIPT (a name in the folder
    it runs in) on the file PATH (likewise): our own names, no quoting."""
    stem, kind = os.path.splitext(script)
    return {".sh": ["sh", script, path], ".py": ["/usr/bin/python3", script, path],
            ".R": ["Rscript", script, path], ".rb": ["ruby", script, path], ".ncl": ["ncl", "-n", "-Q", f'path="{path}"', script],
            ".pro": ["gdl", "-quiet", "-e", f"{stem}, '{path}'"]}[kind]


def parse(path):
    """A reproducer's first lines, "key: value" comments, as a dict; then
    its cells and releases as lists."""
    said = {}
    for line in text_of(path).splitlines():
        if line.startswith("#!"):
            continue
        found = re.match(r"^\s*(?:#|;|//)\s*([a-z ]+):\s*(.*?)\s*$", line)
        if not found or found.group(1) not in KEYS:
            break
        said[found.group(1)] = found.group(2)
    missing = [key for key in REQUIRED if key not in said]
    if missing or not ({"shows", "lacks"} & set(said)):
        raise Refused(f"{os.path.basename(path)}: its first lines lack {', '.join(missing or ['shows: or lacks:'])}")
    said["cells"], said["releases"] = said["cells"].split(), said["releases"].split()
    unknown = [cell for cell in said["cells"] if cell not in CELLS]
    if unknown:
        raise Refused(f"{os.path.basename(path)}: no such cell {', '.join(unknown)}")
    said["script"] = os.path.basename(path)
    said["source"] = path
    said["name"] = os.path.splitext(said["script"])[0]
    return said


def reproducers(release):
    """RELEASE's reproducers, from every reader's folder, by name."""
    import manifests
    found = []
    for folder in sorted(os.listdir(IMPLEMENTATIONS)):
        where = os.path.join(IMPLEMENTATIONS, folder, "reproducers")
        manifest = os.path.join(IMPLEMENTATIONS, folder, "manifest")
        rows = [row["name"] for row in manifests.parse(text_of(manifest), manifest)["rows"]] \
            if os.path.exists(manifest) else None
        for name in sorted(os.listdir(where)) if os.path.isdir(where) else []:
            said = parse(os.path.join(where, name))
            if rows is not None and said["reader"] not in rows:
                raise Refused(f"{name}: its reader, {said['reader']}, is no row of {folder}'s manifest")
            if release in said["releases"]:
                found.append(said)
    return sorted(found, key=lambda r: r["script"])


def text_of(path):
    with open(path, errors="replace") as text:
        return text.read()


def release_results(release):
    import results
    return results.load(results.path_of(release, RESULTS))


def table_rows(release):
    """reader -> (version, answers, note) from this release's results."""
    return {row["reader"]: (row["version"], tuple(row[key] for key in ANSWERS), row["note"])
            for row in release_results(release).get("verdicts", [])}


# The swath library's readers have this program's file for their control:
# the file itself, which shares each of their failures by its making, and
# so tells no failure of the file's from a limit of the reader's.
ITSELF = "this program's file"


def control_rows(release):
    """reader -> [(answers, note)] from this release's controls, but for
    the file itself."""
    rows = {}
    for row in release_results(release).get("controls", []):
        if row["control"] != ITSELF:
            rows.setdefault(row["reader"], []).append((tuple(row[key] for key in ANSWERS), row["note"]))
    return rows


def crashed(note):
    return "crashed" in note


def failing(release):
    """reader -> the cells of its row that fail where no control of its
    fails too: the file's failures, not the reader's limits."""
    controls = control_rows(release)
    found = {}
    for reader, (_, answers, note) in table_rows(release).items():
        own = controls.get(reader, [])
        bad = [key for n, key in enumerate(ANSWERS) if answers[n] in ("no", "partly")
               and not any(c[0][n] in ("no", "partly") for c in own)]
        if crashed(note) and not any(crashed(c[1]) for c in own):
            bad.append("crash")
        if bad:
            found[reader] = bad
    return found


def coverage(release, found):
    """Each failing cell without a reproducer, and each reproducer's cell
    that no longer fails: as lines."""
    bad = []
    fails = failing(release)
    for reader, wanted in fails.items():
        shown = {cell for r in found if r["reader"] == reader for cell in r["cells"]}
        for cell in wanted:
            if cell not in shown:
                bad.append(f"reproducers: {reader}: its {cell} fails in readers/tables/expected-{release}.md, "
                           "and no reproducer in readers/implementations/*/reproducers shows it")
    for r in found:
        stale = [cell for cell in r["cells"] if cell not in fails.get(r["reader"], [])]
        if stale:
            bad.append(f"reproducers: {r['script']}: {r['reader']}'s {', '.join(stale)} no longer fails in "
                       f"readers/tables/expected-{release}.md: the reproducer is stale")
    return bad


def why_cells(release):
    import results
    return results.why(release_results(release))


def run_script(script, path, folder):
    """What the reproducer printed on PATH, standard output and error as
    one, and a last line in brackets for how its process ended."""
    try:
        # A scratch folder of its own: R, ended by a crash, leaves its own there.
        with tempfile.TemporaryDirectory() as scratch:
            done = subprocess.run(command(script, path), cwd=folder, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                  stdin=subprocess.DEVNULL, timeout=LIMIT, env=dict(os.environ, TMPDIR=scratch))
        text, status = done.stdout.decode("utf-8", "replace"), done.returncode
    except subprocess.TimeoutExpired as stopped:
        return (stopped.stdout or b"").decode("utf-8", "replace") + f"\n[stopped after {LIMIT} s]\n"
    except FileNotFoundError as missing:
        return f"[{missing.filename}: not installed]\n"
    if status < 0:
        text += f"\n[ended by {signal.Signals(-status).name}]\n"
    elif status:
        text += f"\n[exit status {status}]\n"
    return text


def shows(reproducer, text):
    """Whether TEXT, a reproducer's output, shows its failure."""
    if "shows" in reproducer and not re.search(reproducer["shows"], text, re.MULTILINE):
        return False
    return not ("lacks" in reproducer and re.search(reproducer["lacks"], text, re.MULTILINE))


def gave(reproducer, text):
    """The lines of TEXT that show the failure, for the table."""
    lines = [line.strip() for line in text.splitlines() if line.strip()]
    quote = reproducer.get("quote") or reproducer.get("shows")
    if quote:
        lines = [line for line in lines if re.search(quote, line)] or lines[-3:]
    else:
        lines = lines[-3:]
    picked = list(dict.fromkeys(line if len(line) <= 160 else line[:157] + "..." for line in lines))[:3]
    return " / ".join(picked)


def measure(path, steps, names):
    """The readers NAMES on the file PATH of STEPS time steps, as the
    matrix reads it: reader -> its row. In a process of its own, which the
    harness's expectations of a file of that length are given to."""
    with tempfile.TemporaryDirectory() as scratch:
        done = subprocess.run([sys.executable, os.path.abspath(__file__), "--measure", path, str(steps), *names],
                              capture_output=True, text=True,
                              env=dict(os.environ, TAVRO_STEPS=str(steps), TMPDIR=scratch))
    if done.returncode != 0:
        raise RuntimeError(f"the harness failed on {os.path.basename(path)}:\n{done.stderr}")
    return json.loads(done.stdout)


def measure_here(path, names):
    import reader_matrix
    with tempfile.TemporaryDirectory() as cache, concurrent.futures.ThreadPoolExecutor(reader_matrix.jobs()) as pool:
        os.environ["TAVRO_BUILD_CACHE"] = cache
        futures = {name: pool.submit(reader_matrix.measure_report, path, name) for name in names}
        return {name: reader_matrix.summarize(name, future.result()) for name, future in futures.items()}


def same_answers(reproducer, row, table):
    """Whether a reader's ROW on a small file is its row in the table, and
    says the reproducer's cause; why not, else."""
    version, answers, note = table
    got = tuple(row[key] for key in ANSWERS)
    if got != answers:
        return f"answers {' '.join(got)}, the table's {' '.join(answers)}"
    if crashed(row["note"]) != crashed(note):
        return "crashed" if crashed(row["note"]) else "did not crash"
    if reproducer["note"] not in row["note"]:
        said = row["note"] if len(row["note"]) <= 300 else row["note"][:297] + "..."
        return f"its note does not say {reproducer['note']!r} (it says {said!r})"
    # The table cuts a long note: a cause past the cut is not held there.
    if reproducer["note"] not in note and not note.endswith("..."):
        return f"the table's note does not say {reproducer['note']!r}"
    return None


def steps_of(path):
    import h5py
    with h5py.File(path, "r") as f:
        return f["/HDFEOS/SWATHS/TAVRO/Geolocation Fields/Time"].shape[0]


def header(path, steps):
    """h5dump's header and attributes of PATH, the time axis's length as
    STEPS and the references' addresses left out: a twin's is its file's."""
    said = subprocess.run(["h5dump", "-H", "-A", path], capture_output=True, text=True, errors="replace")
    if said.returncode != 0:
        raise RuntimeError(f"h5dump -H -A {path}: {said.stderr.strip()}")
    text = said.stdout.split("\n", 1)[1]
    text = re.sub(rf"\( {steps}(, 10, 10)? \) / \( H5S_UNLIMITED", r"( STEPS\1 ) / ( H5S_UNLIMITED", text)
    return re.sub(r"\bDATASET \d+ \"", 'DATASET "', text)


def write(program, folder, name):
    """The file PROGRAM writes, as FOLDER/NAME."""
    with tempfile.TemporaryDirectory(dir=folder) as scratch:
        done = subprocess.run([program], cwd=scratch, capture_output=True, text=True)
        if done.returncode != 0:
            raise RuntimeError(f"{program}: {done.stderr.strip() or f'exit status {done.returncode}'}")
        os.replace(os.path.join(scratch, "TAVRO.test.he5"), os.path.join(folder, name))
    return os.path.join(folder, name)


def human(size):
    for unit, scale in (("MB", 1e6), ("KB", 1e3)):
        if size >= scale:
            return f"{size / scale:.1f} {unit}".replace(".0 ", " ")
    return f"{size} bytes"


class Files:
    """The files tried, smallest first, each made when first needed: a
    twin from each writer, the file itself from the writer of FULL steps
    or as given."""

    def __init__(self, folder, writers, given):
        self.folder, self.writers, self.given, self.made = folder, writers, given, {}
        self.full_header = None  # the file's own, read when a twin is first held to it

    def steps(self):
        return sorted(set(self.writers) | set(self.given))

    def name(self, steps):
        return "TAVRO.test.he5" if steps == FULL else f"TAVRO.{steps}-steps.he5"

    def get(self, steps):
        if steps not in self.made:
            target = os.path.join(self.folder, self.name(steps))
            if steps in self.given:
                shutil.copyfile(self.given[steps], target)
            else:
                write(self.writers[steps], self.folder, self.name(steps))
            if steps_of(target) != steps:
                raise RuntimeError(f"{self.name(steps)} has {steps_of(target)} time steps, not {steps}")
            self.made[steps] = target
        return self.made[steps]

    def twin_check(self, steps):
        """Whether the twin of STEPS is the file but for its length: a
        line that says how not, or None. The file's own header is read
        once, from the file given or one written for it."""
        if steps == FULL:
            return None
        if self.full_header is None:
            self.full_header = ""
            with tempfile.TemporaryDirectory(dir=self.folder) as scratch:
                full = self.given.get(FULL)
                if full is None and FULL in self.writers:
                    full = write(self.writers[FULL], scratch, "full.he5")
                if full is not None:
                    self.full_header = header(full, FULL)
        if self.full_header and header(self.get(steps), steps) != self.full_header:
            return f"reproducers: {self.name(steps)} is not a twin of the file: h5dump -H -A of the two differ " \
                   "in more than the time axis's length"
        return None


def reproduce(folder, writers, given, release):
    """Every reproducer of RELEASE tried, its files in FOLDER: (the rows of
    REPRODUCERS.md as dicts, the lines that say what failed)."""
    found = reproducers(release)
    problems = coverage(release, found)
    table = table_rows(release)
    why = why_cells(release)
    files = Files(folder, writers, given)
    for r in found:
        # What runs is what the report shows, so that the line numbers a
        # traceback gives are the shown script's.
        with open(os.path.join(folder, r["script"]), "w") as out:
            out.write(code_of(r["source"]))
    pending = [r for r in found if r["reader"] in table]
    done = []
    for steps in files.steps():
        if not pending:
            break
        path = files.get(steps)
        twin = files.twin_check(steps)
        if twin:
            problems.append(twin)
        rows = measure(path, steps, sorted({r["reader"] for r in pending}))
        with concurrent.futures.ThreadPoolExecutor(8) as pool:
            outputs = dict(zip((r["name"] for r in pending),
                               pool.map(lambda r: run_script(r["script"], os.path.basename(path), folder), pending)))
        left = []
        for r in pending:
            r.setdefault("tried", [])
            differs = same_answers(r, rows[r["reader"]], table[r["reader"]])
            if differs is None and shows(r, outputs[r["name"]]):
                r.update(steps=steps, path=path, output=outputs[r["name"]], version=rows[r["reader"]]["version"])
                done.append(r)
            else:
                r["tried"].append(f"{files.name(steps)}: "
                                  + (differs or f"its command did not show {r.get('shows') or 'the failure'}"))
                left.append(r)
        pending = left
    for r in pending:
        problems.append(f"reproducers: {r['reader']} {table[r['reader']][0]}: {r['script']} no longer reproduces its "
                        f"failure ({'; '.join(r['tried'])}): the reader may be fixed; make its tables again")
    for r in done:
        problems += fixed_check(r, folder, why)
        with open(os.path.join(folder, r["name"] + ".out"), "w") as out:
            out.write(r["output"])
    return done, problems


def fixed_check(r, folder, why):
    """The reproducer on its file with the feature changed: it must no
    longer show the failure there. Lines that say where it does."""
    change = r.get("fixed by")
    if not change:
        return []
    import variants
    from suite import slug
    if change not in {v[0] for v in variants.VARIANTS}:
        return [f"reproducers: {r['script']}: no change of the why tables is called {change!r}"]
    problems = []
    cell = why.get((r["reader"], change))
    if why and cell in (None, "nothing"):
        problems.append(f"reproducers: {r['script']}: the why table says {change!r} moves nothing of {r['reader']}'s")
    os.makedirs(os.path.join(folder, "variants"), exist_ok=True)
    name = os.path.join("variants", f"{os.path.basename(r['path'])[:-4]}-{slug(change)}.he5")
    if not os.path.exists(os.path.join(folder, name)):
        variants.make(change, r["path"], os.path.join(folder, name))
    r["variant"] = name
    r["variant output"] = run_script(r["script"], name, folder)
    if shows(r, r["variant output"]):
        problems.append(f"reproducers: {r['script']}: with {change!r} it still shows its failure: that is not the "
                        "feature it trips on")
    return problems


def shown_command(r, path):
    """The command as a person types it: a word with a single quote in it
    (GDL's) in double quotes."""
    words = []
    for word in command(r["script"], path):
        if "'" in word and not re.search(r'["$`\\!]', word):
            words.append(f'"{word}"')
        else:
            words.append(shlex.quote(word))
    return " ".join(words)


def row(r, release):
    size = os.path.getsize(r["path"])
    full = "; needs the full length: no smaller twin shows it" if r["steps"] == FULL else ""
    # What the smaller files did instead is a finding too.
    full += "".join(f"; not shown by {tried}" for tried in r.get("tried", []))
    feature = r["feature"] + (f" (why table: {r['fixed by']!r} undoes it, and on `{r['variant']}` the command "
                              "no longer shows the failure)" if r.get("variant") else "")
    thread = r.get("thread", "none found") + (f"; related: {r['related']}" if r.get("related") else "")
    return {"reader": r["reader"], "version": r["version"], "release": RELEASE_NAMES.get(release, release),
            "file": f"`{os.path.basename(r['path'])}` ({r['steps']:,} time steps{full})", "size": human(size),
            "command": f"`{shown_command(r, os.path.basename(r['path']))}`", "expected": r["expected"],
            "gave": gave(r, r["output"]), "feature": feature, "thread": thread,
            "report": f"[reports/{r['name']}.md](reports/{r['name']}.md)"}


COLUMNS = [("reader", "reader"), ("version", "version"), ("release", "release"), ("file", "file"), ("size", "size"),
           ("command", "command"), ("what a correct read gives", "expected"), ("what the reader gave", "gave"),
           ("the feature it trips on", "feature"), ("upstream thread", "thread"), ("report", "report")]


def cell_text(text):
    return text.replace("|", "\\|").replace("\n", " ")


def page(rows, release):
    lines = [f"# Reproducers: {RELEASE_NAMES.get(release, release)}", "",
             "Made by `make readers-reproduce DIR=…` (readers/reproduce.py): one row for each failure of a reader on "
             "this file in this release's reader tables, on the smallest twin of the file that shows it (the same "
             "program, built with fewer time steps). Run each command in this folder; what it printed is beside it, "
             "as NAME.out, whose last line in brackets says how its process ended where it did not end well. "
             "`variants/` holds each file with its feature changed; `reports/` a report for each failure, ready "
             "for the reader's tracker.", "",
             "| " + " | ".join(h for h, _ in COLUMNS) + " |", "|" + "---|" * len(COLUMNS)]
    lines += ["| " + " | ".join(cell_text(row[key]) for _, key in COLUMNS) + " |" for row in rows]
    return "\n".join(lines) + "\n"


def fence(text):
    """TEXT in a Markdown code block, at most 60 lines of it."""
    lines = text.rstrip("\n").splitlines()
    if len(lines) > 60:
        lines = lines[:30] + [f"[... {len(lines) - 50} lines left out ...]"] + lines[-20:]
    ticks = "````" if "```" in text else "```"
    return f"{ticks}\n" + "\n".join(lines) + f"\n{ticks}"


def code_of(source):
    """A reproducer's code alone: its first lines, "key: value" comments,
    are for this folder's tools."""
    lines = text_of(source).splitlines()
    first = 1 if lines and lines[0].startswith("#!") else 0
    while len(lines) > first and re.match(r"^\s*(?:#|;|//)\s*([a-z ]+):", lines[first]):
        lines.pop(first)
    return "\n".join(lines) + "\n"


def debian_packages(reader):
    """The Debian packages the reader's row runs with, each with its
    version as dpkg-query has it, where it is installed."""
    import manifests
    found = manifests.rows(IMPLEMENTATIONS).get(reader)
    if found is None:
        return []
    folder = manifests.folders(IMPLEMENTATIONS).get(os.path.basename(found["folder"]), {})
    names = list(dict.fromkeys(folder.get("packages", []) + folder.get("optional", [])
                               + ([found["package"]] if found["package"] else [])))
    if not names:
        return []
    said = subprocess.run(["dpkg-query", "-W", "-f", "${db:Status-Abbrev}${Package} ${Version}\n", *names],
                          capture_output=True, text=True)
    return [line[3:].strip() for line in said.stdout.splitlines() if line.startswith("ii")]


def report(r, release):
    """A report for the reader's tracker; it names no person."""
    from harness import tool_version
    from suite import digest
    hdf5 = tool_version(["h5dump", "--version"], r"Version (\S+)")
    name = os.path.basename(r["path"])
    script = code_of(r["source"])
    size = os.path.getsize(r["path"])
    packages = debian_packages(r["reader"])
    parts = [f"# {r['title']}", "", "## Versions", "",
             f"- {r['reader']}: {r['version']}", f"- {RELEASE_NAMES.get(release, release)}, Debian's packages"
             + (" (dpkg-query): " + ", ".join(packages) if packages else ""),
             f"- HDF5 {hdf5}", "", "## Steps", "",
             f"1. Take the attached `{name}` ({human(size)}, SHA-256 {digest(r['path'])}): a synthetic HDF-EOS5 swath "
             f"file, {r['steps']:,} time steps long"
             + (", the full length, since no shorter twin shows the failure" if r["steps"] == FULL else "")
             + ", written through the HDF-EOS5 library on HDF5.",
             f"2. Save this as `{r['script']}`:", "", fence(script), "",
             f"3. Run it in the folder that holds both: `{shown_command(r, name)}`", "",
             "## Expected", "", r["expected"] + ".", "", "## Actual", "",
             "What it printed, standard output and error as one; a last line in brackets says how the process "
             "ended, where it did not end well:", "", fence(r["output"]), "",
             "## The feature it trips on", "", r["feature"]]
    if r.get("variant"):
        parts += ["", f"On the same file with the change \"{r['fixed by']}\" (the attached "
                      f"`{os.path.basename(r['variant'])}`), the same command no longer shows the failure; it "
                      "prints:", "", fence(r["variant output"])]
    if r.get("thread", "none found") != "none found":
        parts += ["", "## Upstream", "", r["thread"]]
    if r.get("related"):
        parts += ["", "## Related, not the same fault", "", r["related"]]
    return "\n".join(parts) + "\n"


def check_dir(folder):
    if os.path.isdir(folder) and os.listdir(folder) and not os.path.exists(os.path.join(folder, "REPRODUCERS.md")):
        raise Refused(f"{folder} holds files that are not reproducers: give a new or empty folder")
    if os.path.exists(folder) and not os.path.isdir(folder):
        raise Refused(f"{folder} is not a folder")


def options(argv):
    folder, writers, given, check = None, {}, {}, False
    args = list(argv)
    while args:
        arg = args.pop(0)
        if arg in ("--writer", "--file") and args:
            steps, _, path = args.pop(0).partition("=")
            (writers if arg == "--writer" else given)[int(steps)] = os.path.abspath(path)
        elif arg == "--check":
            check = True
        elif folder is None and not arg.startswith("--"):
            folder = arg
        else:
            raise ValueError(arg)
    if folder is None or not (writers or given):
        raise ValueError("no folder or writer")
    return folder, writers, given, check


def release_here():
    fields = dict(line.split("=", 1) for line in text_of("/etc/os-release").splitlines() if "=" in line)
    return fields.get("VERSION_CODENAME", "").strip('"')


def main(argv):
    if len(argv) >= 4 and argv[1] == "--measure":
        print(json.dumps(measure_here(argv[2], argv[4:])))
        return 0
    try:
        folder, writers, given, check = options(argv[1:])
    except ValueError:
        print(__doc__, file=sys.stderr)
        return 2
    release = release_here()
    try:
        check_dir(folder)
        os.makedirs(folder, exist_ok=True)
        for old in ("variants", "reports"):
            shutil.rmtree(os.path.join(folder, old), ignore_errors=True)
        done, problems = reproduce(folder, writers, given, release)
    except Refused as why:
        print(f"reproducers: {why}", file=sys.stderr)
        return 1
    order = list(table_rows(release))
    done.sort(key=lambda r: (order.index(r["reader"]), r["name"]))
    rows = [row(r, release) for r in done]
    text = page(rows, release)
    with open(os.path.join(folder, "REPRODUCERS.md"), "w") as out:
        out.write(text)
    os.makedirs(os.path.join(folder, "reports"), exist_ok=True)
    for r in done:
        with open(os.path.join(folder, "reports", r["name"] + ".md"), "w") as out:
            out.write(report(r, release))
    if check:
        print(text, end="")
    for line in problems:
        print(line, file=sys.stderr)
    return 3 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
