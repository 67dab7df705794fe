"""NCL's program told the plan (implementations/ncl/read.py), on an NCL of
our own that answers each script as the real one did, from its output cut
into fixtures: NCL says what failed with exit status 0, has no value for a
reference, and ends its process where the tables say it does.

Run with the harness's tests (readers/tests/test_folders.py):

    /usr/bin/python3 -m unittest discover -s readers/tests
"""

import json
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
READERS = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, READERS)
sys.dont_write_bytecode = True

import manifests  # noqa: E402
import plan as plans  # noqa: E402
import protocol  # noqa: E402
import reader_matrix  # noqa: E402
from harness import SWATH, Report, rest_matches  # noqa: E402

PROGRAM = os.path.join(HERE, "read.py")
ncl_read = manifests.program("ncl")


def fixture(name):
    with open(os.path.join(HERE, "fixtures", name)) as text:
        return text.read()


# The NCL on PATH: SCRIPT is the script it is run on; what follows it
# writes what each asciiwrite asks for and prints what NCL printed.
FAKE = """#!/usr/bin/python3
import os, re, signal, sys
script = open(sys.argv[-1]).read()
base = os.path.basename(sys.argv[-1])[:-len(".ncl")]
opened = re.match(r'f = addfile\\("([^"]+)"', script).group(1)
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "opened"), "a") as log:
    log.write(opened + "\\n")
def fixture(name):
    return open(os.path.join(FIXTURES, name)).read()
FIXTURES = {fixtures!r}
{body}
"""

# Writes every file asked for: the version, "opened", sizes of 1, values of 0.
WRITES = """for out, what in re.findall(r'asciiwrite\\("([^"]+)", (.*)\\)', script):
    with open(out, "w") as text:
        text.write(WRITE(what))
"""


class FakeNcl:
    """A folder with an NCL of BODY on PATH, and the program run there."""

    def __init__(self, body):
        self.folder = tempfile.TemporaryDirectory()
        self.bin = os.path.join(self.folder.name, "bin")
        os.mkdir(self.bin)
        with open(os.path.join(self.bin, "ncl"), "w") as fake:
            fake.write(FAKE.format(fixtures=os.path.join(HERE, "fixtures"), body=body))
        os.chmod(os.path.join(self.bin, "ncl"), 0o755)
        self.env = dict(os.environ, PATH=self.bin + os.pathsep + os.environ["PATH"])

    def run(self, path, *options, plan=None):
        """The program's run on PATH (a name in the folder), and the report
        the harness makes of it."""
        plan = plan or plans.tavro_plan([])
        said = subprocess.run(["/usr/bin/python3", PROGRAM, *options, path], input=json.dumps(plan),
                              capture_output=True, text=True, cwd=self.folder.name, env=self.env, timeout=120)
        report = Report()
        protocol.take(report, said, plan=plan)
        return said, report

    def opened(self):
        with open(os.path.join(self.bin, "opened")) as log:
            return set(log.read().split())

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.folder.cleanup()


class NclSaysWhatFailedWithExitZero(unittest.TestCase):
    """NCL reads Time through the swath library, which fails to extend the
    dataset, prints the library's report and exits 0 with values it never
    read: its real words, which the note once lost."""

    BODY = WRITES.replace("WRITE(what)", '"6.6.2\\n" if "get_ncl_version" in what else "1\\n" if "getfilevardimsizes" '
                                         'in what else "opened\\n" if "opened" in what else "0\\n"') + """
if 'f->$"Time_TAVRO"$' in script:
    sys.stderr.write(fixture("ncl-time-exit-0.txt"))
"""

    def test_its_words_are_the_warning_and_the_librarys_first_and_last(self):
        self.assertEqual(ncl_read.ncl_words(fixture("ncl-time-exit-0.txt")), [
            "WARNING: NCL has modified dimension <nTime_TAVRO> from: 1 to 255555",
            "the library: HE5_SWwrrdfield(): Cannot extend the dataset.",
            "the library: H5D__set_extent(): no write intent on file"])

    def test_its_words_are_noted_for_the_item_that_said_them(self):
        with FakeNcl(self.BODY) as ncl:
            _, report = ncl.run("reading.he5")
        note = reader_matrix.summarize("NCL addfile", report)["note"]
        self.assertTrue(note.startswith("Time: WARNING: NCL has modified dimension <nTime_TAVRO> from: 1 to 255555; "
                                        "Time: the library: HE5_SWwrrdfield(): Cannot extend the dataset.; "
                                        "Time: the library: H5D__set_extent(): no write intent on file"), note)

    def test_what_it_says_on_opening_is_noted_once_for_the_file(self):
        # The real NCL's warning, on every run: said when it opens, and
        # not again for each item.
        body = self.BODY + 'sys.stderr.write("WARNING: NCL has modified dimension <nTime_TAVRO> from: 1 to 255555\\n")\n'
        with FakeNcl(body) as ncl:
            _, report = ncl.run("reading.he5")
        note = reader_matrix.summarize("NCL addfile", report)["note"]
        self.assertTrue(note.startswith("WARNING: NCL has modified dimension <nTime_TAVRO> from: 1 to 255555; "
                                        "Time: the library: HE5_SWwrrdfield(): Cannot extend the dataset."), note)
        self.assertEqual(note.count("WARNING"), 1, note)


class NclProvesWhatItCannotAsk(unittest.TestCase):
    """What NCL shows of the file is what proves it cannot ask for an item,
    by the plan's entry for it: through its HDF-EOS5 support, the objects it
    lists no variable for, the fields' attributes it spends on dimensions,
    the groups' attributes; by netCDF, the attributes netCDF hides. Where it
    shows one after all, the item is asked."""

    def body(self, attributes):
        """An NCL that lists the five fields and shows ATTRIBUTES on each."""
        return WRITES.replace("WRITE(what)", '"6.6.2\\n" if "get_ncl_version" in what else "opened\\n" if "opened" in '
                                             'what else "1\\n"') + f"""
for line in script.splitlines():
    if line.startswith('print("=='):
        print(line[7:-2])
    elif line.startswith("print(getfilevaratts"):
        print("\\n".join({attributes!r}))
    elif line.startswith("print(getfilevarnames"):
        print("\\n".join(f + "_TAVRO" for f in ("AvkMatrix", "TestMatrix", "PressureGrid", "Pressure", "Time")))
    elif line.startswith("print(getfilegrpnames"):
        print("(0) no elements")
"""

    def test_each_proof_by_what_ncl_shows(self):
        scales = ["nPrs CLASS", "nPrs NAME", "nTime CLASS", "nTime NAME", "nPrs REFERENCE_LIST", "nTime REFERENCE_LIST"]
        lists = ["Time DIMENSION_LIST", "Pressure DIMENSION_LIST", "PressureGrid DIMENSION_LIST",
                 "AvkMatrix DIMENSION_LIST"]
        cases = [
            ("reading.he5", ["long_name"],
             [["nPrs scale", "nTime scale"] + scales + ["StructMetadata.0"], lists, ["HDFEOSVersion"]]),
            # A field that shows DIMENSION_LIST has it asked for.
            ("reading.he5", ["DIMENSION_LIST", "long_name"],
             [["nPrs scale", "nTime scale"] + scales + ["StructMetadata.0"], ["HDFEOSVersion"]]),
            ("reading.nc", ["_Netcdf4Dimid"], [scales, lists]),
            # A scale that shows CLASS has its attributes asked for.
            ("reading.nc", ["CLASS", "_Netcdf4Dimid"], [lists]),
        ]
        for path, attributes, proven in cases:
            with self.subTest(path=path, attributes=attributes), FakeNcl(self.body(attributes)) as ncl:
                said, report = ncl.run(path)
                self.assertEqual([proof["items"] for proof in report.proofs], proven)
                asked = [line.split("\t")[1] for line in said.stdout.splitlines() if line.startswith("asking\t")]
                # What it cannot ask it does not ask; what it can, it does.
                self.assertEqual([item for item in asked if any(item in items for items in proven)], [])
                self.assertEqual("Time DIMENSION_LIST" in asked, not any("Time DIMENSION_LIST" in p for p in proven))

    def test_the_proofs_in_the_tables_words(self):
        with FakeNcl(self.body(["long_name"])) as ncl:
            _, report = ncl.run("reading.he5")
        self.assertEqual([(proof["tried"], proof["said"]) for proof in report.proofs], [
            ("through NCL's HDF-EOS5 support (addfile of FILE.he5), print(getfilevarnames(f))",
             "its HDF-EOS5 support lists AvkMatrix_TAVRO, TestMatrix_TAVRO, PressureGrid_TAVRO, Pressure_TAVRO, "
             "Time_TAVRO"),
            ('through NCL\'s HDF-EOS5 support (addfile of FILE.he5), getfilevaratts(f, "FIELD_TAVRO") for each field',
             "Time_TAVRO: long_name; Pressure_TAVRO: long_name; PressureGrid_TAVRO: long_name; TestMatrix_TAVRO: "
             "long_name; AvkMatrix_TAVRO: long_name"),
            ("through NCL's HDF-EOS5 support (addfile of FILE.he5), print(getfilegrpnames(f)), print(getvaratts(f))",
             "getvaratts(f): missing")])


class NclReadsTheFileAsHdf5(unittest.TestCase):
    """NCL's HDF5 support, addfile of FILE.h5: a reference has no value
    there, and its print of a group is what shows DIMENSION_LIST and
    REFERENCE_LIST; a null label it writes as (null). Its real print of
    the swath's group and of Data Fields, cut to a few objects."""

    BODY = WRITES.replace("WRITE(what)", '"6.6.2\\n" if "get_ncl_version" in what else "opened\\n" if "opened" in what '
                                         'else "nTime\\n(null)\\n(null)\\n" if "AvkMatrix\\"$@DIMENSION_LABELS" in what '
                                         'else "nPrs\\n" if "@DIMENSION_LABELS" in what else "shown\\n"') + """
print(fixture("ncl-hdf5-print-data-fields.txt") if 'Data Fields"$)' in script else
      fixture("ncl-hdf5-print-swath.txt") if 'TAVRO"$)' in script else "")
"""

    def test_what_its_print_shows_is_read_per_object(self):
        with FakeNcl(self.BODY) as ncl:
            _, report = ncl.run("reading.he5", "--hdf5")
        rest = report.rest
        for item, read in [("AvkMatrix DIMENSION_LIST", [[f"{SWATH}/nTime"], [], []]),
                           ("PressureGrid DIMENSION_LIST", [[f"{SWATH}/nPrs"]]),
                           ("AvkMatrix DIMENSION_LABELS", ["nTime", "", ""]),
                           ("nTime REFERENCE_LIST", 'Compound ("", "")')]:
            with self.subTest(item):
                self.assertEqual(rest[item], read)
        for item in ("AvkMatrix DIMENSION_LIST", "PressureGrid DIMENSION_LIST", "AvkMatrix DIMENSION_LABELS"):
            with self.subTest(item):
                self.assertTrue(rest_matches(item, rest[item]))
        self.assertFalse(rest_matches("nTime REFERENCE_LIST", rest["nTime REFERENCE_LIST"]))
        self.assertEqual(report.proofs, [])

    def test_a_printed_attribute_is_the_variables_own(self):
        text = fixture("ncl-hdf5-print-swath.txt")
        cases = [("nPrs", "REFERENCE_LIST", 'Compound ("", "")'), ("nTime", "NAME", "nTime"),
                 # AvkMatrix's, in the subgroup printed after nTime, is not nTime's.
                 ("nTime", "DIMENSION_LIST", None)]
        for variable, attribute, shown in cases:
            with self.subTest(f"{variable} {attribute}"):
                self.assertEqual(ncl_read.ncl_printed(text, variable, attribute), shown)

    def test_references_are_read_per_dimension_and_anything_else_kept_as_text(self):
        for shown, read in [(f"{{{{reference to <{SWATH}/nTime>}}, {{}}, {{}}}}", f"{SWATH}/nTime||"),
                            ('Compound ("", "")', 'Compound ("", "")')]:
            with self.subTest(shown):
                self.assertEqual(ncl_read.ncl_references(shown), read)

    def test_the_file_is_named_by_the_suffix_of_ncls_hdf5_support(self):
        for path, options, opened in [("reading.he5", ["--hdf5"], "reading.he5.h5"),
                                      ("reading.h5", ["--hdf5"], "reading.h5"),
                                      ("reading.he5", [], "reading.he5")]:
            with self.subTest(path=path, options=options), FakeNcl(self.BODY) as ncl:
                ncl.run(path, *options)
                self.assertEqual(ncl.opened(), {opened})


class NclSampleSubscripts(unittest.TestCase):
    def test_a_sample_is_ncls_subscript_none_for_the_whole(self):
        cases = [([[0, 1000, 256], [0, 1, 10], [0, 1, 10]], [255555, 10, 10], "(::1000,:,:)"),
                 ([[0, 1, 255555]], [255555], ""),
                 ([[2, 3, 2], [0, 1, 10]], [20, 10], "(2:5:3,:)"),
                 ([[0, 1, 5]], [10], "(:4)")]
        for sample, shape, subscript in cases:
            with self.subTest(sample=sample):
                self.assertEqual(ncl_read.subscript(sample, shape), subscript)


@unittest.skipUnless(protocol.installed("ncl-ncarg"), "the matrix runs NCL's rows where ncl-ncarg is installed")
class NclEndsItsProcess(unittest.TestCase):
    """Where NCL ends its process, the program ends as it did, so that the
    matrix asks again without the item: the notes in the tables' words."""

    def test_the_crash_is_noted_in_the_tables_words(self):
        writes = WRITES.replace("WRITE(what)", '"6.6.2\\n" if "get_ncl_version" in what else "opened\\n" if "opened" '
                                               'in what else "1\\n"')
        cases = [
            # Debian testing: NCL through its HDF5 support dies in addfile.
            ("open", "? | no", "crashed (SIGSEGV) in ncl ncl-out/open.ncl reading open"),
            # Debian 13: as it prints the group that holds the scales.
            ("REFERENCE_LIST", "6.6.2 | yes",
             "crashed (SIGSEGV) in ncl ncl-out/nPrs_REFERENCE_LIST.ncl reading nPrs REFERENCE_LIST; "
             "crashed (SIGSEGV) in ncl ncl-out/nTime_REFERENCE_LIST.ncl reading nTime REFERENCE_LIST"),
        ]
        for where, verdicts, note in cases:
            body = f"if {where!r} in base:\n    os.kill(os.getpid(), signal.SIGSEGV)\n" + writes
            with self.subTest(where), FakeNcl(body) as ncl, tempfile.TemporaryDirectory() as files:
                path = os.path.join(files, "small.he5")
                open(path, "w").close()
                report = reader_matrix.measure_report(path, "NCL addfile, as HDF5 (FILE.h5)", env={"PATH": ncl.env["PATH"]})
                row = reader_matrix.summarize("NCL addfile, as HDF5 (FILE.h5)", report)
                self.assertEqual(f"{row['version']} | {row['opens']}", verdicts)
                self.assertTrue(row["note"].startswith(note), row["note"])


if __name__ == "__main__":
    unittest.main()
