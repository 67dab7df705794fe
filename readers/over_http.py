#!/usr/bin/python3
"""The file read over HTTP byte ranges, as cloud users read it.

Debian's nginx serves the file on a free loopback port, from a
configuration, a root and an access log in a scratch folder of the run's
own; each reader that can read by byte ranges is asked five questions,
each in a fresh process, and the server's own log says how many requests
each took and how many bytes it sent. A question of up to 300 requests is
asked again through a small proxy of the harness's own that holds each
request for a cloud's round trip (20 ms and 50 ms); the rest are given
from the request count by a model, which the measured rows check. Then the
same on copies of the file with another layout, made with h5repack.

    over_http.py FILE [--check RESULTS] [--record RESULTS]

prints the table (readers/tables/http-<release>.md is one) and, with --check,
holds which rows work and their request counts to the results (results.py;
exit status 3 when one drifts); --record puts the rows into them. A row that cannot run here, since a module or program it
needs is missing, is "not installed", never the reader's answer: the run
says what to install, a line for each, and ends with status 4, checked or
not. Whatever ends the run, the server and the proxy end with it: they
are its children, and the kernel ends them when it dies.
"""

import json
import math
import os
import signal
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True

import http_reading  # noqa: E402
import manifests  # noqa: E402
from harness import DATA, GEO, STEPS, Answered, NotShipped, missing_module, show, shipped  # noqa: E402
from http_reading import (ONE_STEP, QUESTIONS, CannotAsk, Missing, NotAsked, Refused, asked)  # noqa: E402,F401

# A question that takes a reader up to this many requests is asked again
# through the delaying proxy; one that takes more is modelled.
MEASURED = 300
DELAYS = (0.020, 0.050)
# A row's request count is held exactly unless it varies from run to run by
# nature (a reader that reads in parallel); then within this share of it.
BAND = 0.25


# The server and the proxy (http_server.py).
from http_server import Proxy, Server, die_with_parent, end_on_signals  # noqa: E402
import render  # noqa: E402
import results  # noqa: E402


# The readers: each folder's read_over_http.py, whose routes its manifest
# lists (Over-HTTP), in the order of the results' table.

def load_routes():
    """Every route over HTTP, by name, in the tables' order; ValueError
    where a folder's routes and its manifest's Over-HTTP differ."""
    import runpy
    found = []
    for folder_name, folder in manifests.folders().items():
        listed = [name for row in folder["rows"] for name in row["over http"]]
        path = os.path.join(folder["home"], "read_over_http.py")
        routes = []
        if os.path.exists(path):
            routes = runpy.run_path(path, run_name=f"read_over_http_{folder_name.replace('-', '_')}")["ROUTES"]
        if sorted(r["name"] for r in routes) != sorted(listed):
            raise ValueError(f"implementations/{folder_name}: its routes over HTTP are "
                             f"{', '.join(r['name'] for r in routes) or 'none'}; its manifest lists "
                             f"{', '.join(listed) or 'none'}")
        found.extend(dict(r, source=path) for r in routes)
    by_name = {r["name"]: r for r in found}
    return {name: by_name[name] for name in results.in_table_order(list(by_name), "http")}


ROUTES = load_routes()
READERS = [(name, r["ask"]) for name, r in ROUTES.items()]
PAGE_BUFFER = 16 * 1024 * 1024

# The copies, each made with h5repack from the file: (name, what it
# changes, h5repack's options).
LONG = 10000
COPIES = [
    (f"chunks of {LONG:,} steps", f"Time and AvkMatrix in chunks of {LONG:,} time steps (26 a field), not 100",
     ["-l", f"{GEO}/Time:CHUNK={LONG}", "-l", f"{DATA}/AvkMatrix:CHUNK={LONG}x10x10"]),
    ("paged file space", "file space in pages of 1 MiB (h5repack -S PAGE -G 1048576), read with a page buffer of "
     "16 MiB where the reader has one (h5py's page_buf_size)", ["-S", "PAGE", "-G", "1048576"]),
]


# What a row that cannot run here says in its works cell: never the
# reader's answer, and --check fails on it.
NOT_INSTALLED = "not installed"

def answer(reader, question, url):
    """One question, and what came of it, with the reader's own time. A
    module or program missing here is told apart from the reader's answer:
    the row is NOT_INSTALLED, and its note says what is missing."""
    fn = ROUTES[reader]["ask"]
    started = None
    try:
        for module in ROUTES[reader]["imports"]:
            __import__(module)
        started = time.monotonic()
        works = fn(url, question)
        note = ""
    except ImportError as error:
        works, note = NOT_INSTALLED, missing_module(error)
    except Missing as what:
        works, note = NOT_INSTALLED, str(what)
    except NotAsked as why:
        works, note = "not asked", str(why)
    except CannotAsk as proof:
        works, note = None, str(proof)
    except Answered as answer:
        works, note = False, f"the proof that it cannot ask no longer holds: {answer}"
    except NotShipped as package:
        if shipped(str(package)):
            works, note = NOT_INSTALLED, f"Debian's {package} is not installed: install it"
        else:
            works, note = "not packaged", f"this release does not ship {package}"
    except Refused as words:
        works, note = False, str(words).splitlines()[0][:300]
    except Exception as error:
        works, note = False, f"{type(error).__name__}: {error}".splitlines()[0][:300]
    # A row that could not run has no time of the reader's.
    ran = started is not None and works != NOT_INSTALLED
    return {"works": works, "note": note, "seconds": time.monotonic() - started if ran else None}


def one(reader, question, url, out):
    """In a process of its own: one question, and what came of it."""
    said = answer(reader, question, url)
    with open(out, "w") as sink:
        json.dump(said, sink)


def ask(reader, question, url, environment=None):
    """One question in a fresh process, in a folder of its own. A reader
    that is a program of its own is that fresh process: it is asked from
    a thread of this one."""
    with tempfile.TemporaryDirectory() as scratch:
        if ROUTES[reader]["program"]:
            http_reading._WORK.folder = scratch
            try:
                return answer(reader, question, url)
            finally:
                del http_reading._WORK.folder
        out = os.path.join(scratch, "answer.json")
        try:
            said = subprocess.run([sys.executable, os.path.abspath(__file__), "--one", reader, question, url, out],
                                  cwd=scratch, capture_output=True, text=True, errors="replace", timeout=900,
                                  env=dict(os.environ, **(environment or {})), preexec_fn=die_with_parent)
        except subprocess.TimeoutExpired:
            return {"works": False, "note": "no answer within 900 s", "seconds": 900.0}
        if not os.path.exists(out):
            ended = f"crashed with {signal.Signals(-said.returncode).name}" if said.returncode < 0 else \
                f"ended the process with status {said.returncode}"
            lines = [line for line in said.stderr.strip().splitlines() if line.strip()]
            return {"works": False, "note": ended + (f" ({lines[-1].strip()[:200]})" if lines else ""),
                    "seconds": None}
        with open(out) as answered:
            return json.load(answered)


def measure_reader(reader, root, name, scratch, environment=None, delayed=True):
    """Every question of one reader on the file NAME in ROOT, each through
    a server of the reader's own, so that its log holds its requests only;
    the cheap ones again through the delaying proxy."""
    server = Server(root, os.path.join(scratch, "server"))
    rows = []
    try:
        for question in QUESTIONS:
            mark = server.mark()
            said = ask(reader, question, server.url(name), environment)
            logged = server.requests_since(mark)
            row = {"reader": reader, "question": question, "works": said["works"], "note": said["note"],
                   "requests": len(logged), "bytes": sum(b for _, _, b in logged), "loopback": said["seconds"],
                   "delayed": {}, "in flight": 1}
            if said["works"] in (True, False) and len(logged) <= MEASURED and delayed:
                for delay in DELAYS:
                    proxy = Proxy(server.port, delay)
                    try:
                        late = ask(reader, question, server.url(name, proxy.port), environment)
                    finally:
                        proxy.stop()
                    row["delayed"][delay] = late["seconds"]
                    row["in flight"] = max(row["in flight"], proxy.most_in_flight)
            rows.append(row)
    finally:
        server.stop()
    # The model: the time on loopback, and a round trip for each request,
    # or for each batch of as many as the reader was seen to send at once.
    at_once = max(row["in flight"] for row in rows)
    for row in rows:
        row["at once"] = at_once
        row["model"] = {d: None if row["loopback"] is None else
                        row["loopback"] + math.ceil(row["requests"] / at_once) * d for d in DELAYS}
    return rows


def measure(path, jobs, delayed=True):
    """Every reader on the file and on each copy: the rows, the file's
    first, in the readers' order; the cheap questions also through the
    delaying proxy, unless told not to."""
    import concurrent.futures
    with tempfile.TemporaryDirectory() as scratch:
        # What readers build (the Java reader's classes), built once, here,
        # before any clock starts; should it fail, each of the reader's
        # rows says why in its own words.
        os.environ["TAVRO_BUILD_CACHE"] = scratch
        for r in ROUTES.values():
            try:
                if r["prepare"]:
                    r["prepare"]()
            except Exception:
                pass
        root = os.path.join(scratch, "served")
        os.makedirs(root)
        files = [("", "TAVRO.test.he5")]
        os.link(path, os.path.join(root, "TAVRO.test.he5")) if _same_device(path, root) else \
            subprocess.run(["cp", path, os.path.join(root, "TAVRO.test.he5")], check=True)
        for n, (copy, _, options) in enumerate(COPIES):
            target = os.path.join(root, f"copy-{n + 1}.he5")
            subprocess.run(["h5repack", *options, path, target], check=True, capture_output=True)
            files.append((copy, os.path.basename(target)))
        with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
            futures = []
            for copy, name in files:
                for reader, _ in READERS:
                    env = {"TAVRO_PAGE_BUFFER": str(PAGE_BUFFER)} if copy == "paged file space" and \
                        ROUTES[reader]["page buffer"] else {}
                    work = os.path.join(scratch, f"{len(futures)}")
                    os.makedirs(work)
                    futures.append((copy, pool.submit(measure_reader, reader, root, name, work, env, delayed)))
            rows = []
            for copy, future in futures:
                for row in future.result():
                    row["copy"] = copy
                    rows.append(row)
    return rows


def _same_device(a, b):
    return os.stat(a).st_dev == os.stat(b).st_dev


def as_results(row):
    """A row as the results keep it: its answer in the table's word, the
    round trips in milliseconds."""
    def by_ms(seconds):
        return {str(round(delay * 1000)): value for delay, value in seconds.items() if value is not None}
    return {"reader": row["reader"], "copy": row["copy"], "question": row["question"],
            "works": {True: "yes", False: "no", None: "cannot ask"}.get(row["works"], row["works"]),
            "requests": row["requests"], "bytes": row["bytes"], "loopback": row["loopback"],
            "delayed": by_ms(row["delayed"]), "model": by_ms(row["model"]), "at once": row["at once"],
            "note": row["note"]}


def not_installed(rows):
    """One line for each thing missing here, with the readers it keeps from
    being asked: these rows say nothing of the readers."""
    readers = {}
    for row in rows:
        if row["works"] == NOT_INSTALLED:
            readers.setdefault(row["note"], [])
            if row["reader"] not in readers[row["note"]]:
                readers[row["note"]].append(row["reader"])
    return [f"{note}; so cannot ask: {'; '.join(names)}" for note, names in readers.items()]


def drift(expected, measured):
    """Each row whose working or request count differs from the table's,
    as a line; a reader that sends requests in parallel is held to a band.
    A row that could not run here is not held: not_installed says why."""
    lines = []
    for key in sorted(set(expected) | set(measured)):
        if measured.get(key, ("",))[0] == NOT_INSTALLED:
            continue
        if key not in expected or key not in measured:
            lines.append(f"{' / '.join(key)}: expected {expected.get(key)}, measured {measured.get(key)}")
            continue
        (works, count, parallel), (now_works, now_count, now_parallel) = expected[key], measured[key]
        near = abs(now_count - count) <= BAND * count if parallel or now_parallel else now_count == count
        if works != now_works or not near:
            lines.append(f"{' / '.join(key)}: expected {works}, {count} requests; measured {now_works}, "
                         f"{now_count} requests")
    return lines


def verdict(rows, expected=None):
    """What the run says on standard error, and its exit status: first what
    is missing here (status 4: a row that could not run is no table's to
    keep, checked or not), then, held to the results EXPECTED, each row that
    drifts from them (status 3). ROWS are as the results keep them."""
    missing = not_installed(rows)
    found = drift(results.http(expected), results.http({"http": rows})) if expected is not None else []
    return missing + found, 4 if missing else 3 if found else 0


def reader_named(wanted):
    """The reader over HTTP called WANTED, or the one whose name alone holds it."""
    names = [name for name, _ in READERS]
    found = [wanted] if wanted in names else [name for name in names if wanted.lower() in name.lower()]
    if len(found) != 1:
        raise LookupError(f"{'no reader' if not found else 'several readers'} over HTTP called {wanted!r}; they "
                          "are:\n" + "\n".join("  " + name for name in (found or names)))
    return found[0]


def _sources(fn):
    """The Python a reader runs: its function, and those it was made of."""
    import inspect
    import textwrap
    made_of = [cell.cell_contents for cell in (fn.__closure__ or ()) if callable(cell.cell_contents)]
    return "\n\n".join(textwrap.dedent(inspect.getsource(f)).rstrip()
                        for f in [fn] + made_of + [asked] if hasattr(f, "__code__"))


def show_one(path, wanted):
    """What each question of one reader over HTTP runs, and the requests
    the server logged for it."""
    reader = reader_named(wanted)
    with tempfile.TemporaryDirectory() as scratch:
        os.environ["TAVRO_BUILD_CACHE"] = scratch
        log = os.path.join(scratch, "show.log")
        os.environ["TAVRO_SHOW"] = log
        root = os.path.join(scratch, "served")
        os.makedirs(root)
        subprocess.run(["cp", path, os.path.join(root, "TAVRO.test.he5")], check=True)
        server = Server(root, os.path.join(scratch, "server"))
        try:
            url = server.url("TAVRO.test.he5")
            print(f"# {reader}, over HTTP\n\nThe file is served by nginx at {url}; each question runs in a "
                  "process of its own, and these are the commands it ran (Python readers: the Python they run, "
                  "below) and the requests the server logged.\n")
            print(f"\"One time step\" is step {ONE_STEP:,} of AvkMatrix's {STEPS:,}, in the middle of the file.\n")
            if not ROUTES[reader]["program"]:
                # Its functions use the module's names: run them through it.
                import shlex
                here = os.path.dirname(os.path.abspath(__file__))
                source = os.path.relpath(ROUTES[reader]["source"], here)
                print(f"The Python this reader runs ({source}'s), with the URL for `url`:\n\n"
                      + _sources(ROUTES[reader]["ask"]) + "\n\nTo run one question as the harness does, "
                      "with the file served at URL:\n\n    cd " + shlex.quote(here) + " && /usr/bin/python3 -c "
                      + shlex.quote(f"import over_http; print(over_http.answer({reader!r}, QUESTION, URL))") + "\n")
            for question in QUESTIONS:
                open(log, "w").close()
                mark = server.mark()
                said = ask(reader, question, url)
                logged = server.requests_since(mark)
                works = {True: "yes", False: "no", None: "cannot ask"}.get(said["works"], said["works"])
                show(f"=> {works}, {len(logged)} requests, {sum(b for _, _, b in logged):,} bytes"
                     + (f"; {said['note']}" if said["note"] else ""))
                with open(log, errors="replace") as text:
                    print(f"## {question}\n\n{text.read().rstrip()}\n")
        finally:
            server.stop()
    return 0


def main(argv):
    if len(argv) == 4 and argv[2] == "--show":
        return show_one(os.path.abspath(argv[1]), argv[3])
    if len(argv) == 6 and argv[1] == "--one":
        one(*argv[2:])
        return 0
    end_on_signals()
    args = argv[1:]
    given = {}
    for option in ("--check", "--record"):
        if option in args[:-1]:
            at = args.index(option)
            given[option] = args[at + 1]
            del args[at:at + 2]
    if len(args) != 1:
        print(__doc__, file=sys.stderr)
        return 2
    check = results.load(given["--check"]) if "--check" in given else None
    jobs = int(os.environ.get("TAVRO_READER_JOBS", "0")) or len(os.sched_getaffinity(0))
    # Checked, the times at a round trip are modelled, not waited for:
    # times are printed, never held, and a delayed row costs its requests
    # times the delay.
    rows = [as_results(row) for row in measure(os.path.abspath(args[0]), jobs, delayed=check is None)]
    print(render.http_table(rows), flush=True)
    lines, status = verdict(rows, check)
    for line in lines:
        print(f"over_http: {line}", file=sys.stderr)
    if "--record" in given and status == 0:
        results.record(given["--record"], "http", rows)
    elif "--record" in given:
        print("over_http: nothing recorded: the lines above say why", file=sys.stderr)
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv))
