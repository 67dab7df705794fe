"""reproduce.py, the reproducers of the reader tables' failures: which
cells it asks a reproducer for, and, end to end on a small stand-in file
with a stand-in reader (scored as a reader from outside the matrix is),
what it writes when a reproducer shows its failure, and the one line it
fails with when a reproducer no longer does, when its feature is not the
cause, when the reader's answers moved, or when a failing cell has none.

    /usr/bin/python3 -m unittest discover -s readers/tests
"""

import contextlib
import io
import json
import os
import shutil
import subprocess
import sys
import tempfile
import textwrap
import unittest
from unittest import mock

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
sys.dont_write_bytecode = True

import reproduce  # noqa: E402
import results  # noqa: E402
from harness import GEO  # noqa: E402
from test_python_readers import installed  # noqa: E402

RELEASE = reproduce.release_here()


def write_results(folder, row, control, why=None):
    """This release's results in FOLDER: the row of a reader and of its
    control, each as "reader | version | four answers | note" (the
    control's with its name after the reader), and its why row."""
    def cells(text):
        text = text[2:] if text.startswith("| ") else text
        return (text[:-2] if text.endswith(" |") else text).split(" | ")
    reader, version, *answers, note = cells(row)
    found = {"release": RELEASE, "verdicts": [dict(zip(results.ANSWERS, answers), reader=reader, version=version,
                                                   note=note)]}
    reader, name, version, *answers, note = cells(control)
    found["controls"] = [dict(zip(results.ANSWERS, answers), reader=reader, control=name, version=version,
                              limit="", note=note)]
    if why:
        found["why"] = [{"reader": reader, "change": why[0], "moves": why[1]}]
    with open(os.path.join(folder, f"{RELEASE}.json"), "w") as out:
        json.dump(found, out)


# The stand-in's script: it shows the failure on a file whose Time has no
# labels, which the why tables' change "labels on the geolocation fields"
# gives it.
BROKEN = textwrap.dedent(f"""\
    # reader: stand-in
    # releases: {RELEASE}
    # cells: values
    # note: Time: broken read
    # shows: Time is broken
    # fixed by: labels on the geolocation fields
    # feature: Time has no labels
    # title: the stand-in reads Time wrong
    # expected: Time's values
    h5dump -a "{GEO}/Time/DIMENSION_LABELS" "$1" >/dev/null 2>&1 || echo "Time is broken"
    """)


# The stand-in reader: right, for the file's own length, but for Time's
# values, with a note.
READER = textwrap.dedent(f"""\
    import os, sys
    import h5py
    with h5py.File(sys.argv[1], "r") as f:
        os.environ["TAVRO_STEPS"] = str(f["{GEO}/Time"].shape[0])
    sys.path[:0] = [{HERE!r}, {os.path.dirname(HERE)!r}]
    import test_score
    for line in test_score.right_lines():
        print("values Time\\t0 0" if line.startswith("values Time\\t") else line)
    print("error Time\\tbroken read")
    """)


class Cells(unittest.TestCase):
    """Which cells want a reproducer: a failure that the reader's control
    shares is the reader's limit, not the file's."""

    def test_failing_cells(self):
        cases = [
            # (the row's answers and note, the control's, the cells wanted)
            ("no | no | no | no | NetCDF: bad", "yes | yes | yes | yes | ", ["opens", "shapes", "values", "rest"]),
            ("yes | yes | partly | partly | x", "yes | yes | yes | partly | y", ["values"]),
            ("yes | partly | partly | partly | crashed with SIGSEGV reading AvkMatrix", "yes | yes | yes | partly | ",
             ["shapes", "values", "crash"]),
            ("yes | yes | yes | partly | crashed (signal 11)", "yes | yes | yes | partly | crashed (signal 11)", []),
            ("yes | yes | yes | yes | ", "yes | yes | yes | yes | ", []),
        ]
        for answers, control, wanted in cases:
            with self.subTest(answers=answers), tempfile.TemporaryDirectory() as folder:
                write_results(folder, f"r | 1 | {answers}", f"r | HDF5 from h5py | 1 | {control}")
                with mock.patch.object(reproduce, "RESULTS", folder):
                    self.assertEqual(reproduce.failing(RELEASE).get("r", []), wanted)


@unittest.skipUnless(installed("h5py", "numpy") and shutil.which("h5dump"), "needs Debian's h5py and h5dump")
class EndToEnd(unittest.TestCase):
    """reproduce.py on a stand-in file of two time steps, its tables and its
    reproducers in folders of the test's own."""

    @staticmethod
    def stand_in(path, steps, stamp=False):
        """A stand-in file of STEPS time steps; STAMP: with an attribute more."""
        import h5py
        import numpy
        with h5py.File(path, "w") as f:
            f.create_dataset(GEO + "/Time", data=numpy.full(steps, -7777.0), maxshape=(None,), chunks=(100,))
            f.create_dataset(GEO + "/Pressure", data=numpy.arange(10, dtype="f4"))
            if stamp:
                f.attrs["stamp"] = 1

    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp()
        cls.file = os.path.join(cls.scratch, "small.he5")
        cls.stand_in(cls.file, 2)
        with open(os.path.join(cls.scratch, "reader.py"), "w") as out:
            out.write(READER)
        cls.reader = json.dumps(["stand-in", [sys.executable, os.path.join(cls.scratch, "reader.py")]])

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch)

    def run_with(self, table_row, scripts, why="values partly → yes", target=None, more=None, rows=("stand-in",)):
        """reproduce.py's status, its standard error and its folder, with
        the table row TABLE_ROW and the reproducers SCRIPTS (name -> text),
        in a reader's folder whose manifest has ROWS."""
        work = tempfile.mkdtemp(dir=self.scratch)
        folder, implementations = os.path.join(work, "results"), os.path.join(work, "implementations")
        found = os.path.join(implementations, "stand-in", "reproducers")
        os.mkdir(folder)
        os.makedirs(found)
        with open(os.path.join(implementations, "stand-in", "manifest"), "w") as out:
            out.write("Packages: dpkg\n" + "".join(f"\nReader: {row}\nGroup: Python\n" for row in rows))
        write_results(folder, table_row, "stand-in | HDF5 from h5py | stand-in 1 | yes | yes | yes | yes | ",
                      ("labels on the geolocation fields", why))
        for name, text in scripts.items():
            with open(os.path.join(found, name), "w") as out:
                out.write(text)
        target = target or os.path.join(work, "out")
        err = io.StringIO()
        with mock.patch.object(reproduce, "RESULTS", folder), mock.patch.object(reproduce, "IMPLEMENTATIONS", implementations), \
                mock.patch.dict(os.environ, TAVRO_SCORED=self.reader), contextlib.redirect_stderr(err), \
                contextlib.redirect_stdout(io.StringIO()):
            status = reproduce.main(["reproduce.py", target, "--file", f"2={self.file}"]
                                    + [word for steps, path in (more or {}).items()
                                       for word in ("--file", f"{steps}={path}")])
        return status, err.getvalue(), target

    ROW = "| stand-in | stand-in 1 | yes | yes | partly | yes | Time: broken read; values: Time wrong |"

    def test_a_failure_shown_and_its_feature_proven(self):
        status, err, out = self.run_with(self.ROW, {"stand-in-broken.sh": BROKEN})
        self.assertEqual(status, 0, err)
        self.assertNotIn("reproducers:", err)
        page = reproduce.text_of(os.path.join(out, "REPRODUCERS.md"))
        self.assertIn("| stand-in | stand-in 1 |", page)
        self.assertIn("`sh stand-in-broken.sh TAVRO.2-steps.he5`", page)
        self.assertIn("| Time is broken |", page)
        self.assertEqual(reproduce.text_of(os.path.join(out, "stand-in-broken.out")), "Time is broken\n")
        # The variant is there, and the command run on it by hand reads it.
        variant = os.path.join("variants", "TAVRO.2-steps-labels-on-the-geolocation-fields.he5")
        said = subprocess.run(["sh", "stand-in-broken.sh", variant], cwd=out, capture_output=True, text=True)
        self.assertEqual(said.stdout, "")
        report = reproduce.text_of(os.path.join(out, "reports", "stand-in-broken.md"))
        self.assertTrue(report.startswith("# the stand-in reads Time wrong\n"))
        self.assertIn("- stand-in: stand-in 1", report)
        self.assertNotIn("# reader:", report)
        # Its Debian packages as dpkg-query has them; and the script that
        # ran is the one it shows, so that a traceback's lines are its.
        version = subprocess.run(["dpkg-query", "-W", "-f", "${Version}", "dpkg"], capture_output=True,
                                 text=True).stdout
        self.assertIn(f"Debian's packages (dpkg-query): dpkg {version}\n", report)
        ran = reproduce.text_of(os.path.join(out, "stand-in-broken.sh"))
        self.assertNotIn("# reader:", ran)
        self.assertIn(ran, report)

    def test_each_way_a_reproducer_stops_holding(self):
        fixed = BROKEN.replace('|| echo "Time is broken"', "")
        always = BROKEN.replace('h5dump -a "' + GEO + '/Time/DIMENSION_LABELS" "$1" >/dev/null 2>&1 || ', "")
        cases = [
            # (what changed, the row, the reproducers, the why cell, the line it fails with)
            ("the reader is fixed", self.ROW, {"stand-in-broken.sh": fixed}, "values partly → yes",
             "reproducers: stand-in stand-in 1: stand-in-broken.sh no longer reproduces its failure "
             "(TAVRO.2-steps.he5: its command did not show Time is broken)"),
            ("the answers moved", self.ROW.replace("| partly |", "| no |"), {"stand-in-broken.sh": BROKEN},
             "values partly → yes", "TAVRO.2-steps.he5: answers yes yes partly yes, the table's yes yes no yes"),
            ("the feature is not the cause", self.ROW, {"stand-in-broken.sh": always}, "values partly → yes",
             "with 'labels on the geolocation fields' it still shows its failure"),
            ("the why table disagrees", self.ROW, {"stand-in-broken.sh": BROKEN}, "nothing",
             "the why table says 'labels on the geolocation fields' moves nothing of stand-in's"),
            ("a failing cell has none", self.ROW.replace("| yes | Time", "| partly | Time"),
             {"stand-in-broken.sh": BROKEN}, "values partly → yes",
             f"stand-in: its rest fails in readers/tables/expected-{RELEASE}.md, and no reproducer"),
            ("a reproducer is stale", self.ROW.replace("| partly |", "| yes |"), {"stand-in-broken.sh": BROKEN},
             "values partly → yes", "stand-in's values no longer fails"),
        ]
        for what, row, scripts, why, line in cases:
            with self.subTest(what):
                status, err, _ = self.run_with(row, scripts, why)
                self.assertEqual(status, 3, err)
                self.assertIn(line, err)

    def test_the_small_file_is_held_to_be_a_twin_of_the_file(self):
        for stamp, line in ((False, None), (True, "TAVRO.2-steps.he5 is not a twin of the file")):
            with self.subTest(stamp=stamp):
                full = os.path.join(tempfile.mkdtemp(dir=self.scratch), "full.he5")
                self.stand_in(full, reproduce.FULL, stamp)
                status, err, _ = self.run_with(self.ROW, {"stand-in-broken.sh": BROKEN}, more={reproduce.FULL: full})
                if line is None:
                    self.assertEqual(status, 0, err)
                    self.assertNotIn("reproducers:", err)
                else:
                    self.assertEqual(status, 3, err)
                    self.assertIn(line, err)

    def test_a_failure_that_needs_a_longer_file(self):
        # Shown on the longer file alone, as NCL's crash through its HDF5
        # support on Debian 13.
        longer = BROKEN.replace('h5dump -a', 'case "$1" in *2-steps*) exit 0 ;; esac; h5dump -a')
        for steps, said in ((2555, "`TAVRO.2555-steps.he5` (2,555 time steps; not shown by TAVRO.2-steps.he5: its "
                                   "command did not show Time is broken)"),
                            (reproduce.FULL, "`TAVRO.test.he5` (255,555 time steps; needs the full length: no "
                                             "smaller twin shows it; not shown by TAVRO.2-steps.he5")):
            with self.subTest(steps=steps):
                path = os.path.join(tempfile.mkdtemp(dir=self.scratch), "longer.he5")
                self.stand_in(path, steps)
                status, err, out = self.run_with(self.ROW, {"stand-in-broken.sh": longer}, more={steps: path})
                self.assertEqual(status, 0, err)
                self.assertIn(said, reproduce.text_of(os.path.join(out, "REPRODUCERS.md")))

    def test_a_reproducer_in_another_reader_s_folder_is_refused(self):
        status, err, _ = self.run_with(self.ROW, {"stand-in-broken.sh": BROKEN}, rows=("another",))
        self.assertEqual(status, 1)
        self.assertIn("stand-in-broken.sh: its reader, stand-in, is no row of stand-in's manifest", err)

    def test_a_folder_of_other_files_is_refused(self):
        target = tempfile.mkdtemp(dir=self.scratch)
        with open(os.path.join(target, "mine.txt"), "w") as out:
            out.write("kept\n")
        status, err, _ = self.run_with(self.ROW, {"stand-in-broken.sh": BROKEN}, target=target)
        self.assertEqual(status, 1)
        self.assertIn("holds files that are not reproducers", err)
        self.assertEqual(os.listdir(target), ["mine.txt"])


if __name__ == "__main__":
    unittest.main()
