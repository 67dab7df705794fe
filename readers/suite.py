#!/usr/bin/python3
"""The files behind the reader tables, as a suite for the people who fix
readers: the file as written, each one-feature variant of the why tables
(made by variants.make, the code the why tables run) and each control
(controls.make), each named after what it changes, with MANIFEST.md and
SHA256SUMS.

    suite.py DIR FILE
    suite.py --precheck DIR     only the checks of DIR, before FILE exists

FILE is the file as written. DIR may be new, empty, or a suite this made
before, whose files are replaced; anything else in it, and the suite
refuses at once. It says how much room it needs before it starts, and
fails at once when DIR's file system has less; a run that fails leaves
DIR as it found it. One line on standard error when it fails."""

import hashlib
import inspect
import os
import re
import shutil
import sys
import tempfile

sys.dont_write_bytecode = True

import controls  # noqa: E402
import reader_matrix  # noqa: E402
import variants  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
AS_WRITTEN = "TAVRO.test.he5"
OWN = ("MANIFEST.md", "SHA256SUMS")
# Room for the small files beside the big ones, and for h5repack's and
# ncgen's own ways of laying out a copy.
MARGIN = 1.15


class Refused(Exception):
    """Why the suite will not be written; its one line."""


def slug(name):
    return re.sub(r"[^a-z0-9]+", "-", name.lower()).strip("-")


def entries():
    """(file name, kind, name, what it changes), in the manifest's order."""
    found = [(AS_WRITTEN, "file", "", "nothing: the file as TAVRO_test writes it (the swath library's control)")]
    for name, what, _, _ in variants.VARIANTS:
        found.append((f"variant-{slug(name)}.he5", "variant", name, what))
    for name, file_name, kind, _ in controls.CONTROLS:
        if kind:  # this program's own file is the file as written
            found.append((file_name, "control", name, _control_change(name)))
    for name, file_name, kind, _ in controls.CONTROLS:
        if kind == "netcdf":
            found.append((file_name[:-3] + ".cdl", "cdl", name, f"the CDL that ncgen made {file_name} from"))
    return found


def _control_change(name):
    if name == "HDF5 from h5py":
        return ("written anew by h5py: a scale at every dimension, an nTime scale as long as its axis, labels "
                "without NULL")
    if name == "netCDF-4, fixed time axis":
        return "written anew as netCDF-4: nTime and nPrs proper dimensions, nTime fixed at 255555"
    return "written anew as netCDF-4: nTime and nPrs proper dimensions, nTime unlimited"


def how_made(kind, name):
    """The call that made a file, as the manifest gives it."""
    if kind == "file":
        return "`TAVRO_test`"
    if kind == "cdl":
        return "`controls.write_cdl`"
    if kind == "control":
        return {c[0]: f"{c[3]} (`controls.make`)" for c in controls.CONTROLS}[name]
    change = {v[0]: v[3] for v in variants.VARIANTS}[name]
    if change == "newest":
        return "`h5repack --low=LATEST --high=LATEST` (h5py's `h5f.LIBVER_LATEST`)"
    body = [line.strip() for line in inspect.getsource(change).splitlines()[1:] if line.strip()]
    return "h5py, on a copy: `" + "; ".join(body).replace(":;", ":").replace("|", "\\|") + "`"


def moved_by(release):
    """change -> the readers whose answers the release's why results say it
    moves."""
    import results
    import why
    moved = {}
    path = results.path_of(release)
    for (reader, change), cell in (results.why(results.load(path)) if os.path.exists(path) else {}).items():
        if change != why.AS_WRITTEN and cell != "nothing":
            moved.setdefault(change, []).append(reader)
    return moved


# The file's size as this program writes it, for the check made before it
# is written.
FILE_SIZE = 104571408


def needed(source=None):
    """Bytes the suite takes: a file's size for each big file, with room."""
    big = sum(1 for _, kind, _, _ in entries() if kind != "cdl")
    return int((os.path.getsize(source) if source else FILE_SIZE) * big * MARGIN)


def check_dir(target):
    """Refuse a DIR that holds anything the suite did not write."""
    if not os.path.exists(target):
        return
    if not os.path.isdir(target):
        raise Refused(f"{target} is not a folder")
    ours = {name for name, _, _, _ in entries()} | set(OWN)
    foreign = sorted(set(os.listdir(target)) - ours)
    if foreign:
        shown = ", ".join(foreign[:3]) + (" and more" if len(foreign) > 3 else "")
        raise Refused(f"{target} holds files that are not the suite's ({shown}); give an empty or new folder")


def check_room(target, source=None):
    want = needed(source)
    where = target if os.path.exists(target) else os.path.dirname(os.path.abspath(target)) or "."
    # What the suite would replace is room it gets back.
    have = shutil.disk_usage(where).free + sum(
        os.path.getsize(os.path.join(target, n)) for n in (os.listdir(target) if os.path.isdir(target) else []))
    if have < want:
        raise Refused(f"{target} has {have / 1e6:,.0f} MB free, and the suite needs about {want / 1e6:,.0f} MB")
    print(f"suite: needs about {want / 1e6:,.0f} MB in {target}; {have / 1e6:,.0f} MB are free there",
          file=sys.stderr, flush=True)


def write(target, source):
    check_dir(target)
    check_room(target, source)
    made_dir = not os.path.exists(target)
    os.makedirs(target, exist_ok=True)
    staging = tempfile.mkdtemp(prefix=".suite-", dir=target)
    try:
        moved = moved_by(reader_matrix.CODENAME)
        rows = []
        for name, kind, change, what in entries():
            path = os.path.join(staging, name)
            if kind == "file":
                shutil.copyfile(source, path)
            elif kind == "variant":
                variants.make(change, source, path)
            elif kind == "control":
                controls.make_apart(change, source, path)
            else:
                text, version = controls.stamps(source)
                with open(path, "w") as out:
                    controls.write_cdl(out, "unlimited" in change, text, version)
            if kind == "control":
                readers = [r for r, _ in reader_matrix.READERS if change in controls.controls_of(r)]
            else:
                readers = moved.get(change, []) if kind == "variant" else []
            rows.append((name, what, how_made(kind, change), os.path.getsize(path), readers, kind))
        with open(os.path.join(staging, "MANIFEST.md"), "w") as out:
            out.write(manifest(rows))
        sums = []
        for name, *_ in rows:
            sums.append(f"{digest(os.path.join(staging, name))}  {name}\n")
        with open(os.path.join(staging, "SHA256SUMS"), "w") as out:
            out.writelines(sums)
        for name in [r[0] for r in rows] + list(OWN):
            os.replace(os.path.join(staging, name), os.path.join(target, name))
    except BaseException:
        shutil.rmtree(staging, ignore_errors=True)
        if made_dir:
            shutil.rmtree(target, ignore_errors=True)
        raise
    os.rmdir(staging)


def digest(path):
    h = hashlib.sha256()
    with open(path, "rb") as data:
        for block in iter(lambda: data.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def manifest(rows):
    release = reader_matrix.CODENAME
    lines = ["# The files behind the reader tables", "",
             f"Made by `make suite` on Debian {release}: the file as written, each variant of the why tables and "
             "each control, named after what it changes. The readers column is, for a variant, those whose answers "
             f"this release's why table (`readers/tables/why-{release}.md`) says it moves, and for a control, those that "
             "read it. Check the files with `sha256sum -c SHA256SUMS`.", "",
             "| file | what it changes | how it was made | size | readers |", "|---|---|---|---|---|"]
    for name, what, how, size, readers, kind in rows:
        who = ", ".join(readers) if readers else ("none" if kind == "variant" else "")
        lines.append(f"| {name} | {what.replace('|', '/')} | {how} | {size:,} | {who} |")
    return "\n".join(lines) + "\n"


def main(argv):
    if len(argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    target, source = argv[1], argv[2]
    try:
        if target == "--precheck":
            check_dir(source)
            check_room(source)
            return 0
        write(target, source)
    except Refused as why:
        print(f"suite: {why}", file=sys.stderr)
        return 1
    except OSError as error:
        print(f"suite: {error.strerror or error}{': ' + error.filename if error.filename else ''}", file=sys.stderr)
        return 1
    except Exception as error:
        print(f"suite: {type(error).__name__}: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
