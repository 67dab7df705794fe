"""The readers told a plan (their manifests' Command:), each on a small
file that h5py writes: each asks what the plan lists, in its order, leaves
out what it is told to skip, and, where an object is not where the plan
says, gives its own words and goes on."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
sys.path.insert(1, os.path.join(os.path.dirname(HERE), "kinds"))
sys.dont_write_bytecode = True

import manifests  # noqa: E402
import plan as plans  # noqa: E402
import protocol  # noqa: E402
from harness import DATA, GEO, SWATH  # noqa: E402
from test_python_readers import installed, write_small_file  # noqa: E402

# What each needs, besides Python (a module, a program; a row that names
# its Debian package needs that too), whether it reads the scales'
# references whole (the web's two do not: the tables say why), what it
# does not read of what is checked here, by the line it gives instead, and
# the item it ends the process on, if any (the swath library aborts on a
# file it did not write).
NEEDS = {"h5py": ("h5py", None, True, {}, None), "h5dump": ("numpy", "h5dump", True, {}, None),
         "h5wasm": ("numpy", "node", False, {}, None), "jsfive": ("numpy", "node", False, {}, None),
         "Ruby hdfeos5, swath library, read-only": ("numpy", "ruby", False, {}, "Time"),
         "Ruby hdfeos5, swath library, read-write": ("numpy", "ruby", False, {}, "Time"),
         "Scilab h5read": ("numpy", "scilab-cli", False, {}, None),
         "Perl PDL::IO::HDF5": ("numpy", "perl", False, {"nTime REFERENCE_LIST": "cannot"}, None),
         "Yorick hdf5": ("numpy", "yorick", False, {"HDFEOSVersion": "error"}, None)}


@unittest.skipUnless(installed("h5py", "numpy"), "needs Debian's h5py to write the file")
class ToldAPlan(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        cls.path = os.path.join(cls.folder.name, "small.he5")
        write_small_file(cls.path)

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def test_every_reader_told_a_plan(self):
        told = {name: row["command"] for name, row in manifests.rows().items() if row["command"]}
        self.assertEqual(sorted(told), sorted(NEEDS), "a reader told a plan needs its case here")
        sent = plans.tavro_plan(skip=["nTime NAME"])
        # A field that is not where the plan says.
        moved = dict(sent, datasets=[dict(d, path=d["path"] + " (moved)") if d["item"] == "Pressure" else d
                                     for d in sent["datasets"]])
        built = {}
        for name in told:
            with self.subTest(reader=name):
                module, program, whole, unread, dies = NEEDS[name]
                package = manifests.row(name)["package"]
                if not installed(module) or (program and shutil.which(program) is None) \
                        or (package and not protocol.installed(package)):
                    self.skipTest(f"{name} is not installed")
                try:
                    # The web's readers from npm, into a copy of their folder.
                    command = manifests.ready(name, self.folder.name, built)
                except manifests.NotReady as why:
                    self.skipTest(f"{name} could not be made ready: {why}")
                said = subprocess.run(command + [self.path, "--skip", "nPrs NAME"], input=plans.text(moved, manifests.row(name)["plan"]),
                                      capture_output=True, text=True, timeout=300)
                if dies:
                    # What it said before it died is the protocol's, and
                    # names the item to leave out next time.
                    self.assertNotEqual(said.returncode, 0, said.stdout)
                    lines = protocol.parse(said.stdout, died=True, plan=moved)
                    self.assertEqual([value for kind, _, value in lines if kind == "asking"][-1], dies)
                    continue
                self.assertEqual(said.returncode, 0, said.stderr)
                lines = protocol.parse(said.stdout, plan=moved)
                # A cannot line names its items as a list.
                found = {(kind, ", ".join(item) if kind == "cannot" else item): value for kind, item, value in lines}
                asked = [value for kind, _, value in lines if kind == "asking"]
                self.assertEqual(asked, [item for item in sent["order"] if item not in ("nTime NAME", "nPrs NAME")])
                fastest_first = ("order", "") in found and found[("order", "")] == "fastest-first"
                self.assertEqual(found[("shape", "AvkMatrix")][::-1 if fastest_first else 1], [3, 10, 10])
                self.assertEqual(found[("values", "TestMatrix")], [-8888.0] * 100)
                self.assertEqual(found[("rest", "AvkMatrix DIMENSION_LABELS")], ["nTime", "", ""])
                for item, kind in unread.items():
                    self.assertIn((kind, item), found)
                if "HDFEOSVersion" not in unread:
                    self.assertEqual(found[("rest", "HDFEOSVersion")], "HDFEOS_5.1.17")
                if whole:
                    self.assertEqual(said.stderr, "")
                    self.assertEqual(found[("rest", "nTime REFERENCE_LIST")],
                                     [(DATA + "/AvkMatrix", 0), (GEO + "/Time", 0)])
                    self.assertEqual(found[("rest", "AvkMatrix DIMENSION_LIST")], [[SWATH + "/nTime"], [], []])
                elif "nTime REFERENCE_LIST" not in unread:
                    self.assertIn(("error", "nTime REFERENCE_LIST"), found)
                self.assertTrue(found.get(("error", "Pressure"), "").strip(), said.stdout)
                self.assertNotIn(("shape", "Pressure"), found)
                self.assertIn(("shape", "PressureGrid"), found)


class PlanAsLines(unittest.TestCase):
    """The plan's line form says what its JSON says: read back word by word,
    it is the same plan, for this file and for one made from another."""

    def read_back(self, text):
        plan = {"datasets": [], "rest": [], "order": [], "skip": []}
        for line in text.splitlines():
            kind, *words = line.split("\t")
            if kind == "plan":
                plan["protocol"] = int(words[0])
            elif kind == "skip":
                plan["skip"].append(words[0])
            elif kind == "dataset":
                item, path, shape, sample = words
                numbers = [int(n) for n in sample.split()]
                plan["datasets"].append({"item": item, "path": path, "shape": [int(n) for n in shape.split()],
                                         "sample": [numbers[i:i + 3] for i in range(0, len(numbers), 3)]})
            elif kind == "value":
                plan["rest"].append(dict(zip(("item", "dataset", "as"), words, strict=True)))
            else:
                self.assertEqual(kind, "attribute", line)
                plan["rest"].append(dict(zip(("item", "object", "attribute", "as"), words, strict=True)))
            if kind in ("dataset", "value", "attribute"):
                plan["order"].append(words[0])
        return plan

    def test_lines_say_what_json_says(self):
        sent = plans.tavro_plan(skip=["nTime NAME", "AvkMatrix"])
        back = self.read_back(plans.text(sent, "lines"))
        by_item = {entry["item"]: entry for entry in sent["rest"]}
        self.assertEqual(back["order"], sent["order"])
        self.assertEqual(back["skip"], sent["skip"])
        self.assertEqual(back["protocol"], sent["protocol"])
        self.assertEqual(back["datasets"], sent["datasets"])
        self.assertEqual({entry["item"]: entry for entry in back["rest"]}, by_item)

    @unittest.skipUnless(installed("h5py", "numpy"), "needs Debian's h5py to write the file")
    def test_a_plan_made_from_a_file(self):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "small.he5")
            write_small_file(path)
            made = plans.file_plan(path)
        back = self.read_back(plans.text(made, "lines"))
        self.assertEqual(back["order"], made["order"])
        self.assertEqual(back["datasets"], made["datasets"])
        self.assertEqual(sorted(back["rest"], key=str), sorted(made["rest"], key=str))


if __name__ == "__main__":
    unittest.main()
