"""The readers of other languages (lang_readers, c_readers, and the
programs told the plan of the java folder): how their runs are read, on
fixtures cut from their real output, and, where the reader is installed,
the programs of ours on a small file.

    /usr/bin/python3 -m unittest discover -s readers/tests
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest
import unittest.mock

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
sys.path.insert(1, os.path.join(os.path.dirname(HERE), "kinds"))
sys.dont_write_bytecode = True

import harness  # noqa: E402
import c_readers  # noqa: E402
import lang_readers  # noqa: E402
from python_readers import NETCDF_HIDDEN  # noqa: E402
from harness import DATA, GEO, REST, SWATH, Answered, Crashed, Report, rest_matches  # noqa: E402


def fixture(name):
    with open(os.path.join(HERE, "fixtures", name)) as text:
        return text.read()


def ran(stdout, stderr="", returncode=0):
    return subprocess.CompletedProcess([], returncode, stdout, stderr)


class InScratch(unittest.TestCase):
    """A test run in a folder of its own, as each reader is: the readers
    write their scripts where they run."""

    def setUp(self):
        self.cwd = os.getcwd()
        self.scratch = tempfile.mkdtemp()
        os.chdir(self.scratch)

    def tearDown(self):
        os.chdir(self.cwd)
        shutil.rmtree(self.scratch)


class Patched:
    """lang_readers' run (and what else is named) replaced for one test."""

    def __init__(self, **replacements):
        self.replacements = replacements

    def __enter__(self):
        self.saved = {name: getattr(lang_readers, name) for name in self.replacements}
        for name, value in self.replacements.items():
            setattr(lang_readers, name, value)
        self.commands = []
        return self

    def __exit__(self, *exc):
        for name, value in self.saved.items():
            setattr(lang_readers, name, value)


class JavaCrash(unittest.TestCase):
    """Debian 13's binding ends the JVM in H5AreadVL on a DIMENSION_LIST.
    The fixture is the program's output on Debian 12, cut down, up to that
    read, then the JVM's own banner of a SIGSEGV (of a crash elsewhere:
    Debian 12's binding does not crash there). What came before counts,
    and the harness is to ask again without the item."""

    def test_a_crash_names_the_item_and_the_call_and_keeps_what_came_before(self):
        import protocol
        said = ran(fixture("java-crash-in-H5AreadVL.out"), returncode=134)
        said.timed_out = False
        report = Report()
        with unittest.mock.patch.object(protocol, "run_limited", lambda command, **kw: said):
            with self.assertRaises(Crashed):
                protocol.command_reader(["sh", "read.sh"], send_plan=True, form="lines")("reading.he5", report)
        self.assertEqual(report.asking, "Time DIMENSION_LIST")
        self.assertEqual(report.ended, "crashed (SIGSEGV) in H5AreadVL")
        self.assertEqual(report.rest["AvkMatrix DIMENSION_LABELS"], ["nTime", "", ""])
        self.assertEqual(report.rest["nTime NAME"], "nTime")


class Rhdf5EachOnItsOwn(InScratch):
    """rhdf5 crashes R on AvkMatrix's labels (NULL entries), on Debian 12
    and 13; h5readAttributes, which reads all of a field's attributes in
    one call, hid its DIMENSION_LIST with them. The fixture is the script's
    output on Debian 12, cut down: the crash, in H5Aread."""

    def test_a_crash_names_the_item_and_the_call_and_keeps_what_came_before(self):
        said = ran(fixture("rhdf5-crash-in-H5Aread.out"), fixture("rhdf5-crash-in-H5Aread.err"), returncode=-11)
        report = Report()
        with Patched(run=lambda command, **kw: said):
            with self.assertRaises(Crashed):
                lang_readers.read_rhdf5("reading.he5", report)
        self.assertEqual(report.asking, "AvkMatrix DIMENSION_LABELS")
        self.assertEqual(report.ended, "crashed (segfault) in H5Aread")
        cases = [("PressureGrid DIMENSION_LABELS", ["nPrs"]), ("AvkMatrix DIMENSION_LIST", [["NA NA NA"]]),
                 ("nTime NAME", "nTime")]
        for item, value in cases:
            with self.subTest(item=item):
                self.assertEqual(report.rest[item], value)

    def test_each_item_is_asked_on_its_own_and_a_skipped_one_not_at_all(self):
        saved = harness.SKIP
        harness.SKIP = frozenset(["AvkMatrix DIMENSION_LABELS"])
        try:
            reads = lang_readers.rhdf5_reads()
        finally:
            harness.SKIP = saved
        asked = [read.split('"', 2)[1] for read in reads]
        for item in REST:
            with self.subTest(item=item):
                self.assertEqual(asked.count(item), 0 if item == "AvkMatrix DIMENSION_LABELS" else 1)


class GdlNetcdfRoutines(InScratch):
    """Debian 12's GDL through its NCDF routines: NCDF_ATTGET of AvkMatrix's
    labels ends the process. What netCDF hides is proven by what
    NCDF_VARINQ and NCDF_ATTNAME listed, which that run wrote beside it
    (attributes.txt). The fixtures are read_ncdf.pro's output and listing
    on Debian 12, cut down."""

    def read(self, stdout, returncode, listed=None):
        report = Report()
        said = ran(stdout, fixture("gdl-ncdf-crash-in-NCDF_ATTGET.err"), returncode=returncode)

        def run(command, **kw):
            # What read_ncdf.pro lists, it writes beside it as it runs.
            with open("attributes.txt", "w") as out:
                out.write(listed or fixture("gdl-ncdf-attributes.txt"))
            return said
        with Patched(run=run), unittest.mock.patch.object(lang_readers.shutil, "which", lambda _: "/usr/bin/gdl"):
            try:
                lang_readers.read_gdl_ncdf("reading.he5", report)
            except Crashed:
                report.crashed = True
        return report

    def test_a_crash_keeps_what_came_before_and_the_proofs(self):
        report = self.read(fixture("gdl-ncdf-crash-in-NCDF_ATTGET.out"), -11)
        self.assertTrue(getattr(report, "crashed", False))
        self.assertEqual(report.asking, "AvkMatrix DIMENSION_LABELS")
        self.assertEqual(report.ended, "crashed (signal 11) in NCDF_ATTGET")
        self.assertEqual(report.rest["nTime scale"], [-7777.0])
        self.assertEqual(sorted(report.cannot_ask), sorted(NETCDF_HIDDEN))
        self.assertTrue(all(proof["holds"] for proof in report.proofs))
        self.assertIn("nPrs: no attribute", " ".join(proof["said"] for proof in report.proofs))

    def test_an_attribute_it_lists_is_no_longer_hidden(self):
        cases = [("CLASS", "/HDFEOS/SWATHS/TAVRO/nPrs", "nPrs CLASS"),
                 ("DIMENSION_LIST", "/HDFEOS/SWATHS/TAVRO/Geolocation Fields/Time", "Time DIMENSION_LIST")]
        for name, path, item in cases:
            with self.subTest(item):
                listed = fixture("gdl-ncdf-attributes.txt").replace(f"attributes {path}\t\n",
                                                                    f"attributes {path}\t{name}\n")
                report = self.read(fixture("gdl-ncdf-crash-in-NCDF_ATTGET.out"), 0, listed)
                self.assertNotIn(item, report.cannot_ask)
                self.assertTrue([p for p in report.proofs if item in p["items"] and not p["holds"]])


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
                lang_readers.take(report, ran("protocol\t1\nversion\t1\nopened\tyes\n", stderr, status),
                                  r"asking\t(.+)", noise=noise)
                self.assertEqual(report.notes, [noted] if noted else [])


@unittest.skipUnless(shutil.which("octave-cli"), "no Octave")
class OctaveHasNoAttributeCall(unittest.TestCase):
    """The proof that Octave cannot ask for an attribute is its answer to
    MATLAB's call for one; a call that answers is no proof."""

    def test_the_proof_quotes_octave_and_fails_where_the_call_answers(self):
        said = lang_readers.octave_refusal("octave-cli", 'h5readatt("none.h5", "/HDFEOS/SWATHS/TAVRO/nPrs", "CLASS")')
        self.assertIn("'h5readatt' undefined", said)
        with self.assertRaises(Answered):
            lang_readers.octave_refusal("octave-cli", "disp(42)")


class SwathLibraryOwnWords(InScratch):
    """The swath library through ctypes, on a file that is HDF5 but not
    HDF-EOS5: the row quotes what the library said, not only which call
    returned -1."""

    def test_a_refused_attach_is_noted_in_the_library_words(self):
        try:
            import h5py
            c_readers.Swath(Report())
        except (ImportError, OSError) as missing:
            self.skipTest(str(missing))
        with h5py.File("plain.h5", "w") as f:
            f.create_dataset("x", data=[1.0])
        report = Report()
        c_readers.read_swath_library("read-only")("plain.h5", report)
        self.assertFalse(report.opened)
        self.assertEqual(len(report.notes), 1)
        self.assertRegex(report.notes[0], r"returned -1 \(HE5_SW\w+\(\): .+\) \(read-only\)")


@unittest.skipUnless(os.environ.get("TAVRO_FILE"), "needs TAVRO_FILE")
class SwathLibraryAsksTheRest(InScratch):
    """The swath library's C interface on the file itself, read-only: the
    references, variable-length lists and the structure text, which the
    harness once said it could not ask for, come back through its own
    calls, the references named by HDF5."""

    def test_every_item_of_the_rest_reads_right(self):
        try:
            c_readers.Swath(Report())
        except OSError as missing:
            self.skipTest(str(missing))
        report = Report()
        c_readers.read_swath_library("read-only")(os.path.abspath(os.environ["TAVRO_FILE"]), report)
        self.assertEqual(report.cannot_ask, [])
        for item in REST:
            with self.subTest(item=item):
                self.assertTrue(rest_matches(item, report.rest.get(item)), report.rest.get(item))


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


@unittest.skipUnless(shutil.which("javac") and shutil.which("dpkg") and subprocess.run(
    ["dpkg", "-L", "libhdf5-java"], capture_output=True).returncode == 0, "no HDF5 Java binding")
class JavaFollowsReferences(unittest.TestCase):
    """The Java program, told the plan, on a small file with scales
    attached, as h5py attaches them: each field's DIMENSION_LIST comes back
    as the scales' paths, whatever form the release's binding hands the
    references in (Debian 12's gives text, "(1-43544)", an object's file
    number and address)."""

    @classmethod
    def setUpClass(cls):
        try:
            import h5py
            import numpy
        except ImportError:
            raise unittest.SkipTest("no h5py")
        import manifests
        import plan as plans
        cls.scratch = tempfile.mkdtemp()
        cls.path = os.path.join(cls.scratch, "small.h5")
        with h5py.File(cls.path, "w") as f:
            n_prs = f.create_dataset(SWATH + "/nPrs", data=numpy.arange(10, dtype="f4"))
            n_time = f.create_dataset(SWATH + "/nTime", data=numpy.zeros(3))
            n_prs.make_scale("nPrs")
            n_time.make_scale("nTime")
            time = f.create_dataset(GEO + "/Time", data=numpy.zeros(3))
            avk = f.create_dataset(DATA + "/AvkMatrix", data=numpy.zeros((3, 10, 10), dtype="f4"))
            time.dims[0].attach_scale(n_time)
            avk.dims[0].attach_scale(n_time)
            avk.dims[2].attach_scale(n_prs)
        try:
            java = manifests.ready("HDF5 Java binding", cls.scratch)
        except manifests.NotReady as why:
            raise unittest.SkipTest(str(why))
        sent = plans.tavro_plan(skip=["Pressure DIMENSION_LIST"])
        cls.said = subprocess.run(java + [cls.path], input=plans.text(sent, "lines"), capture_output=True,
                                  text=True, cwd=cls.scratch)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch)

    def lines(self):
        return dict(line.split("\t", 1) for line in self.said.stdout.splitlines() if "\t" in line)

    def test_dimension_lists_come_back_as_paths(self):
        lines = self.lines()
        if self.said.returncode != 0 and "DIMENSION_LIST" in lines.get("asking", ""):
            # Debian 13's binding dies in H5AreadVL on a DIMENSION_LIST.
            self.skipTest(f"this binding ended the JVM reading {lines['asking']}")
        cases = [
            ("Time", SWATH + "/nTime"),
            ("AvkMatrix", SWATH + "/nTime||" + SWATH + "/nPrs"),
        ]
        for field, want in cases:
            with self.subTest(field=field):
                self.assertEqual(lines.get(f"rest {field} DIMENSION_LIST"), want)

    def test_a_skipped_item_is_not_asked(self):
        asked = [line.split("\t", 1)[1] for line in self.said.stdout.splitlines() if line.startswith("asking\t")]
        self.assertNotIn("Pressure DIMENSION_LIST", asked)
        self.assertIn("Time DIMENSION_LIST", asked)


if __name__ == "__main__":
    unittest.main()
