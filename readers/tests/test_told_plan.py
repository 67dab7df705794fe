"""The readers told a plan (their manifests' Command:), each on a small
file that h5py writes: each asks what the plan lists, in its order, leaves
out what it is told to skip, and, where an object is not where the plan
says, gives its own words and goes on."""

import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import unittest
import unittest.mock

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
sys.dont_write_bytecode = True

import manifests  # noqa: E402
import plan as plans  # noqa: E402
import protocol  # noqa: E402
import results  # noqa: E402
from harness import DATA, GEO, INFO, NETCDF_HIDDEN, SWATH, Crashed, Report  # noqa: E402
from test_python_readers import installed, write_small_file, write_small_netcdf  # noqa: E402

# Each row told a plan has its case on the small file in its folder's
# small-file, in the manifest's stanzas: "Reader: NAME", and
#   Reads:    what it makes of the scales' references, as the tables say
#             why: "whole"; "error" (the web's two, rhdf5, Octave, GDL);
#             GDAL's metadata lists a compound as "empty" and no reference
#             at all; the netCDF tools, which read the file only where no
#             scale is attached at the time axis, show "none" of the
#             attributes netCDF keeps for itself; CDO opens no file with
#             groups ("unopened"); a netCDF reader refuses the file and is
#             asked the same plan of its netCDF twin ("netcdf");
#   Unread:   the fields it reads no values of, which its standard error
#             names: the swath library opened read-only reads nothing of an
#             appendable field, and nothing of one whose sample goes past
#             its end (the plan's AvkMatrix has more steps than this
#             file's), and says it succeeded;
#   Crashes:  the items that end its process (they are not sent, as the
#             harness asks again without them);
#   Cannot:   the items it says it has no way to ask for;
#   Wrong:    those it reads wrong (not checked);
#   Errors:   those it gives an error for instead;
#   Asked:    those it asks though netCDF hides them;
#   Dies:     the item it ends the process on here;
#   Warns:    a pattern of the lines of its standard error that are no
#             answer;
#   Not-Here: why it is not run on the small file.
# Lists are of items, with commas between. FIELD-RELEASE (Crashes-trixie)
# stands for FIELD on that release.
LISTS = ("Unread", "Crashes", "Cannot", "Wrong", "Errors", "Asked")
TEXTS = ("Reads", "Dies", "Warns", "Not-Here")


def small_file_cases(release=None):
    """Each row's case on the small file, from its folder, for RELEASE
    (this machine's)."""
    release = results.this_release() if release is None else release
    found = {}
    for folder in sorted(os.listdir(manifests.FOLDER)):
        path = os.path.join(manifests.FOLDER, folder, "small-file")
        if not os.path.isfile(path):
            continue
        with open(path) as text:
            for stanza in manifests.stanzas(text.read(), path):
                unknown = {field.rsplit("-", 1)[0] if field.rsplit("-", 1)[0] in LISTS + TEXTS else field
                           for field in stanza} - set(LISTS + TEXTS) - {"Reader"}
                if unknown or "Reader" not in stanza:
                    raise manifests.Malformed(f"{path}: no field {', '.join(sorted(unknown))}" if unknown
                                              else f"{path}: a case needs Reader:")

                def said(field):
                    return " ".join(stanza.get(f"{field}-{release}", stanza.get(field, [])))
                case = {field.lower(): [item.strip() for item in said(field).split(",") if item.strip()]
                        for field in LISTS}
                case.update({field.lower(): said(field) for field in TEXTS})
                case["folder"] = folder
                found[" ".join(stanza["Reader"])] = case
    return found


def packages(name):
    """The Debian packages the row NAME runs with: its folder's, and its own."""
    row = manifests.row(name)
    folder = manifests.folders()[os.path.basename(row["folder"])]
    return folder["packages"] + folder["optional"] + ([row["package"]] if row["package"] else [])


def swath_structure():
    """The structure text as this program writes it, whole: the swath
    library parses it (and dies on the parts write_small_file keeps)."""
    lines, depth = [], 0

    def group(name, objects=()):
        nonlocal depth
        lines.append("\t" * depth + f"GROUP={name}")
        depth += 1
        for number, fields in enumerate(objects, 1):
            lines.append("\t" * depth + f"OBJECT={name}_{number}")
            lines.extend("\t" * (depth + 1) + field for field in fields)
            lines.append("\t" * depth + f"END_OBJECT={name}_{number}")
        depth -= 1
        lines.append("\t" * depth + f"END_GROUP={name}")

    def field(kind, name, numbers, dims, maxdims):
        return [f'{kind}FieldName="{name}"', f"DataType=H5T_NATIVE_{numbers}",
                "DimList=(" + ",".join(f'"{d}"' for d in dims) + ")",
                "MaxdimList=(" + ",".join(f'"{d}"' for d in maxdims) + ")"]

    lines.append("GROUP=SwathStructure")
    depth = 1
    lines.append("\tGROUP=SWATH_1")
    depth = 2
    lines.append('\t\tSwathName="TAVRO"')
    group("Dimension", [[f'DimensionName="{n}"', f"Size={size}"] for n, size in (("Unlim", -1), ("nTime", 1),
                                                                                    ("nPrs", 10))])
    group("DimensionMap")
    group("IndexDimensionMap")
    group("GeoField", [field("Geo", "Time", "DOUBLE", ["nTime"], ["Unlim"]),
                       field("Geo", "Pressure", "FLOAT", ["nPrs"], ["nPrs"])])
    group("DataField", [field("Data", "PressureGrid", "FLOAT", ["nPrs"], ["nPrs"]),
                        field("Data", "TestMatrix", "FLOAT", ["nPrs"] * 2, ["nPrs"] * 2),
                        field("Data", "AvkMatrix", "FLOAT", ["nTime", "nPrs", "nPrs"], ["Unlim", "nPrs", "nPrs"])])
    group("ProfileField")
    group("MergedFields")
    lines += ["\tEND_GROUP=SWATH_1", "END_GROUP=SwathStructure"]
    for name in ("GridStructure", "PointStructure", "ZaStructure"):
        lines += [f"GROUP={name}", f"END_GROUP={name}"]
    return "\n".join(lines + ["END", ""])


@unittest.skipUnless(installed("h5py", "numpy"), "needs Debian's h5py to write the file")
class ToldAPlan(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        import h5py
        import numpy
        cls.folder = tempfile.TemporaryDirectory()
        # R cleans its session's temporary folder with a shell command that
        # a quote in TMPDIR's path breaks, and says so on standard error:
        # the readers here are given a plain one, as most users have.
        cls.plain = tempfile.TemporaryDirectory(prefix="tavro-told-", dir="/tmp")
        cls.path = os.path.join(cls.folder.name, "small.he5")
        write_small_file(cls.path)
        cls.unattached = os.path.join(cls.folder.name, "unattached.he5")
        write_small_file(cls.unattached, ntime_attached=False)
        with h5py.File(cls.path, "a") as f:
            del f[INFO + "/StructMetadata.0"]
            f[INFO + "/StructMetadata.0"] = numpy.bytes_(swath_structure())
        cls.netcdf = os.path.join(cls.folder.name, "small.nc")
        if installed("netCDF4"):
            write_small_netcdf(cls.netcdf)

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()
        cls.plain.cleanup()

    def test_every_reader_told_a_plan(self):
        told = {name: row["command"] for name, row in manifests.rows().items() if row["command"]}
        cases = small_file_cases()
        self.assertEqual(sorted(told), sorted(cases), "a reader told a plan needs its case in its folder's small-file")
        sent = plans.tavro_plan(skip=["nTime NAME"])
        # A field that is not where the plan says.
        moved = dict(sent, datasets=[dict(d, path=d["path"] + " (moved)") if d["item"] == "Pressure" else d
                                     for d in sent["datasets"]])
        built = {}
        for name in told:
            with self.subTest(reader=name):
                limits = cases[name]
                references, unread = limits["reads"], limits["unread"]
                if not all(protocol.installed(package) for package in packages(name)):
                    self.skipTest(f"{name} is not installed")
                if references == "netcdf" and not os.path.exists(self.netcdf):
                    self.skipTest("needs Debian's netCDF4 to write the netCDF twin")
                if limits["not-here"]:
                    self.skipTest(limits["not-here"])
                try:
                    # The web's readers from npm, the swath library's program
                    # built, in a copy of their folder.
                    command = manifests.ready(name, self.folder.name, built)
                except manifests.NotReady as why:
                    self.skipTest(f"{name} could not be made ready: {why}")
                skip = ["nPrs NAME"] + limits["crashes"]
                path = {"none": self.unattached, "netcdf": self.netcdf}.get(references, self.path)
                if manifests.row(name)["writes"]:  # a copy of its own, as the matrix gives it
                    path = os.path.join(self.folder.name, "written.he5")
                    shutil.copyfile(self.path, path)
                said = subprocess.run(command + [path] + [w for item in skip for w in ("--skip", item)],
                                      input=plans.text(moved, manifests.row(name)["plan"]),
                                      capture_output=True, text=True, timeout=300, cwd=self.folder.name,
                                      env=dict(os.environ, TMPDIR=self.plain.name))
                if limits.get("dies"):
                    # What it said before it died is the protocol's, and
                    # names the item to leave out next time.
                    self.assertNotEqual(said.returncode, 0, said.stdout)
                    lines = protocol.parse(said.stdout, died=True, plan=moved)
                    self.assertEqual([value for kind, _, value in lines if kind == "asking"][-1], limits["dies"])
                    continue
                self.assertEqual(said.returncode, 0, said.stderr)
                lines = protocol.parse(said.stdout, plan=moved)
                found = {(kind, item): value for kind, item, value in lines if kind != "cannot"}
                if "Function not found: H5F_OPEN" in found.get(("error", "open"), ""):
                    self.skipTest(f"this {name} has no HDF5 routines")
                # "asking" and "load" aside: Octave's one call for them all;
                # "open", NCL's opening
                asked = [value for kind, _, value in lines if kind == "asking" and value not in ("load", "open")]
                cannot = [item for kind, items, _ in lines if kind == "cannot" for item in items]
                if references == "unopened":
                    # Its own words why, and nothing asked of a file it did not open.
                    self.assertEqual((asked, cannot, said.stderr), ([], [], ""))
                    self.assertNotIn(("opened", ""), found)
                    self.assertTrue(found[("error", "")].strip(), said.stdout)
                    continue
                if references == "netcdf":
                    # The twin's time axis is one step long, and it has no labels.
                    self.assertEqual(found[("shape", "AvkMatrix")], [1, 10, 10])
                    self.assertEqual(found[("values", "TestMatrix")], [-8888.0] * 100)
                    self.assertEqual(found[("rest", "HDFEOSVersion")], "HDFEOS_5.1.17")
                    self.assertEqual(sorted(set(cannot) - {"nPrs NAME", "nTime NAME"}), sorted(set(NETCDF_HIDDEN) - {"nTime NAME", "nPrs NAME"}
                                                            - set(limits["asked"])))
                    self.assertEqual(asked, [item for item in sent["order"]
                                             if item not in {"nTime NAME", "nPrs NAME", *cannot}])
                    self.assertTrue(found.get(("error", "Pressure"), "").strip(), said.stdout)
                    continue
                if limits["cannot"]:
                    self.assertEqual(cannot, limits["cannot"])
                # Asked in the plan's order, once each, but for what it is
                # told to skip, or has proven it cannot ask.
                left = {"nTime NAME", *skip}
                wanted = [item for item in sent["order"] if item not in left]
                self.assertEqual(asked, [item for item in wanted if item in asked])
                self.assertLessEqual(set(wanted) - set(asked), set(cannot))
                self.assertLessEqual(set(cannot), set(wanted))
                left |= set(cannot)
                fastest_first = found.get(("order", "")) == "fastest-first"
                for item in limits["errors"]:
                    self.assertIn(("error", item), found)
                    left.add(item)
                checks = [(("shape", "AvkMatrix"), [10, 10, 3] if fastest_first else [3, 10, 10]),
                          (("values", "TestMatrix"), [-8888.0] * 100),
                          (("rest", "AvkMatrix DIMENSION_LABELS"), ["nTime", "", ""]),
                          (("rest", "HDFEOSVersion"), "HDFEOS_5.1.17")]
                for key, want in checks:
                    if key[1] not in left and key[1] not in limits["wrong"]:
                        self.assertEqual(found[key], want, key)
                for field in unread:
                    self.assertEqual(found[("values", field)], [])
                    self.assertIn(field, said.stderr)
                if references == "whole":
                    if not unread:
                        warns = limits["warns"] or "^$"
                        self.assertEqual([line for line in said.stderr.splitlines()
                                          if line.strip() and not re.search(warns, line)], [])
                    for key, want in ((("rest", "nTime REFERENCE_LIST"), [(DATA + "/AvkMatrix", 0), (GEO + "/Time", 0)]),
                                      (("rest", "AvkMatrix DIMENSION_LIST"), [[SWATH + "/nTime"], [], []])):
                        if key[1] not in left:
                            self.assertEqual(found[key], want, key)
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
                if limits["folder"] == "ncl":  # the missing value it gives for no variable
                    self.assertEqual(found.get(("shape", "Pressure")), [-2147483647])
                else:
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
                    if not all(protocol.installed(package) for package in packages(name)):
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
                    found = {(kind, item): value for kind, item, value in lines if kind != "cannot"}
                    asked = [value for kind, _, value in lines if kind == "asking"]
                    cannot = [item for kind, items, _ in lines if kind == "cannot" for item in items]
                    # Each asked once, in the plan's order; what is not, it
                    # has shown it cannot ask.
                    wanted = [item for item in sent["order"] if item not in ("nTime NAME", "nPrs NAME")]
                    self.assertEqual(asked, [item for item in wanted if item in asked])
                    self.assertLessEqual(set(wanted) - set(asked), set(cannot))
                    left = {"nTime NAME", "nPrs NAME", *cannot}
                    shape = moved["datasets"][-1]["shape"]
                    self.assertEqual(found[("shape", "AvkMatrix")],
                                     shape[::-1] if found.get(("order", "")) == "fastest-first" else shape)
                    self.assertTrue(found.get(("error", "Pressure"), "").strip(), said.stdout)
                    self.assertNotIn(("shape", "Pressure"), found)
                    # The C and Fortran programs read the rest whole; a
                    # binding that cannot (Ruby's) answers each item all the
                    # same: its value, its error, or, where the small file's
                    # case says it reads it wrong, a value that is not right.
                    case = small_file_cases()[name]
                    if case["reads"] == "whole":
                        self.assertEqual(cannot, [])
                    for item in REST:
                        if item in left:
                            continue
                        value = found.get(("rest", item))
                        if case["reads"] == "whole" or (value is not None and item not in case["wrong"]):
                            self.assertTrue(rest_matches(item, value), (item, value, found.get(("error", item))))
                        else:
                            self.assertTrue(value is not None or found.get(("error", item)), (item, said.stdout))
class WhatARowNeeds(unittest.TestCase):
    """A row whose manifest Needs: a package that is not installed is not
    run, and says which (NotShipped: the matrix words it "not installed"
    or "not packaged"); one whose packages are installed runs."""

    def test_a_package_not_installed_stops_the_row_before_it_runs(self):
        from harness import NotShipped, Report
        with tempfile.TemporaryDirectory() as folder:
            ran = os.path.join(folder, "ran")
            command = ["/bin/sh", "-c", f"touch {shlex.quote(ran)}; echo 'protocol\t2'", "sh"]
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
