"""The results are the truth and the tables are made from them: every kept
table is what the renderer makes of the results, a table changed by hand
is named, and recording a section keeps the others."""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
import unittest.mock

READERS = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, READERS)
sys.dont_write_bytecode = True

import render  # noqa: E402
import results  # noqa: E402


class KeptTables(unittest.TestCase):
    def test_every_kept_table_is_what_the_results_make(self):
        self.assertEqual(render.drift(render.tables()), [])

    def test_a_table_changed_by_hand_is_named(self):
        made = render.tables()
        with tempfile.TemporaryDirectory() as folder:
            tables = os.path.join(folder, "tables")
            shutil.copytree(render.TABLES, tables)
            readme = os.path.join(folder, "README.md")
            shutil.copyfile(render.README, readme)

            def edit(name, old, new):
                path = os.path.join(tables if name != "README.md" else folder, name)
                text = render.text_of(path)
                self.assertIn(old, text)
                with open(path, "w") as out:
                    out.write(text.replace(old, new, 1))

            cases = [
                # (what changed, how, the line that names it)
                ("a verdict", lambda: edit("expected-bookworm.md", "| h5dump | 1.10.8 | yes | yes |",
                                           "| h5dump | 1.10.8 | yes | no |"),
                 "render: readers/tables/expected-bookworm.md is not what the results make"),
                ("a cause", lambda: edit("why-trixie.md", " | nothing |", " | values no → yes |"),
                 "render: readers/tables/why-trixie.md is not what the results make"),
                ("a request count", lambda: edit("http-forky.md", " | open and list | yes | ", " | open and list | no | "),
                 "render: readers/tables/http-forky.md is not what the results make"),
                ("the page at a glance", lambda: edit("summary.md", "✓ ✓ ✓ ✓", "✓ ✓ ✓ ✗"),
                 "render: readers/tables/summary.md is not what the results make"),
                ("a table gone", lambda: os.remove(os.path.join(tables, "controls-bookworm.md")),
                 "render: readers/tables/controls-bookworm.md is missing"),
                ("a table of no results", lambda: shutil.copyfile(os.path.join(tables, "why-forky.md"),
                                                                   os.path.join(tables, "why-sid.md")),
                 "render: readers/tables/why-sid.md is made from no results"),
                ("the README's rows", lambda: edit("README.md", "| h5dump | ✓ ✓ ✓ ✓", "| h5dump | ✓ ✗ ✓ ✓"),
                 "render: the README's rows at a glance are not what the results make"),
            ]
            for what, change, line in cases:
                with self.subTest(what):
                    shutil.rmtree(tables)
                    shutil.copytree(render.TABLES, tables)
                    shutil.copyfile(render.README, readme)
                    self.assertEqual(render.drift(made, tables, readme), [])
                    change()
                    self.assertEqual(render.drift(made, tables, readme), [line])

    def test_the_check_fails_with_a_line_and_the_way_back(self):
        with tempfile.TemporaryDirectory() as folder:
            tree = os.path.join(folder, "readers")
            shutil.copytree(READERS, tree, ignore=shutil.ignore_patterns("tests", "__pycache__"))
            shutil.copyfile(render.README, os.path.join(folder, "README.md"))
            check = [sys.executable, "-B", os.path.join(tree, "render.py"), "--check"]
            said = subprocess.run(check, capture_output=True, text=True)
            self.assertEqual((said.returncode, said.stderr), (0, ""))
            path = os.path.join(tree, "results", "bookworm.json")
            kept = results.load(path)
            row = next(row for row in kept["verdicts"] if row["reader"] == "h5dump")
            self.assertEqual(row["shapes"], "yes")
            row["shapes"] = "no"
            with open(path, "w") as out:
                json.dump(kept, out)
            said = subprocess.run(check, capture_output=True, text=True)
            self.assertEqual(said.returncode, 3)
            self.assertIn("render: readers/tables/expected-bookworm.md is not what the results make", said.stderr)
            self.assertIn("render: readers/tables/summary.md is not what the results make", said.stderr)
            self.assertIn("render: the README's rows at a glance are not what the results make", said.stderr)
            self.assertIn("/usr/bin/python3 readers/render.py", said.stderr)
            # Made again, they hold, the README's rows too.
            subprocess.run(check[:-1], check=True)
            said = subprocess.run(check, capture_output=True, text=True)
            self.assertEqual((said.returncode, said.stderr), (0, ""))
            self.assertIn(f"| h5dump | {row['version']} | yes | no |",
                          render.text_of(os.path.join(tree, "tables", "expected-bookworm.md")))
            self.assertIn("| h5dump | ✓ ✗ ✓ ✓ | ✓ ✓ ✓ ✓ |", render.text_of(os.path.join(folder, "README.md")))


class AtAGlance(unittest.TestCase):
    def test_marks_and_one_footnote_for_each_text(self):
        def row(reader, answers, note=""):
            return dict(zip(results.ANSWERS, answers.split()), reader=reader, version="1", note=note)
        by_release = {
            "bookworm": {"verdicts": [row("h5py", "yes yes yes yes"), row("h5dump", "yes yes partly no", "it broke"),
                                      row("jsfive", "yes yes yes yes")],
                         "proofs": [{"reader": "jsfive", "items": ["StructMetadata.0"], "tried": "t", "said": "s"}]},
            "trixie": {"verdicts": [row("h5py", "n/a n/a n/a n/a", "not in this release"),
                                    row("h5dump", "yes yes partly no", "it broke"),
                                    row("jsfive", "yes yes yes yes")],
                       "proofs": [{"reader": "jsfive", "items": ["StructMetadata.0"], "tried": "t", "said": "s"}]},
            "forky": {"verdicts": [row("h5py", "yes yes yes yes"),
                                   row("h5dump", "no no no no", "crashed with SIGSEGV reading x; shapes: Time missing")]},
        }
        with unittest.mock.patch.object(render, "groups", lambda order: [("Tools", ["h5dump", "h5py", "jsfive"])]):
            page = render.glance_page(by_release)
        self.assertIn("| h5dump | ✓ ✓ ◐ ✗ [1](#note-1) | ✓ ✓ ◐ ✗ [1](#note-1) | ✗ ✗ ✗ ✗ [2](#note-2) |", page)
        self.assertIn("| h5py | ✓ ✓ ✓ ✓ | not packaged | ✓ ✓ ✓ ✓ |", page)
        self.assertIn("| jsfive | ✓ ✓ ✓ (✓) [3](#note-3) | ✓ ✓ ✓ (✓) [3](#note-3) |  |", page)
        notes = [line for line in page.splitlines() if line[:1].isdigit()]
        self.assertEqual(notes, ['1. <a id="note-1"></a>h5dump, Debian 12 and Debian 13: it broke.',
                                 '2. <a id="note-2"></a>h5dump, Debian testing: crashed with SIGSEGV reading x.',
                                 '3. <a id="note-3"></a>jsfive, Debian 12 and Debian 13: Cannot ask for '
                                 'StructMetadata.0.'])

    def test_a_footnote_names_its_upstream_thread_apart_from_the_related(self):
        row = dict(zip(results.ANSWERS, "no no no no".split()), reader="r", version="1", note="it broke")
        thread, near = "https://github.com/o/p/issues/1", "https://github.com/o/q/pull/2"
        cases = [
            # (the reproducer's thread:, its related:, the footnote's end)
            (thread + " (this fault)", near + " (not it)", "Upstream: [p#1](" + thread + "). Related: [q#2](" + near + ")."),
            ("none found", near + " (not it)", "Reproduced by [s.sh](../s.sh). Related: [q#2](" + near + ")."),
            ("none found", "", "Reproduced by [s.sh](../s.sh)."),
        ]
        for said, related, ends in cases:
            with self.subTest(thread=said, related=related):
                found = [{"reader": "r", "script": "s.sh", "source": os.path.join(render.HERE, "s.sh"),
                          "thread": said, "related": related}]
                self.assertTrue(render.glance_note(row, [], found).endswith(ends), render.glance_note(row, [], found))


class Recording(unittest.TestCase):
    def test_a_section_recorded_keeps_the_others_and_their_order(self):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "trixie.json")
            shutil.copyfile(results.path_of("trixie"), path)
            before = results.load(path)
            rows = [{"reader": "r", "change": "c", "moves": "nothing"}]
            results.record(path, "why", rows)
            after = results.load(path)
            self.assertEqual(list(after), list(before))
            self.assertEqual(after["why"], rows)
            self.assertEqual({k: v for k, v in after.items() if k != "why"},
                             {k: v for k, v in before.items() if k != "why"})
            self.assertEqual(os.listdir(folder), ["trixie.json"])
            with self.assertRaises(KeyError):
                results.record(path, "verdict", rows)

    def test_new_results_are_this_release_s(self):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "new.json")
            results.record(path, "http", [])
            self.assertEqual(results.load(path), {"release": results.this_release(), "http": []})


class TopLevel(unittest.TestCase):
    def test_each_section_is_found_where_scripts_readers_looks(self):
        # scripts/readers knows a section by its key one space in, with no
        # Python to read the JSON.
        import re
        for release in results.releases():
            with self.subTest(release):
                path = results.path_of(release)
                found = set(re.findall(r'^ "([^"]+)": ', render.text_of(path), re.MULTILINE))
                self.assertEqual(found, set(results.load(path)))


class HttpRows(unittest.TestCase):
    def test_a_measured_row_and_a_modelled_one(self):
        import importlib
        over_http = importlib.import_module("over_http")
        measured = {"reader": "r", "copy": "", "question": "read Pressure", "works": True, "note": "",
                    "requests": 20, "bytes": 7320, "loopback": 0.0123, "delayed": {0.020: 0.541, 0.050: 1.449},
                    "in flight": 1, "at once": 1, "model": {0.020: 0.4123, 0.050: 1.0123}}
        modelled = dict(measured, copy="paged", works=None, requests=2621, loopback=0.21, delayed={},
                        note="a | b", **{"at once": 4, "model": {0.020: 52.634, 0.050: 131.2}})
        table = render.http_table([over_http.as_results(measured), over_http.as_results(modelled)])
        self.assertEqual(table.splitlines()[2:], [
            "| r | read Pressure | yes | 20 | 7,320 | 0.01 s | 0.54 s | 1.45 s | model at 20 ms 0.41 s |",
            "| r [paged] | read Pressure | cannot ask | 2621 | 7,320 | 0.21 s | ≈ 52.63 s | ≈ 131 s | a \\| b; "
            "up to 4 requests at once |"])
        rows = [over_http.as_results(measured), over_http.as_results(modelled)]
        self.assertEqual(results.http({"http": rows}), {("r", "read Pressure"): ("yes", 20, False),
                                                         ("r [paged]", "read Pressure"): ("cannot ask", 2621, True)})


if __name__ == "__main__":
    unittest.main()
