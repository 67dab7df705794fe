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
from test_python_readers import installed, write_small_file, write_small_netcdf  # noqa: E402

# What each needs, besides Python (a module, a program, and its manifest's
# Needs:), and what it reads: the file whole; all but the scales'
# references (the web's two: the tables say why); the references as NCL's
# HDF5 support shows them, which ends its process on this file's scales
# (as on the tables' Debian 13), so they are skipped; or, by netCDF, the
# file as netCDF writes it, less the attributes netCDF spends on
# dimensions, which it cannot ask for.
NEEDS = {"h5py": ("h5py", None, "whole"), "h5dump": ("numpy", "h5dump", "whole"),
         "h5wasm": ("numpy", "node", "no references"), "jsfive": ("numpy", "node", "no references"),
         "NCL addfile": ("netCDF4", "ncl", "netCDF"), "NCL addfile, as HDF5 (FILE.h5)": ("numpy", "ncl", "no scales' print"),
         "R hdf5r": ("numpy", "Rscript", "whole")}
SPENT = ("CLASS", "NAME", "REFERENCE_LIST", "DIMENSION_LIST")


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
                module, program, reads = NEEDS[name]
                if not installed(module) or (program and shutil.which(program) is None) \
                        or not all(protocol.installed(package) for package in manifests.row(name)["needs"]):
                    self.skipTest(f"{name} is not installed")
                try:
                    # The web's readers from npm, into a copy of their folder.
                    command = manifests.ready(name, self.folder.name, built)
                except manifests.NotReady as why:
                    self.skipTest(f"{name} could not be made ready: {why}")
                # A scratch folder of its own: NCL's writes its scripts there.
                skip = ["nPrs NAME"] + (["nPrs REFERENCE_LIST", "nTime REFERENCE_LIST"] if reads == "no scales' print" else [])
                with tempfile.TemporaryDirectory(dir=self.folder.name) as scratch:
                    said = subprocess.run(command + [self.netcdf if reads == "netCDF" else self.path]
                                          + [w for item in skip for w in ("--skip", item)],
                                          input=plans.text(moved, manifests.row(name)["plan"]),
                                          capture_output=True, text=True, timeout=300, cwd=scratch)
                self.assertEqual(said.returncode, 0, said.stderr)
                lines = protocol.parse(said.stdout, plan=moved)
                found = {(kind, item): value for kind, item, value in lines if kind != "cannot"}
                # Its opening, where it says so, then the plan's items.
                asked = [value for kind, _, value in lines if kind == "asking" and value != "open"]
                cannot = [item for kind, items, _ in lines if kind == "cannot" for item in items]
                # Pressure's DIMENSION_LIST is on no dataset the moved plan
                # names, so it is no variable's attribute: it is asked.
                spent = [r["item"] for r in sent["rest"] if r.get("attribute") in SPENT
                         and r["item"] != "Pressure DIMENSION_LIST"]
                self.assertEqual(cannot, spent if reads == "netCDF" else [])
                self.assertEqual(asked, [item for item in sent["order"]
                                         if item not in ["nTime NAME"] + skip and item not in cannot])
                self.assertEqual(found[("shape", "AvkMatrix")], [1 if reads == "netCDF" else 3, 10, 10])
                self.assertEqual(found[("values", "TestMatrix")], [-8888.0] * 100)
                if reads != "netCDF":  # netCDF writes no labels
                    self.assertEqual(found[("rest", "AvkMatrix DIMENSION_LABELS")], ["nTime", "", ""])
                self.assertEqual(found[("rest", "HDFEOSVersion")], "HDFEOS_5.1.17")
                if reads == "whole":
                    self.assertEqual(said.stderr, "")
                    self.assertEqual(found[("rest", "nTime REFERENCE_LIST")],
                                     [(DATA + "/AvkMatrix", 0), (GEO + "/Time", 0)])
                if reads in ("whole", "no scales' print"):
                    self.assertEqual(found[("rest", "AvkMatrix DIMENSION_LIST")], [[SWATH + "/nTime"], [], []])
                if reads == "no references":
                    self.assertIn(("error", "nTime REFERENCE_LIST"), found)
                self.assertTrue(found.get(("error", "Pressure"), "").strip(), said.stdout)
                if program == "ncl":  # the missing value it gives for no variable
                    self.assertEqual(found.get(("shape", "Pressure")), [-2147483647])
                else:
                    self.assertNotIn(("shape", "Pressure"), found)
                self.assertIn(("shape", "PressureGrid"), found)


class WhatARowNeeds(unittest.TestCase):
    """A row whose manifest Needs: a package that is not installed is not
    run, and says which (NotShipped: the matrix words it "not installed"
    or "not packaged"); one whose packages are installed runs."""

    def test_a_package_not_installed_stops_the_row_before_it_runs(self):
        from harness import NotShipped, Report
        with tempfile.TemporaryDirectory() as folder:
            ran = os.path.join(folder, "ran")
            command = ["/bin/sh", "-c", f"touch {ran}; echo 'protocol\t2'", "sh"]
            with self.assertRaises(NotShipped) as stopped:
                protocol.command_reader(command, send_plan=True, needs=["tavro-no-such-package"])("f.he5", Report())
            self.assertEqual(str(stopped.exception), "tavro-no-such-package")
            self.assertFalse(os.path.exists(ran))
            if protocol.installed("dpkg"):
                protocol.command_reader(command, send_plan=True, needs=["dpkg"])("f.he5", Report())
                self.assertTrue(os.path.exists(ran))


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
