"""The line protocol a reader's program prints, and its one parser: every
program reader of the matrix (R, Octave, Java, Fortran, GDL, Ruby, Scilab,
Perl, Yorick) and every reader scored from outside it (score.py) is read
by take() here. docs/readers.md, "Scoring a reader", is the protocol as a
reader's author reads it.

A reader runs as `CMD FILE [--skip ITEM]...` and prints `KEY<TAB>VALUE`
lines; the first says which version of the protocol it speaks. Version 2's
reader is also sent the plan (plan.py) on its standard input, and asks what
it lists, keyed by its items; version 1's knows the items itself. A line
that is not in the protocol stops the scoring with a line that names it:
never a silent "no"."""

import os
import re
import signal
import subprocess

from harness import FIELDS, REST, SKIP, Crashed, check_values, show_run, values_match

VERSION = 2
# The versions this parser reads: 1, whose reader names the items itself,
# and 2, whose reader is told them by the plan.
VERSIONS = (1, 2)
HERE = os.path.dirname(os.path.abspath(__file__))
# How long one run of a reader may take, in seconds.
LIMIT = int(os.environ.get("TAVRO_SCORE_LIMIT", "600"))


class Unreadable(Exception):
    """What a reader printed is not the protocol: the one line that says
    where and why."""


def skip_options():
    """The items the reader is told to leave out, as `--skip ITEM` words, in
    a stable order, so the command shows what was left out."""
    return [word for item in sorted(SKIP) for word in ("--skip", item)]


def run_limited(command, limit=LIMIT, input=None, **kwargs):
    """COMMAND's run, as harness.run's, in a session of its own that is
    killed whole past LIMIT seconds (a reader's wrapper may have started
    others); then said.timed_out. INPUT, when given, is its standard input
    (a reader that does not read it is not held up by it)."""
    child = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, errors="replace",
                             start_new_session=True,
                             stdin=subprocess.DEVNULL if input is None else subprocess.PIPE, **kwargs)
    timed_out = False
    try:
        out, err = child.communicate(input=input, timeout=limit)
    except subprocess.TimeoutExpired:
        timed_out = True
        os.killpg(child.pid, signal.SIGKILL)
        out, err = child.communicate()
    said = subprocess.CompletedProcess(command, child.returncode, out, err)
    said.timed_out = timed_out
    if os.environ.get("TAVRO_SHOW"):
        show_run(command, said, dict(kwargs, input=input))
    return said


def _numbers(words, kind, line):
    try:
        return [kind(w) for w in words]
    except ValueError:
        raise Unreadable(f"{line}: not {'integers' if kind is int else 'numbers'}") from None


# The form of each item of this file's rest, by its name's last word, for
# a reader of version 1, which is sent no plan.
FORM_BY_SUFFIX = ((" scale", "numbers"), ("REFERENCE_LIST", "references"), ("DIMENSION_LIST", "dimension list"),
                  ("DIMENSION_LABELS", "labels"))


def _rest_value(name, value, form=None):
    """One item of the rest, from its line's value, as the harness compares
    it: in FORM, the plan's form for it (by default, as its name says); a
    value in another form than the protocol's is kept as its text, so the
    note shows what the reader returned."""
    if form is None:
        form = next((f for suffix, f in FORM_BY_SUFFIX if name.endswith(suffix)), "text")
    try:
        if form == "numbers":
            return [float(w) for w in value.split()]
        if form == "references":
            return [(w.rsplit("=", 1)[0], int(w.rsplit("=", 1)[1])) for w in value.strip().split("|")]
        if form == "dimension list":
            return [w.split(",") if w else [] for w in value.rstrip("\n").split("|")]
        if form == "labels":
            found = re.findall(r"<([^>]*)>", value)
            if found:
                return found
    except (ValueError, IndexError):
        pass
    return value.strip()


def parse(text, died=False, plan=None):
    """The lines of TEXT, a reader's standard output, as (key, name, value)
    in order, each checked; Unreadable for the first that is not in the
    protocol. DIED: the process died or was killed, so that its last line
    may be cut, and what follows the reader's lines may be its
    interpreter's own report of the crash (the JVM's): reading stops at
    the first line that is not in the protocol. PLAN: the plan a version 2
    reader was sent, whose items its lines name (by default, this file's)."""
    lines = text.split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    elif died and lines:
        lines.pop()
    parsed, seen = [], set()
    for number, line in enumerate(lines, 1):
        try:
            parsed.append(_line(number, line, seen, plan))
        except Unreadable:
            if died and number > 1:
                break
            raise
    return [entry for entry in parsed if entry is not None]


def _items(version, plan):
    """The fields and the rest's items that lines of VERSION may name."""
    if version == 1 or plan is None:
        return list(FIELDS), list(REST)
    import plan as plans
    return plans.items(plan)


def _line(number, line, seen, plan=None):
    """One line, checked, as (key, name, value); None for the first."""
    where = f"line {number} ({line[:80]!r}{'...' if len(line) > 80 else ''})"
    key, tab, value = line.partition("\t")
    if not tab:
        raise Unreadable(f"{where}: no tab between a key and its value")
    kind, _, name = key.partition(" ")
    if number == 1:
        if key != "protocol":
            raise Unreadable(f"{where}: the first line must be 'protocol<TAB>{VERSION}' (or 1, for a reader "
                             "that names its items itself)")
        if value.strip() not in [str(v) for v in VERSIONS]:
            raise Unreadable(f"{where}: the reader speaks protocol {value.strip()!r}; this scorer speaks "
                             f"{' and '.join(map(str, VERSIONS))}")
        seen.add(("protocol", int(value.strip())))
        return None
    fields, rest = _items(2 if ("protocol", 2) in seen else 1, plan)
    if kind in ("version", "opened", "order", "asking", "through", "protocol") and name:
        raise Unreadable(f"{where}: {kind} takes no name")
    if kind == "protocol":
        raise Unreadable(f"{where}: protocol is said once, first")
    elif kind == "opened" and value not in ("yes", "partly"):
        raise Unreadable(f"{where}: opened's value is 'yes' or 'partly'")
    elif kind == "order" and value not in ("fastest-first", "slowest-first"):
        raise Unreadable(f"{where}: order is 'fastest-first' or 'slowest-first'")
    elif kind in ("shape", "values"):
        if name not in fields:
            raise Unreadable(f"{where}: no field {name!r}; the fields are {', '.join(fields)}")
        value = _numbers(value.split(), int if kind == "shape" else float, where)
    elif kind == "rest":
        if name not in rest:
            raise Unreadable(f"{where}: no item {name!r} in the rest of the file")
        forms = {r["item"]: r["as"] for r in plan["rest"]} if plan is not None and ("protocol", 2) in seen else {}
        value = _rest_value(name, value, forms.get(name))
    elif kind == "cannot":
        items = [item.strip() for item in name.split(",")]
        unknown = [item for item in items if item not in rest]
        if not name or unknown:
            raise Unreadable(f"{where}: no item {', '.join(map(repr, unknown)) or repr('')} in the rest of "
                             "the file")
        tried, tab, said = value.partition("\t")
        if not tab or not tried.strip():
            raise Unreadable(f"{where}: cannot's value is 'TRIED<TAB>SAID'")
        name, value = items, (tried.strip(), said.strip())
    elif kind not in ("version", "opened", "order", "asking", "through", "error"):
        raise Unreadable(f"{where}: {kind!r} is not a key of the protocol")
    if kind in ("shape", "values", "rest", "order", "version", "opened"):
        if (kind, name) in seen:
            raise Unreadable(f"{where}: {key} is said twice")
        seen.add((kind, name))
    return kind, name, value


def crash_note(report, said, where, calls):
    """A reader whose process died, or was killed past the limit: the note
    says how, and the last call it said it made (a `through` line, or
    WHERE's last match in what it printed, as an interpreter's own
    traceback names the call)."""
    text = said.stdout + said.stderr
    timed_out = getattr(said, "timed_out", False)
    if said.returncode >= 0 and not timed_out and "caught segfault" not in text \
            and "A fatal error has been detected" not in text:
        return False
    if where:
        calls = calls + [match.strip() for match in re.findall(where, text)]
    cause = re.search(r"\*\*\* caught (\w+)|# +(SIG\w+)", text)
    if not timed_out and not cause and not calls and said.returncode < 0:
        # Nothing but the signal to go by: named as the process's own end.
        report.ended = f"crashed with {signal.Signals(-said.returncode).name}"
        return True
    how = f"timed out after {LIMIT} s" if timed_out else \
        f"crashed ({(cause.group(1) or cause.group(2)) if cause else f'signal {-said.returncode}'})"
    report.ended = how + (f" in {calls[-1]}" if calls else "")
    return True


def take(report, said, where=None, then=None, noise=None, plan=None, value_notes=True):
    """REPORT from a reader's run SAID: its lines, its own error words (on
    standard error, but for lines that match NOISE) even when it exited 0,
    and THEN what else its run tells. When its process died, Crashed
    (raised after THEN), so that the harness asks again without the item
    it died on (its last `asking` line). Unreadable when a line is not
    in the protocol, or it printed nothing and said it succeeded.
    VALUE_NOTES: a field's wrong values are described in a note."""
    if not said.stdout and said.returncode == 0:
        raise Unreadable("it printed nothing, and exited 0")
    text = said.stdout + said.stderr
    died = said.returncode < 0 or getattr(said, "timed_out", False) or "caught segfault" in text \
        or "A fatal error has been detected" in text
    lines = parse(said.stdout, died, plan) if said.stdout else []
    asked = [value for kind, _, value in lines if kind == "asking"]
    calls = [value for kind, _, value in lines if kind == "through"]
    crashed = crash_note(report, said, where, calls)
    report.asking = asked[-1].strip() if asked and said.returncode != 0 else None
    fastest_first = ("order", "", "fastest-first") in lines
    report.version = next((value.strip() for kind, _, value in lines if kind == "version"), "?")
    opened = [value for kind, _, value in lines if kind == "opened"]
    report.opened = "partly" if opened == ["partly"] else bool(opened)
    if not report.opened:
        report.note(said.stderr)
        for kind, name, value in lines:
            if kind == "error":
                report.note(f"{name}: {value.strip()}" if name else value.strip())
    else:
        # A reader told the plan asks in the plan's order: what it said of
        # the fields comes first all the same, then what of the rest, as
        # the table's columns go.
        fields, rest = _items(2, plan) if plan is not None and said.stdout.startswith("protocol\t2") else ([], [])

        def place(line):
            # Words of no one item (a tool's as it opens the file) first.
            name = line[1]
            if not fields or not name:
                return 0
            return 1 if name in fields else 2
        for kind, name, value in sorted(lines, key=place):
            if kind == "shape":
                report.shapes[name] = tuple(reversed(value)) if fastest_first else tuple(value)
            elif kind == "values" and value_notes:
                check_values(report, name, value)
            elif kind == "values":
                report.values[name] = values_match(name, value)
            elif kind == "error":
                # With no name, its words of the run as a whole.
                report.note(f"{name}: {value.strip()}" if name else value.strip())
            elif kind == "rest":
                report.rest[name] = value
            elif kind == "cannot":
                proofs = [{"items": name, "tried": value[0], "said": value[1], "holds": True}]
                report.proofs = report.proofs + proofs
                report.cannot_ask = report.cannot_ask + [item for item in name if item not in report.cannot_ask]
        # In the order of the rest, whatever order the proofs came in.
        listed = [r["item"] for r in plan["rest"]] if plan is not None else list(REST)
        report.cannot_ask = sorted(report.cannot_ask, key=lambda item: listed.index(item) if item in listed
                                   else len(listed))
        if said.returncode != 0 and not crashed:
            report.note(said.stderr)
    words = [line for line in said.stderr.splitlines() if line.strip() and not (noise and re.search(noise, line))]
    if said.returncode == 0 and any(re.search(r"error|fail|cannot|unable", line, re.IGNORECASE) for line in words):
        report.note("\n".join(words))
    if then is not None:
        then()
    if crashed:
        raise Crashed(report.ended)


def installed(package):
    """Whether dpkg has PACKAGE installed here."""
    said = subprocess.run(["dpkg-query", "-W", "-f=${Status}", package], capture_output=True, text=True)
    return said.returncode == 0 and said.stdout.endswith(" installed")


def needs_notes(report, package, needs):
    """Where PACKAGE needs what it does not depend on (a manifest's Needs:,
    each (needed, file, regex, words)) and a file of its shows the need,
    the note that says so, as a user meets it first."""
    from harness import run
    depends = run(["apt-cache", "depends", package], shown=False).stdout
    files = run(["dpkg", "-L", package], shown=False).stdout.splitlines()
    for needed, name, shows, without in needs:
        if re.search(rf"Depends: {re.escape(needed)}$", depends, re.MULTILINE):
            continue
        for found in (f for f in files if f.endswith("/" + name) and os.path.isfile(f)):
            with open(found, errors="replace") as text:
                if re.search(shows, text.read()):
                    report.note(f"{package} needs {needed}, which it does not depend on ({without}): "
                                "installed with it, as a user would", whole=True)
                    break


def told_plan(name):
    """The row NAME, the program its folder's manifest names (Command:),
    told the plan on its standard input; where the folder has a Build:,
    made ready first, once for the run, in the matrix's TAVRO_BUILD_CACHE
    (manifests.ready; NotReady where the build fails); where its folder's
    optional packages are not installed, NotShipped names the first; where
    the row names its Debian package, NotShipped unless it is installed,
    and its needs noted."""
    import manifests
    from harness import NotShipped
    found = manifests.row(name)
    folder = manifests.folders().get(os.path.basename(found["folder"]), {}) if found["folder"] else {}

    def command():
        cache = os.environ.get("TAVRO_BUILD_CACHE")
        if not cache:
            import atexit
            import shutil
            import tempfile
            cache = os.environ["TAVRO_BUILD_CACHE"] = tempfile.mkdtemp(prefix="tavro-build.")
            atexit.register(shutil.rmtree, cache, True)
        build = folder.get("build")
        if build and os.environ.get("TAVRO_SHOW"):
            from harness import show
            show(f"# Made ready in a copy of its folder, once for the run (its manifest's Build:):\n$ {build}")
        return manifests.ready(name, cache)
    reader = command_reader(command, send_plan=True, form=found["plan"], stderr=found["stderr"], note=found["note"],
                            needs=folder.get("optional", []), value_notes=found["value notes"],
                            where=found["traceback"] or None)
    if not found["package"]:
        return reader

    def read(path, report):
        if not installed(found["package"]):
            raise NotShipped(found["package"])
        needs_notes(report, found["package"], found["needs"])
        reader(path, report)
    return read


def command_reader(command, send_plan=False, form="json", stderr="errors", note="", needs=(), value_notes=True,
                   where=None):
    """A reader that is a program of its own, COMMAND (or what COMMAND()
    returns, when it is called to read), scored by its lines alone.
    SEND_PLAN: it is sent this file's plan on its standard input, as
    version 2 asks, in FORM (plan.text()); a reader of version 1 leaves it
    unread. STDERR: notes, each line of its standard error is a note of its
    own (manifests.py's Stderr:). NOTE: a note its row carries after what
    the run says. NEEDS: the Debian packages it cannot run without
    (NotShipped for the first that is not installed). VALUE_NOTES and
    WHERE: as take()'s."""
    def read(path, report):
        import shutil
        import plan as plans
        from harness import NotShipped
        missing = [package for package in needs if not installed(package)]
        if missing:
            raise NotShipped(missing[0])
        argv = command() if callable(command) else command
        if shutil.which(argv[0]) is None:
            raise FileNotFoundError(f"no command {argv[0]!r}")
        # What crashed it that is no item of the plan (its opening) is
        # left out by --skip alone.
        named = [item for items in plans.items(plans.tavro_plan([])) for item in items]
        plan = plans.check(plans.tavro_plan([item for item in SKIP if item in named])) if send_plan else None
        if plan and os.environ.get("TAVRO_SHOW"):
            import shlex
            from harness import show
            made = ["/usr/bin/python3", os.path.join(os.path.dirname(os.path.abspath(__file__)), "plan.py")] \
                + (["--lines"] if form == "lines" else [])
            show("# The plan it is sent, shown cut below, is what plan.py prints; whole, as one line:\n$ "
                 + shlex.join(made + [w for item in plan["skip"] for w in ("--skip", item)]) + " | "
                 + shlex.join(argv + [os.path.basename(path)] + skip_options()))
        said = run_limited(argv + [path] + skip_options(), input=plans.text(plan, form) if plan else None)
        # A program that stopped before its first line, at a module that
        # does not import: the machine lacks it, which is no answer.
        last = said.stderr.strip().splitlines()[-1:] if not said.stdout and said.returncode > 0 else []
        if last and re.match(r"(ModuleNotFoundError|ImportError): ", last[0]):
            raise ModuleNotFoundError(last[0].split(": ", 1)[1])

        def then():
            if stderr == "notes":
                for line in said.stderr.splitlines():
                    report.note(line, whole=True)
            if note:
                report.note(note, whole=True)
        take(report, said, where, then=then, noise=r"^" if stderr == "notes" else None, plan=plan, value_notes=value_notes)
    return read
