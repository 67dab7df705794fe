"""h5wasm's read.mjs, on what it printed on Debian 12, cut down."""

import os
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [os.path.dirname(os.path.dirname(HERE)), os.path.join(os.path.dirname(os.path.dirname(HERE)), "tests")]
sys.dont_write_bytecode = True

import manifests  # noqa: E402
from harness import FIELDS, REST, Crashed, Report, rest_matches  # noqa: E402
from test_python_readers import told  # noqa: E402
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


class NodeDiesWhileReading(unittest.TestCase):
    """read.mjs names each item before it reads it; cut from h5wasm's real
    output, as though node had died while reading AvkMatrix, halfway
    through its values' line."""

    def setUp(self):
        self.stdout = fixture("h5wasm-died-reading-avkmatrix.out")

    def said(self, returncode, stdout):
        return subprocess.CompletedProcess(["node"], returncode, stdout, "")

    def test_what_node_said_before_it_died_counts_and_the_item_is_named(self):
        report = Report()
        with self.assertRaises(Crashed) as crashed:
            told("h5wasm", self.said(-11, self.stdout), report)
        self.assertEqual(str(crashed.exception), "crashed with SIGSEGV")
        self.assertEqual(report.asking, "AvkMatrix")
        # The line node was writing as it died is no answer.
        self.assertNotIn("AvkMatrix", report.values)
        self.assertEqual(report.shapes.get("Pressure"), (10,))
        self.assertIs(report.values.get("PressureGrid"), True)
        for item in ("nPrs CLASS", "HDFEOSVersion", "StructMetadata.0", "PressureGrid DIMENSION_LABELS"):
            with self.subTest(item=item):
                self.assertTrue(rest_matches(item, report.rest.get(item)), report.rest.get(item))

    def test_node_that_finished_has_not_crashed(self):
        whole = self.stdout[:self.stdout.rindex("\n") + 1]
        for returncode in (0, 1):
            with self.subTest(returncode=returncode):
                report = Report()
                told("h5wasm", self.said(returncode, whole), report)  # raises no Crashed
                self.assertIsNone(report.ended)
                self.assertIs(report.values.get("PressureGrid"), True)

    def test_standard_error_as_the_row_takes_it(self):
        # jsfive's warning, as read.mjs passes it on, and one with an error's words.
        stderr = "Attribute REFERENCE_LIST type not implemented, set to null.\nunable to  follow\n"
        cases = [
            # (row, its manifest's Stderr:, the notes its standard error makes)
            ("jsfive", "notes", ["Attribute REFERENCE_LIST type not implemented, set to null.", "unable to follow"]),
            ("h5py", "errors", ["unable to  follow"]),
        ]
        whole = self.stdout[:self.stdout.rindex("\n") + 1]
        for name, form, notes in cases:
            with self.subTest(name):
                self.assertEqual(manifests.row(name)["stderr"], form)
                reports = []
                for said in ("", stderr, stderr.split("\n")[0]):
                    reports.append(Report())
                    told(name, subprocess.CompletedProcess(["node"], 0, whole, said), reports[-1])
                # After the notes of its lines (the fixture's error lines).
                own = [report.notes[len(reports[0].notes):] for report in reports[1:]]
                self.assertEqual(reports[0].notes[:len(reports[1].notes)], reports[1].notes[:len(reports[0].notes)])
                self.assertEqual(own, [notes, notes[:1] if form == "notes" else []])

    def test_the_plan_leaves_out_what_crashed_it_and_asks_avkmatrix_last(self):
        import plan as plans
        sent = plans.tavro_plan(skip=["AvkMatrix DIMENSION_LABELS"])
        # As read.mjs takes it: the plan's order, but for what it skips.
        asked = [item for item in sent["order"] if item not in sent["skip"]]
        self.assertNotIn("AvkMatrix DIMENSION_LABELS", asked)
        self.assertEqual(sorted(asked), sorted(item for item in list(FIELDS) + list(REST)
                                               if item != "AvkMatrix DIMENSION_LABELS"))
        on_avkmatrix = [n for n, item in enumerate(asked) if item.split()[0] == "AvkMatrix"]
        self.assertEqual(on_avkmatrix, list(range(len(asked) - len(on_avkmatrix), len(asked))))
