"""make suite's files: each is what its manifest row says it is, the sums
check, a second run replaces its own files, and a folder with foreign
files or too little room is refused at once with nothing left behind.

Needs the file as written (TAVRO_FILE) and Debian's h5py; the room check
mounts a small tmpfs, as root. Skipped without them.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
READERS = os.path.dirname(HERE)
sys.path.insert(0, READERS)
sys.dont_write_bytecode = True

import suite  # noqa: E402
from harness import DATA, GEO, INFO, STEPS, SWATH  # noqa: E402

SOURCE = os.environ.get("TAVRO_FILE", "")
try:
    import h5py
except ImportError:
    h5py = None


def run_suite(target):
    return subprocess.run([sys.executable, os.path.join(READERS, "suite.py"), target, SOURCE],
                          capture_output=True, text=True)


def scales(f, field, dim):
    return [f[field].dims[dim][i].name for i in range(len(f[field].dims[dim]))]


def labels(f, field):
    return [d.label for d in f[field].dims] if "DIMENSION_LABELS" in f[field].attrs else None


def superblock_version(path):
    with open(path, "rb") as data:
        return data.read(9)[8]


# What each file of the suite must show, read back with h5py (the netCDF
# controls with ncdump -h): the change its manifest row names.
def _netcdf_time(path):
    return next(line.strip() for line in subprocess.run(["ncdump", "-h", path], capture_output=True, text=True)
                .stdout.splitlines() if line.strip().startswith("nTime ="))


CHANGES = {
    "variant-labels-without-null.he5": lambda f, p: labels(f, DATA + "/AvkMatrix") == ["nTime", "nPrs", "nPrs"],
    "variant-no-labels.he5": lambda f, p: labels(f, DATA + "/AvkMatrix") is None
    and labels(f, DATA + "/PressureGrid") is None,
    "variant-a-scale-at-every-dimension.he5": lambda f, p: all(
        scales(f, field, dim) == [SWATH + "/nPrs"] for field, dim in
        ((DATA + "/TestMatrix", 0), (DATA + "/TestMatrix", 1), (DATA + "/AvkMatrix", 1), (DATA + "/AvkMatrix", 2))),
    "variant-no-ntime-scale-attached.he5": lambda f, p: scales(f, GEO + "/Time", 0) == []
    and scales(f, DATA + "/AvkMatrix", 0) == [],
    "variant-ntime-scale-as-long-as-the-axis.he5": lambda f, p: f[SWATH + "/nTime"].shape == (STEPS,)
    and f[SWATH + "/nTime"].maxshape == (None,) and scales(f, GEO + "/Time", 0) == [SWATH + "/nTime"],
    "variant-labels-on-the-geolocation-fields.he5": lambda f, p: labels(f, GEO + "/Time") == ["nTime"]
    and labels(f, GEO + "/Pressure") == ["nPrs"],
    "variant-structure-text-s-ntime-as-written.he5": lambda f, p: b'DimensionName="nTime"\n\t\t\t\tSize=255555'
    in bytes(f[INFO + "/StructMetadata.0"][()]),
    # The superblock's version, the byte after the signature: 3 is HDF5
    # 1.10's newest, 2 is 1.8's.
    "variant-newest-file-format.he5": lambda f, p: superblock_version(p) >= 3,
    "variant-group-names-without-spaces.he5": lambda f, p: all(
        g.replace(" ", "_") in f and g not in f for g in (GEO, DATA, INFO)),
    "control-hdf5.h5": lambda f, p: scales(f, DATA + "/AvkMatrix", 1) == [SWATH + "/nPrs"]
    and f[SWATH + "/nTime"].shape == (STEPS,) and labels(f, DATA + "/AvkMatrix") == ["nTime", "nPrs", "nPrs"],
}
NETCDF = {
    "control-netcdf-fixed.nc": f"nTime = {STEPS} ;",
    "control-netcdf-unlimited.nc": f"nTime = UNLIMITED ; // ({STEPS} currently)",
}


@unittest.skipUnless(SOURCE and h5py, "needs TAVRO_FILE and Debian's h5py")
class Suite(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp()
        cls.target = os.path.join(cls.scratch, "suite")
        cls.first = run_suite(cls.target)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch)

    def rows(self):
        with open(os.path.join(self.target, "MANIFEST.md")) as manifest:
            lines = manifest.read().splitlines()
        return [[c.strip() for c in line.strip("|").split(" | ")] for line in lines
                if line.startswith("| ") and not line.startswith("| file |")]

    def test_each_file_is_what_its_row_says(self):
        self.assertEqual(self.first.returncode, 0, self.first.stderr)
        rows = self.rows()
        self.assertEqual(sorted([r[0] for r in rows] + ["MANIFEST.md", "SHA256SUMS"]), sorted(os.listdir(self.target)))
        for name, what, how, size, _ in rows:
            path = os.path.join(self.target, name)
            with self.subTest(file=name):
                self.assertEqual(int(size.replace(",", "")), os.path.getsize(path))
                if name in CHANGES:
                    with h5py.File(path, "r") as f:
                        self.assertTrue(CHANGES[name](f, path), f"{name} does not show: {what}")
                elif name in NETCDF:
                    self.assertEqual(_netcdf_time(path), NETCDF[name])
                elif name == suite.AS_WRITTEN:
                    self.assertEqual(suite.digest(path), suite.digest(SOURCE))
                else:
                    with open(path) as cdl:
                        self.assertTrue(name.endswith(".cdl") and cdl.read().startswith("netcdf control {"))
        # Every variant of the why tables and every control has its file.
        self.assertEqual(set(CHANGES) | set(NETCDF), {r[0] for r in rows if r[0].endswith((".he5", ".h5", ".nc"))}
                         - {suite.AS_WRITTEN})

    def test_sums_check_and_a_second_run_replaces_its_own(self):
        self.assertEqual(self.first.returncode, 0, self.first.stderr)
        self.assertEqual(subprocess.run(["sha256sum", "--quiet", "-c", "SHA256SUMS"], cwd=self.target).returncode, 0)
        before = sorted(os.listdir(self.target))
        again = run_suite(self.target)
        self.assertEqual(again.returncode, 0, again.stderr)
        self.assertEqual(sorted(os.listdir(self.target)), before)
        self.assertEqual(subprocess.run(["sha256sum", "--quiet", "-c", "SHA256SUMS"], cwd=self.target).returncode, 0)


@unittest.skipUnless(SOURCE, "needs TAVRO_FILE")
class Refusals(unittest.TestCase):
    def refused(self, target, line, before):
        said = run_suite(target)
        self.assertEqual(said.returncode, 1)
        errors = [text for text in said.stderr.splitlines() if not text.startswith("suite: needs about")]
        self.assertEqual(len(errors), 1, said.stderr)
        self.assertRegex(errors[0], line)
        self.assertEqual(sorted(os.listdir(os.path.dirname(target))), before)

    def test_foreign_files(self):
        with tempfile.TemporaryDirectory() as scratch:
            target = os.path.join(scratch, "suite")
            os.makedirs(target)
            open(os.path.join(target, "notes.txt"), "w").close()
            self.refused(target, r"^suite: .* holds files that are not the suite's \(notes.txt\)", ["suite"])
            self.assertEqual(os.listdir(target), ["notes.txt"])

    @unittest.skipUnless(os.geteuid() == 0, "mounts a tmpfs, as root")
    def test_too_little_room(self):
        with tempfile.TemporaryDirectory() as scratch:
            subprocess.run(["mount", "-t", "tmpfs", "-o", "size=200m", "tavro-suite-test", scratch], check=True)
            try:
                self.refused(os.path.join(scratch, "suite"), r"^suite: .* has \d+ MB free, and the suite needs about",
                             [])
            finally:
                subprocess.run(["umount", scratch], check=True)


if __name__ == "__main__":
    unittest.main()
