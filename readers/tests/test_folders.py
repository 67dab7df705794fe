"""The tests each reader's folder keeps of its own (its test_*.py, beside
its program and its fixtures), run with the harness's: a folder's tests
are found where the folder is, and nothing here names a reader. What
they share: fixture() and run_with()."""

import json
import os
import subprocess
import sys
import tempfile
import types

HERE = os.path.dirname(os.path.abspath(__file__))
FOLDERS = os.path.join(os.path.dirname(HERE), "implementations")
# The folders' tests import the harness's modules, and this folder's helpers.
sys.path[:0] = [os.path.dirname(HERE), HERE]

import plan as plans  # noqa: E402
import protocol  # noqa: E402
from harness import Report  # noqa: E402


def fixture(test_file, name):
    """The fixture NAME beside the test module TEST_FILE (its __file__)."""
    with open(os.path.join(os.path.dirname(os.path.abspath(test_file)), "fixtures", name)) as text:
        return text.read()


def run_with(folder, tool, replies):
    """The program in FOLDER told this file's plan, with TOOL on its PATH a
    stand-in that answers each command by its arguments (but the file's
    path), joined by blanks, as REPLIES says: exit status, standard output
    and standard error; "*", any other. The Report the matrix makes of
    what the program printed."""
    with tempfile.TemporaryDirectory() as scratch:
        with open(os.path.join(scratch, "replies.json"), "w") as out:
            json.dump(replies, out)
        with open(os.path.join(scratch, tool), "w") as out:
            out.write("#!/usr/bin/python3\nimport json, sys\n"
                      f"replies = json.load(open({os.path.join(scratch, 'replies.json')!r}))\n"
                      "args = ' '.join(a for a in sys.argv[1:] if a != 'reading.he5')\n"
                      "status, stdout, stderr = replies.get(args, replies['*'])\n"
                      "sys.stdout.write(stdout); sys.stderr.write(stderr); sys.exit(status)\n")
        os.chmod(os.path.join(scratch, tool), 0o755)
        plan = plans.tavro_plan([])
        said = subprocess.run(["/usr/bin/python3", os.path.join(FOLDERS, folder, "read.py"), "reading.he5"],
                              input=json.dumps(plan), capture_output=True, text=True, cwd=scratch,
                              env=dict(os.environ, PATH=scratch + os.pathsep + os.environ["PATH"]))
    report = Report()
    protocol.take(report, said, plan=plan)
    return report



def folder_tests(folder, path):
    """The test module at PATH, named for its FOLDER, as a module is."""
    module = types.ModuleType(f"{folder.replace('-', '_')}_{os.path.basename(path)[:-3]}")
    module.__file__ = path
    with open(path) as source:
        code = compile(source.read(), path, "exec")
    sys.modules[module.__name__] = module
    exec(code, module.__dict__)
    return module


def load_tests(loader, tests, pattern):
    for name in sorted(os.listdir(FOLDERS)):
        folder = os.path.join(FOLDERS, name)
        if not os.path.isfile(os.path.join(folder, "manifest")):
            continue
        for file in sorted(os.listdir(folder)):
            if file.startswith("test_") and file.endswith(".py"):
                tests.addTests(loader.loadTestsFromModule(folder_tests(name, os.path.join(folder, file))))
    return tests
