"""The harness's own bookkeeping: what `make readers-show` prints, the
proofs that a reader cannot ask for an item, a reader that cannot run for
want of a package, which must never pass for the reader's answer, and the
files read once for their twins.

    /usr/bin/python3 -m unittest discover -s readers/tests
"""

import contextlib
import io
import os
import shutil
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
sys.dont_write_bytecode = True

import harness  # noqa: E402
import reader_matrix  # noqa: E402
import render  # noqa: E402
import results  # noqa: E402
import twins  # noqa: E402
from harness import Answered, Report, cannot_ask  # noqa: E402
from test_python_readers import installed  # noqa: E402


def said_on_stderr(check, reports):
    """What CHECK returned for REPORTS, and the first line it wrote on
    standard error, the one a person reads in CI's log, or ""."""
    with contextlib.redirect_stderr(io.StringIO()) as said:
        bad = check(reports)
    lines = said.getvalue().splitlines()
    return bad, lines[0].removeprefix("reader_matrix: ") if lines else ""


class Shown(unittest.TestCase):
    """Each command a reader runs is logged as a person would type it in
    the reader's folder, with the scripts it names and what it printed."""

    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)
        self.was = os.getcwd()
        os.chdir(self.folder.name)
        self.addCleanup(os.chdir, self.was)
        self.log = os.path.join(self.folder.name, "show.log")
        os.environ["TAVRO_SHOW"] = self.log
        self.addCleanup(os.environ.pop, "TAVRO_SHOW")

    def shown(self):
        with open(self.log) as text:
            return text.read()

    def test_a_command_its_script_its_input_and_its_output(self):
        script = os.path.join(self.folder.name, "read.sh")
        with open(script, "w") as out:
            out.write("read line; echo \"got $line\"; echo 'a complaint' >&2; exit 3\n")
        said = harness.run(["sh", script], input="levels\n")
        self.assertEqual(said.returncode, 3)
        log = self.shown()
        # The folder's own path goes, so the line runs where the reader ran.
        self.assertIn("$ sh read.sh <<'EOF'\nlevels\nEOF\n", log)
        self.assertNotIn(self.folder.name + "/read.sh", log)
        self.assertIn("--- read.sh ---\nread line;", log)
        self.assertIn("[exit status 3]", log)
        self.assertIn("[standard output]\ngot levels", log)
        self.assertIn("[standard error]\na complaint", log)

    def test_long_outputs_keep_their_ends(self):
        harness.run(["sh", "-c", "seq 1 1000; printf '%05000d\\n' 7"])
        log = self.shown()
        self.assertIn("\n1\n", log)
        self.assertIn("[... 921 lines ...]", log)
        self.assertIn("\n999\n1000\n", log)
        self.assertIn("[... 3000 characters ...]", log)
        self.assertLess(len(log), 10000)

    def test_the_harness_own_runs_are_not_shown(self):
        harness.run(["true"], shown=False)
        self.assertFalse(os.path.exists(self.log))


class Proofs(unittest.TestCase):
    """An item left out of a verdict carries the call that was tried and
    what the reader said; a call that now answers leaves it askable."""

    def test_what_the_reader_said_and_when_it_answers(self):
        def refuses():
            raise KeyError("no HDFEOS_INFORMATION_StructMetadata.0 in gdalinfo's metadata")

        def answers():
            raise Answered("it returned 'DIMENSION_SCALE'")

        cases = [
            ("an exception is the reader's words", refuses, True,
             "KeyError: \"no HDFEOS_INFORMATION_StructMetadata.0 in gdalinfo's metadata\""),
            ("words returned", lambda: "NetCDF: Attribute not found", True, "NetCDF: Attribute not found"),
            ("documentation that names no option for it",
             lambda: harness.undocumented("  [-v var1]  Data for variable(s)", "part of a variable", ("count",)),
             True, "its options name none of count, for part of a variable"),
            ("documentation that now names one",
             lambda: harness.undocumented("  -c count  Elements to read", "part of a variable", ("count",)),
             False, "its documentation now says 'count'"),
            ("an answer", answers, False, "it returned 'DIMENSION_SCALE'"),
        ]
        for what, proof, holds, said in cases:
            with self.subTest(what):
                report = Report()
                cannot_ask(report, ["nPrs CLASS", "nPrs NAME"], "tried it", proof)
                self.assertEqual(report.proofs, [{"items": ["nPrs CLASS", "nPrs NAME"], "tried": "tried it",
                                                  "said": said, "holds": holds}])
                self.assertEqual(report.cannot_ask, ["nPrs CLASS", "nPrs NAME"] if holds else [])
                self.assertEqual(bool(report.notes), not holds)
                bad, line = said_on_stderr(reader_matrix.unproven, {"r": report})
                self.assertEqual(bad, not holds)
                self.assertTrue(line.startswith("r can now ask for nPrs CLASS, nPrs NAME") if bad else not line, line)

    def test_no_option_for_it(self):
        # Lines of the real usages: ncdump's has no selection, h5dump's has.
        ncdump = ("  [-v var1[,...]]  Data for variable(s) <var1>,... only\n"
                  "  [-g grp1[,...]]  Data and metadata for group(s) <grp1>,... only\n")
        h5dump = ("     -s L, --start=L      Offset of start of subsetting selection\n"
                  "     -S L, --stride=L     Hyperslab stride\n")
        words = ("start", "count", "stride", "hyperslab", "subset")
        self.assertEqual(harness.undocumented(ncdump, "part of a variable", words),
                         "its options name none of start, count, stride, hyperslab, subset, for part of a variable")
        with self.assertRaises(Answered) as said:
            harness.undocumented(h5dump, "part of a dataset", words)
        self.assertIn("'start', 'stride', 'hyperslab', 'subset'", str(said.exception))

    def test_an_item_left_out_with_no_proof_fails(self):
        report = Report()
        report.cannot_ask = ["StructMetadata.0"]
        bad, line = said_on_stderr(reader_matrix.unproven, {"r": report})
        self.assertTrue(bad)
        self.assertTrue(line.startswith("r cannot ask for StructMetadata.0, and nothing shows it"), line)
        cannot_ask(report, ["StructMetadata.0"], "tried it", lambda: "no")
        self.assertEqual(said_on_stderr(reader_matrix.unproven, {"r": report}), (False, ""))

    def test_a_proof_is_kept_as_data_and_shown_with_its_bars_escaped(self):
        report = Report()
        cannot_ask(report, ["Time DIMENSION_LIST"], 'gdalinfo -mdd all "HDF5:reading.he5://x"',
                   lambda: "ERROR 4: a | in the reader's words")
        rows = reader_matrix.proof_rows({"GDAL gdalinfo": report, "h5dump": Report()})
        self.assertEqual(results.proofs({"proofs": rows}),
                         {("GDAL gdalinfo", "Time DIMENSION_LIST"): 'gdalinfo -mdd all "HDF5:reading.he5://x"'})
        self.assertEqual(render.proofs_table(rows).splitlines()[-1],
                         '| GDAL gdalinfo | Time DIMENSION_LIST | gdalinfo -mdd all "HDF5:reading.he5://x" | '
                         "ERROR 4: a \\| in the reader's words |")


class NotInstalled(unittest.TestCase):
    """A reader whose module or package is missing here gets no row of
    answers, and the check fails, naming what to install."""

    def test_a_missing_module_names_its_package(self):
        with tempfile.TemporaryDirectory() as folder:
            # What Python raises where Debian's python3-tables is not installed.
            os.makedirs(os.path.join(folder, "tables"))
            with open(os.path.join(folder, "tables", "__init__.py"), "w") as out:
                out.write("raise ModuleNotFoundError(\"No module named 'tables'\", name='tables')\n")
            data = os.path.join(folder, "reading.he5")
            open(data, "w").close()
            report = reader_matrix.measure_report(data, "PyTables", {"PYTHONPATH": folder})
        self.assertIn("install Debian's python3-tables", report.missing)
        row = reader_matrix.summarize("PyTables", report)
        self.assertEqual((row["version"], row["opens"], row["rest"]), ("not installed", "n/a", "n/a"))
        bad, line = said_on_stderr(reader_matrix.not_installed, {"PyTables": report})
        self.assertTrue(bad)
        self.assertTrue(line.startswith("PyTables could not run: the Python module tables does not import"), line)

    def test_missing_modules(self):
        cases = [
            (ModuleNotFoundError("No module named 'requests'", name="requests"), "Debian's python3-requests"),
            (ModuleNotFoundError("No module named 'osgeo.gdal'", name="osgeo.gdal"), "Debian's python3-gdal"),
            (ImportError('HTTPFileSystem requires "requests" and "aiohttp" to be installed'),
             'HTTPFileSystem requires "requests" and "aiohttp" to be installed'),
        ]
        for error, named in cases:
            with self.subTest(str(error)):
                self.assertIn(named, harness.missing_module(error))


class Twins(unittest.TestCase):
    """A file read once for its twin must be the same file but for HDF5's
    object times: the same values, layout, header and attributes."""

    def write(self, name, value=-9999.0, label="nTime", chunked=True, one=None):
        import h5py
        import numpy
        path = os.path.join(self.folder.name, name)
        values = numpy.full((300, 10, 10), value, "f4")
        if one is not None:
            values[123, 4, 5] = one
        with h5py.File(path, "w", track_order=True) as f:
            data = f.create_dataset("AvkMatrix", data=values, track_times=True,
                                    chunks=(100, 10, 10) if chunked else None, maxshape=(None, 10, 10) if chunked else None)
            data.attrs["DIMENSION_LABELS"] = numpy.array([label, "", ""], dtype=h5py.string_dtype())
            f.create_dataset("Pressure", data=numpy.arange(10, dtype="f4"), track_times=True)
        return path

    def setUp(self):
        if not installed("h5py"):
            self.skipTest("no h5py")
        if shutil.which("h5dump") is None:
            self.skipTest("no h5dump")
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)
        self.first = self.write("first.he5")
        time.sleep(1.1)  # so that the object times differ

    def test_twins_and_not(self):
        cases = [
            ("the same but for the times", self.write("later.he5"), True),
            ("every value", self.write("values.he5", value=-9998.0), False),
            ("one value, in four bytes", self.write("value.he5", one=-9998.0), False),
            ("an attribute's value", self.write("label.he5", label="nTimf"), False),
            ("another layout", self.write("layout.he5", chunked=False), False),
        ]
        with open(self.first, "rb") as a, open(cases[0][1], "rb") as b:
            self.assertNotEqual(a.read(), b.read(), "the two writes should differ in their times")
        for what, other, same in cases:
            with self.subTest(what):
                self.assertEqual(twins.twins(self.first, other), same)
        first = twins.twin_of([self.first] + [path for _, path, _ in cases])
        self.assertEqual([first[path] == self.first for _, path, _ in cases], [same for _, _, same in cases])


class ReaderNamed(unittest.TestCase):
    def test_names(self):
        self.assertEqual(reader_matrix.reader_named("h5py"), "h5py")  # exact, though "h5py" is in no other
        self.assertEqual(reader_matrix.reader_named("pytables"), "PyTables")
        for wanted in ("xarray", "nothing like it"):
            with self.subTest(wanted), self.assertRaises(LookupError) as said:
                reader_matrix.reader_named(wanted)
            self.assertIn("PyTables" if wanted != "xarray" else "netcdf4 engine", str(said.exception))


if __name__ == "__main__":
    unittest.main()
