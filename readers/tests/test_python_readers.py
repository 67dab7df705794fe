"""The Python and JavaScript readers through the harness: a crash on one
item costs no other answer, every item a reader cannot ask for has a proof
that holds, and the line `make readers-show` gives to paste runs the
reader as the harness ran it. The Python readers (programs told the plan,
in their folders) run for real on a small file that h5py writes here,
each where its module is installed; what node prints is taken from a
fixture.

    /usr/bin/python3 -m unittest discover -s readers/tests
"""

import importlib
import importlib.util
import io
import os
import subprocess
import sys
import tempfile
import unittest
import unittest.mock

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
sys.dont_write_bytecode = True

import manifests  # noqa: E402
import protocol  # noqa: E402
from harness import (DATA, FIELD_PATHS, FIELDS, GEO, INFO, LEVELS, NETCDF_HIDDEN, REST, STEPS,  # noqa: E402
                     STRUCT_METADATA, SWATH, Report, _shown, rest_matches)


def installed(*modules):
    """Whether each module is installed: a folder of the harness's own of the
    same name (readers/tables) is not the module."""
    for module in modules:
        try:
            found = importlib.import_module(module)
        except ImportError:
            return False
        if getattr(found, "__file__", None) is None:
            return False
    return True


def told(name, said, report):
    """REPORT as row NAME, a program told the plan, makes it from SAID, as
    though its run had printed that (made ready, but built nowhere)."""
    with tempfile.TemporaryDirectory() as cache, \
            unittest.mock.patch.dict(os.environ, {"TAVRO_BUILD_CACHE": cache}), \
            unittest.mock.patch.object(manifests, "ready", lambda *_: manifests.row(name)["command"]), \
            unittest.mock.patch.object(protocol, "run_limited", lambda command, **_: said), \
            unittest.mock.patch("shutil.which", return_value="/usr/bin/node"):
        protocol.told_plan(name)("reading.he5", report)


def write_small_file(path, ntime_attached=True):
    """The file's groups, fields, scales and stamps, small, as h5py writes
    them through HDF5's dimension scales: AvkMatrix (3 steps) labels only
    its first dimension, and HDF5 keeps the other labels as NULL, as in
    the file itself. NTIME_ATTACHED: whether the time fields have their
    scale, as the why tables' variant has not."""
    import h5py
    import numpy
    with h5py.File(path, "w") as f:
        swath = f.create_group(SWATH)
        n_prs = swath.create_dataset("nPrs", data=numpy.array(LEVELS, dtype="f4"))
        n_time = swath.create_dataset("nTime", data=numpy.array([-7777.0]))
        n_prs.make_scale("nPrs")
        n_time.make_scale("nTime")
        geo, data = f.create_group(GEO), f.create_group(DATA)
        fields = {
            "Time": geo.create_dataset("Time", data=numpy.full(STEPS, -7777.0), maxshape=(None,), chunks=(100,)),
            "Pressure": geo.create_dataset("Pressure", data=numpy.array(LEVELS, dtype="f4")),
            "PressureGrid": data.create_dataset("PressureGrid", data=numpy.array(LEVELS, dtype="f4")),
            "TestMatrix": data.create_dataset("TestMatrix", data=numpy.full((10, 10), -8888.0, dtype="f4")),
            "AvkMatrix": data.create_dataset("AvkMatrix", data=numpy.full((3, 10, 10), -9999.0, dtype="f4"),
                                             maxshape=(None, 10, 10)),
        }
        for field, scale in (("PressureGrid", n_prs), ("Pressure", n_prs), ("AvkMatrix", n_time), ("Time", n_time)):
            if scale is n_prs or ntime_attached:
                fields[field].dims[0].attach_scale(scale)
        fields["PressureGrid"].dims[0].label = "nPrs"
        fields["AvkMatrix"].dims[0].label = "nTime"
        info = f.create_group(INFO)
        info.attrs["HDFEOSVersion"] = numpy.bytes_("HDFEOS_5.1.17")
        info.create_dataset("StructMetadata.0", data=numpy.bytes_("\n".join(STRUCT_METADATA)))


def write_small_netcdf(path):
    """The same groups, fields and stamps as netCDF-4, written by
    netCDF4-python, where the netCDF readers open every group: the scales
    are the swath group's dimensions, with their coordinate variables."""
    import netCDF4
    import numpy
    with netCDF4.Dataset(path, "w") as f:
        swath = f.createGroup(SWATH)
        for name, values in (("nPrs", LEVELS), ("nTime", [-7777.0])):
            swath.createDimension(name, len(values))
            swath.createVariable(name, "f4" if name == "nPrs" else "f8", (name,))[:] = values
        geo, data = f.createGroup(GEO), f.createGroup(DATA)
        geo.createVariable("Time", "f8", ("nTime",))[:] = [-7777.0]
        for group, name in ((geo, "Pressure"), (data, "PressureGrid")):
            group.createVariable(name, "f4", ("nPrs",))[:] = LEVELS
        data.createVariable("TestMatrix", "f4", ("nPrs", "nPrs"))[:] = numpy.full((10, 10), -8888.0)
        data.createVariable("AvkMatrix", "f4", ("nTime", "nPrs", "nPrs"))[:] = numpy.full((1, 10, 10), -9999.0)
        info = f.createGroup(INFO)
        info.HDFEOSVersion = "HDFEOS_5.1.17"
        info.createVariable("StructMetadata.0", str, ())[...] = "\n".join(STRUCT_METADATA)


@unittest.skipUnless(installed("h5py", "numpy"), "h5py is not installed")
class ReadersOnASmallFile(unittest.TestCase):
    """Each Python reader, as the matrix runs it, in a process of its own."""

    @classmethod
    def setUpClass(cls):
        import reader_matrix
        cls.matrix = reader_matrix
        cls.folder = tempfile.TemporaryDirectory()
        cls.path = os.path.join(cls.folder.name, "small.he5")
        write_small_file(cls.path)
        # The netCDF readers refuse that file, as they refuse the file itself.
        cls.netcdf = None
        if installed("netCDF4"):
            cls.netcdf = os.path.join(cls.folder.name, "small.nc")
            write_small_netcdf(cls.netcdf)

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    @unittest.skipUnless(installed("tables"), "PyTables is not installed")
    def test_a_crash_on_avkmatrix_costs_pytables_no_other_answer(self):
        # As a user opens AvkMatrix, in a python3 of its own.
        alone = subprocess.run([sys.executable, "-c", "import sys, tables; tables.open_file(sys.argv[1])"
                                ".get_node(sys.argv[2])", self.path, FIELD_PATHS["AvkMatrix"]], capture_output=True)
        if alone.returncode >= 0:
            self.skipTest("this PyTables opens AvkMatrix, NULL labels and all")
        report = self.matrix.measure_report(self.path, "PyTables")
        self.assertIn("AvkMatrix", getattr(report, "crashed", []), report.notes)
        self.assertEqual(report.notes[0], f"crashed with SIGSEGV reading {report.crashed[0]}")
        # What a crash on AvkMatrix hid: the other fields and the rest.
        for field in ("Time", "Pressure", "PressureGrid", "TestMatrix"):
            with self.subTest(field=field):
                self.assertEqual(report.shapes.get(field), FIELDS[field][1])
                self.assertIs(report.values.get(field), True)
        for item in ("HDFEOSVersion", "StructMetadata.0", "PressureGrid DIMENSION_LABELS"):
            with self.subTest(item=item):
                self.assertTrue(item in report.rest and rest_matches(item, report.rest[item]), report.rest.get(item))
        # Each item it did not crash on was asked: answered, or its words.
        for item in REST:
            if item not in report.crashed:
                with self.subTest(item=item):
                    self.assertTrue(item in report.rest or any(note.startswith(item + ": ") for note in report.notes),
                                    report.notes)

    @unittest.skipUnless(installed("xarray", "h5netcdf"), "xarray or h5netcdf is not installed")
    def test_xarray_opens_the_groups_it_can(self):
        # Without the time scale h5netcdf refuses both field groups, and
        # still opens the swath's own and the file's information.
        path = os.path.join(self.folder.name, "no-ntime-scale.he5")
        write_small_file(path, ntime_attached=False)
        report = self.matrix.measure_report(path, "xarray, h5netcdf engine")
        if report.opened is True:
            self.skipTest("this h5netcdf opens a field group with no scale attached")
        self.assertEqual(report.opened, "partly", report.notes)
        self.assertTrue(any("no dimension scale associated with axis 0" in note for note in report.notes))
        self.assertEqual(self.matrix.summarize("xarray, h5netcdf engine", report)["opens"], "partly")
        for item in ("nPrs scale", "nTime scale", "HDFEOSVersion", "StructMetadata.0"):
            with self.subTest(item=item):
                self.assertTrue(item in report.rest and rest_matches(item, report.rest[item]), report.rest.get(item))

    def test_every_cannot_ask_has_a_proof_that_holds(self):
        cases = [
            ("h5py", "h5py", "he5"), ("GDAL Python (multidimensional API)", "osgeo", "he5"),
            ("PyTables", "tables", "he5"), ("xarray, h5netcdf engine", "h5netcdf", "he5"),
            ("netCDF4-python", "netCDF4", "nc"), ("xarray, netcdf4 engine", "netCDF4", "nc"),
            ("xarray, h5netcdf engine", "h5netcdf", "nc"),
            ("xarray, h5netcdf engine, phony_dims=\"sort\"", "h5netcdf", "nc"),
        ]
        for name, module, kind in cases:
            with self.subTest(reader=name, file=kind):
                if not installed(module) or (kind == "nc" and not self.netcdf):
                    self.skipTest(f"{module} is not installed")
                report = self.matrix.measure_report(self.path if kind == "he5" else self.netcdf, name)
                self.assertFalse(self.matrix.unproven({name: report}), report.proofs)
                proven = [item for proof in report.proofs for item in proof["items"]]
                self.assertEqual(sorted(report.cannot_ask), sorted(proven))
                if kind == "nc":
                    # Opened whole, so every proof was tried on the object itself.
                    self.assertIs(report.opened, True, report.notes)
                    self.assertEqual(sorted(report.cannot_ask), sorted(NETCDF_HIDDEN))

    def test_pasting_the_line_shown_runs_the_reader_as_the_harness_did(self):
        # A shell, given the line readers-show gives, in a folder where the
        # file is reading.he5, as the reader's own was: the same lines (up
        # to where PyTables dies on AvkMatrix, as it did there).
        cases = [("GDAL Python (multidimensional API)", "osgeo"), ("PyTables", "tables"),
                 ("xarray, h5netcdf engine", "h5netcdf"), ("netCDF4-python", "netCDF4")]
        for name, module in cases:
            with self.subTest(reader=name):
                if not installed(module):
                    self.skipTest(f"{module} is not installed")
                with tempfile.TemporaryDirectory() as folder:
                    log = os.path.join(folder, "show.log")
                    with unittest.mock.patch.dict(os.environ, TAVRO_SHOW=log):
                        self.matrix.measure_report(self.path, name)
                    with open(log) as text:
                        line, shown = first_run(text.read())
                    os.symlink(self.path, os.path.join(folder, "reading.he5"))
                    env = {key: value for key, value in os.environ.items() if not key.startswith("TAVRO_")}
                    pasted = subprocess.run(["sh", "-c", line], cwd=folder, capture_output=True, text=True,
                                            env=env, timeout=300)
                    self.assertTrue(pasted.stdout.startswith("protocol\t2\n"), pasted.stderr)
                    self.assertEqual(_shown(pasted.stdout), shown)


def first_run(log):
    """The line to paste that readers-show gives, and the standard output
    shown for the run it stands for (cut as the log cuts it)."""
    lines = log.splitlines()
    at = next(n for n, line in enumerate(lines) if line.startswith("$ ") and " | " in line)
    start = lines.index("[standard output]", at) + 1
    end = next((n for n in range(start, len(lines)) if lines[n] == "[standard error]"
                or lines[n].startswith(("# ", "$ "))), len(lines))
    return lines[at][2:], "\n".join(lines[start:end])


class Proofs(unittest.TestCase):
    """A netCDF reader's proof that it cannot ask: a reader that answers one
    of the calls is no longer one that cannot ask, and the items stay in
    its verdict; words alike are said once."""

    def test_a_call_that_answers_leaves_the_items_askable(self):
        if not installed("netCDF4"):
            self.skipTest("netCDF4 is not installed")
        read = load_program("netcdf4-python")
        rest = {item: {"item": item, "object": SWATH + "/" + item.split()[0], "attribute": "CLASS", "as": "text"}
                for item in ("nPrs CLASS", "nTime CLASS")}
        plan = {"datasets": [], "rest": list(rest.values()), "order": list(rest), "skip": []}
        cases = [
            # (what the calls see, the items that stay out of the verdict)
            ({"nPrs": {}, "nTime": {}}, ["nPrs CLASS", "nTime CLASS"]),
            ({"nPrs": {}, "nTime": {"CLASS": "DIMENSION_SCALE"}}, []),
        ]
        for scales, hidden in cases:
            with self.subTest(scales=scales), unittest.mock.patch("sys.stdout", new=io.StringIO()) as out:
                read.prove(list(rest), ["f['nPrs']['CLASS']", "f['nTime']['CLASS']"], rest, {"f": scales})
                report = Report()
                protocol.take(report, subprocess.CompletedProcess([], 0, "protocol\t2\nopened\tyes\n"
                                                                  + out.getvalue(), ""), plan=plan)
                self.assertEqual(report.cannot_ask, hidden)
                if hidden:
                    self.assertEqual(report.proofs, [{"items": hidden, "holds": True, "said": "KeyError: 'CLASS'",
                                                      "tried": "f['nPrs']['CLASS'], and likewise on nTime"}])
                else:
                    # One answered: no proof, and the note says why.
                    self.assertEqual(report.proofs, [])
                    self.assertNotIn("nPrs CLASS", report.rest)
                    self.assertTrue(any("no longer holds" in note for note in report.notes), report.notes)


def load_program(folder):
    """The reader's program in FOLDER, as a module."""
    return manifests.program(folder)


if __name__ == "__main__":
    unittest.main()
