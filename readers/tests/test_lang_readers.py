"""The readers of other languages, programs told the plan: how their runs
are read, on fixtures cut from their real output, and, where the reader is
installed, the programs of ours on a small file.

    /usr/bin/python3 -m unittest discover -s readers/tests
"""

import os
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
sys.dont_write_bytecode = True

import protocol  # noqa: E402
from harness import Report  # noqa: E402


def ran(stdout, stderr="", returncode=0):
    return subprocess.CompletedProcess([], returncode, stdout, stderr)


class OwnWords(unittest.TestCase):
    """What a reader printed on standard error is its answer too, when it
    exited 0, but for what is known to be no word of the reader's."""

    def test_error_words_are_noted_whatever_the_exit_status(self):
        cases = [
            # (standard error, exit status, noise, noted)
            ("error: ignoring const execution_exception& while preparing to exit\n", 0, None,
             "error: ignoring const execution_exception& while preparing to exit"),
            ("SLF4J: Failed to load class \"org.slf4j.impl.StaticLoggerBinder\".\n", 0, r"^SLF4J:", None),
            ("% Compiled module: READ_TAVRO.\n", 0, r"^% Compiled module", None),
            ("all went well\n", 0, None, None),
        ]
        for stderr, status, noise, noted in cases:
            with self.subTest(stderr=stderr):
                report = Report()
                protocol.take(report, ran("protocol\t1\nversion\t1\nopened\tyes\n", stderr, status),
                              r"asking\t(.+)", noise=noise)
                self.assertEqual(report.notes, [noted] if noted else [])




if __name__ == "__main__":
    unittest.main()
