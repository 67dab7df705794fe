"""The readers that are programs of their own (Ruby, Scilab, Perl,
Yorick), each run from a folder whose path has a space, a quote and a $
in it, as a checkout may: each starts, says the protocol's first line, and
ends, on a file that is not there, within a time limit; each where its
interpreter and library are installed.

    /usr/bin/python3 -m unittest discover -s readers/tests
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
sys.path.insert(1, os.path.join(os.path.dirname(HERE), "kinds"))
sys.dont_write_bytecode = True

import program_readers  # noqa: E402
from harness import PROGRAMS  # noqa: E402


class FromAnyFolder(unittest.TestCase):
    def test_each_program_starts_and_ends_from_a_folder_with_shell_words_in_its_path(self):
        with tempfile.TemporaryDirectory() as scratch:
            programs = os.path.join(scratch, "check out $(it's)", "programs")
            shutil.copytree(PROGRAMS, programs)
            for name, command, package, _ in program_readers.commands(programs):
                with self.subTest(name):
                    if not program_readers.installed(package):
                        self.skipTest(f"{package} is not installed")
                    try:
                        said = subprocess.run(command + ["no such file.he5"], capture_output=True, text=True,
                                              cwd=scratch, timeout=60, stdin=subprocess.DEVNULL)
                    except subprocess.TimeoutExpired:
                        self.fail(f"{name} was still running after 60 s")
                    self.assertEqual(said.stdout.split("\n", 1)[0], "protocol\t1", said.stderr)
                    self.assertRegex(said.stdout, r"(?m)^error open\t", said.stdout)


if __name__ == "__main__":
    unittest.main()
