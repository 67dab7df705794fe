#!/usr/bin/python3
r"""What the harness knows of each reader, from the reader's own folder:
readers/implementations/NAME/manifest, in the stanzas of a Debian control
file. The first stanza is the folder's: the Debian packages its readers
need. Each stanza after it is one row of the matrix.

    # a comment
    Packages: hdf5-tools
    Optional-Packages: ncl-ncarg      (installed where the release has it)
    Imports: osgeo=python3-gdal       (a Python module its program imports
                                       whose Debian package is not
                                       python3-MODULE, for the line that
                                       says what to install)
    Build: npm ci                     (what makes the programs ready, run in
                                       a scratch copy of the folder, where
                                       its rows' commands then run; once
                                       per scratch folder, whichever
                                       process asks first)
    Build-Error: npm ci: code [A-Z_0-9]*
                                       (where the build fails, its words:
                                       "npm ci failed (M)", M the first
                                       match of the pattern in what it
                                       printed, or "see its log"; without
                                       it, "npm failed (ITS LAST LINE)")

    Reader: h5dump                    (the row's name in every table)
    Group: Command-line tools         (its group on the page at a glance)
    Command: /usr/bin/python3 read.py (a program told the plan, run as
                                       COMMAND FILE [--skip ITEM]... < PLAN;
                                       a word that names a file of the
                                       folder is that file, and so is ./NAME,
                                       for a file that Build: makes)
    Plan: lines                       (the plan's form: json, the default,
                                       or lines, for a language that reads
                                       no JSON: plan.text())
    Note: ...                         (a note its row always carries,
                                       after what its run says: what its
                                       lines have no key for; folded lines)
    Stderr: notes                     (what its standard error tells:
                                       errors, the default, its lines that
                                       say error, fail, cannot or unable,
                                       as one note; notes, each line a note
                                       of its own, for a program that
                                       prints only the reader's warnings
                                       there: protocol.take)
    Package: ruby-hdfeos5             (the Debian package that brings the
                                       reader: where it is not installed,
                                       the row is not run, and says so)
    Needs:                            (what Package: needs and does not
     ruby-narray hdfeos5.rb /narray/ without it: "..."
                                       depend on, one a line: NEEDED FILE
                                       /REGEX/ WORDS; where Package:'s
                                       FILE matches REGEX and Package:
                                       does not depend on NEEDED, the
                                       row's note says so first, with WORDS)
    Traceback: \n\s*1: (\w+)\(        (where a crash report of its
                                       interpreter names the call it died
                                       in, group 1: the crash's note names it)
    Control: hdf5                     (hdf5, netcdf or swath: controls.py)
    Value-Notes: no                   (no: a field's wrong values get no
                                       note of what was read; yes, the
                                       default)
    Writes: no                        (yes: it opens the file for writing)
    Over-HTTP:                        (its rows over HTTP, one a line,
     h5dump --filedriver=ros3; at a glance: h5dump ros3
                                       and the short name the page at a
                                       glance gives it, if not the name's
                                       last part after a comma)
    Limit: ...                        (what keeps its row on its control
    Limit-trixie: ...                  from all "yes", on every release or
                                       on one; folded lines)

    manifests.py packages             the packages, one a line
    manifests.py optional-packages    the optional ones
"""

import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
FOLDER = os.path.join(HERE, "implementations")
FOLDER_FIELDS = {"Packages", "Optional-Packages", "Imports", "Build", "Build-Error"}
ROW_FIELDS = {"Reader", "Group", "Command", "Plan", "Note", "Stderr", "Package", "Needs", "Traceback", "Control",
              "Value-Notes", "Writes", "Over-HTTP"}
PLAN_FORMS = ("json", "lines")
STDERR_FORMS = ("errors", "notes")
CONTROLS = ("hdf5", "netcdf", "swath")
# What ends a route over HTTP's line before its short name on the page at
# a glance (by default, the name's last part after a comma).
GLANCE = "; at a glance:"


class Malformed(ValueError):
    pass


# A line of Needs: NEEDED FILE /REGEX/ WORDS.
NEED = re.compile(r"(\S+) (\S+) /((?:[^/\\]|\\.)+)/ (.+)")


def needs(lines, where):
    """Needs:'s lines, each (needed, file, regex, words)."""
    found = []
    for line in lines:
        matched = NEED.fullmatch(line)
        if not matched:
            raise Malformed(f"{where}: Needs: is PACKAGE FILE /REGEX/ WORDS, not {line!r}")
        try:
            re.compile(matched.group(3))
        except re.error as why:
            raise Malformed(f"{where}: Needs: {matched.group(3)!r} is no regular expression ({why})") from None
        found.append(matched.groups())
    return found


def stanzas(text, where):
    """The stanzas of TEXT: each a dict of field -> its lines."""
    found, stanza, field = [], {}, None
    for number, line in enumerate(text.splitlines(), 1):
        if line.startswith("#"):
            continue
        if not line.strip():
            if stanza:
                found.append(stanza)
            stanza, field = {}, None
        elif line[0] in " \t":
            if field is None:
                raise Malformed(f"{where}:{number}: a continued line with no field")
            stanza[field].append(line.strip())
        elif ":" in line:
            field, value = (part.strip() for part in line.split(":", 1))
            if field in stanza:
                raise Malformed(f"{where}:{number}: {field} twice")
            stanza[field] = [value] if value else []
        else:
            raise Malformed(f"{where}:{number}: not a field: {line!r}")
    if stanza:
        found.append(stanza)
    return found


def parse(text, where, home=""):
    """A folder's manifest: {"packages", "optional", "rows": [row]}; HOME,
    the folder, where a command's own files are."""
    found = stanzas(text, where)
    if not found or "Reader" in found[0]:
        raise Malformed(f"{where}: the first stanza is the folder's (Packages:)")
    unknown = set(found[0]) - FOLDER_FIELDS
    if unknown:
        raise Malformed(f"{where}: no field {', '.join(sorted(unknown))} in the folder's stanza")
    folder = {"packages": " ".join(found[0].get("Packages", [])).split(),
              "optional": " ".join(found[0].get("Optional-Packages", [])).split(),
              "build": " ".join(found[0].get("Build", [])), "build error": None, "home": home, "rows": [],
              "imports": {}}
    for word in " ".join(found[0].get("Imports", [])).split():
        module, equals, package = word.partition("=")
        if not equals or not module or not package:
            raise Malformed(f"{where}: Imports: is MODULE=PACKAGE, each ({word!r})")
        folder["imports"][module] = package
    if "Build-Error" in found[0]:
        what, colon, pattern = " ".join(found[0]["Build-Error"]).partition(": ")
        try:
            re.compile(pattern)
        except re.error as error:
            raise Malformed(f"{where}: Build-Error: {pattern!r} is no pattern ({error})") from None
        if not colon or not what.strip() or not pattern.strip() or not folder["build"]:
            raise Malformed(f"{where}: Build-Error: is 'WHAT: PATTERN', beside a Build:")
        folder["build error"] = (what.strip(), pattern)
    for stanza in found[1:]:
        unknown = {f for f in set(stanza) - ROW_FIELDS if not f.startswith("Limit")}
        if unknown or "Reader" not in stanza:
            raise Malformed(f"{where}: a row needs Reader:, and has no field {', '.join(sorted(unknown))}")
        name = " ".join(stanza["Reader"])
        command = " ".join(stanza.get("Command", [])).split()
        row = {"name": name, "folder": home, "group": " ".join(stanza.get("Group", [])),
               "command": [os.path.normpath(os.path.join(home, w)) if home and (os.path.isfile(os.path.join(home, w))
                                                              or w.startswith("./")) else w for w in command],
               "plan": " ".join(stanza.get("Plan", ["json"])), "note": " ".join(stanza.get("Note", [])),
               "stderr": " ".join(stanza.get("Stderr", ["errors"])),
               "package": " ".join(stanza.get("Package", [])),
               "needs": needs(stanza.get("Needs", []), f"{where}: {name}"),
               "traceback": " ".join(stanza.get("Traceback", [])),
               "control": " ".join(stanza.get("Control", ["hdf5"])),
               "value notes": " ".join(stanza.get("Value-Notes", ["yes"])),
               "writes": " ".join(stanza.get("Writes", ["no"])),
               "over http": [line.split(GLANCE)[0].strip() for line in stanza.get("Over-HTTP", [])],
               "at a glance": {line.split(GLANCE)[0].strip(): line.split(GLANCE, 1)[1].strip()
                               for line in stanza.get("Over-HTTP", []) if GLANCE in line},
               "limits": {field[len("Limit-"):] if field != "Limit" else "": " ".join(lines)
                          for field, lines in stanza.items() if field.startswith("Limit")}}
        if not row["group"]:
            raise Malformed(f"{where}: {name}: no Group: (its group on the page at a glance)")
        if row["control"] not in CONTROLS or row["writes"] not in ("yes", "no"):
            raise Malformed(f"{where}: {name}: Control: is one of {', '.join(CONTROLS)}, Writes: yes or no")
        if row["plan"] not in PLAN_FORMS:
            raise Malformed(f"{where}: {name}: Plan: is {' or '.join(PLAN_FORMS)}")
        if row["stderr"] not in STDERR_FORMS:
            raise Malformed(f"{where}: {name}: Stderr: is {' or '.join(STDERR_FORMS)}")
        if row["needs"] and not row["package"]:
            raise Malformed(f"{where}: {name}: Needs: is what Package: needs, and there is no Package:")
        if row["value notes"] not in ("yes", "no"):
            raise Malformed(f"{where}: {name}: Value-Notes: is yes or no")
        if row["traceback"] and not row["command"]:
            raise Malformed(f"{where}: {name}: Traceback: is of a row with Command:")
        try:
            re.compile(row["traceback"])
        except re.error as error:
            raise Malformed(f"{where}: {name}: Traceback: is no regular expression ({error})") from None
        row["writes"] = row["writes"] == "yes"
        row["value notes"] = row["value notes"] == "yes"
        folder["rows"].append(row)
    return folder


def folders(where=None):
    """Every folder's manifest, by the folder's name."""
    where = where or FOLDER
    found = {}
    for name in sorted(os.listdir(where)):
        path = os.path.join(where, name, "manifest")
        if os.path.isfile(path):
            with open(path) as text:
                found[name] = parse(text.read(), os.path.relpath(path, HERE), os.path.dirname(path))
    return found


def rows(where=None):
    """Every row, by its name."""
    found = {}
    for folder in folders(where).values():
        for row in folder["rows"]:
            if row["name"] in found:
                raise Malformed(f"two rows called {row['name']}")
            found[row["name"]] = row
    return found


def program(folder, name="read.py"):
    """The program NAME of FOLDER, its names (not run), for the helpers a
    route over HTTP or a test shares with it."""
    import runpy
    import types
    return types.SimpleNamespace(**runpy.run_path(os.path.join(FOLDER, folder, name)))


def row(name):
    """The row called NAME; a reader of one's own has none, and the
    defaults of a row."""
    return rows().get(name, {"name": name, "folder": "", "group": "", "command": [], "plan": "json", "note": "",
                             "stderr": "errors", "package": "", "needs": [], "traceback": "", "control": "hdf5",
                             "value notes": True, "writes": False, "over http": [], "at a glance": {}, "limits": {}})


class NotReady(Exception):
    """A folder's Build: failed: its words."""


def ready(name, scratch, built=None):
    """Row NAME's command, ready to run: where its folder has a Build:, in
    a copy of the folder in SCRATCH, built there once (BUILT: the copies
    made so far, by folder; other processes that share SCRATCH wait for the
    first and take what it made); NotReady with the build's words if it
    fails (its Build-Error:)."""
    import fcntl
    import shutil
    import subprocess
    found = row(name)
    home = found["folder"]
    folder = folders().get(os.path.basename(home), {}) if home else {}
    build = folder.get("build", "")
    if not build:
        return found["command"]
    built = {} if built is None else built
    if home not in built:
        copy = os.path.join(scratch, os.path.basename(home))
        # What the build said, kept beside the copy: nothing where it worked.
        said_file = copy + ".failed"
        with open(copy + ".lock", "w") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            if not os.path.exists(copy + ".done"):
                shutil.rmtree(copy, ignore_errors=True)
                shutil.copytree(home, copy, ignore=shutil.ignore_patterns("reproducers"))
                said = subprocess.run(["sh", "-c", build], cwd=copy, capture_output=True, text=True, errors="replace")
                with open(said_file, "w") as out:
                    out.write("" if said.returncode == 0 else failed(build, folder["build error"], said))
                open(copy + ".done", "w").close()
            with open(said_file) as words:
                why = words.read()
        built[home] = NotReady(why) if why else copy
    if isinstance(built[home], NotReady):
        raise built[home]
    copy = built[home]
    return [copy + word[len(home):] if word.startswith(home + os.sep)
            else os.path.join(copy, word) if os.path.isfile(os.path.join(copy, word)) else word
            for word in found["command"]]


def failed(build, error, said):
    """The words of BUILD that failed, having SAID what it printed: as its
    folder's Build-Error: (WHAT, PATTERN) says, else its last line."""
    text = said.stderr + said.stdout
    if error:
        match = re.search(error[1], text)
        return f"{error[0]} failed ({match.group(0) if match else 'see its log'})"
    lines = [line for line in text.splitlines() if line.strip()]
    return f"{build.split()[0]} failed ({lines[-1].strip() if lines else f'exit status {said.returncode}'})"


def main(argv):
    if argv[1:] in (["packages"], ["optional-packages"]):
        key = "packages" if argv[1] == "packages" else "optional"
        print("\n".join(dict.fromkeys(p for folder in folders().values() for p in folder[key])))
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
