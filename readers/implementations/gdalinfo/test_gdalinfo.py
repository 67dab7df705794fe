"""gdalinfo's program and its route over HTTP, on what gdalinfo printed."""

import os
import sys
import unittest
from unittest import mock

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [os.path.dirname(os.path.dirname(HERE)), os.path.join(os.path.dirname(os.path.dirname(HERE)), "tests")]
sys.dont_write_bytecode = True

import manifests  # noqa: E402
import over_http  # noqa: E402
from harness import DATA  # noqa: E402
from test_folders import fixture as _fixture  # noqa: E402


def fixture(name):
    return _fixture(__file__, name)


class GdalinfoOverHttp(unittest.TestCase):
    """`gdalinfo /vsicurl/URL` on Debian 12, which exits 0 and lists what it
    lists for the local file: the datasets of two dimensions or more as
    subdatasets, and no others. The harness once counted that a "no", since
    the listing names no Time, Pressure or PressureGrid."""

    URL = "http://127.0.0.1:59523/TAVRO.test.he5"

    def test_open_and_list_is_judged_as_the_local_table_judges_it(self):
        text = fixture("gdalinfo-vsicurl.txt")
        avk = "\n".join(line for line in text.splitlines() if "SUBDATASET_1_" not in line)
        cases = [
            # (what gdalinfo printed, what the harness must make of it)
            ("as it lists the file", text, None),
            ("with AvkMatrix not listed", avk, "gdalinfo lists no subdataset AvkMatrix"),
        ]
        gdalinfo = over_http.ROUTES["gdalinfo and gdal_translate, /vsicurl/"]["ask"]
        for what, printed, error in cases:
            run = mock.Mock(return_value=printed)
            # The route's own module runs its programs.
            with self.subTest(what), mock.patch.dict(gdalinfo.__globals__, run=run):
                if error is None:
                    self.assertIs(gdalinfo(self.URL, "open and list"), True)
                else:
                    with self.assertRaisesRegex(LookupError, error):
                        gdalinfo(self.URL, "open and list")
                self.assertEqual(run.call_args.args[0], ["gdalinfo", f"/vsicurl/{self.URL}"])

    def test_the_local_table_reads_the_same_listing(self):
        self.assertEqual(manifests.program("gdalinfo").subdatasets(fixture("gdalinfo-vsicurl.txt")),
                         {DATA.replace(" ", "_") + "/AvkMatrix": (255555, 10, 10),
                          DATA.replace(" ", "_") + "/TestMatrix": (10, 10)})
