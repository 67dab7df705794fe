"""Each reader's facts come from its folder's manifest: the parser refuses
what it cannot take, every row of the tables has a manifest, and the
packages scripts/install-deps installs are the manifests' own."""

import os
import shlex
import subprocess
import sys
import unittest

READERS = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, READERS)
sys.dont_write_bytecode = True

import manifests  # noqa: E402
import results  # noqa: E402

FOLDER = "# a comment\nPackages: a b\n c\nOptional-Packages: d\n"
ROW = "Reader: r\nGroup: Python\n"


class Parsing(unittest.TestCase):
    def test_a_manifest_and_its_defaults(self):
        found = manifests.parse(FOLDER + "\n" + ROW + "Over-HTTP:\n r, over HTTP; at a glance: short\n r, another\n"
                                "Limit: it cannot\n read x\nLimit-trixie: nor y\n\nReader: w\nGroup: R\n"
                                "Control: swath\nWrites: yes\nPlan: lines\nNote: as it\n names them\nStderr: notes\n"
                                "Package: p\nNeeds:\n q f.rb /require\\s+'q'/ without it: \"no q\"\nValue-Notes: no\n"
                                "\nReader: p\nGroup: R\nCommand: Rscript p.R\nTraceback: \\n\\s*1: (\\w+)\\(\n", "m")
        self.assertEqual((found["packages"], found["optional"]), (["a", "b", "c"], ["d"]))
        self.assertEqual(found["rows"], [
            {"name": "r", "folder": "", "group": "Python", "command": [], "plan": "json", "note": "",
             "stderr": "errors", "package": "", "needs": [], "traceback": "", "control": "hdf5",
             "value notes": True, "writes": False,
             "over http": ["r, over HTTP", "r, another"], "at a glance": {"r, over HTTP": "short"},
             "limits": {"": "it cannot read x", "trixie": "nor y"}},
            {"name": "w", "folder": "", "group": "R", "command": [], "plan": "lines", "note": "as it names them",
             "stderr": "notes", "package": "p", "needs": [("q", "f.rb", r"require\s+'q'", 'without it: "no q"')],
             "traceback": "", "control": "swath", "value notes": False, "writes": True, "over http": [],
             "at a glance": {}, "limits": {}},
            {"name": "p", "folder": "", "group": "R", "command": ["Rscript", "p.R"], "plan": "json", "note": "",
             "stderr": "errors", "package": "", "needs": [], "traceback": r"\n\s*1: (\w+)\(", "control": "hdf5",
             "value notes": True, "writes": False, "over http": [], "at a glance": {}, "limits": {}}])

    def test_what_it_refuses(self):
        cases = [
            # (what, the manifest, words of the refusal)
            ("no folder stanza", ROW, "the first stanza is the folder's"),
            ("a field the folder has not", FOLDER + "Group: R\n", "no field Group"),
            ("an import without its package", FOLDER + "Imports: osgeo\n", "Imports: is MODULE=PACKAGE"),
            ("a row's field misspelt", FOLDER + "\n" + ROW + "Contrl: hdf5\n", "no field Contrl"),
            ("a row without its name", FOLDER + "\nGroup: R\n", "a row needs Reader:"),
            ("no group", FOLDER + "\nReader: r\nCommand: r\n", "no Group:"),
            ("no such control", FOLDER + "\n" + ROW + "Control: netcdf3\n", "Control: is one of"),
            ("writes, neither yes nor no", FOLDER + "\n" + ROW + "Writes: maybe\n", "Writes: yes or no"),
            ("no such form of the plan", FOLDER + "\n" + ROW + "Plan: yaml\n", "Plan: is json or lines"),
            ("no such form of standard error", FOLDER + "\n" + ROW + "Stderr: all\n", "Stderr: is errors or notes"),
            ("a build's error without its name", FOLDER + "Build: make\nBuild-Error: code [A-Z]*\n",
             "Build-Error: is 'WHAT: PATTERN'"),
            ("a build's error and no build", FOLDER + "Build-Error: make: Error \\d+\n", "beside a Build:"),
            ("a build's error that is no pattern", FOLDER + "Build: make\nBuild-Error: make: code [A-Z\n",
             "is no pattern"),
            ("value notes, neither yes nor no", FOLDER + "\n" + ROW + "Value-Notes: some\n", "Value-Notes: is yes or no"),
            ("a field twice", FOLDER + "\n" + ROW + "Group: R\n", "Group twice"),
            ("needs, of no package", FOLDER + "\n" + ROW + "Needs:\n q f /q/ words\n", "there is no Package:"),
            ("needs, not in its form", FOLDER + "\n" + ROW + "Package: p\nNeeds:\n q f q words\n",
             "Needs: is PACKAGE FILE /REGEX/ WORDS"),
            ("needs, no regular expression", FOLDER + "\n" + ROW + "Package: p\nNeeds:\n q f /(q/ words\n",
             "is no regular expression"),
            ("a traceback of no program", FOLDER + "\n" + ROW + "Traceback: 1: (\\w+)\n", "of a row with Command:"),
            ("a traceback that is no pattern", FOLDER + "\n" + ROW + "Command: x\nTraceback: 1: (\\w+\n",
             "Traceback: is no regular expression"),
            ("a continued line first", " x\n", "a continued line with no field"),
            ("a line that is no field", FOLDER + "\n" + ROW + "just words\n", "not a field"),
        ]
        for what, text, words in cases:
            with self.subTest(what), self.assertRaises(manifests.Malformed) as refused:
                manifests.parse(text, "m")
            self.assertIn(words, str(refused.exception))


class Build(unittest.TestCase):
    def test_a_folder_is_built_once_in_a_copy_and_its_command_runs_there(self):
        import tempfile
        from unittest import mock
        with tempfile.TemporaryDirectory() as tree, tempfile.TemporaryDirectory() as scratch:
            # Each build also counts its runs, beside the folders; a word
            # ./NAME is a file of the folder that its build makes.
            count = f"echo run >> {shlex.quote(tree)}/\"$(basename \"$PWD\").runs\"; "
            for name, build in (("made", "echo built >> log; echo 'echo made' > made.sh"),
                                ("broken", "echo no npm >&2; exit 7"),
                                ("coded", "echo npm error code ENOTCACHED >&2; echo npm error code E2 >&2; exit 1\n"
                                 "Build-Error: npm ci: code [A-Z_0-9]*"),
                                ("uncoded", "echo npm error >&2; exit 1\nBuild-Error: npm ci: code [A-Z_0-9]*")):
                os.makedirs(os.path.join(tree, name))
                with open(os.path.join(tree, name, "manifest"), "w") as out:
                    out.write(f"Packages:\nBuild: {count}{build}\n\nReader: {name}\nGroup: Python\n"
                              "Command: sh say.sh ./made.sh\n")
                with open(os.path.join(tree, name, "say.sh"), "w") as out:
                    out.write("echo ran\n")
            with mock.patch.object(manifests, "FOLDER", tree):
                built = {}
                command = manifests.ready("made", scratch, built)
                self.assertEqual(command, ["sh", os.path.join(scratch, "made", "say.sh"),
                                           os.path.join(scratch, "made", "made.sh")])
                self.assertEqual(subprocess.run(["sh", command[2]], capture_output=True, text=True).stdout, "made\n")
                self.assertEqual(manifests.ready("made", scratch, built), command)
                # Another process's ask, with nothing made so far of its own,
                # takes the copy built whole, and a file the build made is
                # the command's word.
                again = manifests.ready("made", scratch, {})
                self.assertEqual(again, command)
                with open(os.path.join(scratch, "made", "log")) as log:
                    self.assertEqual(log.read(), "built\n")
                self.assertFalse(os.path.exists(os.path.join(tree, "made", "log")), "the folder itself is untouched")
                with self.assertRaises(manifests.NotReady) as failed:
                    manifests.ready("broken", scratch, built)
                self.assertIn("echo failed (no npm)", str(failed.exception))
                for name, words in (("coded", "npm ci failed (code ENOTCACHED)"),
                                    ("uncoded", "npm ci failed (see its log)")):
                    with self.subTest(name), self.assertRaises(manifests.NotReady) as failed:
                        manifests.ready(name, scratch, built)
                    self.assertEqual(str(failed.exception), words)
                # Another process that shares the scratch folder (its own
                # BUILT) takes what the first made, or its words.
                self.assertEqual(manifests.ready("made", scratch, {}), command)
                for name in ("broken", "coded"):
                    with self.subTest(name), self.assertRaises(manifests.NotReady) as again:
                        manifests.ready(name, scratch, {})
                    self.assertEqual(str(again.exception), str(manifests.NotReady(
                        "echo failed (no npm)" if name == "broken" else "npm ci failed (code ENOTCACHED)")))
                for name in ("made", "broken", "coded", "uncoded"):
                    with open(os.path.join(tree, name + ".runs")) as runs:
                        self.assertEqual(runs.read(), "run\n", f"{name} is built once")


class TheMatrix(unittest.TestCase):
    def test_every_row_of_the_results_has_a_manifest_and_every_manifest_a_row(self):
        rows = manifests.rows()
        for release in results.releases():
            with self.subTest(release):
                measured = [row["reader"] for row in results.load(results.path_of(release))["verdicts"]]
                self.assertEqual(sorted(measured), sorted(rows))

    def test_install_deps_installs_the_manifests_packages(self):
        listed = subprocess.run([os.path.join(os.path.dirname(READERS), "scripts", "install-deps"), "--list",
                                 "readers"], capture_output=True, text=True, check=True).stdout.split("\n")
        folders = manifests.folders().values()
        needed = {p for folder in folders for p in folder["packages"]}
        optional = {p for folder in folders for p in folder["optional"]}
        self.assertEqual({p for p in listed if p and not p.startswith("optional: ")} - {"python3", "npm"}, needed)
        self.assertEqual({p[len("optional: "):] for p in listed if p.startswith("optional: ")}, optional)


if __name__ == "__main__":
    unittest.main()
