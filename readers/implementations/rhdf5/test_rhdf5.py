"""rhdf5's program on the file itself, where R crashes on AvkMatrix's labels."""

import os
import shutil
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
READERS = os.path.dirname(os.path.dirname(HERE))
sys.path[:0] = [READERS, os.path.join(READERS, "tests")]
sys.dont_write_bytecode = True


@unittest.skipUnless(os.environ.get("TAVRO_FILE") and shutil.which("Rscript"), "needs TAVRO_FILE and R")
class Rhdf5AskedAgain(unittest.TestCase):
    """On Debian 12 and 13, rhdf5 crashes R on AvkMatrix's labels: the
    harness asks again without them, and the row keeps what R said of
    every other item, AvkMatrix's DIMENSION_LIST among them."""

    def test_the_crash_costs_only_its_item(self):
        import reader_matrix
        report = reader_matrix.measure_report(os.path.abspath(os.environ["TAVRO_FILE"]), "R rhdf5")
        if report.not_shipped:
            self.skipTest(report.not_shipped)
        self.assertTrue(report.done)
        self.assertEqual(report.notes[0], "crashed (segfault) in H5Aread reading AvkMatrix DIMENSION_LABELS")
        self.assertNotIn("AvkMatrix DIMENSION_LABELS", report.rest)
        for item in ("AvkMatrix DIMENSION_LIST", "PressureGrid DIMENSION_LABELS", "StructMetadata.0"):
            with self.subTest(item=item):
                self.assertIn(item, report.rest)
