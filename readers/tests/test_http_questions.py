"""The readers over HTTP, asked through the harness's own server on a small
file made here: each question takes the requests that the user's bare call
takes, and nothing else (only "open and list" walks the file); a reader
whose module or program is missing here is told apart from its answer.

Needs Debian's nginx (on PATH, or TAVRO_NGINX, which scripts/readers sets
when it unpacks one), h5py, fsspec and numpy; skipped without them.
"""

import os
import shutil
import socket
import subprocess
import sys
import tempfile
import unittest
from unittest import mock

HERE = os.path.dirname(os.path.abspath(__file__))
READERS = os.path.dirname(HERE)
sys.path.insert(0, READERS)
sys.dont_write_bytecode = True

import http_server  # noqa: E402
import over_http  # noqa: E402
import render  # noqa: E402
from harness import DATA, GEO, LEVELS, STEPS, SWATH  # noqa: E402
from test_python_readers import installed  # noqa: E402

NGINX = os.environ.get("TAVRO_NGINX") or shutil.which("nginx") or (
    "/usr/sbin/nginx" if os.path.exists("/usr/sbin/nginx") else None)
MISSING = [m for m in ("h5py", "fsspec", "numpy") if not installed(m)]
FSSPEC = "h5py on an fsspec HTTP file, fsspec's defaults"


def make_file(path):
    """The file's objects by their own names and shapes, its long fields
    left unwritten (fill values: no chunk to read), and room between many
    other objects, so that walking the file costs far more requests than
    reading one field, through ROS3 and through fsspec's blocks alike."""
    import h5py
    import numpy
    with h5py.File(path, "w") as f:
        geo, data, swath = f.create_group(GEO), f.create_group(DATA), f[SWATH]
        levels = swath.create_dataset("nPrs", data=numpy.arange(10, dtype="f4"))
        levels.make_scale("nPrs")
        steps = swath.create_dataset("nTime", shape=(STEPS,), dtype="f4", chunks=(STEPS,))
        steps.make_scale("nTime")
        geo.create_dataset("Time", shape=(STEPS,), dtype="f8", chunks=(10000,), fillvalue=-7777.0)
        geo["Time"].dims[0].attach_scale(steps)
        for group in (geo, data):
            group.create_dataset("Pressure" if group is geo else "PressureGrid", data=numpy.array(LEVELS, "f4"))
            group["Pressure" if group is geo else "PressureGrid"].dims[0].attach_scale(levels)
        data.create_dataset("TestMatrix", data=numpy.full((10, 10), -8888.0, "f4"))
        # Its first dimension labelled, the others not, as in the file:
        # what h5netcdf refuses.
        data.create_dataset("AvkMatrix", shape=(STEPS, 10, 10), dtype="f4", chunks=(1000, 10, 10), fillvalue=-9999.0)
        data["AvkMatrix"].dims[0].attach_scale(steps)
        for i in range(30):
            f.create_group(f"other{i}").attrs["n"] = i
            f.create_dataset(f"room{i}", data=numpy.ones(256 * 1024, "f4"))


@unittest.skipUnless(NGINX, "no nginx here")
@unittest.skipIf(MISSING, f"needs {', '.join(MISSING)}, which the readers over HTTP read with")
class OverHttp(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix="tavro-http-test-")
        cls.root = os.path.join(cls.scratch, "served")
        os.makedirs(cls.root)
        make_file(os.path.join(cls.root, "small.he5"))
        with mock.patch.dict(os.environ, TAVRO_NGINX=NGINX):
            cls.server = http_server.Server(cls.root, os.path.join(cls.scratch, "server"))
        cls.url = cls.server.url("small.he5")

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        shutil.rmtree(cls.scratch, ignore_errors=True)

    def counted(self, ask):
        """What ASK() returned, and the requests it took."""
        mark = self.server.mark()
        said = ask()
        return said, len(self.server.requests_since(mark))


class QuestionsAskedAsAUserAsks(OverHttp):
    def bare(self, code):
        """The requests of the user's own call, in a Python of its own."""
        said, requests = self.counted(lambda: subprocess.run(
            [sys.executable, "-c", code.replace("URL", repr(self.url))], capture_output=True, text=True))
        self.assertEqual(said.returncode, 0, said.stderr)
        return requests

    def test_a_read_takes_the_requests_of_the_bare_call(self):
        import h5py
        opens = {FSSPEC: 'fsspec.open(URL, "rb").open(), "r"',
                 'h5py on an fsspec HTTP file, cache_type="first"': 'fsspec.open(URL, "rb", cache_type="first").open(), "r"'}
        if "ros3" in h5py.registered_drivers():
            opens['h5py, driver="ros3"'] = 'URL, "r", driver="ros3"'
        reads = {"read Pressure": f'["{GEO}/Pressure"][()]', "read Time whole": f'["{GEO}/Time"][()]',
                 "read one time step of AvkMatrix": f'["{DATA}/AvkMatrix"][{over_http.ONE_STEP}]'}
        for reader, opened in opens.items():
            listing, listed = self.counted(lambda: over_http.ask(reader, "open and list", self.url))
            self.assertIs(listing["works"], True, listing["note"])
            for question, read in reads.items():
                with self.subTest(reader=reader, question=question):
                    said, harness = self.counted(lambda: over_http.ask(reader, question, self.url))
                    self.assertIn(said["works"], (True, False), said["note"])
                    self.assertEqual(harness, self.bare(f"import fsspec, h5py\nh5py.File({opened}){read}"))
                    # The file is one whose walk costs more than a read.
                    self.assertLess(harness, listed)

    @unittest.skipUnless(installed("xarray", "h5netcdf"),
                         "needs xarray and h5netcdf")
    def test_xarray_refusing_a_group_says_so_in_its_own_words(self):
        said = over_http.ask("xarray, h5netcdf engine, on an fsspec HTTP file", "open and list", self.url)
        self.assertIs(said["works"], False)
        self.assertTrue(said["note"].startswith(
            "Data Fields: ValueError: malformed variable AvkMatrix has mixing of labeled and unlabeled dimensions"),
            said["note"])


class ModuleMissingHere(OverHttp):
    """A module that does not import, in the reader's process, made so by
    a folder on PYTHONPATH: the row says what to install, the run fails,
    and no row says "no"."""

    def test_a_missing_module_is_no_answer(self):
        # Newer fsspec (Debian 13 on) no longer imports requests for HTTP.
        probe = subprocess.run([sys.executable, "-c", "import sys; sys.modules['requests'] = None; import fsspec; "
                                "fsspec.filesystem('http')"], capture_output=True)
        if probe.returncode == 0:
            self.skipTest("this fsspec's HTTP file system does not need requests")
        cases = [
            # (how requests does not import, what is on PYTHONPATH)
            ("as if not installed", {"sitecustomize.py": "import sys\nsys.modules['requests'] = None\n"}),
            ("refuses to load", {"requests.py": "raise ImportError('this requests does not load')\n"}),
        ]
        for how, files in cases:
            with self.subTest(how), tempfile.TemporaryDirectory() as folder:
                for name, text in files.items():
                    with open(os.path.join(folder, name), "w") as out:
                        out.write(text)
                with mock.patch.dict(os.environ, TAVRO_NGINX=NGINX):
                    rows = over_http.measure_reader(FSSPEC, self.root, "small.he5", os.path.join(folder, "server"),
                                                    {"PYTHONPATH": folder}, delayed=False)
                for row in rows:
                    row["copy"] = ""
                    self.assertEqual(row["works"], over_http.NOT_INSTALLED, row["note"])
                    self.assertIn("the Python module requests does not import: install Debian's python3-requests",
                                  row["note"])
                rows = [over_http.as_results(row) for row in rows]
                self.assertNotIn("| no |", render.http_table(rows))
                # Held to results in which the reader works: one line, which
                # names the module and the package, and the run fails.
                expected = {"http": [dict(row, works="yes") for row in rows]}
                lines, status = over_http.verdict(rows, expected)
                self.assertEqual(len(lines), 1, lines)
                self.assertIn("python3-requests", lines[0])
                self.assertIn(FSSPEC, lines[0])
                self.assertNotEqual(status, 0)
                self.assertNotEqual(over_http.verdict(rows)[1], 0, "unchecked, the run must fail too")

    def test_a_missing_program_is_no_answer(self):
        with tempfile.TemporaryDirectory() as empty, mock.patch.dict(os.environ, PATH=empty):
            said = over_http.answer("h5dump --filedriver=ros3", "read Pressure", self.url)
        self.assertEqual(said["works"], over_http.NOT_INSTALLED, said["note"])
        self.assertIn("the program h5dump is missing: install Debian's hdf5-tools", said["note"])


@unittest.skipUnless(NGINX, "no nginx here")
class ServersOfTheirOwn(unittest.TestCase):
    """Two servers started side by side, the second given the first's port
    (as a free port can be taken between its probe and nginx's bind): the
    second must find a port of its own, or one reader's requests are
    counted in another's log."""

    def test_a_taken_port_is_left_for_another(self):
        with tempfile.TemporaryDirectory() as scratch, mock.patch.dict(os.environ, TAVRO_NGINX=NGINX):
            root = os.path.join(scratch, "served")
            os.makedirs(root)
            with open(os.path.join(root, "f.txt"), "w") as out:
                out.write("x" * 100)
            first = http_server.Server(root, os.path.join(scratch, "one"))
            try:
                ports = iter([first.port])
                real = http_server.free_port
                with mock.patch.object(http_server, "free_port", lambda: next(ports, None) or real()):
                    second = http_server.Server(root, os.path.join(scratch, "two"))
                try:
                    self.assertNotEqual(second.port, first.port)
                    marks = first.mark(), second.mark()
                    # Read to the server's close, by which nginx has logged it.
                    with socket.create_connection(("127.0.0.1", second.port), timeout=10) as talk:
                        talk.sendall(b"GET /f.txt HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n")
                        answer = b"".join(iter(lambda: talk.recv(65536), b""))
                    self.assertTrue(answer.endswith(b"\r\n\r\n" + b"x" * 100), answer)
                    self.assertEqual(len(first.requests_since(marks[0])), 0)
                    self.assertEqual(len(second.requests_since(marks[1])), 1)
                finally:
                    second.stop()
            finally:
                first.stop()


if __name__ == "__main__":
    unittest.main()


class RoutesInTheirFolders(unittest.TestCase):
    """A folder's routes over HTTP are the names its manifest lists under
    Over-HTTP: a route missing, or one the manifest does not list, stops
    the run with a line that names the folder."""

    def test_a_folder_s_routes_are_its_manifest_s(self):
        import manifests
        cases = [
            # (what, the manifest's routes, the folder's routes, the words of the refusal or None)
            ("the same", ["r, over HTTP"], ["r, over HTTP"], None),
            ("a route not listed", [], ["r, over HTTP"], "its routes over HTTP are r, over HTTP; its manifest lists none"),
            ("a listed route missing", ["r, over HTTP", "r, another"], ["r, over HTTP"],
             "its routes over HTTP are r, over HTTP; its manifest lists r, over HTTP, r, another"),
        ]
        for what, listed, routes, words in cases:
            with self.subTest(what), tempfile.TemporaryDirectory() as tree:
                os.makedirs(os.path.join(tree, "r"))
                with open(os.path.join(tree, "r", "manifest"), "w") as out:
                    out.write("Packages:\n\nReader: r\nGroup: Python\n"
                              + ("Over-HTTP:\n" + "".join(f" {name}\n" for name in listed) if listed else ""))
                with open(os.path.join(tree, "r", "read_over_http.py"), "w") as out:
                    out.write("from http_reading import route\n\n\ndef ask(url, question):\n    return True\n\n\n"
                              f"ROUTES = [{', '.join(f'route({name!r}, ask)' for name in routes)}]\n")
                with mock.patch.object(manifests, "FOLDER", tree):
                    if words is None:
                        loaded = over_http.load_routes()
                        self.assertEqual(list(loaded), routes)
                        self.assertIs(loaded[routes[0]]["ask"]("http://x", "open and list"), True)
                        self.assertEqual(loaded[routes[0]]["source"], os.path.join(tree, "r", "read_over_http.py"))
                    else:
                        with self.assertRaises(ValueError) as refused:
                            over_http.load_routes()
                        self.assertIn("implementations/r: " + words, str(refused.exception))

    def test_every_route_of_the_tables_is_in_a_folder(self):
        import results
        for release in results.releases():
            with self.subTest(release):
                names = {row["reader"] for row in results.load(results.path_of(release)).get("http", [])}
                self.assertEqual(names - set(over_http.ROUTES), set())
