#!/usr/bin/python3
"""CDO, told what to ask: the plan on standard input, the protocol's lines
(version 2) on standard output. `cdo sinfon` opens the file as CDO's users
open one; its words, when it cannot, are what it said.

    read.py FILE [--skip ITEM]... < PLAN"""
import json
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from speaking import say_fields as say  # noqa: E402


def cdo(*args):
    return subprocess.run(["cdo", *args], capture_output=True, text=True, errors="replace")


def main(argv):
    json.load(sys.stdin)
    path = argv[1]
    say("protocol", 2)
    said = cdo("-V")
    found = re.search(r"Climate Data Operators version (\S+)", said.stdout + said.stderr)
    say("version", found.group(1) if found else "?")
    info = cdo("-s", "sinfon", path)
    if info.returncode != 0:
        # Every line it said, in one note: its warnings say why it failed.
        words = "; ".join(" ".join(line.split()) for line in info.stderr.splitlines() if line.strip())
        if words:
            say("error", words)
        return 0
    say("opened", "yes")
    # CDO's model is grids, levels and time steps, not datasets by path.
    raise NotImplementedError("CDO opened the file; teach this program to read its shapes")


if __name__ == "__main__":
    sys.exit(main(sys.argv))
