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
import unittest.mock

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
sys.path.insert(1, os.path.join(os.path.dirname(HERE), "kinds"))
sys.dont_write_bytecode = True

import manifests  # noqa: E402
import plan as plans  # noqa: E402
import protocol  # noqa: E402
from harness import DATA, GEO, SWATH, Crashed, Report  # noqa: E402
from test_python_readers import installed, write_small_file  # noqa: E402

# What each needs, besides Python (a module, a program), and what it
# makes of the scales' references, as the tables say why: "whole"; "error"
# (the web's two, rhdf5, Octave, GDL); GDAL's metadata lists a compound as
# "empty" and no reference at all; the netCDF tools, which read the file
# only where no scale is attached at the time axis, show "none" of the
# attributes netCDF keeps for itself; CDO opens no file with groups
# ("unopened").
NEEDS = {"h5py": ("h5py", None, "whole"), "h5dump": ("numpy", "h5dump", "whole"),
         "h5wasm": ("numpy", "node", "error"), "jsfive": ("numpy", "node", "error"),
         "R rhdf5": ("numpy", "Rscript", "error"), "Octave load": ("numpy", "octave-cli", "error"),
         "GDL (IDL's language)": ("numpy", "gdl", "error"), "GDL, NCDF routines": ("numpy", "gdl", "error"),
         "GDAL gdalinfo": ("numpy", "gdalinfo", "empty"), "netCDF-C ncdump": ("numpy", "ncdump", "none"),
         "NCO ncks": ("numpy", "ncks", "none"), "CDO sinfon": ("numpy", "cdo", "unopened")}
# What some cannot do on the small file, as on the file itself: the items
# that end the process on some release (they are not sent, as the harness
# asks again without them), the items it says it has no way to ask for,
# and those it reads wrong (not checked).
SCALES_HIDDEN = ["nPrs CLASS", "nTime CLASS", "nPrs REFERENCE_LIST", "nTime REFERENCE_LIST"]
FIELDS_HIDDEN = ["Time DIMENSION_LIST", "Pressure DIMENSION_LIST", "PressureGrid DIMENSION_LIST",
                 "AvkMatrix DIMENSION_LIST"]
LIMITS = {
    "R rhdf5": {"crashes": ["AvkMatrix DIMENSION_LABELS"]},
    # load reads datasets only; Octave has no call for an attribute
    "Octave load": {"cannot": SCALES_HIDDEN + FIELDS_HIDDEN + ["PressureGrid DIMENSION_LABELS",
                                                                "AvkMatrix DIMENSION_LABELS", "HDFEOSVersion"]},
    "GDL (IDL's language)": {"crashes": ["AvkMatrix DIMENSION_LABELS"]},
    # netCDF spends those attributes on its dimensions (Pressure, not where
    # the plan says, shows none, so that its DIMENSION_LIST is asked), and
    # GDL 1.0.1's NCDF_DIMINQ fails on AvkMatrix's unlimited one
    "GDL, NCDF routines": {"crashes": ["AvkMatrix DIMENSION_LABELS"], "wrong": ["AvkMatrix"],
                           "cannot": SCALES_HIDDEN + [i for i in FIELDS_HIDDEN if i != "Pressure DIMENSION_LIST"]},
}


@unittest.skipUnless(installed("h5py", "numpy"), "needs Debian's h5py to write the file")
class ToldAPlan(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        cls.path = os.path.join(cls.folder.name, "small.he5")
        write_small_file(cls.path)
        cls.unattached = os.path.join(cls.folder.name, "unattached.he5")
        write_small_file(cls.unattached, ntime_attached=False)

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
                module, program, references = NEEDS[name]
                if not installed(module) or (program and shutil.which(program) is None):
                    self.skipTest(f"{name} is not installed")
                try:
                    # The web's readers from npm, into a copy of their folder.
                    command = manifests.ready(name, self.folder.name, built)
                except manifests.NotReady as why:
                    self.skipTest(f"{name} could not be made ready: {why}")
                limits = LIMITS.get(name, {})
                skip = ["nPrs NAME"] + limits.get("crashes", [])
                path = self.unattached if references == "none" else self.path
                said = subprocess.run(command + [path] + [w for item in skip for w in ("--skip", item)],
                                      input=plans.text(moved, manifests.row(name)["plan"]),
                                      capture_output=True, text=True, timeout=300, cwd=self.folder.name)
                self.assertEqual(said.returncode, 0, said.stderr)
                lines = protocol.parse(said.stdout, plan=moved)
                found = {(kind, item): value for kind, item, value in lines if kind != "cannot"}
                if "Function not found: H5F_OPEN" in found.get(("error", "open"), ""):
                    self.skipTest(f"this {name} has no HDF5 routines")
                # "asking" and "load" aside: Octave's one call for them all
                asked = [value for kind, _, value in lines if kind == "asking" and value != "load"]
                cannot = [item for kind, items, _ in lines if kind == "cannot" for item in items]
                if references == "unopened":
                    # Its own words why, and nothing asked of a file it did not open.
                    self.assertEqual((asked, cannot, said.stderr), ([], [], ""))
                    self.assertNotIn(("opened", ""), found)
                    self.assertTrue(found[("error", "")].strip(), said.stdout)
                    continue
                if "cannot" in limits:
                    self.assertEqual(cannot, limits["cannot"])
                # Asked in the plan's order, once each, but for what it is
                # told to skip, or has proven it cannot ask.
                left = {"nTime NAME", *skip}
                wanted = [item for item in sent["order"] if item not in left]
                self.assertEqual(asked, [item for item in wanted if item in asked])
                self.assertLessEqual(set(wanted) - set(asked), set(cannot))
                self.assertLessEqual(set(cannot), set(wanted))
                left |= set(cannot)
                checks = [(("shape", "AvkMatrix"), [3, 10, 10]), (("values", "TestMatrix"), [-8888.0] * 100),
                          (("rest", "AvkMatrix DIMENSION_LABELS"), ["nTime", "", ""]),
                          (("rest", "HDFEOSVersion"), "HDFEOS_5.1.17")]
                for key, want in checks:
                    if key[1] not in left and key[1] not in limits.get("wrong", []):
                        self.assertEqual(found[key], want, key)
                if references == "whole":
                    self.assertEqual(said.stderr, "")
                    self.assertEqual(found[("rest", "nTime REFERENCE_LIST")],
                                     [(DATA + "/AvkMatrix", 0), (GEO + "/Time", 0)])
                    self.assertEqual(found[("rest", "AvkMatrix DIMENSION_LIST")], [[SWATH + "/nTime"], [], []])
                elif references == "error":
                    if "nTime REFERENCE_LIST" not in left:
                        self.assertIn(("error", "nTime REFERENCE_LIST"), found)
                elif references == "empty":
                    self.assertEqual(found[("rest", "nTime REFERENCE_LIST")], "")
                    self.assertEqual([item for item in cannot if item.endswith("LIST")],
                                     [item for item in sent["order"] if item.endswith("DIMENSION_LIST")])
                else:
                    self.assertEqual(sorted(cannot), sorted(item for item in wanted if item.split()[-1] in (
                        "CLASS", "NAME", "REFERENCE_LIST", "DIMENSION_LIST")))
                self.assertTrue(found.get(("error", "Pressure"), "").strip(), said.stdout)
                self.assertNotIn(("shape", "Pressure"), found)
                self.assertIn(("shape", "PressureGrid"), found)


class CrashesNamed(unittest.TestCase):
    """A program told the plan that ends its process: the note names how
    and the call it said it was in, what came before counts, and the
    harness is to ask again without the item. The fixtures are the
    programs' output on the file on Debian 12, the values cut down: rhdf5
    ends R in H5Aread on AvkMatrix's labels (NULL entries); GDL 1.0.1's
    NCDF_ATTGET of them ends GDL, and what netCDF hides is said before."""

    def test_a_crash_names_the_call_and_keeps_what_came_before(self):
        cases = [
            # (fixture, exit status, how it ended, an item read before, its value, proofs)
            ("rhdf5-crash-in-H5Aread", -11, "crashed (segfault) in H5Aread", "PressureGrid DIMENSION_LABELS",
             ["nPrs"], 0),
            ("gdl-ncdf-crash-in-NCDF_ATTGET", -11, "crashed (signal 11) in NCDF_ATTGET", "nTime scale", [-7777.0],
             2),
        ]
        sent = plans.tavro_plan()
        for name, status, ended, item, value, proofs in cases:
            with self.subTest(name):
                with open(os.path.join(HERE, "fixtures", name + ".out")) as out, \
                        open(os.path.join(HERE, "fixtures", name + ".err")) as err:
                    said = subprocess.CompletedProcess([], status, out.read(), err.read())
                report = Report()
                with self.assertRaises(Crashed):
                    protocol.take(report, said, plan=sent)
                self.assertEqual(report.asking, "AvkMatrix DIMENSION_LABELS")
                self.assertEqual(report.ended, ended)
                self.assertEqual(report.rest[item], value)
                self.assertEqual(len(report.proofs), proofs)
                self.assertTrue(all(proof["holds"] for proof in report.proofs))
@unittest.skipUnless(shutil.which("npm"), "needs npm")
class WhereTheBuildFails(unittest.TestCase):
    """A machine where npm cannot fetch the web's readers (offline, here,
    with nothing cached): each row is not installed, and says npm's code
    for why, from one npm run for both."""

    def test_the_rows_say_why(self):
        import reader_matrix
        with tempfile.TemporaryDirectory() as scratch, unittest.mock.patch.dict(os.environ, {
                "TAVRO_BUILD_CACHE": os.path.join(scratch, "built"), "npm_config_offline": "true",
                "npm_config_cache": os.path.join(scratch, "npm")}):
            os.mkdir(os.environ["TAVRO_BUILD_CACHE"])
            path = os.path.join(scratch, "any.he5")
            open(path, "w").close()
            for name in ("h5wasm", "jsfive"):
                with self.subTest(name):
                    row = reader_matrix.summarize(name, reader_matrix.measure_report(path, name))
                    self.assertEqual(row, {"reader": name, "version": "not packaged", "opens": "n/a", "shapes": "n/a",
                                           "values": "n/a", "rest": "n/a",
                                           "note": f"{name} is not installed: npm ci failed (code ENOTCACHED)"})
            self.assertEqual(len(os.listdir(os.path.join(scratch, "npm", "_logs"))), 1, "npm ran once")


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
