"""The tests each reader's folder keeps of its own (its test_*.py, beside
its program and its fixtures), run with the harness's: a folder's tests
are found where the folder is, and nothing here names a reader."""

import os
import sys
import types
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
FOLDERS = os.path.join(os.path.dirname(HERE), "implementations")
# The folders' tests import the harness's modules, and this folder's helpers.
sys.path[:0] = [os.path.dirname(HERE), HERE]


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
