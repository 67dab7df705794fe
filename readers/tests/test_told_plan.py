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

# What each needs, besides Python (a module, a program), and whether it
# reads the scales' references whole (the web's two do not: the tables
# say why).
NEEDS = {"h5py": ("h5py", None, True), "h5dump": ("numpy", "h5dump", True), "h5wasm": ("numpy", "node", False),
         "jsfive": ("numpy", "node", False), "HDF5 Java binding": ("numpy", "javac", True),
         "Fortran, HDF5 interface": ("numpy", "h5fc", True), "Fortran, swath library, read-only": ("numpy", "h5fc", True),
         "Fortran, swath library, read-write": ("numpy", "h5fc", True)}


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
                module, program, whole = NEEDS[name]
                if not installed(module) or (program and shutil.which(program) is None):
                    self.skipTest(f"{name} is not installed")
                if manifests.row(name)["control"] == "swath":
                    self.skipTest(f"{name} reads only a swath whose structure text the library parses; "
                                  "OnTheFile asks it")
                try:
                    # The web's readers from npm, into a copy of their folder.
                    command = manifests.ready(name, self.folder.name, built)
                except manifests.NotReady as why:
                    self.skipTest(f"{name} could not be made ready: {why}")
                said = subprocess.run(command + [self.path, "--skip", "nPrs NAME"], input=plans.text(moved, manifests.row(name)["plan"]),
                                      capture_output=True, text=True, timeout=300)
                self.assertEqual(said.returncode, 0, said.stderr)
                lines = protocol.parse(said.stdout, plan=moved)
                found = {(kind, item): value for kind, item, value in lines}
                asked = [value for kind, _, value in lines if kind == "asking"]
                self.assertEqual(asked, [item for item in sent["order"] if item not in ("nTime NAME", "nPrs NAME")])
                self.assertEqual(found[("shape", "AvkMatrix")], [3, 10, 10])
                self.assertEqual(found[("values", "TestMatrix")], [-8888.0] * 100)
                self.assertEqual(found[("rest", "AvkMatrix DIMENSION_LABELS")], ["nTime", "", ""])
                self.assertEqual(found[("rest", "HDFEOSVersion")], "HDFEOS_5.1.17")
                if whole:
                    self.assertEqual(said.stderr, "")
                    self.assertEqual(found[("rest", "nTime REFERENCE_LIST")],
                                     [(DATA + "/AvkMatrix", 0), (GEO + "/Time", 0)])
                    self.assertEqual(found[("rest", "AvkMatrix DIMENSION_LIST")], [[SWATH + "/nTime"], [], []])
                else:
                    self.assertIn(("error", "nTime REFERENCE_LIST"), found)
                self.assertTrue(found.get(("error", "Pressure"), "").strip(), said.stdout)
                self.assertNotIn(("shape", "Pressure"), found)
                self.assertIn(("shape", "PressureGrid"), found)


@unittest.skipUnless(os.environ.get("TAVRO_FILE"), "needs TAVRO_FILE")
class OnTheFile(unittest.TestCase):
    """The readers through the swath library, whose control is the file
    itself: on a copy of the writer's file, told a plan with a field where
    it is not, each asks the plan's items in order, names the field it
    cannot find in its own words, and reads the rest whole."""

    def test_the_swath_library_readers(self):
        from harness import REST, rest_matches
        source = os.path.abspath(os.environ["TAVRO_FILE"])
        sent = plans.tavro_plan(skip=["nTime NAME"])
        moved = dict(sent, datasets=[dict(d, path=d["path"] + " (moved)") if d["item"] == "Pressure" else d
                                     for d in sent["datasets"]])
        told = [name for name, row in manifests.rows().items() if row["command"] and row["control"] == "swath"]
        self.assertTrue(told)
        with tempfile.TemporaryDirectory() as folder:
            built = {}
            for name in told:
                with self.subTest(reader=name):
                    module, program, _ = NEEDS[name]
                    if shutil.which(program) is None:
                        self.skipTest(f"{name} is not installed")
                    try:
                        command = manifests.ready(name, folder, built)
                    except manifests.NotReady as why:
                        self.skipTest(f"{name} could not be made ready: {why}")
                    path = os.path.join(folder, "copy.he5")
                    shutil.copyfile(source, path)
                    said = subprocess.run(command + [path, "--skip", "nPrs NAME"],
                                          input=plans.text(moved, manifests.row(name)["plan"]),
                                          capture_output=True, text=True, timeout=300)
                    self.assertEqual(said.returncode, 0, said.stderr)
                    lines = protocol.parse(said.stdout, plan=moved)
                    found = {(kind, item): value for kind, item, value in lines}
                    asked = [value for kind, _, value in lines if kind == "asking"]
                    self.assertEqual(asked, [item for item in sent["order"] if item not in ("nTime NAME", "nPrs NAME")])
                    self.assertEqual(found[("shape", "AvkMatrix")], moved["datasets"][-1]["shape"])
                    self.assertTrue(found.get(("error", "Pressure"), "").strip(), said.stdout)
                    self.assertNotIn(("shape", "Pressure"), found)
                    for item in REST:
                        if item not in ("nTime NAME", "nPrs NAME"):
                            self.assertTrue(rest_matches(item, found.get(("rest", item))),
                                            (item, found.get(("rest", item)), found.get(("error", item))))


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
