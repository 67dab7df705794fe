#!/usr/bin/python3
"""A reader of TAVRO.test.he5 through h5py that prints the scorer's lines:
    make readers-score READER=readers/examples/read_h5py.py"""
import os
import sys

import h5py


def say(key, value):
    print(f"{key}\t{value}", flush=True)


space = "_" if os.environ.get("TAVRO_GROUP_NAMES") == "no-spaces" else " "
swath, info = "/HDFEOS/SWATHS/TAVRO", f"/HDFEOS{space}INFORMATION"
paths = {name: f"{swath}/{group}{space}Fields/{name}" for name, group in [
    ("Time", "Geolocation"), ("Pressure", "Geolocation"), ("PressureGrid", "Data"), ("TestMatrix", "Data"),
    ("AvkMatrix", "Data")]}
say("protocol", 1)
say("version", f"h5py {h5py.__version__}")
with h5py.File(sys.argv[1], "r") as f:
    say("opened", "yes")
    for name, path in paths.items():
        d = f[path]
        say(f"shape {name}", " ".join(map(str, d.shape)))
        say(f"values {name}", " ".join(map(str, (d[::1000] if name == "AvkMatrix" else d[()]).ravel())))
        if name != "TestMatrix":
            lists = [",".join(f[ref].name for ref in refs) for refs in d.attrs["DIMENSION_LIST"]]
            say(f"rest {name} DIMENSION_LIST", "|".join(lists))
        if name in ("PressureGrid", "AvkMatrix"):
            say(f"rest {name} DIMENSION_LABELS", "".join(f"<{dim.label}>" for dim in d.dims))
    for scale in ("nPrs", "nTime"):
        s = f[f"{swath}/{scale}"]
        say(f"rest {scale} scale", " ".join(map(str, s[()])))
        for name in ("CLASS", "NAME"):
            say(f"rest {scale} {name}", s.attrs[name].decode())
        say(f"rest {scale} REFERENCE_LIST", "|".join(f"{f[ref].name}={dim}" for ref, dim in s.attrs["REFERENCE_LIST"]))
    say("rest HDFEOSVersion", f[info].attrs["HDFEOSVersion"].decode())
    say("rest StructMetadata.0", " ".join(f[f"{info}/StructMetadata.0"][()].decode().split()))
