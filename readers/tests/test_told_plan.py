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
from harness import DATA, GEO, NETCDF_HIDDEN, SWATH  # noqa: E402
from test_python_readers import installed, write_small_file, write_small_netcdf  # noqa: E402

# What each needs, besides Python (a module, a program), and how it reads
# the file: "whole"; its scales' references not ("no references": the web's
# two fail on them, GDAL has no way to ask); "dies on AvkMatrix", whose NULL
# labels end PyTables' process; or, a netCDF reader, which refuses the file
# and is asked the same plan of its netCDF twin ("netcdf").
NEEDS = {"h5py": ("h5py", None, "whole"), "h5dump": ("numpy", "h5dump", "whole"),
         "h5wasm": ("numpy", "node", "no references"), "jsfive": ("numpy", "node", "no references"),
         "GDAL Python (multidimensional API)": ("osgeo", None, "no references"),
         "PyTables": ("tables", None, "dies on AvkMatrix"), "netCDF4-python": ("netCDF4", None, "netcdf"),
         "xarray, h5netcdf engine": ("h5netcdf", None, "netcdf"),
         "xarray, h5netcdf engine, phony_dims=\"sort\"": ("h5netcdf", None, "netcdf"),
         "xarray, netcdf4 engine": ("netCDF4", None, "netcdf")}


@unittest.skipUnless(installed("h5py", "numpy"), "needs Debian's h5py to write the file")
class ToldAPlan(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        cls.path = os.path.join(cls.folder.name, "small.he5")
        write_small_file(cls.path)
        cls.netcdf = os.path.join(cls.folder.name, "small.nc")
        if installed("netCDF4"):
            write_small_netcdf(cls.netcdf)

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
                module, program, how = NEEDS[name]
                if not installed(module) or (program and shutil.which(program) is None):
                    self.skipTest(f"{name} is not installed")
                try:
                    # The web's readers from npm, into a copy of their folder.
                    command = manifests.ready(name, self.folder.name, built)
                except manifests.NotReady as why:
                    self.skipTest(f"{name} could not be made ready: {why}")
                path = self.netcdf if how == "netcdf" else self.path
                said = subprocess.run(command + [path, "--skip", "nPrs NAME"],
                                      input=plans.text(moved, manifests.row(name)["plan"]),
                                      capture_output=True, text=True, timeout=300)
                dies = how == "dies on AvkMatrix"
                if dies:
                    self.assertLess(said.returncode, 0, said.stderr)
                else:
                    self.assertEqual(said.returncode, 0, said.stderr)
                lines = protocol.parse(said.stdout, died=dies, plan=moved)
                found = {(kind, item): value for kind, item, value in lines if kind != "cannot"}
                cannot = [item for kind, items, _ in lines if kind == "cannot" for item in items]
                asked = [value for kind, _, value in lines if kind == "asking"]
                # Each item asked, or proven that it cannot be, in the plan's order.
                wanted = [item for item in sent["order"] if item not in ("nTime NAME", "nPrs NAME") + tuple(cannot)]
                self.assertEqual(asked, wanted[:wanted.index("AvkMatrix") + 1] if dies else wanted)
                self.assertEqual(found[("values", "TestMatrix")], [-8888.0] * 100)
                self.assertEqual(found[("rest", "HDFEOSVersion")], "HDFEOS_5.1.17")
                self.assertTrue(found.get(("error", "Pressure"), "").strip(), said.stdout)
                self.assertNotIn(("shape", "Pressure"), found)
                self.assertIn(("shape", "PressureGrid"), found)
                if dies:
                    self.assertNotIn(("shape", "AvkMatrix"), found)
                    continue
                if how == "netcdf":
                    # The twin's time axis is one step long, and it has no labels.
                    self.assertEqual(found[("shape", "AvkMatrix")], [1, 10, 10])
                    self.assertEqual(sorted(cannot), sorted(set(NETCDF_HIDDEN) - {"nTime NAME", "nPrs NAME"}))
                    continue
                self.assertEqual(found[("shape", "AvkMatrix")], [3, 10, 10])
                self.assertEqual(found[("rest", "AvkMatrix DIMENSION_LABELS")], ["nTime", "", ""])
                if how == "whole":
                    self.assertEqual(said.stderr, "")
                    self.assertEqual(found[("rest", "nTime REFERENCE_LIST")],
                                     [(DATA + "/AvkMatrix", 0), (GEO + "/Time", 0)])
                    self.assertEqual(found[("rest", "AvkMatrix DIMENSION_LIST")], [[SWATH + "/nTime"], [], []])
                else:
                    self.assertTrue(("error", "nTime REFERENCE_LIST") in found or "nTime REFERENCE_LIST" in cannot)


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
