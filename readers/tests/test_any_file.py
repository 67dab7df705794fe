"""make readers-file: any HDF5 file, its plan made from the file, read by
the readers told a plan and scored against h5py's answers, checked against
h5dump; a file that is not HDF5 refused in one line."""

import contextlib
import io
import os
import shutil
import subprocess
import sys
import tempfile
import textwrap
import unittest
from unittest import mock

HERE = os.path.dirname(os.path.abspath(__file__))
READERS = os.path.dirname(HERE)
sys.path.insert(0, READERS)
sys.dont_write_bytecode = True

import any_file  # noqa: E402
from test_python_readers import installed, write_small_file  # noqa: E402

# A reader told the plan that reads the first dataset's values wrong, dies
# on one attribute (SIGSEGV, until it is asked without it) and cannot ask
# for another, with its proof.
STAND_IN = textwrap.dedent("""\
    import json, os, signal, sys
    import h5py
    plan = json.load(sys.stdin)
    skip = {sys.argv[i + 1] for i, w in enumerate(sys.argv) if w == "--skip"}
    print("protocol\\t2\\nversion\\tstand-in 1\\nopened\\tyes", flush=True)
    first = plan["datasets"][0]["item"]
    with h5py.File(sys.argv[1], "r") as f:
        for d in plan["datasets"]:
            print(f"asking\\t{d['item']}", flush=True)
            print(f"shape {d['item']}\\t" + " ".join(map(str, f[d["path"]].shape)), flush=True)
            sample = tuple(slice(a, a + s * n, s) for a, s, n in d["sample"])
            values = [0.5] * f[d["path"]][sample].size if d["item"] == first else f[d["path"]][sample].ravel()
            print(f"values {d['item']}\\t" + " ".join(map(str, values)), flush=True)
        for r in plan["rest"]:
            if r["item"] in skip:
                continue
            print(f"asking\\t{r['item']}", flush=True)
            if r["item"].endswith("@units"):
                os.kill(os.getpid(), signal.SIGSEGV)
            if r["item"].endswith("@DIMENSION_LABELS"):
                print(f"cannot {r['item']}\\tattrs.get('DIMENSION_LABELS')\\tunsupported type", flush=True)
                continue
            value = f[r["dataset"]][()] if "dataset" in r else f[r["object"]].attrs[r["attribute"]]
            if r["as"] in ("text", "numbers"):
                text = value.decode() if isinstance(value, bytes) else " ".join(map(str, getattr(value, "ravel", lambda: [value])()))
                print(f"rest {r['item']}\\t{' '.join(text.split())}", flush=True)
    """)


def contents(path):
    with open(path, "rb") as data:
        return data.read()


@unittest.skipUnless(installed("h5py", "numpy") and shutil.which("h5dump"), "needs Debian's h5py and h5dump")
class AnyFile(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.scratch)
        import h5py
        import numpy
        self.path = os.path.join(self.scratch, "product.h5")
        write_small_file(self.path)
        with h5py.File(self.path, "a") as f:
            f["/extra/counts"] = numpy.arange(12, dtype="i4").reshape(3, 4)
            f["/extra/counts"].attrs["units"] = "1"
            f["/extra"].attrs["pair"] = numpy.array((1, 2.5), dtype=[("a", "i4"), ("b", "f8")])
        self.before = contents(self.path)

    def run_main(self, *args, told=None):
        out, err = io.StringIO(), io.StringIO()
        patch = mock.patch.object(any_file, "readers", lambda wanted=None: (told, ["another"])) if told \
            else contextlib.nullcontext()
        with patch, contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
            status = any_file.main(["any_file.py", *args])
        return status, out.getvalue(), err.getvalue()

    def test_h5py_reads_it_whole_and_what_has_no_words_is_named(self):
        status, out, err = self.run_main(self.path, "--reader", "h5py")
        self.assertEqual((status, err), (0, ""))
        self.assertRegex(out, r"\| h5py \| [^|]+ \| yes \| yes \| yes \| yes \| yes \|  \|")
        self.assertIn("/extra@pair ([('a', '<i4'), ('b', '<f8')])", out)
        self.assertEqual(contents(self.path), self.before, "the file is only read")

    def test_a_reader_s_failures_each_in_its_verdict_and_its_own_words(self):
        reader = os.path.join(self.scratch, "stand_in.py")
        with open(reader, "w") as out:
            out.write(STAND_IN)
        status, out, err = self.run_main(self.path, "--json", told=[("stand-in", [sys.executable, reader])])
        self.assertEqual((status, err), (0, ""))
        import json
        row = json.loads(out)["rows"][0]
        # The first dataset's values wrong; the crash on units costs only
        # units; the labels it cannot ask for leave the scales' verdict.
        self.assertEqual((row["opened"], row["shapes"], row["values"], row["attributes"], row["scales"]),
                         ("yes", "yes", "partly", "partly", "partly"), row["note"])
        self.assertIn("crashed with signal 11 reading /extra/counts@units", row["note"])
        cannot = row["note"].split("cannot ask for: ", 1)[1].split("; ")[0].split(", ")
        self.assertTrue(cannot and all(item.endswith("@DIMENSION_LABELS") for item in cannot), row["note"])
        self.assertIn("values: wrong or not read: /HDFEOS", row["note"])
        self.assertEqual(row["proofs"][0]["tried"], "attrs.get('DIMENSION_LABELS')")
        self.assertEqual(json.loads(out)["not told a plan"], ["another"])

    def test_a_file_that_is_not_hdf5_gets_one_line(self):
        cases = [
            # (what, the file's bytes or None for no file, the line's words)
            ("text", b"hello\n", "is not an HDF5 file"),
            ("no such file", None, "no such file"),
            ("a truncated HDF5 file", self.before[:4000], "cannot be read as HDF5"),
        ]
        for what, data, words in cases:
            with self.subTest(what):
                path = os.path.join(self.scratch, "given.h5")
                if os.path.exists(path):
                    os.remove(path)
                if data is not None:
                    with open(path, "wb") as out:
                        out.write(data)
                status, out, err = self.run_main(path)
                self.assertEqual((status, out), (1, ""))
                self.assertEqual(len(err.splitlines()), 1, err)
                self.assertIn(words, err)
                self.assertTrue(err.startswith("readers-file: "), err)

    def test_h5py_and_h5dump_disagreeing_scores_nothing(self):
        with mock.patch.object(any_file, "h5dump_values", lambda path, dataset: [42.0]):
            status, out, err = self.run_main(self.path)
        self.assertEqual((status, out), (1, ""))
        self.assertIn("h5py and h5dump disagree on", err)

    @unittest.skipUnless(shutil.which("ncgen"), "needs ncgen (netcdf-bin)")
    def test_the_documented_netcdf_file(self):
        with open(os.path.join(os.path.dirname(READERS), "docs", "readers.md")) as text:
            cdl = text.read().split("## Any HDF5 file", 1)[1].split("```\n")[1]
        source, made = os.path.join(self.scratch, "small.cdl"), os.path.join(self.scratch, "small.nc")
        with open(source, "w") as out:
            out.write(cdl)
        subprocess.run(["ncgen", "-k", "nc4", "-o", made, source], check=True)
        status, out, err = self.run_main(made, "--reader", "h5py", "--json")
        self.assertEqual((status, err), (0, ""))
        import json
        said = json.loads(out)
        self.assertEqual([(r["opened"], r["shapes"], r["values"], r["attributes"], r["scales"]) for r in said["rows"]],
                         [("yes",) * 5])
        planned = any_file.plans.file_plan(made)
        self.assertEqual({d["item"]: d["shape"] for d in planned["datasets"]}, {"/time": [2], "/level": [3],
                                                                                  "/t": [2, 3]})


if __name__ == "__main__":
    unittest.main()
