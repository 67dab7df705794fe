"""The readers told the plan that are programs in other languages, each
run from a copy of its folder whose path has a space, a quote and a $ in
it, as a checkout may: each starts, says the protocol's first line, and
ends, on a file that is not there, within a time limit; each where its
Debian package is installed.

    /usr/bin/python3 -m unittest discover -s readers/tests
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
sys.dont_write_bytecode = True

import manifests  # noqa: E402
import plan as plans  # noqa: E402
import protocol  # noqa: E402


class FromAnyFolder(unittest.TestCase):
    def test_each_program_starts_and_ends_from_a_folder_with_shell_words_in_its_path(self):
        with tempfile.TemporaryDirectory() as scratch:
            programs = os.path.join(scratch, "check out $(it's)", "implementations")
            shutil.copytree(manifests.FOLDER, programs, ignore=shutil.ignore_patterns("reproducers", "node_modules"))
            rows = [row for row in manifests.rows(programs).values() if row["package"] and row["command"]]
            self.assertTrue(rows, "no row names its package and its command")
            for row in rows:
                with self.subTest(row["name"]):
                    # Its program is the copy's, not the checkout's.
                    self.assertTrue(any(word.startswith(programs + os.sep) for word in row["command"]),
                                    row["command"])
                    if not protocol.installed(row["package"]):
                        self.skipTest(f"{row['package']} is not installed")
                    try:
                        said = subprocess.run(row["command"] + ["no such file.he5"], capture_output=True, text=True,
                                              cwd=scratch, timeout=60,
                                              input=plans.text(plans.tavro_plan(skip=[]), row["plan"]))
                    except subprocess.TimeoutExpired:
                        self.fail(f"{row['name']} was still running after 60 s")
                    self.assertEqual(said.stdout.split("\n", 1)[0], "protocol\t2", said.stderr)
                    # It says it could not open the file: in an error line, or,
                    # stopping, in its interpreter's words, which the row notes.
                    if not re.search(r"(?m)^error open\t", said.stdout):
                        self.assertNotEqual(said.returncode, 0, said.stdout)
                        self.assertIn("no such file.he5", said.stderr)
                    self.assertNotRegex(said.stdout, r"(?m)^opened\t")


class Needs(unittest.TestCase):
    def test_the_note_of_a_need_the_package_does_not_depend_on(self):
        from unittest import mock
        from harness import Report
        cases = [
            # (what, apt-cache depends says, the package's file, notes)
            ("shown, not depended on", "p\n  Depends: libc6\n", "require 'q'\n",
             ['p needs q, which it does not depend on (without it: "no q"): installed with it, as a user would']),
            ("depended on", "p\n  Depends: q\n", "require 'q'\n", []),
            ("a name that only starts the same is not it", "p\n  Depends: q-dev\n", "require 'q'\n",
             ['p needs q, which it does not depend on (without it: "no q"): installed with it, as a user would']),
            ("not shown in the file", "p\n  Depends: libc6\n", "require 'r'\n", []),
        ]
        for what, depends, text, notes in cases:
            with self.subTest(what), tempfile.TemporaryDirectory() as folder:
                path = os.path.join(folder, "f.rb")
                with open(path, "w") as out:
                    out.write(text)
                said = {"apt-cache": depends, "dpkg": f"{folder}\n{path}\n{path}.bak\n"}
                report = Report(os.path.join(folder, "report.json"))
                with mock.patch("harness.run", lambda command, **_: mock.Mock(stdout=said[command[0]])):
                    protocol.needs_notes(report, "p", [("q", "f.rb", r"require\s+'q'", 'without it: "no q"')])
                self.assertEqual(report.notes, notes)


class NotInstalled(unittest.TestCase):
    def test_a_row_whose_package_is_not_installed_is_not_run(self):
        from unittest import mock
        from harness import NotShipped
        rows = [name for name, row in manifests.rows().items() if row["package"]]
        self.assertTrue(rows)
        for name in rows:
            with self.subTest(name), mock.patch.object(protocol, "installed", lambda package: False), \
                    mock.patch.object(protocol, "run_limited", side_effect=AssertionError("it ran")):
                with self.assertRaises(NotShipped) as refused:
                    protocol.told_plan(name)("no such file.he5", None)
                self.assertEqual(str(refused.exception), manifests.row(name)["package"])


if __name__ == "__main__":
    unittest.main()
