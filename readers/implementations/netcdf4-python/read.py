#!/usr/bin/python3
"""netCDF4-python, told what to ask: the plan on standard input, the
protocol's lines (version 2) on standard output. It names no path or item
of its own.

    read.py FILE [--skip ITEM]... < PLAN

Each call is shown in `tried` as a user types it at a python3 prompt,
where the open file is `f`."""
import json
import os
import sys
import warnings

import netCDF4

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from speaking import say, failed, as_text, quiet_library  # noqa: E402

# The attributes that the netCDF data model spends on dimensions and hides
# from its users: there is no way to ask for them, which is proven.
HIDDEN = ("CLASS", "NAME", "REFERENCE_LIST", "DIMENSION_LIST")



def listed(value):
    """An attribute that netCDF hands out as one string when it holds one,
    and as a list when it holds more, as a list."""
    if hasattr(value, "tolist"):
        value = value.tolist()
    return value if isinstance(value, list) else [value]


def written(value, form):
    """VALUE in the plan's form for it (docs/readers.md, "The plan")."""
    if form == "numbers":
        import numpy
        return " ".join(map(str, numpy.ravel(numpy.asarray(value)).tolist()))
    if form == "labels":
        return "".join(f"<{as_text(label) or ''}>" for label in listed(value))
    return as_text(value)


def index_code(sample):
    """The plan's sample as the slice a user types: [:10], [:256000:1000, :10, :10]."""
    return "[" + ", ".join(f"{start or ''}:{start + stride * count}" + (f":{stride}" if stride != 1 else "")
                           for start, stride, count in sample) + "]"


def call(code, names):
    """CODE's value, and the warnings it raised, in the module's words, once each."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        try:
            value = eval(code, names)
        finally:
            said = list(dict.fromkeys(f"{w.category.__name__}: {' '.join(str(w.message).split())}"
                                      for w in caught))
    return value, said


def prove(items, codes, rest, names):
    """ITEMS that there is no way to ask for, proven by CODES, one call each,
    which must each fail; should one answer, the items are askable after all."""
    said = []
    for code in codes:
        try:
            value, _ = call(code, names)
        except Exception as error:
            words = f"{type(error).__name__}: {error}"
            if words not in said:
                said.append(words)
        else:
            for item in items:
                say(f"error {item}", f"the proof that it cannot ask no longer holds ({code} returned {value!r})")
            return
    others = [rest[item]["object"].rsplit("/", 1)[-1] for item in items[1:]]
    tried = codes[0] + (f", and likewise on {', '.join(others)}" if others else "")
    print(f"cannot {','.join(items)}\t{' '.join(tried.split())}\t{' '.join('; '.join(said).split())}", flush=True)


def main(argv):
    quiet_library()
    plan = json.load(sys.stdin)
    skip = set(plan["skip"]) | {argv[i + 1] for i, word in enumerate(argv[:-1]) if word == "--skip"}
    datasets = {d["item"]: d for d in plan["datasets"]}
    rest = {r["item"]: r for r in plan["rest"]}
    say("protocol", 2)
    say("version", f"{netCDF4.__version__} (netCDF {netCDF4.__netcdf4libversion__})")
    names = {"netCDF4": netCDF4}
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            exec(f"f = netCDF4.Dataset({argv[1]!r}, 'r')", names)
    except Exception as error:
        print(failed(error), file=sys.stderr)
        return 1
    say("opened", "yes")
    hidden = [r["item"] for r in plan["rest"] if r.get("attribute") in HIDDEN]
    for item in plan["order"]:
        if item in skip or item in hidden:
            continue
        say("asking", item)
        try:
            if item in datasets:
                d = datasets[item]
                with warnings.catch_warnings():
                    warnings.simplefilter("ignore")
                    say(f"shape {item}", " ".join(map(str, eval(f"f[{d['path']!r}].shape", names))))
                    values = eval(f"f[{d['path']!r}]{index_code(d['sample'])}", names)
                say(f"values {item}", written(values, "numbers"))
                continue
            r = rest[item]
            if "dataset" in r:
                code = f"f[{r['dataset']!r}]" + ("[:]" if r["as"] == "numbers" else "[...]")
            else:
                code = f"f[{r['object']!r}].getncattr({r['attribute']!r})"
            value, said = call(code, names)
            for words in said:
                say(f"error {item}", words)
            if value is not None or not said:
                say(f"rest {item}", written(value, r["as"]))
        except Exception as error:  # the module's own words, and on with the next item
            say(f"error {item}", failed(error))
    # One attribute name at a time, each on every object the plan has it on.
    for name in HIDDEN:
        items = [item for item in hidden if rest[item]["attribute"] == name and item not in skip]
        if items:
            prove(items, [f"f[{rest[item]['object']!r}].getncattr({name!r})" for item in items], rest, names)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
