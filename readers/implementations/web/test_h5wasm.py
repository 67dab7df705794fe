"""h5wasm's read.mjs, on what it printed on Debian 12, cut down."""

import os
import sys
import unittest
import subprocess

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [os.path.dirname(os.path.dirname(HERE)), os.path.join(os.path.dirname(os.path.dirname(HERE)), "tests")]
sys.dont_write_bytecode = True

from harness import Report, rest_matches  # noqa: E402
from test_folders import fixture as _fixture  # noqa: E402


def fixture(name):
    return _fixture(__file__, name)


class H5wasmLabelsByItsOwnCall(unittest.TestCase):
    """h5wasm's attrs read AvkMatrix's labels as ['nTime', 'emsc', 'emsc'],
    bytes of its own memory for the NULL entries; its get_dimension_labels
    gives null there. read.mjs's real output on Debian 12, cut down."""

    def test_the_labels_are_asked_by_h5wasms_call(self):
        import plan as plans
        asked = {ask["item"]: ask for ask in plans.tavro_plan([])["rest"]}
        for item in ("PressureGrid DIMENSION_LABELS", "AvkMatrix DIMENSION_LABELS"):
            with self.subTest(item):
                # read.mjs asks labels (not attrs) by get_dimension_labels.
                self.assertEqual(asked[item]["as"], "labels")

    def test_a_dimension_with_no_label_reads_as_none(self):
        from test_python_readers import told
        report = Report()
        told("h5wasm", subprocess.CompletedProcess(["node"], 0, fixture("h5wasm-labels.out"), ""), report)
        for item, read in [("AvkMatrix DIMENSION_LABELS", ["nTime", "", ""]), ("PressureGrid DIMENSION_LABELS", ["nPrs"])]:
            with self.subTest(item):
                self.assertEqual(report.rest[item], read)
                self.assertTrue(rest_matches(item, report.rest[item]))
