"""score.py, the scorer of a reader from outside the matrix, run as a
user runs it, on a suite of small stand-in files, with stand-in readers
that print the protocol's lines (or do not): its rows, --expect, --json,
and each kind of bad reader, which gets one clear line and leaves the
suite as it was.

    /usr/bin/python3 -m unittest discover -s readers/tests
"""

import hashlib
import json
import os
import shlex
import subprocess
import sys
import tempfile
import textwrap
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
sys.dont_write_bytecode = True

import harness  # noqa: E402
import plan  # noqa: E402
import protocol  # noqa: E402
import variants  # noqa: E402
from suite import slug  # noqa: E402

SCORE = os.path.join(os.path.dirname(HERE), "score.py")


def right_lines():
    """A whole, right read in the protocol's lines, from what the file holds."""
    lines = ["protocol\t1", "version\tstand-in 1", "opened\tyes"]
    for field, (_, shape, _) in harness.FIELDS.items():
        lines.append(f"shape {field}\t{' '.join(map(str, shape))}")
        lines.append(f"values {field}\t{' '.join(map(str, harness.expected_sample(field)))}")
    rest = harness.expected_rest("")
    for item in harness.REST:
        if item.endswith(" scale"):
            text = " ".join(map(str, rest[item]))
        elif item.endswith("REFERENCE_LIST"):
            text = "|".join(f"{path}={dim}" for path, dim in rest[item])
        elif item.endswith("DIMENSION_LIST"):
            text = "|".join(",".join(paths) for paths in rest[item])
        elif item.endswith("DIMENSION_LABELS"):
            text = "".join(f"<{label}>" for label in rest[item])
        elif item == "HDFEOSVersion":
            text = "HDFEOS_5.1.17"
        elif item == "StructMetadata.0":
            text = " ".join(harness.STRUCT_METADATA)
        else:
            text = rest[item]
        lines.append(f"rest {item}\t{text}")
    return lines


# Stand-in readers: each prints its lines from a file next to it, then does
# what its name says.
READER = textwrap.dedent("""\
    import os, signal, sys, time
    lines = open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "lines.txt")).read()
    how = sys.argv[1]
    sys.stdout.write(lines if how != "nothing" else "")
    sys.stdout.flush()
    if how == "hang":
        time.sleep(600)
    elif how == "crash":
        os.kill(os.getpid(), signal.SIGSEGV)
    elif how == "write":
        with open(sys.argv[2], "r+b") as f:
            f.write(b"x")
    elif how == "keep-plan":
        kept = os.path.join(os.path.dirname(os.path.abspath(__file__)), f"plan-{os.getpid()}.json")
        with open(kept, "w") as out:
            out.write(sys.stdin.read())
    """)


class Scored(unittest.TestCase):
    """A suite of stand-in files: the scorer reads none of them itself, and
    the stand-in readers only print, so they are a few bytes each."""

    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp()
        cls.suite = os.path.join(cls.scratch, "suite")
        os.mkdir(cls.suite)
        names = ["TAVRO.test.he5", "control-hdf5.h5", "control-netcdf-fixed.nc", "control-netcdf-unlimited.nc"]
        names += [f"variant-{slug(change)}.he5" for change, *_ in variants.VARIANTS]
        sums = []
        for n, name in enumerate(names):
            with open(os.path.join(cls.suite, name), "wb") as out:
                out.write(f"stand-in {n}\n".encode())
            with open(os.path.join(cls.suite, name), "rb") as data:
                sums.append(f"{hashlib.sha256(data.read()).hexdigest()}  {name}\n")
        with open(os.path.join(cls.suite, "SHA256SUMS"), "w") as out:
            out.writelines(sums)

    @classmethod
    def tearDownClass(cls):
        import shutil
        shutil.rmtree(cls.scratch)

    def reader(self, lines, how="print"):
        """The command of a stand-in reader that prints LINES, then does HOW."""
        folder = tempfile.mkdtemp(dir=self.scratch)
        with open(os.path.join(folder, "lines.txt"), "w") as out:
            out.write("".join(line + "\n" for line in lines))
        with open(os.path.join(folder, "reader.py"), "w") as out:
            out.write(READER)
        return shlex.join([sys.executable, os.path.join(folder, "reader.py"), how])

    def score(self, command, *options):
        said = subprocess.run([sys.executable, SCORE, "--reader", command, "--suite", self.suite, *options],
                              capture_output=True, text=True, timeout=240)
        return said

    def suite_as_made(self):
        said = subprocess.run(["sha256sum", "--quiet", "-c", "SHA256SUMS"], cwd=self.suite, capture_output=True,
                              text=True)
        return said.returncode == 0

    def test_a_whole_read_is_all_yes_and_a_moved_answer_is_named(self):
        said = self.score(self.reader(right_lines()), "--name", "stand-in")
        self.assertEqual(said.returncode, 0, said.stderr)
        self.assertIn("| stand-in | stand-in 1 | yes | yes | yes | yes |  |", said.stdout)
        # The control is held to what it holds: a time scale as long as the
        # axis, a scale at every dimension, labels without NULL.
        self.assertIn("| stand-in | HDF5 from h5py | stand-in 1 | yes | yes | yes | partly |  | rest: nTime scale",
                      said.stdout)
        self.assertIn("nothing for a change to explain", said.stdout)
        saved = os.path.join(self.scratch, "saved.md")
        with open(saved, "w") as out:
            out.write(said.stdout)
        again = self.score(self.reader(right_lines()), "--name", "stand-in", "--expect", saved)
        self.assertEqual((again.returncode, again.stderr), (0, ""))
        # Pressure's values wrong: values partly, on the file and on its control,
        # and the why table now has the reader's rows.
        wrong = [line.replace("1000.0 900.0", "1000.0 901.0") if line.startswith("values Pressure") else line
                 for line in right_lines()]
        moved = self.score(self.reader(wrong), "--name", "stand-in", "--expect", saved)
        self.assertEqual(moved.returncode, 3, moved.stderr)
        self.assertIn("score: moved: the file as written: values: saved yes, now partly", moved.stderr)
        self.assertIn("score: moved: control HDF5 from h5py: values: saved yes, now partly", moved.stderr)
        self.assertIn("| stand-in | (the file as written) | opens yes, shapes yes, values partly, rest yes |",
                      moved.stdout)

    def test_a_reader_told_the_plan_is_scored_as_one_that_knows_it(self):
        # The same answers in version 2's lines, from a reader that keeps
        # the plan it was sent on its standard input.
        command = self.reader(["protocol\t2"] + right_lines()[1:], "keep-plan")
        told = json.loads(self.score(command, "--name", "stand-in", "--json").stdout)
        knew = json.loads(self.score(self.reader(right_lines()), "--name", "stand-in", "--json").stdout)
        for key in ("file", "controls", "why", "reads whole"):
            self.assertEqual(told[key], knew[key], key)
        # Each run was sent the plan: of this file's items, in its order,
        # with the paths of the file it read (one variant renames groups).
        folder = os.path.dirname(shlex.split(command)[1])
        sent = []
        for name in sorted(os.listdir(folder)):
            if name.startswith("plan-"):
                with open(os.path.join(folder, name)) as kept:
                    sent.append(json.load(kept))
        this_file = plan.tavro_plan(skip=())
        self.assertGreater(len(sent), 1)
        for one in sent:
            self.assertEqual((plan.items(one), one["order"]), (plan.items(this_file), this_file["order"]))
        self.assertIn(this_file, sent)

    def test_json_says_the_same_and_holds_as_a_saved_result(self):
        lines = [line for line in right_lines() if not line.startswith("rest nTime NAME")]
        said = self.score(self.reader(lines), "--name", "stand-in", "--json", "--control", "netcdf")
        self.assertEqual(said.returncode, 0, said.stderr)
        result = json.loads(said.stdout)
        self.assertEqual([result["file"][key] for key in ("opens", "shapes", "values", "rest")],
                         ["yes", "yes", "yes", "partly"])
        self.assertIn("not read: nTime NAME", result["file"]["note"])
        self.assertEqual([row["control"] for row in result["controls"]],
                         ["netCDF-4, fixed time axis", "netCDF-4, unlimited time axis"])
        self.assertEqual([entry["change"] for entry in result["why"]],
                         ["(the file as written)"] + [change for change, *_ in variants.VARIANTS])
        saved = os.path.join(self.scratch, "saved.json")
        with open(saved, "w") as out:
            out.write(said.stdout)
        again = self.score(self.reader(right_lines()), "--name", "stand-in", "--control", "netcdf",
                           "--expect", saved)
        self.assertEqual(again.returncode, 3)
        self.assertIn("the file as written: rest: saved partly, now yes", again.stderr)

    def test_a_reader_that_cannot_be_scored_gets_one_line(self):
        cases = [
            # (the reader, the line's words)
            ("no-such-reader FILE", "score: no command 'no-such-reader'"),
            (self.reader([], "nothing"), "it printed nothing, and exited 0"),
            (self.reader(["protocol\t1", "version\t1", "hello world"]), "line 3 ('hello world'): no tab"),
            (self.reader(["version\t1"]), "line 1 ('version\\t1'): the first line must be 'protocol<TAB>2'"),
            (self.reader(["protocol\t3"]), "the reader speaks protocol '3'; this scorer speaks 1 and 2"),
            # Version 2's lines name the plan's items, which a reader may not add to.
            (self.reader(["protocol\t2", "opened\tyes", "shape Lat\t10"]), "no field 'Lat'; the fields are Time,"),
            (self.reader(right_lines()[:3] + ["values Time\t-7777 x"]), "line 4 ('values Time\\t-7777 x'): not "
                                                                         "numbers"),
            (self.reader(right_lines()[:3] + ["rest Time CLASS\tx"]), "no item 'Time CLASS'"),
            (self.reader(right_lines()[:3] + ["cannot nPrs CLASS\tno call"]), "cannot's value is 'TRIED<TAB>SAID'"),
            (self.reader(right_lines() + ["shape Time\t1"]), "shape Time is said twice"),
            (self.reader(right_lines(), "write"), "stand-in changed the file it read (TAVRO.test.he5)"),
        ]
        for command, words in cases:
            with self.subTest(words):
                said = self.score(command, "--name", "stand-in")
                self.assertEqual(said.returncode, 1)
                self.assertEqual(said.stdout, "")
                self.assertEqual(len(said.stderr.splitlines()), 1, said.stderr)
                self.assertIn(words, said.stderr)
                self.assertTrue(self.suite_as_made())

    def test_a_reader_that_dies_or_hangs_has_what_it_said_counted(self):
        lines = right_lines()[:3] + [line for line in right_lines() if line.startswith(("shape", "values"))]
        cases = [
            # (how, what it said last, the note's start): a signal alone
            # is named; with the call it was in, the call is.
            ("crash", [], "crashed with SIGSEGV"),
            ("crash", ["through\tH5Dread"], "crashed (signal 11) in H5Dread"),
            ("hang", [], "timed out after 2 s"),
        ]
        for how, last, note in cases:
            with self.subTest(how=how, last=last):
                said = self.score(self.reader(lines + ["asking\tnPrs scale"] + last, how), "--name", "stand-in",
                                  "--limit", "2", "--json")
                self.assertEqual(said.returncode, 0, said.stderr)
                row = json.loads(said.stdout)["file"]
                self.assertEqual([row[key] for key in ("opens", "shapes", "values", "rest")],
                                 ["yes", "yes", "yes", "no"])
                # It was asked again with --skip, which it ignored, and died the same way.
                self.assertIn(note + " reading nPrs scale", row["note"])
                self.assertTrue(self.suite_as_made())


class Lines(unittest.TestCase):
    """The parser on its own: a column-major reader's shapes are turned
    back, and a reader's `cannot` is its proof."""

    def test_fastest_first_shapes_and_cannot(self):
        report = harness.Report()
        text = "\n".join(right_lines()[:3] + ["order\tfastest-first", "shape AvkMatrix\t10 10 255555",
                                              "cannot nPrs CLASS,nTime CLASS\th5readatt(f, 'CLASS')\tno such call"])
        protocol.take(report, subprocess.CompletedProcess([], 0, text + "\n", ""))
        self.assertEqual(report.shapes["AvkMatrix"], (255555, 10, 10))
        self.assertEqual(report.cannot_ask, ["nPrs CLASS", "nTime CLASS"])
        self.assertEqual(report.proofs[0]["tried"], "h5readatt(f, 'CLASS')")


class Plan(unittest.TestCase):
    """The plan lists what the harness holds the reader to, no more and no
    less, in an order that asks the largest field last."""

    def test_the_plan_is_the_harness_s_items(self):
        sent = plan.check(plan.tavro_plan(skip=["nTime REFERENCE_LIST"]))
        fields, rest = plan.items(sent)
        self.assertEqual(fields, list(harness.FIELDS))
        self.assertEqual(sorted(rest), sorted(harness.REST))
        self.assertEqual(sent["skip"], ["nTime REFERENCE_LIST"])
        # AvkMatrix and its items last, whatever else the order holds.
        tail = sent["order"][-3:]
        self.assertEqual(tail, ["AvkMatrix", "AvkMatrix DIMENSION_LIST", "AvkMatrix DIMENSION_LABELS"])
        for d in sent["datasets"]:
            self.assertEqual(d["path"], harness.FIELD_PATHS[d["item"]])
            self.assertEqual([tuple(dim) for dim in d["sample"]], harness.sample_slices(d["item"]))

    def test_a_plan_that_does_not_hold_is_refused(self):
        good = plan.tavro_plan(skip=())
        cases = [
            ("an item is named twice", dict(good, rest=good["rest"] + good["rest"][:1])),
            ("the order does not list every item once", dict(good, order=good["order"][1:])),
            ("skips what the plan does not list: Lat", dict(good, skip=["Lat"])),
            ("no form for nPrs scale", dict(good, rest=[dict(good["rest"][0], **{"as": "bytes"})] + good["rest"][1:])),
        ]
        for words, bad in cases:
            with self.subTest(words), self.assertRaisesRegex(ValueError, words):
                plan.check(bad)


    def test_a_value_is_read_in_the_plan_s_form_not_by_its_name(self):
        sent = {"protocol": 2, "datasets": [], "order": ["/@valid_range", "/t@time scale", "/t@DIMENSION_LIST"],
                "skip": [], "rest": [{"item": "/@valid_range", "object": "/", "attribute": "valid_range", "as": "numbers"},
                                     {"item": "/t@time scale", "object": "/t", "attribute": "time scale", "as": "text"},
                                     {"item": "/t@DIMENSION_LIST", "object": "/t", "attribute": "DIMENSION_LIST",
                                      "as": "text"}]}
        lines = protocol.parse("protocol\t2\nrest /@valid_range\t1 2.5\nrest /t@time scale\t1 2\n"
                               "rest /t@DIMENSION_LIST\t/x|/y\n", plan=sent)
        self.assertEqual([value for _, _, value in lines], [[1.0, 2.5], "1 2", "/x|/y"])


class AnyFile(unittest.TestCase):
    """The plan made from a file itself: what it holds, read by the reader
    told the plan, and a file that is not HDF5 refused in one line."""

    def plan_file(self, path):
        return subprocess.run([sys.executable, os.path.join(os.path.dirname(HERE), "plan.py"), "--file", path],
                              capture_output=True, text=True)

    def test_every_object_of_a_file_is_planned_and_read(self):
        from test_python_readers import installed, write_small_file
        if not installed("h5py", "numpy"):
            self.skipTest("needs h5py (python3-h5py)")
        import h5py
        import numpy
        with tempfile.TemporaryDirectory() as scratch:
            path = os.path.join(scratch, "small.h5")
            write_small_file(path)
            with h5py.File(path, "a") as f:
                f["/extra/counts"] = numpy.arange(12, dtype="i4").reshape(3, 4)
                f["/extra/counts"].attrs["units"] = "1"
                f["/extra"].attrs["pair"] = numpy.array((1, 2.5), dtype=[("a", "i4"), ("b", "f8")])
            planned = self.plan_file(path)
            self.assertEqual((planned.returncode, planned.stderr), (0, ""))
            sent = json.loads(planned.stdout)
            shapes = {d["item"]: d["shape"] for d in sent["datasets"]}
            self.assertEqual(shapes["/extra/counts"], [3, 4])
            for field, (_, shape, _) in harness.FIELDS.items():
                if field != "AvkMatrix":
                    self.assertEqual(shapes[harness.FIELD_PATHS[field]], list(shape))
            forms = {r["item"]: r["as"] for r in sent["rest"]}
            self.assertEqual(forms[harness.FIELD_PATHS["AvkMatrix"] + "@DIMENSION_LIST"], "dimension list")
            self.assertEqual(forms[harness.SWATH + "/nTime@REFERENCE_LIST"], "references")
            self.assertEqual(forms["/extra/counts@units"], "text")
            # A compound the protocol has no words for is named, not dropped.
            self.assertIn({"item": "/extra@pair", "type": "[('a', '<i4'), ('b', '<f8')]"}, sent["unplanned"])
            read = subprocess.run([sys.executable, os.path.join(os.path.dirname(HERE), "examples",
                                                                "read_plan_h5py.py"), path],
                                  input=planned.stdout, capture_output=True, text=True, check=True)
        lines = protocol.parse(read.stdout, plan=sent)
        answered = {name for kind, name, _ in lines if kind in ("shape", "rest")}
        self.assertEqual([entry for entry in lines if entry[0] == "error"], [])
        self.assertEqual(answered, set(sent["order"]))
        values = {name: value for kind, name, value in lines if kind == "values"}
        self.assertEqual(values["/extra/counts"], [float(n) for n in range(12)])

    def test_a_file_that_is_not_hdf5_gets_one_line(self):
        from test_python_readers import installed
        if not installed("h5py"):
            self.skipTest("needs h5py (python3-h5py), which tells HDF5 from other files")
        with tempfile.TemporaryDirectory() as scratch:
            text = os.path.join(scratch, "notes.h5")
            with open(text, "w") as out:
                out.write("not HDF5\n")
            for path, words in ((text, "is not an HDF5 file"), (os.path.join(scratch, "none.h5"), "no such file")):
                with self.subTest(words):
                    said = self.plan_file(path)
                    self.assertEqual((said.returncode, said.stdout), (1, ""))
                    self.assertEqual(len(said.stderr.splitlines()), 1, said.stderr)
                    self.assertIn(words, said.stderr)
            with open(text) as kept:
                self.assertEqual(kept.read(), "not HDF5\n")


class DocumentedExamples(unittest.TestCase):
    """The examples in docs/readers.md are the files that run."""

    def test_each_example_is_in_the_docs_whole(self):
        top = os.path.dirname(os.path.dirname(HERE))
        with open(os.path.join(top, "docs", "readers.md")) as text:
            docs = text.read()
        for name in ("read_h5py.py", "read_hdf5.c", "read_plan_h5py.py"):
            with self.subTest(name), open(os.path.join(top, "readers", "examples", name)) as example:
                self.assertIn(example.read(), docs)

    def test_the_reader_told_the_plan_answers_as_the_reader_that_knows_it(self):
        from test_python_readers import installed, write_small_file
        if not installed("h5py"):
            self.skipTest("needs h5py (python3-h5py)")
        examples = os.path.join(os.path.dirname(HERE), "examples")
        with tempfile.TemporaryDirectory() as scratch:
            path = os.path.join(scratch, "small.h5")
            write_small_file(path)
            knows = subprocess.run([sys.executable, os.path.join(examples, "read_h5py.py"), path],
                                   capture_output=True, text=True, check=True).stdout.splitlines()
            told = subprocess.run([sys.executable, os.path.join(examples, "read_plan_h5py.py"), path],
                                  input=plan.text(plan.tavro_plan(skip=())), capture_output=True, text=True,
                                  check=True).stdout.splitlines()
        self.assertEqual((told[0], knows[0]), ("protocol\t2", "protocol\t1"))
        answers = [line for line in told[1:] if not line.startswith("asking\t")]
        self.assertEqual(sorted(answers), sorted(knows[1:]))
        self.assertEqual(len(answers), 2 + 2 * len(harness.FIELDS) + len(harness.REST))


if __name__ == "__main__":
    unittest.main()
