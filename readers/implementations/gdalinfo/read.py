#!/usr/bin/python3
"""GDAL's command-line tools, told what to ask: the plan on standard input,
the protocol's lines (version 2) on standard output. gdalinfo lists the
datasets of two dimensions or more as subdatasets, and the attributes as
its metadata, one key each; a dataset it does not list is opened by its
subdataset name, as a user would, and gdallocationinfo reads the values.

    read.py FILE [--skip ITEM]... < PLAN"""
import json
import re
import subprocess
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from speaking import say_fields as say, error_line  # noqa: E402

NUMBER = re.compile(r"-?\d+(?:\.\d+)?(?:[eE][-+]?\d+)?")


def run(command, **kwargs):
    return subprocess.run(command, capture_output=True, text=True, errors="replace", **kwargs)


def subdataset_name(path):
    """The name GDAL's HDF5 driver gives the dataset at PATH."""
    return path.replace(" ", "_")


def subdatasets(text):
    """The subdatasets gdalinfo lists, by name, with their shapes: the
    datasets of two dimensions or more, and no others."""
    return {name: tuple(int(n) for n in dims.split("x"))
            for dims, name in re.findall(r"SUBDATASET_\d+_DESC=\[([\dx]+)\] /(\S+)", text)}


def metadata_key(path, name):
    """The key of gdalinfo's metadata for the attribute NAME of PATH."""
    return (path.strip("/") + "/" + name).replace("/", "_").replace(" ", "_")


class Answered(Exception):
    """A proof's attempt got an answer: GDAL has a way after all."""


class Reader:
    def __init__(self, path):
        self.path = path

    def words(self, item, said):
        """GDAL's own words, printed whatever its exit status: each ERROR
        and Warning line, for ITEM (None: of no one item)."""
        for line in dict.fromkeys(re.findall(r"^(?:ERROR \d+|Warning \d+): .*$", said.stderr, re.MULTILINE)):
            say(f"error {item}" if item else "error", line)

    def opened_as(self, name):
        return f'HDF5:"{self.path}":/{name}'

    def unlisted(self, item, name):
        """The shape of a dataset that gdalinfo does not list, opened by its
        subdataset name: one of one dimension is a raster of one row and
        one band, one of three a raster of a band per step."""
        said = run(["gdalinfo", self.opened_as(name)])
        self.words(item, said)
        size = re.search(r"^Size is (\d+), (\d+)$", said.stdout, re.MULTILINE)
        bands = len(re.findall(r"^Band \d+ ", said.stdout, re.MULTILINE))
        if not size:
            raise RuntimeError(error_line(said.stderr) or f"gdalinfo gave no size for {name}")
        width, height = int(size.group(1)), int(size.group(2))
        return (width,) if height == 1 and bands == 1 else (bands, height, width) if bands > 1 else (height, width)

    def pixels(self, item, name, pixels, bands=()):
        """The values gdallocationinfo printed, one line each (per pixel,
        each band asked), also those it printed before an error."""
        read = run(["gdallocationinfo", "-valonly", *[w for b in bands for w in ("-b", str(b))], self.opened_as(name)],
                   input="".join(f"{x} {y}\n" for x, y in pixels))
        self.words(item, read)
        if read.returncode != 0 and not read.stdout.strip():
            raise RuntimeError(error_line(read.stderr))
        return [float(x) for x in NUMBER.findall(read.stdout)]

    def sample(self, item, name, shape, sample):
        """The plan's sample of a dataset of SHAPE, as GDAL sees it: the
        first of three dimensions is its bands, the others a raster's rows
        and columns (a row alone, for one)."""
        if len(shape) != len(sample):
            raise RuntimeError(f"gdalinfo shows {name} with {len(shape)} dimensions, not {len(sample)}")
        axes = [list(range(start, start + stride * count, stride)) for start, stride, count in sample]
        if len(shape) == 1:
            return self.pixels(item, name, [(x, 0) for x in axes[0]])
        if len(shape) == 2:
            return self.pixels(item, name, [(x, y) for y in axes[0] for x in axes[1]])
        bands = [b + 1 for b in axes[0]]
        read = self.pixels(item, name, [(x, y) for y in axes[1] for x in axes[2]], bands)
        # Printed pixel by pixel, each with every band: in the file's order,
        # band by band.
        if len(read) != len(bands) * len(axes[1]) * len(axes[2]):
            return read
        return [read[p * len(bands) + b] for b in range(len(bands)) for p in range(len(axes[1]) * len(axes[2]))]


def main(argv):
    plan = json.load(sys.stdin)
    path = argv[1]
    skip = set(plan["skip"]) | {argv[i + 1] for i, word in enumerate(argv[:-1]) if word == "--skip"}
    datasets = {d["item"]: d for d in plan["datasets"]}
    rests = {r["item"]: r for r in plan["rest"]}
    reader = Reader(path)
    say("protocol", 2)
    say("version", error_line(run(["gdalinfo", "--version"]).stdout))
    info = run(["gdalinfo", path])
    reader.words(None, info)
    opened = info.returncode == 0
    if opened:
        say("opened", "yes")
    else:
        say("error", error_line(info.stderr))
    listed = subdatasets(info.stdout)
    metadata = dict(re.findall(r"^  (\w+)=(.*)$", info.stdout, re.MULTILINE))
    answered, proven = False, set()

    def listed_as(r):
        key = metadata_key(r["object"], r["attribute"])
        if key not in metadata:
            raise KeyError(f"no {key} in gdalinfo's metadata")
        return metadata[key]

    def no_dimension_list(items):
        """GDAL's metadata lists no reference: a field's DIMENSION_LIST is
        no key of it."""
        tried = f"gdalinfo -mdd all {path}, then looked for FIELD_DIMENSION_LIST="
        said = run(["gdalinfo", "-mdd", "all", path])
        keys = re.findall(r"^\s+(\w+)=", said.stdout, re.MULTILINE)
        found = [k for k in keys if k.endswith("_DIMENSION_LIST")]
        if found:
            raise Answered(tried, f"its metadata has {', '.join(found)}")
        fields = [k for k in keys if any(k.startswith(metadata_key(d["path"], "")) for d in plan["datasets"])]
        return tried, f"of the fields' attributes its metadata lists {', '.join(fields) or 'none'}; none ends in _DIMENSION_LIST"

    def no_text_dataset(items, r):
        """GDAL's rasters are of numbers: a dataset of text does not open."""
        name = subdataset_name(r["dataset"])
        tried = f"gdalinfo '{reader.opened_as(name)}'"
        said = run(["gdalinfo", reader.opened_as(name)])
        if said.returncode == 0:
            raise Answered(tried, f"gdalinfo opened {name}")
        return tried, " ".join(said.stderr.split())

    def cannot(items, proof, *args):
        items = [i for i in items if i not in skip]
        try:
            tried, said = proof(items, *args)
        except Answered as answer:
            tried, said = answer.args
            say(f"error {', '.join(items)}",
                f"the proof that it cannot ask no longer holds ({tried}: {' '.join(str(said).split())})")
        else:
            say(f"cannot {','.join(items)}", tried, " ".join(str(said).split()))
        proven.update(items)

    for item in plan["order"]:
        if item in skip or item in proven:
            continue
        r = rests.get(item)
        # Where it did not open, only what it opens by name is asked.
        if not opened and r is not None and ("dataset" not in r or r["as"] != "numbers"):
            continue
        say("asking", item)
        try:
            if item in datasets:
                d = datasets[item]
                name = subdataset_name(d["path"])
                shape = listed[name] if name in listed else reader.unlisted(item, name)
                say(f"shape {item}", " ".join(map(str, shape)))
                answered = True
                say(f"values {item}", " ".join(repr(v) for v in reader.sample(item, name, shape, d["sample"])))
            elif "dataset" in r and r["as"] == "numbers":
                name = subdataset_name(r["dataset"])
                width = reader.unlisted(item, name)[-1]
                say(f"rest {item}", " ".join(repr(v) for v in reader.pixels(item, name, [(x, 0) for x in range(width)])))
                answered = True
            elif "dataset" in r:
                cannot([item], no_text_dataset, r)
            elif r["as"] == "dimension list":
                cannot([e["item"] for e in plan["rest"] if e["as"] == "dimension list" and "object" in e],
                       no_dimension_list)
            elif r["as"] == "labels":
                # GDAL writes a null string as {NULL}.
                say(f"rest {item}", "".join(f"<{'' if v == '{NULL}' else v}>" for v in listed_as(r).split()))
            else:
                value = listed_as(r)
                say(f"rest {item}", " ".join(value.split()) if r["as"] == "numbers" else value)
        except Exception as error:  # GDAL's own words, and on with the next item
            say(f"error {item}", f"{type(error).__name__}: {error}")
    if not opened and answered:
        say("opened", "partly")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
