#!/usr/bin/python3
"""h5dump, told what to ask: the plan on standard input, the protocol's
lines (version 2) on standard output, from what h5dump prints of each
object the plan lists, one h5dump a question, as a user would ask it.

    read.py FILE [--skip ITEM]... < PLAN"""
import json
import re
import subprocess
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from speaking import say  # noqa: E402

NUMBER = re.compile(r"[-+]?(?:\d+\.?\d*|\.\d+)(?:[eE][-+]?\d+)?|[-+]?(?:nan|inf)", re.IGNORECASE)


def last_line(text):
    lines = [line.strip() for line in text.strip().splitlines() if line.strip()]
    return lines[-1] if lines else ""


def h5dump(*args):
    return subprocess.run(["h5dump", *args], capture_output=True, text=True, errors="replace")


def data(path, *args):
    """What h5dump prints after DATA {, or its own words as an error."""
    said = h5dump(*args, path)
    if "DATA {" not in said.stdout:
        raise RuntimeError(last_line(said.stderr) or "h5dump printed no data")
    return said.stdout.split("DATA {", 1)[1]


def strings(body):
    return [m.group(1) if m.group(0) != "NULL" else "" for m in re.finditer(r'"([^"]*)"|NULL', body)]


def references(body):
    return re.findall(r'DATASET\s+(?:\d+\s+)?"?([^",}\s)]+(?: [^",}\s)]+)*)"?', body)


def rest(path, r):
    """One item of the rest, in the plan's form for it."""
    at = ["-d", r["dataset"]] if "dataset" in r else ["-a", r["object"].rstrip("/") + "/" + r["attribute"]]
    body = data(path, "-y", "-w", "0", *at)
    form = r["as"]
    if form == "numbers":
        return " ".join(NUMBER.findall(body.split("}", 1)[0]))
    if form == "references":
        return "|".join(f"{ref}={dim}" for ref, dim in re.findall(r'DATASET\s+(?:\d+\s+)?"([^"]+)",\s*(-?\d+)', body))
    if form == "dimension list":
        body = re.sub(r"\(\d+\):", "", body.rsplit("}", 1)[0])
        return "|".join(",".join(references(group)) for group in re.findall(r"\(([^()]*)\)", body))
    if form == "labels":
        return "".join(f"<{label}>" for label in strings(body))
    if "dataset" in r:
        return body.split('"', 1)[1].rsplit('"', 1)[0]
    return strings(body)[0]


def main(argv):
    plan = json.load(sys.stdin)
    path = argv[1]
    skip = set(plan["skip"]) | {argv[i + 1] for i, word in enumerate(argv[:-1]) if word == "--skip"}
    datasets = {d["item"]: d for d in plan["datasets"]}
    rests = {r["item"]: r for r in plan["rest"]}
    say("protocol", 2)
    say("version", last_line(h5dump("--version").stdout).replace("h5dump: Version ", ""))
    header = h5dump("-H", path)
    if not header.stdout.lstrip().startswith("HDF5 "):
        say("error open", last_line(header.stderr) or f"exit status {header.returncode}")
        return 1
    say("opened", "yes")
    if header.returncode != 0 or header.stderr.strip():
        say("error open", last_line(header.stderr))
    for item in plan["order"]:
        if item in skip:
            continue
        say("asking", item)
        try:
            if item in datasets:
                d = datasets[item]
                head = h5dump("-H", "-d", d["path"], path)
                found = re.search(r"DATASPACE\s+SIMPLE\s*\{\s*\(([^)]*)\)", head.stdout)
                if not found:
                    raise RuntimeError(last_line(head.stderr) or f"h5dump printed no dataspace for {item}")
                say(f"shape {item}", " ".join(n.strip() for n in found.group(1).split(",")))
                sample = ["-s", ",".join(str(s[0]) for s in d["sample"]), "-S", ",".join(str(s[1]) for s in d["sample"]),
                          "-c", ",".join(str(s[2]) for s in d["sample"])]
                body = data(path, "-y", "-w", "0", "-d", d["path"], *sample)
                say(f"values {item}", " ".join(NUMBER.findall(body.split("}", 1)[0])))
            else:
                say(f"rest {item}", rest(path, rests[item]))
        except Exception as error:  # h5dump's own words, and on with the next item
            say(f"error {item}", error)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
