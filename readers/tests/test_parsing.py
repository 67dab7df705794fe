"""The harness's parsing of what readers print, on fixtures cut from their
real output: each shows a way the harness once misread a reader.

    /usr/bin/python3 -m unittest discover -s readers/tests
"""

import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
sys.dont_write_bytecode = True

import harness  # noqa: E402
import http_reading  # noqa: E402
import reader_matrix  # noqa: E402
import render  # noqa: E402
from harness import LEVELS, REST, Report  # noqa: E402
from test_python_readers import installed  # noqa: E402


class AttemptKeepsTheItemItCrashedOn(unittest.TestCase):
    """A reader whose interpreter died while it read an item raises
    Crashed: the item must stay named, for the parent to ask again
    without it."""

    def test_the_item_stays_named_after_a_crash_and_only_then(self):
        def crash():
            raise harness.Crashed("crashed (SIGSEGV) in Rscript read.R")
        cases = [
            # (what the read does, the item still named afterwards)
            (crash, "Time"),
            (lambda: 1 / 0, None),
            (lambda: [1.0], None),
        ]
        for read, named in cases:
            with self.subTest(named=named, read=read):
                report = Report()
                try:
                    harness.attempt(report, "Time", read)
                except harness.Crashed:
                    pass
                self.assertEqual(report.asking, named)


@unittest.skipUnless(installed("numpy"), "needs numpy, which the readers over HTTP read into")
class ProgramsOverHttp(unittest.TestCase):
    """What our R and Java readers over HTTP print for a field: each value,
    or for a long one its length and distinct values."""

    def test_values_and_summaries(self):
        cases = [
            # (what the program printed, count, the sentinel, right?)
            ("1000.0,900.0,800.0,700.0,600.0,500.0,400.0,300.0,200.0,100.0\n", 10, None, True),
            ("255555 values, unique: -7777 \n", 255555, -7777.0, True),  # R's format
            ("25555500 values, unique: -9999.0\n", 25555500, -9999.0, True),  # Java's
            ("25555500 values, unique: -9999.0 0.0\n", 25555500, -9999.0, False),  # a chunk never read
            ("255554 values, unique: -7777.0\n", 255555, -7777.0, False),  # one step short
        ]
        for printed, count, sentinel, right in cases:
            with self.subTest(printed=printed):
                values = http_reading.printed_values(printed)
                if sentinel is None:
                    self.assertEqual([float(v) for v in values], LEVELS)
                else:
                    self.assertEqual(http_reading.sentinels(values, sentinel, count), right)



class NotesKeepTheReadersWords(unittest.TestCase):
    """A row's note, cut to fit the table, once lost the reader's own
    words, which came after the harness's long lists: the Fortran swath
    reader's read-only failure, as it said it on Debian 12."""

    def report(self, notes, cannot_ask=tuple(REST)[:9]):
        report = Report()
        report.version = "1"
        report.opened = True
        report.cannot_ask = list(cannot_ask)
        for note in notes:
            report.note(note)
        return report

    def test_the_readers_words_come_first_and_survive_the_cut(self):
        said = ["Time: he5_swrdfld returned -1", "AvkMatrix: he5_swrdfld returned -1",
                "the library: HE5_SWwrrdfield(): Cannot extend the dataset.",
                "the library: H5D__set_extent(): no write intent on file"]
        row = reader_matrix.summarize("Fortran, swath library, read-only", self.report(said))
        cases = [
            # (what, what the note must hold)
            ("one line for what several items said alike", "Time, AvkMatrix: he5_swrdfld returned -1; "),
            ("the library's own words, each once", "the library: HE5_SWwrrdfield(): Cannot extend the dataset.; "
             "the library: H5D__set_extent(): no write intent on file"),
        ]
        for what, part in cases:
            with self.subTest(what):
                self.assertIn(part, row["note"])
        self.assertTrue(row["note"].startswith("Time, AvkMatrix: he5_swrdfld returned -1; the library"), row["note"])
        self.assertLess(row["note"].index("no write intent"), row["note"].index("shapes: "))
        self.assertLess(row["note"].index("values: "), row["note"].index("cannot ask for: "))
        self.assertGreater(len(row["note"]), 400, "the case must be one the table cuts")
        cut = render.rows_table([row]).splitlines()[-1]
        self.assertIn("no write intent on file", cut)
        self.assertTrue(cut.endswith("... |"), cut)
        # The page at a glance gives the cause from the reader's words.
        self.assertEqual(render.cause(cut.split(" | ")[-1]), "Time, AvkMatrix: he5_swrdfld returned -1")

    def test_a_crash_leads_and_words_that_differ_stay_apart(self):
        report = self.report(["nPrs scale: RuntimeError: NetCDF: Invalid dimension ID or name",
                              "NetCDF: Invalid dimension ID or name",
                              "nTime scale: RuntimeError: NetCDF: Invalid dimension ID or name"], cannot_ask=[])
        report.ended = "crashed with SIGSEGV"
        note = reader_matrix.summarize("netCDF-C ncdump", report)["note"]
        self.assertTrue(note.startswith("crashed with SIGSEGV; nPrs scale, nTime scale: RuntimeError: NetCDF: "
                                        "Invalid dimension ID or name; NetCDF: Invalid dimension ID or name; "
                                        "shapes: "), note)
        self.assertEqual(render.cause(note), "crashed with SIGSEGV")


if __name__ == "__main__":
    unittest.main()
