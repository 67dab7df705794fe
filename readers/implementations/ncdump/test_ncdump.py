"""ncdump's program told the plan (read.py), on what ncdump printed of the file
and of its twins, cut into fixtures."""

import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [os.path.dirname(os.path.dirname(HERE)), os.path.join(os.path.dirname(os.path.dirname(HERE)), "tests")]
sys.dont_write_bytecode = True

import reader_matrix  # noqa: E402
import manifests  # noqa: E402
from harness import DATA, GEO, INFO, LEVELS, REST, SWATH, rest_matches  # noqa: E402

ncdump = manifests.program("ncdump")
from test_folders import fixture as _fixture, run_with  # noqa: E402


def fixture(name):
    return _fixture(__file__, name)


class NcdumpGroupedUnlimited(unittest.TestCase):
    """`ncdump -v Pressure` on the file with no nTime scale attached: every
    group prints its own (mostly empty) data section, the time axes are
    unlimited phony dimensions, and the unlabelled dimensions are NIL."""

    def setUp(self):
        self.text = fixture("ncdump-grouped-unlimited.cdl")

    def test_shapes_take_unlimited_dimensions_and_enclosing_groups(self):
        shapes = ncdump.shapes(self.text)
        cases = [
            (DATA + "/AvkMatrix", (255555, 10, 10)),  # unlimited, declared in its own group
            (DATA + "/PressureGrid", (10,)),  # nPrs, declared in the group around it
            (DATA + "/TestMatrix", (10, 10)),
            (GEO + "/Time", (255555,)),
            (GEO + "/Pressure", (10,)),
            (SWATH + "/nTime", (1,)),
        ]
        for path, shape in cases:
            with self.subTest(path=path):
                self.assertEqual(shapes.get(path), shape)

    def test_data_comes_from_the_variables_own_group(self):
        data = ncdump.data(self.text, GEO + "/Pressure")
        self.assertEqual([float(v) for v in data.split(",")], LEVELS)

    def test_no_data_where_the_variable_was_not_printed(self):
        # The first data section is the swath group's, empty: nothing of it
        # may be taken for another variable's values.
        for path in (SWATH + "/nPrs", DATA + "/AvkMatrix", GEO + "/Time"):
            with self.subTest(path=path):
                self.assertIsNone(ncdump.data(self.text, path))

    def test_nil_labels_read_as_empty(self):
        line = next(line for line in self.text.splitlines() if "AvkMatrix:DIMENSION_LABELS" in line)
        labels = ncdump.cdl_strings(line.split(" = ", 1)[1].rstrip(" ;"))
        self.assertEqual(labels, ["nTime", "", ""])
        self.assertTrue(rest_matches("AvkMatrix DIMENSION_LABELS", labels))


class NcdumpStructureText(unittest.TestCase):
    """`ncdump -v "HDFEOS INFORMATION/StructMetadata.0"` prints the text as
    one CDL string, with its newlines, tabs and quotes escaped."""

    def test_structure_text_is_unescaped_whole(self):
        text = fixture("ncdump-structure-text.cdl")
        data = ncdump.data(text, INFO + "/StructMetadata.0")
        value = "".join(ncdump.cdl_strings(data))
        self.assertTrue(value.startswith("GROUP=SwathStructure\n\tGROUP=SWATH_1\n\t\tSwathName=\"TAVRO\""))
        self.assertTrue(value.endswith("END\n"))
        self.assertTrue(rest_matches("StructMetadata.0", value))


class NcdumpStopsAtAvkMatrix(unittest.TestCase):
    """On the file as written, ncdump prints the swath group's scales and
    then stops at AvkMatrix's declaration with "NetCDF: Invalid dimension
    ID or name" and exit status 1: what it printed before counts. Its real
    output, each command's own."""

    ERROR = "NetCDF: Invalid dimension ID or name\nLocation: file ; line 1782\n"
    PRINTED = {
        ("-h",): "ncdump-h-stops.cdl",
        ("-h", "-s"): "ncdump-hs-stops.cdl",
        ("-v", SWATH.lstrip("/") + "/nPrs"): "ncdump-v-nPrs-stops.cdl",
        ("-v", SWATH.lstrip("/") + "/nTime"): "ncdump-v-nTime-stops.cdl",
    }

    def read(self):
        # Every other object's data comes after AvkMatrix: only the header.
        replies = {"*": (1, fixture("ncdump-h-stops.cdl"), self.ERROR),
                   "": (1, "", "netcdf library version 4.9.0 of Aug  7 2022 $\n")}
        replies.update({" ".join(args): (1, fixture(name), self.ERROR) for args, name in self.PRINTED.items()})
        return run_with("ncdump", "ncdump", replies)

    def test_what_it_printed_before_its_error_counts(self):
        report = self.read()
        cases = [
            # (item, what ncdump printed of it)
            ("nPrs scale", LEVELS),
            ("nTime scale", [-7777.0]),
        ]
        for item, value in cases:
            with self.subTest(item):
                self.assertEqual(report.rest.get(item), value)
                self.assertTrue(rest_matches(item, report.rest[item]))
        self.assertEqual(report.opened, "partly")
        self.assertEqual(reader_matrix.summarize("netCDF-C ncdump", report)["rest"], "partly")
        # Its words after the scales' data are kept, not taken for a failure.
        self.assertIn("nPrs scale: its data, then NetCDF: Invalid dimension ID or name", report.notes)

    def test_only_what_it_declared_whole_is_credited(self):
        # AvkMatrix's declaration is cut off after "nTime, ": no field's shape
        # was printed, and nothing of the fields' data.
        report = self.read()
        self.assertEqual(dict(report.shapes), {})
        self.assertEqual(dict(report.values), {})
        self.assertEqual(set(ncdump.declared(fixture("ncdump-h-stops.cdl"))),
                         {SWATH + "/nPrs", SWATH + "/nTime"})

    def test_hidden_attributes_proven_only_on_the_objects_it_showed(self):
        report = self.read()
        scales = [item for item in REST if item.split()[-1] in ("CLASS", "NAME", "REFERENCE_LIST")]
        self.assertEqual(report.cannot_ask, scales)
        [proof] = report.proofs
        self.assertTrue(proof["holds"])
        self.assertIn("nPrs: _Storage, _Endianness, _NoFill", proof["said"])
        # It showed no field: their DIMENSION_LIST stays asked for, not read.
        self.assertIn("Time DIMENSION_LIST", reader_matrix.summarize("netCDF-C ncdump", report)["note"])
        self.assertFalse(reader_matrix.unproven({"netCDF-C ncdump": report}))
