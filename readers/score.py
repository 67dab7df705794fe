#!/usr/bin/python3
"""A reader of your own, scored as the matrix scores its readers: CMD, a
program that prints the line protocol (protocol.py; docs/readers.md,
"Scoring a reader"), run as `CMD FILE [--skip ITEM]...` on the suite's
file as written, on the control that fits it and on every variant, each in
a fresh folder and process, with a time limit. It prints the reader's row,
its control's rows and its why rows, in the tables' own columns and words.

    score.py --reader 'CMD' --suite DIR [--control hdf5|netcdf|swath]
             [--name NAME] [--limit SECONDS] [--expect SAVED] [--json]

--expect SAVED holds the answers to a result saved before (this command's
own output, as text or --json): each answer that moved is named on
standard error, and the exit status is 3. --json prints the result for a
machine. Exit status 0 when the reader was scored; 1 with one line on
standard error when it could not be (no such command, lines that are not
the protocol, a file changed, a suite that does not check); 2 for a
wrong command line."""

import argparse
import json
import os
import shlex
import shutil
import sys

sys.dont_write_bytecode = True

CONTROL_KINDS = {"hdf5": ["HDF5 from h5py"], "netcdf": ["netCDF-4, fixed time axis", "netCDF-4, unlimited time axis"],
                 "swath": ["this program's file"]}
AS_WRITTEN = "TAVRO.test.he5"
ANSWERS = ("opens", "shapes", "values", "rest")


class Failed(Exception):
    """Why the reader could not be scored: one line."""


def absolute(command):
    """COMMAND's words, those that name a file here made absolute: the
    reader runs in a folder of its own."""
    return [os.path.abspath(word) if not os.path.isabs(word) and os.path.exists(word) else word for word in command]


def suite_files(suite, control):
    """(the file as written, {control: path}, {change: path}) in SUITE,
    each checked against its SHA256SUMS."""
    import controls
    import variants
    from suite import digest, slug
    sums_path = os.path.join(suite, "SHA256SUMS")
    if not os.path.isfile(sums_path):
        raise Failed(f"{suite} is no suite: it has no SHA256SUMS (make suite DIR={shlex.quote(suite)})")
    sums = dict(reversed(line.rstrip("\n").split("  ", 1)) for line in open(sums_path) if "  " in line)
    written = os.path.join(suite, AS_WRITTEN)
    controls_at = {c: written if c == "this program's file" else os.path.join(suite, controls.file_name(c))
                   for c in CONTROL_KINDS[control]}
    variants_at = {change: os.path.join(suite, f"variant-{slug(change)}.he5") for change, *_ in variants.VARIANTS}
    digests = {}
    for path in [written, *controls_at.values(), *variants_at.values()]:
        name = os.path.basename(path)
        if name not in sums or not os.path.isfile(path):
            raise Failed(f"the suite in {suite} lacks {name}: make it again (make suite DIR={shlex.quote(suite)})")
        if path not in digests:
            digests[path] = digest(path)
        if digests[path] != sums[name]:
            raise Failed(f"{name} in {suite} is not as the suite wrote it (sha256sum -c SHA256SUMS): make it again")
    return written, controls_at, variants_at, digests


def score(command, name, suite, control):
    """The reader's rows: a dict of what --json prints."""
    os.environ["TAVRO_SCORED"] = json.dumps([name, command])
    import controls
    import reader_matrix
    import why
    from reader_matrix import measure_report, summarize
    written, controls_at, variants_at, digests = suite_files(suite, control)

    def measured(path, env=None):
        report = measure_report(path, name, env)
        if getattr(report, "digest", None) not in (None, digests[path]):
            raise Failed(f"{name} changed the file it read ({os.path.basename(path)}): a reader is to leave it "
                         "as it found it")
        return report

    import concurrent.futures
    import tempfile
    with tempfile.TemporaryDirectory() as cache, \
            concurrent.futures.ThreadPoolExecutor(max_workers=reader_matrix.jobs()) as pool:
        os.environ["TAVRO_BUILD_CACHE"] = cache
        on_written = pool.submit(measured, written)
        on_controls = {c: pool.submit(measured, path, controls.environment(c)) for c, path in controls_at.items()}
        report = on_written.result()
        row = summarize(name, report)
        control_rows = []
        for c, future in on_controls.items():
            control_row = dict(summarize(name, future.result()), control=c, limit="")
            control_rows.append(control_row)
        why_rows = why.explain(written, [name], lambda path, reader, env=None: measured(path, env), pool,
                               {name: report}, made=variants_at)
    return {"protocol": __import__("protocol").VERSION, "release": reader_matrix.RELEASE, "reader": name,
            "command": command, "file": row, "proofs": report.proofs, "controls": control_rows,
            "why": [{"change": row["change"], "moves": row["moves"]} for row in why_rows],
            "reads whole": not why_rows and all(row[key] in ("yes", "n/a") for key in ANSWERS)}


def as_text(result):
    from render import controls_table, proofs_table, rows_table, why_table
    name = result["reader"]
    parts = [f"# {name}, scored on Debian {result['release']} (protocol {result['protocol']})",
             f"### the file as written\n\n{rows_table([result['file']])}"]
    if result["proofs"]:
        parts.append("### cannot ask for: how each was tried, and what the reader said\n\n"
                     + proofs_table([dict(proof, reader=name) for proof in result["proofs"]]))
    parts.append(f"### controls: the reader on a file it is to read whole\n\n{controls_table(result['controls'])}")
    if result["why"]:
        rows = [dict(entry, reader=name) for entry in result["why"]]
        parts.append(f"### why: each change on the file as written\n\n{why_table(rows)}")
    else:
        parts.append("### why: each change on the file as written\n\n"
                     "It reads the file as written whole: there is nothing for a change to explain.")
    parts.append(RESULT_MARK + json.dumps(result, ensure_ascii=False).replace("--", "-\\u002d") + " -->")
    return "\n\n".join(parts) + "\n"


def answers(result):
    """Each answer of a result, by where it is: the file as written, each
    control, each change."""
    found = {("the file as written", key): result["file"][key] for key in ANSWERS}
    for row in result["controls"]:
        found.update({(f"control {row['control']}", key): row[key] for key in ANSWERS})
    for entry in result["why"]:
        found[("change " + entry["change"], "moves")] = entry["moves"]
    return found


# The text output ends with its result as data, in a comment that Markdown
# does not show, so that a result saved as text can be held like one saved
# with --json.
RESULT_MARK = "<!-- the result, as data: "


def parse_text(text):
    """A result from this command's own text output."""
    found = text.rfind(RESULT_MARK)
    if found < 0:
        raise Failed("the saved result is not this command's output: save it again (with --json, or as text)")
    try:
        return json.loads(text[found + len(RESULT_MARK):].rsplit(" -->", 1)[0])
    except ValueError:
        raise Failed("the saved result's data does not parse: save it again") from None


def moved(saved, result):
    """Each answer that is not as SAVED says, as a line."""
    before, after = answers(saved), answers(result)
    return [f"{where}: {key}: saved {before.get((where, key), '(none)')}, now {after.get((where, key), '(none)')}"
            for where, key in sorted(set(before) | set(after)) if before.get((where, key)) != after.get((where, key))]


def main(argv):
    parser = argparse.ArgumentParser(prog="score.py", description=__doc__.split("\n\n")[0])
    parser.add_argument("--reader", required=True, help="the reader's command; FILE is added at its end")
    parser.add_argument("--suite", required=True, help="a folder that `make suite` wrote")
    parser.add_argument("--control", choices=sorted(CONTROL_KINDS), default="hdf5")
    parser.add_argument("--name", help="the reader's name in the rows (default: its command)")
    parser.add_argument("--limit", type=int, help="seconds one run may take (default 600)")
    parser.add_argument("--expect", help="a result saved before, to hold this one to")
    parser.add_argument("--json", action="store_true")
    args = parser.parse_args(argv[1:])
    try:
        command = shlex.split(args.reader)
    except ValueError as error:
        print(f"score: the reader's command does not parse: {error}", file=sys.stderr)
        return 2
    if not command:
        print("score: the reader's command is empty", file=sys.stderr)
        return 2
    if args.limit is not None:
        if args.limit <= 0:
            print("score: the limit is a number of seconds above 0", file=sys.stderr)
            return 2
        os.environ["TAVRO_SCORE_LIMIT"] = str(args.limit)
    command = absolute(command)
    name = args.name or args.reader
    import protocol
    try:
        if shutil.which(command[0]) is None:
            raise Failed(f"no command {command[0]!r}: give the reader's command as you would run it here")
        saved = None
        if args.expect:
            try:
                text = open(args.expect).read()
            except OSError as error:
                raise Failed(f"the saved result {args.expect}: {error.strerror}") from None
            saved = json.loads(text) if text.lstrip().startswith("{") else parse_text(text)
        result = score(command, name, os.path.abspath(args.suite), args.control)
    except Failed as why:
        print(f"score: {why}", file=sys.stderr)
        return 1
    except protocol.Unreadable as why:
        print(f"score: what the reader printed is not the protocol: {why}", file=sys.stderr)
        return 1
    print(json.dumps(result, indent=1) if args.json else as_text(result), end="\n" if args.json else "")
    if saved is not None:
        lines = moved(saved, result)
        for line in lines:
            print(f"score: moved: {line}", file=sys.stderr)
        if lines:
            return 3
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
