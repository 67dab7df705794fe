#!/usr/bin/python3
"""xarray, with one of its engines, told what to ask: the plan on standard
input, the protocol's lines (version 2) on standard output. It names no
path or item of its own.

    read.py --engine=ENGINE [--phony-dims=HOW] FILE [--skip ITEM]... < PLAN

ENGINE is h5netcdf or netcdf4; --phony-dims is h5netcdf's phony_dims,
the option its own error names for a dimension with no scale. xarray
opens one group at a time, each as a dataset: each group that holds what
the plan lists is opened on its own, so that one refused hides no other.
Each call is shown in `tried` as a user types it at a python3 prompt."""
import json
import os
import re
import subprocess
import sys
import warnings

import xarray

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from speaking import say, failed, as_text, quiet_library  # noqa: E402

# The attributes that the netCDF data model spends on dimensions and hides
# from its users: there is no way to ask for them, which is proven.
HIDDEN = ("CLASS", "NAME", "REFERENCE_LIST", "DIMENSION_LIST")
# The names a user gives an HDF-EOS5 swath's own groups at the prompt; a
# swath (a group of SWATHS) is "swath", any other group its own name.
SHORT = {"Geolocation Fields": "geo", "Data Fields": "data", "HDFEOS INFORMATION": "info"}
ENGINES = {"h5netcdf": "h5netcdf", "netcdf4": "netCDF4"}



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


def numpy_ravel(values):
    import numpy
    return numpy.ravel(numpy.asarray(values)).tolist()


def whole(sample, shape):
    """Whether the plan's SAMPLE is all of a dataset of the plan's SHAPE."""
    return all(start == 0 and stride == 1 and count == n for (start, stride, count), n in zip(sample, shape))


def index_code(sample):
    """The plan's sample as the slice a user types: [:255555], [:256000:1000,
    :10, :10]. The stop stays."""
    return "[" + ", ".join(f"{start or ''}:{start + stride * count}" + (f":{stride}" if stride != 1 else "")
                           for start, stride, count in sample) + "]"


def call(code, names):
    """CODE's value, and the warnings it raised, in xarray's words, once each."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        try:
            value = eval(code, names)
        finally:
            said = list(dict.fromkeys(f"{w.category.__name__}: {' '.join(str(w.message).split())}"
                                      for w in caught))
    return value, said


def version():
    found = xarray.__version__
    if found == "999":  # Debian's build does not know its own version
        package = subprocess.run(["dpkg-query", "-W", "-f", "${Version}", "python3-xarray"], capture_output=True,
                                 text=True).stdout
        found = f"{package} (reports {found})"
    return found


def prompt_name(group):
    parent, _, name = group.rpartition("/")
    if name.replace("_", " ") in SHORT:
        return SHORT[name.replace("_", " ")]
    if parent.rsplit("/", 1)[-1] == "SWATHS":
        return "swath"
    return re.sub(r"\W", "_", name).lower() or "root"


def prove(items, codes, rest, names):
    """ITEMS that there is no way to ask for, proven by CODES, one call each,
    which must each fail; should one answer, the items are askable after all."""
    said = []
    for code in codes:
        try:
            with warnings.catch_warnings():
                warnings.simplefilter("ignore")
                value = eval(code, names)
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
    options = dict(word[2:].split("=", 1) for word in argv[1:] if word.startswith("--") and "=" in word)
    words = [word for word in argv[1:] if not (word.startswith("--") and "=" in word)]
    path = words[0]
    engine = options["engine"]
    module = __import__(ENGINES[engine])
    given = "".join(f", {key}={value!r}" for key, value in
                    (("phony_dims", options.get("phony-dims")),) if value is not None)

    plan = json.load(sys.stdin)
    skip = set(plan["skip"]) | {words[i + 1] for i, word in enumerate(words[:-1]) if word == "--skip"}
    datasets = {d["item"]: d for d in plan["datasets"]}
    rest = {r["item"]: r for r in plan["rest"]}
    say("protocol", 2)
    say("version", f"{version()} with {ENGINES[engine]} {module.__version__}")

    # An object that holds another of the plan is a group; each item is
    # asked of the dataset xarray makes of the group it lives in.
    held = [d["path"] for d in plan["datasets"]] + [r.get("dataset") or r["object"] for r in plan["rest"]]
    parents = {at.rsplit("/", 1)[0] or "/" for at in held}

    def group_of(at):
        return at if at in parents else at.rsplit("/", 1)[0] or "/"

    groups = list(dict.fromkeys(group_of(at) for at in held))
    last = next((item for item in reversed(plan["order"]) if item in datasets), None)

    def opening(group, drop=None):
        where = f"group={group.lstrip('/')!r}" if group != "/" else "group=None"
        return f"xarray.open_dataset({path!r}, engine={engine!r}{given}, {where}" + \
            (f", drop_variables={drop!r})" if drop else ")")

    names = {"xarray": xarray}
    opened = {}
    for group in groups:
        title = group.rsplit("/", 1)[-1] or "/"
        attempts = [(title, None)]
        # A group refused, again without the dataset the plan asks last
        # (the largest, the likeliest to be refused), where it lives there.
        if last and group_of(datasets[last]["path"]) == group:
            drop = [datasets[last]["path"].rsplit("/", 1)[-1]]
            attempts.append((f"{title} with drop_variables={drop!r}", drop))
        for n, (what, drop) in enumerate(attempts):
            try:
                with warnings.catch_warnings():
                    warnings.simplefilter("ignore")
                    exec(f"{prompt_name(group)} = {opening(group, drop)}", names)
            except Exception as error:
                say(f"error {what}", failed(error))
                continue
            opened[group] = True
            if n:
                say(f"error {title}", f"opened only with drop_variables={drop!r}")
            break
    if opened:
        say("opened", "yes" if len(opened) == len(groups) else "partly")
    else:
        return 0

    def at_prompt(at):
        group = group_of(at)
        return prompt_name(group) + ("" if at == group else f"[{at.rsplit('/', 1)[-1]!r}]")

    hidden = [r["item"] for r in plan["rest"] if r.get("attribute") in HIDDEN]
    for item in plan["order"]:
        if item in skip or item in hidden:
            continue
        where = datasets[item]["path"] if item in datasets else rest[item].get("dataset") or rest[item]["object"]
        # Of a group it refused, nothing is asked: the refusal is noted.
        if group_of(where) not in opened:
            continue
        say("asking", item)
        try:
            if item in datasets:
                d = datasets[item]
                with warnings.catch_warnings():
                    warnings.simplefilter("ignore")
                    say(f"shape {item}", " ".join(map(str, eval(f"{at_prompt(d['path'])}.shape", names))))
                    sliced = f"{at_prompt(d['path'])}{index_code(d['sample'])}.values"
                    if not whole(d["sample"], d["shape"]):
                        values = eval(sliced, names)
                    else:
                        # A dataset read whole as its users read it; where
                        # that fails, what the slice of it would give is said
                        # too (xarray takes a time axis for one value long,
                        # returns that one for [:255555] and fails whole).
                        try:
                            values = eval(f"{at_prompt(d['path'])}.values", names)
                        except Exception as error:
                            try:
                                got = numpy_ravel(eval(sliced, names))
                                instead = f"; {sliced} gives {len(got)} value{'s' * (len(got) != 1)}" + \
                                    (f", {got[0]:g}" if len(got) == 1 else "")
                            except Exception:
                                instead = ""
                            say(f"error {item}", f"{failed(error)} ({at_prompt(d['path'])}.values){instead}")
                            continue
                say(f"values {item}", written(values, "numbers"))
                continue
            r = rest[item]
            code = f"{at_prompt(r['dataset'])}.values" if "dataset" in r else \
                f"{at_prompt(r['object'])}.attrs[{r['attribute']!r}]"
            value, said = call(code, names)
            for words in said:
                say(f"error {item}", words)
            if value is not None or not said:
                say(f"rest {item}", written(value, r["as"]))
        except Exception as error:  # xarray's own words, and on with the next item
            say(f"error {item}", failed(error))

    def proof_code(item):
        r = rest[item]
        group = group_of(r["object"])
        # A group it refused is asked whole: the refusal is its answer.
        dataset = prompt_name(group) if group in opened else opening(group)
        below = "" if r["object"] == group else f"[{r['object'].rsplit('/', 1)[-1]!r}]"
        return f"{dataset}{below}.attrs[{r['attribute']!r}]"

    # One attribute name at a time, each on every object the plan has it on.
    for name in HIDDEN:
        items = [item for item in hidden if rest[item]["attribute"] == name and item not in skip]
        if items:
            prove(items, [proof_code(item) for item in items], rest, names)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
