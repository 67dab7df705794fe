"""The harness's parsing of what readers print, on fixtures cut from their
real output: each shows a way the harness once misread a reader.

    /usr/bin/python3 -m unittest discover -s readers/tests
"""

import json
import os
import subprocess
import sys
import tempfile
import unittest
import unittest.mock
from unittest import mock

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
sys.dont_write_bytecode = True

import harness  # noqa: E402
import plan as plans  # noqa: E402
import protocol  # noqa: E402
import http_reading  # noqa: E402
import manifests  # noqa: E402
import over_http  # noqa: E402
import reader_matrix  # noqa: E402
import render  # noqa: E402
from harness import DATA, GEO, INFO, LEVELS, REST, SWATH, Report, rest_matches  # noqa: E402
from test_python_readers import installed  # noqa: E402


def fixture(name):
    with open(os.path.join(HERE, "fixtures", name)) as text:
        return text.read()


def program(folder):
    """The program told the plan in FOLDER of readers/implementations, as a
    module, for its helpers."""
    return manifests.program(folder)


ncdump = program("ncdump")


def run_with(folder, tool, replies):
    """The program in FOLDER told this file's plan, with TOOL on its PATH a
    stand-in that answers each command by its arguments (but the file's
    path), joined by blanks, as REPLIES says: exit status, standard output
    and standard error; "*", any other. The Report the matrix makes of
    what the program printed."""
    with tempfile.TemporaryDirectory() as scratch:
        with open(os.path.join(scratch, "replies.json"), "w") as out:
            json.dump(replies, out)
        with open(os.path.join(scratch, tool), "w") as out:
            out.write("#!/usr/bin/python3\nimport json, sys\n"
                      f"replies = json.load(open({os.path.join(scratch, 'replies.json')!r}))\n"
                      "args = ' '.join(a for a in sys.argv[1:] if a != 'reading.he5')\n"
                      "status, stdout, stderr = replies.get(args, replies['*'])\n"
                      "sys.stdout.write(stdout); sys.stderr.write(stderr); sys.exit(status)\n")
        os.chmod(os.path.join(scratch, tool), 0o755)
        plan = plans.tavro_plan([])
        said = subprocess.run(["/usr/bin/python3", os.path.join(os.path.dirname(HERE), "implementations", folder,
                                                               "read.py"), "reading.he5"],
                              input=json.dumps(plan), capture_output=True, text=True, cwd=scratch,
                              env=dict(os.environ, PATH=scratch + os.pathsep + os.environ["PATH"]))
    report = Report()
    protocol.take(report, said, plan=plan)
    return report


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



class GdalinfoOverHttp(unittest.TestCase):
    """`gdalinfo /vsicurl/URL` on Debian 12, which exits 0 and lists what it
    lists for the local file: the datasets of two dimensions or more as
    subdatasets, and no others. The harness once counted that a "no", since
    the listing names no Time, Pressure or PressureGrid."""

    URL = "http://127.0.0.1:59523/TAVRO.test.he5"

    def test_open_and_list_is_judged_as_the_local_table_judges_it(self):
        text = fixture("gdalinfo-vsicurl.txt")
        avk = "\n".join(line for line in text.splitlines() if "SUBDATASET_1_" not in line)
        cases = [
            # (what gdalinfo printed, what the harness must make of it)
            ("as it lists the file", text, None),
            ("with AvkMatrix not listed", avk, "gdalinfo lists no subdataset AvkMatrix"),
        ]
        gdalinfo = over_http.ROUTES["gdalinfo and gdal_translate, /vsicurl/"]["ask"]
        for what, printed, error in cases:
            run = mock.Mock(return_value=printed)
            # The route's own module runs its programs.
            with self.subTest(what), mock.patch.dict(gdalinfo.__globals__, run=run):
                if error is None:
                    self.assertIs(gdalinfo(self.URL, "open and list"), True)
                else:
                    with self.assertRaisesRegex(LookupError, error):
                        gdalinfo(self.URL, "open and list")
                self.assertEqual(run.call_args.args[0], ["gdalinfo", f"/vsicurl/{self.URL}"])

    def test_the_local_table_reads_the_same_listing(self):
        self.assertEqual(program("gdalinfo").subdatasets(fixture("gdalinfo-vsicurl.txt")),
                         {DATA.replace(" ", "_") + "/AvkMatrix": (255555, 10, 10),
                          DATA.replace(" ", "_") + "/TestMatrix": (10, 10)})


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
