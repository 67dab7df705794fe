#!/usr/bin/python3
"""How common readers handle TAVRO.test.he5.

Each reader is asked four questions, answered from what it returns: does
it open the file, does it report the five fields with their true shapes,
do the values it reads equal the sentinels and levels, and does it read
the rest of the file (the dimension scales and their bookkeeping, the
fields' links to them, the version stamp and the structure text) as it
was written. The answers go out as a Markdown table. The exit status is 0
when every reader ran, whatever it concluded, and 1 only when the harness
itself failed.

--check also compares the verdicts (not the versions or notes) and the
proofs with the checked-in results (results.py), and exits 3 when any has
drifted from them. Several files each get a table of their own, headed by
the file's name, in the order given; the file has one format, so each is
held to the same results. --why prints, instead, why each reader fails on
the first file (why.py); --why-check adds that table, held to the
results, to the verdicts; --controls and --controls-check likewise for
the controls (controls.py). --record puts what was measured (on the first
file) into a file of results, the other sections kept.

    reader_matrix.py FILE... [--check RESULTS] [--why] [--why-check RESULTS]
                     [--controls] [--controls-check RESULTS] [--record RESULTS]

The readers run side by side, one process each, as many at a time as this
process may use cores (TAVRO_READER_JOBS=N to choose).

Each row is a program in its folder, told the plan (its manifest's
Command:, protocol.told_plan).
"""

import json
import os
import shutil
import signal
import sys
import tempfile
import time
import traceback

# No bytecode beside the sources, which may be read-only.
sys.dont_write_bytecode = True

import controls  # noqa: E402
import manifests  # noqa: E402
import protocol  # noqa: E402
import render  # noqa: E402
import results  # noqa: E402
import twins  # noqa: E402
import why  # noqa: E402
from harness import (Crashed, NotShipped, Report, error_line, missing_module, rest_notes, run,  # noqa: E402
                     shape_notes, shipped, show, value_notes, verdicts)



def ordered(readers):
    """READERS, (name, read) pairs, in the order of the tables."""
    found = dict(readers)
    return [(name, found[name]) for name in results.in_table_order(list(found), "verdicts")]


# Each row: the program its folder names (Command:), told the plan.
READERS = ordered([(name, protocol.told_plan(name)) for name, row in manifests.rows().items() if row["command"]])
# The readers that open the file for writing, each given a copy of its own.
WRITERS = {name for name, row in manifests.rows().items() if row["writes"]}
# A reader scored from outside the matrix (score.py): its name and command.
# It is given a copy, whose checksum after the run says whether it wrote.
SCORED = json.loads(os.environ.get("TAVRO_SCORED", "null"))
if SCORED:
    READERS = READERS + [(SCORED[0], protocol.command_reader(SCORED[1], send_plan=True))]
    WRITERS.add(SCORED[0])
# A reader asked again without each item it crashed on, this many times at most.
MAX_CRASHES = 8
OS_RELEASE = dict(line.rstrip("\n").split("=", 1) for line in open("/etc/os-release") if "=" in line)
CODENAME = OS_RELEASE.get("VERSION_CODENAME", "").strip('"')
# Debian testing has no version number: its code name stands in.
RELEASE = OS_RELEASE.get("VERSION_ID", "").strip('"') or f"testing ({CODENAME or '?'})"


def measure_report(path, name, env=None):
    """One reader in a process of its own, so that one that crashes or
    leaves the HDF5 library in a bad state cannot touch the others, in a
    folder of its own, where the file is reading.he5 (or .nc): the readers that
    build a program build it there, and none can see another's work. ENV:
    what else its process is to be told."""
    me = os.path.abspath(__file__)
    with tempfile.TemporaryDirectory() as scratch:
        # The file's own extension stays: NCL, for one, reads by it.
        local = os.path.join(scratch, "reading" + (os.path.splitext(path)[1] or ".he5"))
        if name in WRITERS:
            shutil.copyfile(path, local)
        else:
            try:
                os.link(path, local)
            except OSError:
                shutil.copyfile(path, local)
        sink = os.path.join(scratch, "report.json")
        # A reader that ends the process while it reads an item is asked
        # again, afresh, without that item: what it says of the others
        # counts, and the note names the item and how the process ended.
        skip, crashes = [], []
        while True:
            if os.path.exists(sink):
                os.remove(sink)
            child = run([sys.executable, me, os.path.basename(local), "--one", name, sink], shown=False,
                        cwd=scratch, timeout=max(900, protocol.LIMIT + 300),
                        env=dict(os.environ, **(env or {}), TAVRO_SKIP=json.dumps(skip)))
            if not os.path.exists(sink):
                raise RuntimeError(f"the harness failed on {name} before the reader started:\n{child.stderr}")
            report = Report.load(sink)
            # Readers' exceptions are caught and noted; one that escaped is ours.
            if not report.done and child.returncode > 0 and "Traceback (most recent call last)" in child.stderr:
                raise RuntimeError(f"the harness failed on {name}:\n{child.stderr}")
            if report.done:
                break
            # The reader ended the process: that too is its answer. How,
            # in its words (Crashed) or the process's status.
            how = report.ended
            if not report.ended:
                if child.returncode < 0:
                    how = f"crashed with {signal.Signals(-child.returncode).name}"
                else:
                    how = f"ended the process with status {child.returncode}"
                report.ended = how + (f" ({error_line(child.stderr)})" if child.stderr.strip() else "")
            if not report.asking or report.asking in skip or len(skip) >= MAX_CRASHES:
                break
            crashes.append((f"{report.ended} reading {report.asking}", f"{how} reading {report.asking}"))
            skip.append(report.asking)
            show(f"# {name} {report.ended} reading {report.asking}: asked again, without it\n")
        if SCORED and name == SCORED[0]:
            import hashlib
            with open(local, "rb") as data:
                report.digest = hashlib.file_digest(data, "sha256").hexdigest()
    if getattr(report, "unreadable", None):
        raise protocol.Unreadable(f"{name}: {report.unreadable}")
    if not report.done and report.opened is None:
        report.opened = False
    if crashes:
        report.notes = [said for said, _ in crashes] + report.notes
        report.crashed = skip
        # Short, for the why table: "crashed with SIGSEGV reading AvkMatrix".
        report.crashes = [short for _, short in crashes]
    return report


def measure_here(path, name, sink):
    reader = dict(READERS)[name]
    report = Report(sink)
    try:
        reader(path, report)
    except NotImplementedError:
        raise
    except Crashed as how:
        # Its interpreter died reading report.asking: the parent asks again.
        report.ended = str(how)
        report.save()
        os._exit(70)
    except protocol.Unreadable as why:
        # Not the reader's answer: its program and the harness disagree.
        report.unreadable = str(why)
    except manifests.NotReady as why:
        # Its folder's Build: failed (npm, say, reached no registry).
        report.not_shipped = f"{name} is not installed: {why}"
    except NotShipped as package:
        if shipped(str(package)):
            report.missing = f"Debian's {package} is not installed"
        else:
            report.not_shipped = f"Debian {RELEASE} does not ship {package}"
    except ImportError as error:
        report.missing = missing_module(error)
    except Exception as error:  # the reader's own failure is its answer
        report.note(f"{type(error).__name__}: {error}")
        if report.opened is None:
            report.opened = False
    report.done = True


def own_words(notes):
    """The reader's notes, those that say the same of several items as one
    ("Time, AvkMatrix: he5_swrdfld returned -1"), in the order first said."""
    items = {}
    for note in notes:
        item, colon, message = note.partition(": ")
        items.setdefault(message if colon else note, []).append(item if colon else None)
    return [message if None in named else ", ".join(named) + ": " + message for message, named in items.items()]


def summarize(name, report):
    if getattr(report, "missing", None):
        return {"reader": name, "version": "not installed", "opens": "n/a", "shapes": "n/a", "values": "n/a",
                "rest": "n/a", "note": report.missing}
    if report.not_shipped:
        return {"reader": name, "version": "not packaged", "opens": "n/a", "shapes": "n/a", "values": "n/a",
                "rest": "n/a", "note": report.not_shipped}
    opens, shapes, values, rest = verdicts(report)
    # The reader's own words first, so that a long note, cut, keeps them;
    # then what the harness found wrong; last, what the reader has no way
    # to ask for, so that a "yes" over the rest never reads as more than
    # was asked.
    notes = [report.ended] if report.ended else []
    notes += own_words(report.notes)
    if shapes != "yes" and opens != "no":
        notes.append("shapes: " + ", ".join(shape_notes(report)))
    if values != "yes" and opens != "no":
        notes.append("values: " + ", ".join(value_notes(report)))
    if rest not in ("yes", "n/a") and opens != "no":
        notes.append("rest: " + ", ".join(rest_notes(report)))
    if report.cannot_ask and opens != "no":
        notes.append("cannot ask for: " + ", ".join(report.cannot_ask))
    return {"reader": name, "version": report.version, "opens": opens, "shapes": shapes, "values": values,
            "rest": rest, "note": "; ".join(notes)}


def jobs():
    wanted = os.environ.get("TAVRO_READER_JOBS", "")
    if wanted:
        return max(1, int(wanted))
    return len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else (os.cpu_count() or 1)


def proof_rows(reports):
    """Each reader's proofs that it cannot ask for some items, as results."""
    return [{"reader": name, "items": proof["items"], "tried": proof["tried"], "said": proof["said"]}
            for name, report in reports.items() for proof in getattr(report, "proofs", [])]


def not_installed(reports, where=""):
    """Whether a reader could not run for want of something this release
    ships: never the reader's answer, and each on standard error."""
    bad = False
    for name, report in reports.items():
        if getattr(report, "missing", None):
            bad = True
            print(f"reader_matrix: {where}{name} could not run: {report.missing} (scripts/install-deps readers)",
                  file=sys.stderr)
    return bad


def unproven(reports):
    """Whether some reader leaves items out of its verdict with no proof
    that it cannot ask for them, or a proof no longer holds: each on
    standard error."""
    bad = False
    for name, report in reports.items():
        proven = {item for proof in getattr(report, "proofs", []) if proof["holds"] for item in proof["items"]}
        for item in report.cannot_ask:
            if item not in proven:
                bad = True
                print(f"reader_matrix: {name} cannot ask for {item}, and nothing shows it: the proof is missing",
                      file=sys.stderr)
        for proof in getattr(report, "proofs", []):
            if not proof["holds"]:
                bad = True
                print(f"reader_matrix: {name} can now ask for {', '.join(proof['items'])} ({proof['tried']}: "
                      f"{proof['said']}): make the table again", file=sys.stderr)
    return bad


def measure_all(paths, pool):
    """Every reader on every file, side by side, a file that is another's
    twin but for HDF5's object times read once (twins.py); the rows per
    file, in the readers' order, and each file's twin (itself when it has
    none). A line on standard error as each file is done."""
    names = [name for name, _ in READERS]
    started = time.monotonic()
    first = twins.twin_of(paths) if len(paths) > 1 else {path: path for path in paths}
    futures = {path: [pool.submit(measure_report, path, name) for name in names]
               for path in paths if first[path] == path}
    rows, reports = {}, {}
    for path in paths:
        if first[path] != path:
            rows[path], reports[path] = rows[first[path]], reports[first[path]]
            continue
        reports[path] = dict(zip(names, (future.result() for future in futures[path])))
        rows[path] = [summarize(name, report) for name, report in reports[path].items()]
        if len(paths) > 1:
            print(f"reader_matrix: {os.path.basename(path)} read, {time.monotonic() - started:.0f} s in",
                  file=sys.stderr, flush=True)
    return rows, reports, first


def measure_controls(source, names, pool):
    """Every reader on each of its controls (controls.py), made from the
    file SOURCE: the rows, in the readers' order."""
    with tempfile.TemporaryDirectory() as scratch:
        wanted = [c[0] for c in controls.CONTROLS if any(c[0] in controls.controls_of(n) for n in names)]
        paths = {c: os.path.join(scratch, controls.file_name(c)) for c in wanted}
        for made in [pool.submit(controls.make_apart, c, source, paths[c]) for c in wanted]:
            made.result()
        runs = [(name, c, pool.submit(measure_report, paths[c], name, controls.environment(c)))
                for name in names for c in controls.controls_of(name)]
        rows = []
        for name, control, future in runs:
            report = future.result()
            not_installed({name: report}, f"controls: {control}: ")
            row = summarize(name, report)
            row["unproven"] = unproven({f"{name} on {control}": report})
            row["control"] = control
            all_yes = all(row[key] in ("yes", "n/a") for key in ("opens", "shapes", "values", "rest"))
            row["limit"] = "" if all_yes else controls.limit(name, CODENAME)
            rows.append(row)
    return rows


def unexplained(rows):
    """Whether a control row that is not all "yes" names no limit of its
    reader: the harness's fault until shown otherwise. Each on standard error."""
    bad = [row for row in rows if not row["limit"] and row["version"] != "not packaged"
           and any(row[key] not in ("yes", "n/a") for key in ("opens", "shapes", "values", "rest"))]
    for row in bad:
        print(f"reader_matrix: controls: {row['reader']} on {row['control']} does not read it whole, and no "
              "limit of the reader says why: the harness's fault until shown otherwise", file=sys.stderr)
    return bool(bad)


def held(what, expected, measured, where=""):
    """Whether MEASURED is EXPECTED; each difference on standard error."""
    drift = sorted((key for key in set(expected) | set(measured) if expected.get(key) != measured.get(key)), key=str)
    for key in drift:
        name = " / ".join(key) if isinstance(key, tuple) else key
        print(f"reader_matrix: {what}: {where}{name}: expected {expected.get(key)}, measured {measured.get(key)}",
              file=sys.stderr)
    return not drift


def options(args):
    """The files, and the value of each option given (True for a flag)."""
    files, given = [], {}
    takes_value = {"--check", "--why-check", "--controls-check", "--record"}
    while args:
        arg = args.pop(0)
        if arg in takes_value and args:
            given[arg] = args.pop(0)
        elif arg in ("--why", "--controls"):
            given[arg] = True
        elif arg.startswith("--"):
            raise ValueError(arg)
        else:
            files.append(arg)
    if not files:
        raise ValueError("no file")
    return files, given


def reader_named(wanted):
    """The reader called WANTED, or the one whose name alone holds it
    (any case)."""
    names = [name for name, _ in READERS]
    if wanted in names:
        return wanted
    found = [name for name in names if wanted.lower() in name.lower()]
    if len(found) != 1:
        raise LookupError(f"{'no reader' if not found else 'several readers'} called {wanted!r}; the readers are:\n"
                          + "\n".join("  " + name for name in (found or names)))
    return found[0]


def show_one(path, wanted):
    """What the harness runs for one reader, and what it printed, then the
    row and the proofs that it makes of them."""
    try:
        name = reader_named(wanted)
    except LookupError as error:
        # A reader over HTTP, then, by the name its rows there have.
        import over_http
        try:
            over_http.reader_named(wanted)
        except LookupError as over:
            print(f"reader_matrix: {error}\nreader_matrix: {over}", file=sys.stderr)
            return 2
        return over_http.show_one(os.path.abspath(path), wanted)
    with tempfile.TemporaryDirectory() as cache:
        os.environ["TAVRO_BUILD_CACHE"] = cache
        log = os.path.join(cache, "show.log")
        os.environ["TAVRO_SHOW"] = log
        open(log, "w").close()
        report = measure_report(path, name)
        print(f"# {name} on {os.path.basename(path)}\n\n"
              "What the harness ran, in a folder of the reader's own where the file is reading"
              f"{os.path.splitext(path)[1] or '.he5'}, and what each command printed (long outputs cut in the "
              "middle); the reader's own calls in Python are shown as at a Python prompt.\n")
        with open(log, errors="replace") as text:
            print(text.read().rstrip() or "(it ran no command: see readers/ for its calls)")
    print("\nThe row this makes:\n\n" + render.rows_table([summarize(name, report)]))
    if report.proofs:
        print("\nAnd its proofs:\n\n" + render.proofs_table(proof_rows({name: report})))
    return 0


def main(argv):
    if len(argv) == 5 and argv[2] == "--one":
        measure_here(argv[1], argv[3], argv[4])
        return 0
    if len(argv) == 4 and argv[2] == "--show":
        return show_one(argv[1], argv[3])
    try:
        files, given = options(argv[1:])
    except ValueError:
        print(__doc__, file=sys.stderr)
        return 2
    # Only here: each reader's own process has no pool to start.
    import concurrent.futures
    names = [name for name, _ in READERS]
    good = True
    reports = {}
    try:
        # The programs some readers build, built once for the whole run.
        cache = tempfile.TemporaryDirectory()
        os.environ["TAVRO_BUILD_CACHE"] = cache.name
        with cache, concurrent.futures.ThreadPoolExecutor(max_workers=jobs()) as pool:
            kept = {option: results.load(given[option]) for option in ("--check", "--controls-check", "--why-check")
                    if option in given}
            measured = {}
            if not given.get("--why") and not given.get("--controls"):
                rows, reports, first = measure_all(files, pool)
                for n, path in enumerate(files):
                    if len(files) > 1:
                        print(("\n" if n else "") + f"### {os.path.basename(path)}\n")
                    if first[path] != path:
                        print(f"The same file as {os.path.basename(first[path])} but for HDF5's object times, "
                              "so read once: its rows are that file's.\n")
                    print(render.rows_table(rows[path]), flush=True)
                    if "--check" in kept:
                        where = f"{os.path.basename(path)}: " if len(files) > 1 else ""
                        good = held("verdicts", results.verdicts(kept["--check"]),
                                    results.verdicts({"verdicts": rows[path]}), where) and good
                    if first[path] == path:
                        good = not unproven(reports[path]) and good
                        good = not not_installed(reports[path], f"{os.path.basename(path)}: ") and good
                # How each "cannot ask for" was tried, on the first file.
                measured["verdicts"] = rows[files[0]]
                measured["proofs"] = proof_rows(reports[files[0]])
                print(f"\n{render.PROOFS_TITLE}\n\n" + render.proofs_table(measured["proofs"]), flush=True)
                if "--check" in kept:
                    good = held("proofs", results.proofs(kept["--check"]), results.proofs(measured)) and good
            if given.get("--controls") or "--controls-check" in given:
                rows = measure_controls(files[0], names, pool)
                if not given.get("--controls"):
                    print("\n### controls: each reader on a file that its own ecosystem wrote\n")
                print(render.controls_table(rows), flush=True)
                good = not unexplained(rows) and good
                good = all(row["version"] != "not installed" and not row["unproven"] for row in rows) and good
                measured["controls"] = [{key: row[key] for _, key in render.CONTROL_COLUMNS} for row in rows]
                if "--controls-check" in kept:
                    good = held("controls", results.controls(kept["--controls-check"]),
                                results.controls(measured)) and good
            if given.get("--why") or "--why-check" in given:
                measured["why"] = why.explain(files[0], names, measure_report, pool, reports.get(files[0]))
                if not given.get("--why"):
                    print(f"\n### why: each change on {os.path.basename(files[0])}\n")
                print(render.why_table(measured["why"]), flush=True)
                if "--why-check" in kept:
                    good = held("why", results.why(kept["--why-check"]), results.why(measured)) and good
            # Only a run that could say everything is kept.
            if "--record" in given and good:
                for section, rows in measured.items():
                    results.record(given["--record"], section, rows)
            elif "--record" in given:
                print("reader_matrix: nothing recorded: the lines above say why", file=sys.stderr)
    except Exception:
        traceback.print_exc()
        return 1
    return 0 if good else 3


if __name__ == "__main__":
    sys.exit(main(sys.argv))
