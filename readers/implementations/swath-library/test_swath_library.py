"""The swath library's C program, built in a copy of its folder as the matrix
builds it."""

import os
import shutil
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
READERS = os.path.dirname(os.path.dirname(HERE))
sys.path[:0] = [READERS, os.path.join(READERS, "tests")]
sys.dont_write_bytecode = True

import protocol  # noqa: E402
from test_python_readers import installed  # noqa: E402

@unittest.skipUnless(shutil.which("h5cc"), "needs HDF5's h5cc to build the swath library's program")
class SwathLibrary(unittest.TestCase):
    """The swath library's program as the matrix runs it, in a folder of
    its own where it is built: on a file that is HDF5 but not HDF-EOS5, the
    row quotes what the library said, not only which call returned -1; on
    the file itself, the references, variable-length lists and the
    structure text come back through its own calls, the references named
    by HDF5."""

    def setUp(self):
        self.cwd = os.getcwd()
        self.scratch = tempfile.TemporaryDirectory()
        os.chdir(self.scratch.name)

    def tearDown(self):
        os.chdir(self.cwd)
        self.scratch.cleanup()

    @unittest.skipUnless(installed("h5py"), "needs Debian's h5py to write the file")
    def test_a_refused_open_is_noted_in_the_library_words(self):
        import h5py
        from harness import Report
        with h5py.File("plain.h5", "w") as f:
            f.create_dataset("x", data=[1.0])
        for access in ("read-only", "read-write"):
            with self.subTest(access=access):
                report = Report()
                protocol.told_plan(f"HDF-EOS5 swath library, {access}")("plain.h5", report)
                self.assertFalse(report.opened)
                self.assertEqual(len(report.notes), 1, report.notes)
                self.assertRegex(report.notes[0], rf"returned -1 \(HE5_SW\w+\(\): .+\) \({access}\)$")

    @unittest.skipUnless(os.environ.get("TAVRO_FILE"), "needs TAVRO_FILE")
    def test_every_item_of_the_rest_reads_right(self):
        from harness import REST, Report, rest_matches
        report = Report()
        protocol.told_plan("HDF-EOS5 swath library, read-only")(os.path.abspath(os.environ["TAVRO_FILE"]), report)
        self.assertEqual(report.cannot_ask, [])
        for item in REST:
            with self.subTest(item=item):
                self.assertTrue(rest_matches(item, report.rest.get(item)), report.rest.get(item))
