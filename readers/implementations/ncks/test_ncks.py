"""ncks's program told the plan (read.py), with an ncks that answers as the
real one did on the file."""

import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [os.path.dirname(os.path.dirname(HERE)), os.path.join(os.path.dirname(os.path.dirname(HERE)), "tests")]
sys.dont_write_bytecode = True


from test_folders import fixture as _fixture, run_with  # noqa: E402


def fixture(name):
    return _fixture(__file__, name)


class NcksNamesWhatItDidNotFind(unittest.TestCase):
    """ncks stops on the file as written before it prints any JSON: the
    line that names the dimension it did not find is on its standard
    output, the error code's on its standard error, and the note once
    kept only the second."""

    def test_both_streams_words_are_kept_but_the_exit_notice(self):
        report = run_with("ncks", "ncks", {"--version": (0, "", "ncks version 5.1.4\n"),
                                           "*": (1, fixture("ncks-no-dimension.stdout"),
                                                 fixture("ncks-no-dimension.stderr"))})
        self.assertFalse(report.opened)
        words = ('ERROR: nco_inq_dim() reports requested dimension "nTime" is not in input file; '
                 'nco_err_exit(): ERROR Error code is -46. Translation into English with nc_strerror(-46) is '
                 '"NetCDF: Invalid dimension ID or name"')
        self.assertEqual(report.notes[:2], words.split("; "))
        # With no structure, the objects it can ask for by path are asked,
        # each failing in the same words, once.
        self.assertEqual(report.notes[2:], [f"{item}: RuntimeError: {words}"
                                            for item in ("nPrs scale", "nTime scale", "StructMetadata.0")])
