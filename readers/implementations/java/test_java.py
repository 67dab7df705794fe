"""The Java program told the plan: a crash of the JVM as the harness reads it,
on its output cut into a fixture, and, where the binding is installed, on a
small file."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest
import unittest.mock

HERE = os.path.dirname(os.path.abspath(__file__))
READERS = os.path.dirname(os.path.dirname(HERE))
sys.path[:0] = [READERS, os.path.join(READERS, "tests")]
sys.dont_write_bytecode = True

from harness import DATA, GEO, SWATH, Crashed, Report  # noqa: E402


def ran(stdout, stderr="", returncode=0):
    return subprocess.CompletedProcess([], returncode, stdout, stderr)

from test_folders import fixture as _fixture  # noqa: E402


def fixture(name):
    return _fixture(__file__, name)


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
