#!/usr/bin/python3
r"""What the harness knows of each reader, from the reader's own folder:
readers/implementations/NAME/manifest, in the stanzas of a Debian control
file. The first stanza is the folder's: the Debian packages its readers
need. Each stanza after it is one row of the matrix.

    # a comment
    Packages: hdf5-tools
    Optional-Packages: ncl-ncarg      (installed where the release has it)
    Build: npm ci                     (what makes the programs ready, run in
                                       a scratch copy of the folder, where
                                       its rows' commands then run)

    Reader: h5dump                    (the row's name in every table)
    Group: Command-line tools         (its group on the page at a glance)
    Command: /usr/bin/python3 read.py (a program told the plan, run as
                                       COMMAND FILE [--skip ITEM]... < PLAN;
                                       a word that names a file of the
                                       folder is that file)
    Plan: lines                       (the plan's form: json, the default,
                                       or lines, for a language that reads
                                       no JSON: plan.text())
    Needs: ncl-ncarg                  (Debian packages its program runs that
                                       a release may lack: where one is not
                                       installed, the row is not run, and
                                       says "not installed" or "not
                                       packaged")
    Traceback: \n\s*1: (\w+)\(        (where a crash report of its
                                       interpreter names the call it died
                                       in, group 1: the crash's note names it)
    Control: hdf5                     (hdf5, netcdf or swath: controls.py)
    Writes: no                        (yes: it opens the file for writing)
    Over-HTTP:                        (its rows over HTTP, one a line)
     h5dump --filedriver=ros3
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
FOLDER_FIELDS = {"Packages", "Optional-Packages", "Build"}
ROW_FIELDS = {"Reader", "Group", "Command", "Plan", "Needs", "Traceback", "Control", "Writes", "Over-HTTP"}
PLAN_FORMS = ("json", "lines")
CONTROLS = ("hdf5", "netcdf", "swath")
# The groups of the page at a glance, in its order.
GROUPS = ["Command-line tools", "Python", "The web (Node.js)", "C: the swath library", "R", "Octave", "Java",
          "Fortran", "IDL's language", "Ruby: the swath library", "Scilab", "Perl", "Yorick"]


class Malformed(ValueError):
    pass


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
              "build": " ".join(found[0].get("Build", [])), "home": home, "rows": []}
    for stanza in found[1:]:
        unknown = {f for f in set(stanza) - ROW_FIELDS if not f.startswith("Limit")}
        if unknown or "Reader" not in stanza:
            raise Malformed(f"{where}: a row needs Reader:, and has no field {', '.join(sorted(unknown))}")
        name = " ".join(stanza["Reader"])
        command = " ".join(stanza.get("Command", [])).split()
        row = {"name": name, "folder": home, "group": " ".join(stanza.get("Group", [])),
               "command": [os.path.join(home, w) if home and os.path.isfile(os.path.join(home, w)) else w
                           for w in command],
               "plan": " ".join(stanza.get("Plan", ["json"])),
               "needs": " ".join(stanza.get("Needs", [])).split(),
               "traceback": " ".join(stanza.get("Traceback", [])),
               "control": " ".join(stanza.get("Control", ["hdf5"])),
               "writes": " ".join(stanza.get("Writes", ["no"])), "over http": stanza.get("Over-HTTP", []),
               "limits": {field[len("Limit-"):] if field != "Limit" else "": " ".join(lines)
                          for field, lines in stanza.items() if field.startswith("Limit")}}
        if row["group"] not in GROUPS:
            raise Malformed(f"{where}: {name}: no group {row['group']!r} (the groups: {', '.join(GROUPS)})")
        if row["control"] not in CONTROLS or row["writes"] not in ("yes", "no"):
            raise Malformed(f"{where}: {name}: Control: is one of {', '.join(CONTROLS)}, Writes: yes or no")
        if row["plan"] not in PLAN_FORMS:
            raise Malformed(f"{where}: {name}: Plan: is {' or '.join(PLAN_FORMS)}")
        if (row["needs"] or row["traceback"]) and not row["command"]:
            raise Malformed(f"{where}: {name}: Needs: and Traceback: are of a row with Command:")
        try:
            re.compile(row["traceback"])
        except re.error as error:
            raise Malformed(f"{where}: {name}: Traceback: is no regular expression ({error})") from None
        row["writes"] = row["writes"] == "yes"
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


def row(name):
    """The row called NAME; a reader of one's own has none, and the
    defaults of a row."""
    return rows().get(name, {"name": name, "folder": "", "group": "", "command": [], "plan": "json",
                             "needs": [], "traceback": "",
                             "control": "hdf5",
                             "writes": False, "over http": [], "limits": {}})


class NotReady(Exception):
    """A folder's Build: failed: its words."""


def ready(name, scratch, built=None):
    """Row NAME's command, ready to run: where its folder has a Build:, in
    a copy of the folder in SCRATCH, built there once (BUILT: the copies
    made so far, by folder); NotReady with the build's words if it fails."""
    import shutil
    import subprocess
    found = row(name)
    home = found["folder"]
    build = folders().get(os.path.basename(home), {}).get("build", "") if home else ""
    if not build:
        return found["command"]
    built = {} if built is None else built
    if home not in built:
        copy = os.path.join(scratch, os.path.basename(home))
        shutil.copytree(home, copy, ignore=shutil.ignore_patterns("reproducers"))
        said = subprocess.run(["sh", "-c", build], cwd=copy, capture_output=True, text=True, errors="replace")
        lines = [line for line in (said.stderr + said.stdout).splitlines() if line.strip()]
        built[home] = copy if said.returncode == 0 else NotReady(
            f"{build.split()[0]} failed ({lines[-1].strip() if lines else f'exit status {said.returncode}'})")
    if isinstance(built[home], NotReady):
        raise built[home]
    return [built[home] + word[len(home):] if word.startswith(home + os.sep) else word for word in found["command"]]


def main(argv):
    if argv[1:] in (["packages"], ["optional-packages"]):
        key = "packages" if argv[1] == "packages" else "optional"
        print("\n".join(dict.fromkeys(p for folder in folders().values() for p in folder[key])))
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
