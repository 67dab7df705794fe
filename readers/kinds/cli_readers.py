"""The readers that are command-line tools, or other languages' libraries
driven through their own interpreter: gdalinfo, ncdump, ncks, CDO, NCL and
R's hdf5r, each filling a Report from what the tool prints."""

import json
import math
import os
import re
import shutil
import signal

from harness import (FIELD_PATHS, FIELDS, INFO, NETCDF_HIDDEN, REST, SCALE_PATHS, Answered, Crashed, NotShipped, ask,
                     attempt, cannot_ask, check_values, error_line, numbers, opened_by, r_package_missing, run,
                     sample_slices, sampled_numbers, skipped, tool_version)
from protocol import take


def needs(command, package):
    if shutil.which(command) is None:
        raise NotShipped(package)


def gdal_subdataset_name(group, field):
    return (group + "/" + field).replace(" ", "_")


def gdalinfo_subdatasets(text):
    """The subdatasets gdalinfo lists, by name, with their shapes: the
    datasets of two dimensions or more, and no others."""
    return {name: tuple(int(n) for n in dims.split("x"))
            for dims, name in re.findall(r"SUBDATASET_\d+_DESC=\[([\dx]+)\] /(\S+)", text)}


def gdal_words(report, item, said):
    """GDAL's own words, printed whatever its exit status: each ERROR and
    Warning line, noted for ITEM."""
    for line in dict.fromkeys(re.findall(r"^(?:ERROR \d+|Warning \d+): .*$", said.stderr, re.MULTILINE)):
        report.note(f"{item}: {line}" if item else line)


def read_gdalinfo(path, report):
    report.version = error_line(run(["gdalinfo", "--version"]).stdout)
    info = run(["gdalinfo", path])
    gdal_words(report, None, info)
    # With no listing, each dataset is still asked for by its subdataset name.
    opened_by(report, info)
    listed = gdalinfo_subdatasets(info.stdout)

    def unlisted(item, name):
        """A dataset that gdalinfo does not list (it lists two dimensions
        or more), opened by its subdataset name, as a user would: one of
        one dimension is a raster of one row and one band."""
        said = run(["gdalinfo", f'HDF5:"{path}":/{name}'])
        gdal_words(report, item, said)
        size = re.search(r"^Size is (\d+), (\d+)$", said.stdout, re.MULTILINE)
        bands = len(re.findall(r"^Band \d+ ", said.stdout, re.MULTILINE))
        if not size:
            raise RuntimeError(error_line(said.stderr) or f"gdalinfo gave no size for {name}")
        width, height = int(size.group(1)), int(size.group(2))
        return (width,) if height == 1 and bands == 1 else (bands, height, width) if bands > 1 else (height, width)

    def pixels_of(item, name, pixels):
        """The values gdallocationinfo printed, one line each, also those
        it printed before an error."""
        read = run(["gdallocationinfo", "-valonly", f'HDF5:"{path}":/{name}'],
                   input="".join(f"{x} {y}\n" for x, y in pixels))
        gdal_words(report, item, read)
        if read.returncode != 0 and not read.stdout.strip():
            raise RuntimeError(error_line(read.stderr))
        return numbers(read.stdout)

    def values(field, name, expected):
        got = report.shapes[field]
        if len(got) == 1:
            # Every pixel of the row.
            check_values(report, field, pixels_of(field, name, [(x, 0) for x in range(got[0])]))
            return
        # Two pixels through every band: for AvkMatrix, every time step.
        # One call reads both, from standard input, since opening a
        # subdataset of 255,555 bands is most of the work.
        pixels = ((0, 0), (9, 9))
        read = pixels_of(field, name, pixels)
        report.values[field] = len(read) == math.prod(got[:-2]) * len(pixels) and set(read) == {expected((0, 0, 0))}

    # The largest field last, each field's shape and values asked apart.
    for field, (group, shape, expected) in FIELDS.items():
        name = gdal_subdataset_name(group, field)

        def shape_of(field=field, name=name):
            report.shapes[field] = listed[name] if name in listed else unlisted(field, name)
        attempt(report, f"{field} shape", shape_of)
        if field in report.shapes:
            attempt(report, field, lambda: values(field, name, expected))
    for scale, scale_path in SCALE_PATHS.items():
        def scale_values(item=f"{scale} scale", name=scale_path):
            return pixels_of(item, name, [(x, 0) for x in range(unlisted(item, name)[-1])])
        ask(report, f"{scale} scale", scale_values)
    if not report.opened:
        report.opened = "partly" if report.shapes or report.rest else False
        return

    # The rest of the file, as far as GDAL's metadata lists it: one key per
    # attribute, named after its object's path.
    metadata = dict(re.findall(r"^  (\w+)=(.*)$", info.stdout, re.MULTILINE))

    def key(path, name):
        return (path.strip("/") + "/" + name).replace("/", "_").replace(" ", "_")

    def listed_as(path, name):
        if key(path, name) not in metadata:
            raise KeyError(f"no {key(path, name)} in gdalinfo's metadata")
        return metadata[key(path, name)]

    for scale, scale_path in SCALE_PATHS.items():
        for name in ("CLASS", "NAME", "REFERENCE_LIST"):
            ask(report, f"{scale} {name}", lambda: listed_as(scale_path, name))
    for item in REST:
        field, _, name = item.partition(" ")
        if name == "DIMENSION_LABELS":
            # GDAL writes a null string as {NULL}.
            ask(report, item,
                lambda: ["" if v == "{NULL}" else v for v in listed_as(FIELD_PATHS[field], name).split()])
    ask(report, "HDFEOSVersion", lambda: listed_as(INFO, "HDFEOSVersion"))

    def no_dimension_list():
        said = run(["gdalinfo", "-mdd", "all", path])
        keys = re.findall(r"^\s+(\w+)=", said.stdout, re.MULTILINE)
        found = [k for k in keys if k.endswith("_DIMENSION_LIST")]
        if found:
            raise Answered(f"its metadata has {', '.join(found)}")
        fields = [k for k in keys if any(k.startswith(key(p, "")) for p in FIELD_PATHS.values())]
        return f"of the fields' attributes its metadata lists {', '.join(fields) or 'none'}; none ends in _DIMENSION_LIST"
    cannot_ask(report, [item for item in REST if item.endswith("DIMENSION_LIST")],
               f"gdalinfo -mdd all {path}, then looked for FIELD_DIMENSION_LIST=", no_dimension_list)

    def no_text_dataset():
        name = gdal_subdataset_name(INFO, "StructMetadata.0")
        said = run(["gdalinfo", f'HDF5:"{path}":/{name}'])
        if said.returncode == 0:
            raise Answered(f"gdalinfo opened {name}")
        return " ".join(said.stderr.split())
    cannot_ask(report, ["StructMetadata.0"],
               f"gdalinfo 'HDF5:\"{path}\":/{gdal_subdataset_name(INFO, 'StructMetadata.0')}'", no_text_dataset)


def _cdl_unescape(name):
    return re.sub(r"\\(.)", r"\1", name)


def ncdump_groups(text):
    """Each line of ncdump's output with the path of the group it is in
    (group names unescaped, "" for the root)."""
    path = [""]
    for line in text.splitlines():
        opened = re.match(r"\s*group: (.*) \{$", line)
        if opened:
            path.append(path[-1] + "/" + _cdl_unescape(opened.group(1)))
        elif re.match(r"\s*\} // group ", line):
            path.pop()
        else:
            yield path[-1], line


def ncdump_shapes(header):
    """Each variable's shape, by its path, from the declarations that
    `ncdump -h` printed: a dimension is looked up in the variable's group
    and then in the groups around it, as netCDF looks it up."""
    sizes, shapes = {}, {}
    for group, line in ncdump_groups(header):
        dim = re.match(r"\s*(\S+) = (?:UNLIMITED ; // \((\d+) currently\)|(\d+) ;)", line)
        if dim:
            sizes[(group, _cdl_unescape(dim.group(1)))] = int(dim.group(2) or dim.group(3))
            continue
        var = re.match(r"\s*[\w ]+? (\S+)\(([^)]*)\) ;$", line)
        if not var:
            continue
        shape = []
        for name in (_cdl_unescape(d.strip()) for d in var.group(2).split(",")):
            scope = group
            while (scope, name) not in sizes and scope:
                scope = scope.rsplit("/", 1)[0]
            if (scope, name) not in sizes:
                break
            shape.append(sizes[(scope, name)])
        else:
            shapes[group + "/" + _cdl_unescape(var.group(1))] = tuple(shape)
    return shapes


def ncdump_data(text, path):
    """What `ncdump -v PATH` printed as PATH's data, from the data section
    of PATH's own group (every group has one), or None. Found by regular
    expressions over the whole text, not line by line: a field of 25
    million values prints as two million lines."""
    group, _, name = path.rpartition("/")
    group = "/" + group.strip("/") if group.strip("/") else ""
    cdl = re.escape(name.replace(" ", "\\ "))
    marks = [(m.start(), m.group("open"), m.group("close")) for m in
             re.finditer(r"^\s*(?:group: (?P<open>.*) \{|(?P<close>\} // group .*)|data:)\s*$", text, re.MULTILINE)]
    for start in re.finditer(rf"^\s*{cdl} =", text, re.MULTILINE):
        where, in_data = [""], False
        for offset, opened, closed in marks:
            if offset > start.start():
                break
            if opened is not None:
                where.append(where[-1] + "/" + _cdl_unescape(opened))
            elif closed is not None:
                where.pop()
            in_data = opened is None and closed is None
        if where[-1] == group and in_data:
            end = re.compile(r" ;\s*$", re.MULTILINE).search(text, start.end())
            return text[start.end():end.start() if end else None].strip()
    return None


def cdl_strings(text):
    """The strings of a CDL list, "" for NIL (a null string), escapes undone."""
    found = re.findall(r'"((?:[^"\\]|\\.)*)"|\bNIL\b', text)
    return [bytes(s, "ascii", "backslashreplace").decode("unicode_escape") for s in found]


def said_words(said):
    """A command's own words of what went wrong, whatever its exit status:
    the line that names the error on its standard error, if any."""
    return error_line(said.stderr) if said.stderr.strip() else ""


def ncdump_attributes(header):
    """(owner's path, attribute's name) -> its CDL value, of the attributes
    that ncdump printed (a group's own attributes under the group's path)."""
    attributes = {}
    for group, line in ncdump_groups(header):
        found = re.match(r"\s*(?:\w+ )?(\S*):(\S+) = (.*) ;$", line)
        if found:
            owner = group + ("/" + _cdl_unescape(found.group(1)) if found.group(1) else "")
            attributes[(owner, found.group(2))] = found.group(3)
    return attributes


def ncdump_declared(text):
    """Each variable whose declaration ncdump printed whole, by its path,
    with the names of the attributes it printed for it."""
    declared = {group + "/" + _cdl_unescape(var.group(1)): [] for group, line in ncdump_groups(text)
                for var in [re.match(r"\s*[\w ]+? (\S+)\([^)]*\) ;$", line)] if var}
    for owner, name in ncdump_attributes(text):
        if owner in declared:
            declared[owner].append(name)
    return declared


def netcdf_hidden(report, tried, printed):
    """The attributes that netCDF spends on dimensions (NETCDF_HIDDEN),
    proven hidden where the reader showed the object they belong to with
    the attributes it has. PRINTED(): the names of the attributes shown,
    by the path of each object shown, and what the reader said besides.
    An object it did not show proves nothing: its items stay asked for."""
    owners = {}
    for item in NETCDF_HIDDEN:
        owner, _, name = item.partition(" ")
        owners.setdefault(SCALE_PATHS.get(owner) or FIELD_PATHS[owner], []).append((item, name))
    try:
        shown, words = printed()
    except Exception as error:
        report.note(f"{type(error).__name__}: {error}")
        return
    for group in (SCALE_PATHS.values(), FIELD_PATHS.values()):
        paths = [p for p in group if p in owners and p in shown]
        if not paths:
            continue

        def proof(paths=paths):
            for p in paths:
                found = [name for _, name in owners[p] if name in shown[p]]
                if found:
                    raise Answered(f"it showed {p.rsplit('/', 1)[1]}'s {', '.join(found)}")
            listed = "; ".join(f"{p.rsplit('/', 1)[1]}: {', '.join(shown[p]) or 'no attribute'}" for p in paths)
            return f"the attributes it showed, {listed}" + (f"; then: {words}" if words else "")
        items = [item for p in paths for item, _ in owners[p]]
        cannot_ask(report, [item for item in NETCDF_HIDDEN if item in items], tried, proof)


def read_ncdump(path, report):
    report.version = tool_version(["ncdump"], r"netcdf library version (\S+)")
    # What ncdump printed before an error is what it gave its user.
    header = run(["ncdump", "-h", path])
    started = header.stdout.lstrip().startswith("netcdf ")
    report.opened = True if header.returncode == 0 else "partly" if started else False
    if header.returncode != 0 or header.stderr.strip():
        report.note(header.stderr)
    shapes = ncdump_shapes(header.stdout)
    for field, field_path in FIELD_PATHS.items():
        if field_path in shapes:
            report.shapes[field] = shapes[field_path]

    def data(item, object_path):
        said = run(["ncdump", "-v", object_path.lstrip("/"), path])
        found = ncdump_data(said.stdout, object_path)
        if found is None:
            raise RuntimeError(said_words(said) or f"no data for {object_path} in what ncdump printed")
        if said.returncode != 0 or said.stderr.strip():
            report.note(f"{item}: its data, then {said_words(said)}")
        return found

    # The rest of the file, from what the header and the objects' data show.
    def special():
        said = run(["ncdump", "-h", "-s", path])
        return ncdump_declared(said.stdout), said_words(said)
    netcdf_hidden(report, f"ncdump -h -s {path}, then looked for each variable's CLASS, NAME, REFERENCE_LIST "
                  "and DIMENSION_LIST", special)
    for scale, scale_path in SCALE_PATHS.items():
        ask(report, f"{scale} scale", lambda: numbers(data(f"{scale} scale", scale_path)))
    attributes = ncdump_attributes(header.stdout)
    for item in REST:
        field, _, name = item.partition(" ")
        if name == "DIMENSION_LABELS" and (FIELD_PATHS[field], name) in attributes:
            report.rest[item] = cdl_strings(attributes[(FIELD_PATHS[field], name)])
    if (INFO, "HDFEOSVersion") in attributes:
        report.rest["HDFEOSVersion"] = cdl_strings(attributes[(INFO, "HDFEOSVersion")])[0]
    ask(report, "StructMetadata.0", lambda: "".join(cdl_strings(data("StructMetadata.0", INFO + "/StructMetadata.0"))))
    for field, field_path in FIELD_PATHS.items():
        attempt(report, field, lambda: check_values(report, field, sampled_numbers(field, data(field, field_path))))


def read_ncks(path, report):
    """NCO's ncks, as its users ask: `ncks -m -M --json` for the structure
    and the attributes, and each object's data with `-v`, the time steps
    sampled with -d on the field's own first dimension."""
    report.version = tool_version(["ncks", "--version"], r"ncks version (\S+)")
    meta = run(["ncks", "-m", "-M", "--json", path])
    ncks_words(report, None, meta)
    # With no structure, the objects are still asked for by path.
    try:
        tree = json.loads(meta.stdout)
        report.opened = True if meta.returncode == 0 else "partly"
    except ValueError:
        tree = {}
        report.opened = False

    def find(node, names):
        if not names:
            return node
        child = node.get("groups", {}).get(names[0])
        return find(child, names[1:]) if child is not None else None

    def parts(object_path):
        return object_path.strip("/").split("/")

    def variable(object_path):
        node = find(tree, parts(object_path)[:-1])
        return node.get("variables", {}).get(parts(object_path)[-1]) if node else None

    def data(item, object_path, *hyperslab):
        said = run(["ncks", "--json", "-H", *hyperslab, "-v", object_path, path])
        try:
            found = find(json.loads(said.stdout), parts(object_path)[:-1])
        except ValueError:
            raise RuntimeError("; ".join(ncks_lines(said)) or f"ncks printed no JSON for {object_path}") from None
        ncks_words(report, item, said)
        value = found.get("variables", {}).get(parts(object_path)[-1], {}).get("data") if found else None
        if value is None:
            raise RuntimeError(f"ncks printed no data for {object_path}")
        return value

    def flatten(value):
        return [x for v in value for x in flatten(v)] if isinstance(value, list) else [value]

    for field, field_path in FIELD_PATHS.items():
        declared = variable(field_path)
        if declared is None:
            continue
        dims = {}
        scope = tree
        for part in [None] + parts(field_path)[:-1]:
            scope = scope if part is None else scope.get("groups", {}).get(part, {})
            dims.update(scope.get("dimensions", {}))
        shape = declared.get("shape", [])
        try:
            report.shapes[field] = tuple(int(dims[d]) for d in shape)
        except (KeyError, ValueError, TypeError) as error:
            report.note(f"{field}: shape {error}")
        start, stride, count = sample_slices(field)[0]
        sampling = ["-d", f"{shape[0]},{start},,{stride}"] if stride > 1 and shape else []
        attempt(report, field, lambda: check_values(report, field, flatten(data(field, field_path, *sampling))))

    # The rest of the file, as far as the netCDF data model shows it.
    def hidden():
        said = run(["ncks", "--hdn", "-m", "--json", path])
        try:
            shown = json.loads(said.stdout)
        except ValueError:
            return {}, said_words(said)  # it showed nothing, which proves nothing
        found = {}
        for object_path in list(SCALE_PATHS.values()) + list(FIELD_PATHS.values()):
            node = find(shown, parts(object_path)[:-1])
            declared = (node or {}).get("variables", {}).get(parts(object_path)[-1])
            if declared is not None:
                found[object_path] = list(declared.get("attributes", {}))
        return found, said_words(said)
    netcdf_hidden(report, f"ncks --hdn -m --json {path}, then looked for each variable's CLASS, NAME, "
                  "REFERENCE_LIST and DIMENSION_LIST", hidden)
    for scale, scale_path in SCALE_PATHS.items():
        ask(report, f"{scale} scale", lambda: flatten(data(f"{scale} scale", scale_path)))
    for item in REST:
        field, _, name = item.partition(" ")
        if name == "DIMENSION_LABELS" and tree:
            def labels(field=field, name=name):
                value = (variable(FIELD_PATHS[field]) or {}).get("attributes", {})[name]
                return ["" if v is None else v for v in (value if isinstance(value, list) else [value])]
            ask(report, item, labels)
    if tree:
        ask(report, "HDFEOSVersion", lambda: find(tree, parts(INFO))["attributes"]["HDFEOSVersion"])
    ask(report, "StructMetadata.0", lambda: data("StructMetadata.0", INFO + "/StructMetadata.0"))
    if not report.opened and report.rest:
        report.opened = "partly"


def ncks_lines(said):
    """NCO's own words of what went wrong, on either stream: its ERROR
    lines, but for those that say it will exit and in which function."""
    return [line.strip() for line in dict.fromkeys(re.findall(r"^.*ERROR.*$", said.stdout + "\n" + said.stderr,
                                                               re.MULTILINE))
            if "will now exit" not in line and "Short NCO-generated message" not in line]


def ncks_words(report, item, said):
    """NCO's words, noted for ITEM, whatever its exit status."""
    for line in ncks_lines(said):
        report.note(f"{item}: {line}" if item else line)


def read_cdo(path, report):
    report.version = tool_version(["cdo", "-V"], r"Climate Data Operators version (\S+)")
    info = run(["cdo", "-s", "sinfon", path])
    if not opened_by(report, info, whole=True):
        return
    # CDO's model is grids, levels and time steps, not these five arrays.
    raise NotImplementedError("CDO opened the file; teach this harness to read its shapes")




def ncl_words(text):
    """NCL's own words of what went wrong, which it prints with exit
    status 0: its fatal errors and warnings, and of the HDF5 library's
    report, each call that failed and why."""
    words = re.findall(r"^\s*((?:fatal|warning|WARNING):.*?)\s*$", text, re.MULTILINE)
    # Of each of the library's reports, the call that failed first and the
    # innermost reason.
    for stack in text.split("HDF5-DIAG:")[1:]:
        calls = re.findall(r"#\d+: .* in (\w+\(\)): (.+?)\s*$", stack, re.MULTILINE)
        words += [f"the library: {call}: {why}" for call, why in dict.fromkeys(calls[:1] + calls[-1:])]
    return list(dict.fromkeys(words))


def run_ncl(path, base, code):
    """NCL on CODE, after it opens PATH as f, from ncl-out/BASE.ncl."""
    script = os.path.join("ncl-out", base + ".ncl")
    with open(script, "w") as out:
        out.write(f'f = addfile("{path}", "r")\n{code}\n')
    said = run(["ncl", "-n", "-Q", script])
    if said.returncode < 0:
        raise Crashed(f"crashed ({signal.Signals(-said.returncode).name}) in ncl {script}")
    return said


def ncl_sections(text):
    """What NCL printed after each line "== NAME", by NAME, without its
    warnings and NCL's "missing" for an empty list."""
    sections, current = {}, None
    for line in text.splitlines():
        if line.startswith("== "):
            current = sections.setdefault(line[3:].strip(), [])
        elif current is not None and line.strip() and line.strip() != "missing" and not ncl_words(line):
            current.append(line.strip())
    return sections


# The proofs of the .he5 row hold for that route, not for NCL as a whole.
HDFEOS_ROUTE = "through NCL's HDF-EOS5 support (addfile of FILE.he5)"


def ncl_cannot_ask(report, path, swath, name, at_open):
    """What NCL has no way to ask for, tried with its own calls on the
    file: through its HDF-EOS5 support (the swath library), the scales and
    the file's own objects are no variables of its, and a field shows no
    DIMENSION_LIST; by netCDF, the attributes netCDF hides. Through its
    HDF5 support (FILE.h5) it asks them all: that is a row of its own."""
    def attributes_of(paths):
        code = "\n".join(f'print("== {p}")\nprint(getfilevaratts(f, "{name(p)}"))' for p in paths)
        said = run_ncl(path, "attributes", code)
        return ncl_sections(said.stdout), "; ".join(w for w in ncl_words(said.stdout + said.stderr) if w not in at_open)
    if not swath:
        netcdf_hidden(report, 'getfilevaratts(f, PATH) for each scale and field',
                      lambda: attributes_of(list(SCALE_PATHS.values()) + list(FIELD_PATHS.values())))
        return

    def variables():
        said = run_ncl(path, "variables", 'print("== variables")\nprint(getfilevarnames(f))')
        names = ncl_sections(said.stdout).get("variables", [])
        found = [n for n in names if re.match(r"(nPrs|nTime|StructMetadata)", n)]
        if found:
            raise Answered(f"getfilevarnames lists {', '.join(found)}")
        return f"its HDF-EOS5 support lists {', '.join(names)}"
    cannot_ask(report, [item for item in REST if item.endswith((" scale", "CLASS", "NAME", "REFERENCE_LIST"))
                        or item == "StructMetadata.0"], f"{HDFEOS_ROUTE}, print(getfilevarnames(f))", variables)

    def no_dimension_list():
        shown, _ = attributes_of(FIELD_PATHS.values())
        found = [p for p, names in shown.items() if "DIMENSION_LIST" in names]
        if found:
            raise Answered(f"{', '.join(name(p) for p in found)} has DIMENSION_LIST")
        return "; ".join(f"{name(p)}: {', '.join(names)}" for p, names in shown.items())
    cannot_ask(report, [item for item in REST if item.endswith("DIMENSION_LIST")],
               f'{HDFEOS_ROUTE}, getfilevaratts(f, "FIELD_TAVRO") for each field', no_dimension_list)

    def no_stamp():
        said = run_ncl(path, "file-attributes", 'print("== groups")\nprint(getfilegrpnames(f))\n'
                                                 'print("== attributes")\nprint(getvaratts(f))')
        shown = ncl_sections(said.stdout)
        if "HDFEOSVersion" in shown.get("attributes", []) or [g for g in shown.get("groups", []) if "(0)" not in g]:
            raise Answered(f"it shows {shown}")
        return "; ".join([f"getvaratts(f): {', '.join(shown.get('attributes', [])) or 'missing'}"]
                         + [w for w in ncl_words(said.stdout + said.stderr) if w not in at_open])
    cannot_ask(report, ["HDFEOSVersion"], f"{HDFEOS_ROUTE}, print(getfilegrpnames(f)), print(getvaratts(f))",
               no_stamp)


def read_ncl(path, report, as_hdf5=False):
    """NCL's addfile, which reads an .he5 file through its own HDF-EOS5
    support, through the swath library, and names each field FIELD_SWATH;
    a netCDF file it reads by netCDF, each object named by its path. Each
    item is asked in an NCL of its own, so that what NCL says (with exit
    status 0, whatever failed) is said of that item, and one item's
    failure hides no other. AS_HDF5: the file named FILE.h5, which NCL
    reads through its HDF5 support, each object by its path."""
    needs("ncl", "ncl-ncarg")
    if as_hdf5 and not path.endswith(".h5"):
        # NCL picks its format by the suffix, and opens FILE for FILE.h5.
        path += ".h5"
    swath = path.endswith(".he5")
    os.makedirs("ncl-out", exist_ok=True)
    at_open, printed = [], {}

    def name(object_path):
        return f"{object_path.rsplit('/', 1)[1]}_TAVRO" if swath else object_path

    def var(object_path):
        return f'f->$"{name(object_path)}"$'

    def ncl(item, code):
        """An NCL of its own on CODE: what it wrote (a list of lines, or
        None), and its words noted for ITEM."""
        base = item.replace(" ", "_")
        said = run_ncl(path, base, code.replace("OUT", f'"ncl-out/{base}.txt"'))
        printed[item] = said.stdout
        words = [w for w in ncl_words(said.stdout + said.stderr) if w not in at_open]
        if said.returncode != 0 and not words:
            words = [error_line(said.stdout + said.stderr)]
        for word in words:
            report.note(f"{item}: {word}" if item != "open" else word)
        if item == "open":
            at_open.extend(words)
        where = f"ncl-out/{base}.txt"
        return [line.rstrip("\n") for line in open(where, errors="replace")] if os.path.exists(where) else None

    # addfile gives a missing value, and NCL goes on, where it cannot open.
    opened = attempt(report, "open", lambda: ncl("open", 'asciiwrite("ncl-out/version.txt", get_ncl_version())\n'
                                                         'if (.not. ismissing(f)) then\n'
                                                         '  asciiwrite(OUT, "opened")\nend if'))
    if os.path.exists("ncl-out/version.txt"):
        report.version = open("ncl-out/version.txt").read().strip()
    report.opened = opened is not None
    if not report.opened:
        return
    for field, field_path in FIELD_PATHS.items():
        def shape(field=field, field_path=field_path):
            got = ncl(f"{field} shape", f'asciiwrite(OUT, getfilevardimsizes(f, "{name(field_path)}"))')
            if got is not None:
                report.shapes[field] = tuple(int(n) for n in got)
        attempt(report, f"{field} shape", shape)
    # The fields' values after the rest: a read through the swath library
    # is the likeliest to fail.
    for item in REST:
        field, _, kind = item.partition(" ")
        if kind == "DIMENSION_LABELS":
            def labels(item=item, field=field):
                got = ncl(item, f'asciiwrite(OUT, {var(FIELD_PATHS[field])}@DIMENSION_LABELS)')
                if got is not None:
                    # NCL writes a null string as (null).
                    report.rest[item] = [label if label != "(null)" or not as_hdf5 else "" for label in got]
            attempt(report, item, labels)
    if as_hdf5:
        ncl_hdf5_attributes(report, ncl, printed)
    if not swath:
        for scale, scale_path in SCALE_PATHS.items():
            def scale_values(item=f"{scale} scale", scale_path=scale_path):
                got = ncl(item, f"asciiwrite(OUT, ndtooned({var(scale_path)}))")
                if got is not None:
                    report.rest[item] = [float(v) for v in got if v.strip()]
            attempt(report, f"{scale} scale", scale_values)

        def version_stamp():
            got = ncl("HDFEOSVersion", f'g = f=>$"{INFO}"$\nasciiwrite(OUT, g@HDFEOSVersion)')
            if got is not None:
                report.rest["HDFEOSVersion"] = "\n".join(got)
        attempt(report, "HDFEOSVersion", version_stamp)

        def structure():
            got = ncl("StructMetadata.0", f'asciiwrite(OUT, {var(INFO + "/StructMetadata.0")})')
            if got is not None:
                report.rest["StructMetadata.0"] = "\n".join(got)
        attempt(report, "StructMetadata.0", structure)
    for field, field_path in FIELD_PATHS.items():
        def read(field=field, field_path=field_path):
            index = "(::%d,:,:)" % sample_slices(field)[0][1] if field == "AvkMatrix" else ""
            got = ncl(field, f"asciiwrite(OUT, ndtooned({var(field_path)}{index}))")
            if got is not None:
                check_values(report, field, [float(line) for line in got if line.strip()])
        attempt(report, field, read)
    if not as_hdf5:
        ncl_cannot_ask(report, path, swath, name, at_open)


def read_ncl_hdf5(path, report):
    read_ncl(path, report, as_hdf5=True)


def ncl_printed(text, variable, attribute):
    """What NCL's print of a group shows as VARIABLE's ATTRIBUTE: NCL
    shows there what it has no value for, such as a reference."""
    # A variable's lines end at the first blank one; a subgroup's follow.
    block = re.search(rf"^\s*Variable: {re.escape(variable)}\s*$(.*?)(?=^\s*$|\Z)", text,
                      re.MULTILINE | re.DOTALL)
    if block:
        shown = re.search(rf"^\s*{re.escape(attribute)}\t: \t(.*?)\s*$", block.group(1), re.MULTILINE)
        if shown:
            return shown.group(1).strip()
    return None


def ncl_references(shown):
    """DIMENSION_LIST as NCL prints it, {{reference to </PATH>}, {}}: per
    dimension, the paths."""
    if not re.fullmatch(r"\{(\{[^{}]*\}(, )?)*\}", shown):
        return shown
    return [re.findall(r"reference to <([^>]*)>", each) for each in re.findall(r"\{([^{}]*)\}", shown)]


def ncl_hdf5_attributes(report, ncl, printed_by):
    """Through NCL's HDF5 support: the scales' CLASS and NAME as @NAME; a
    reference it has no value for (@DIMENSION_LIST is "undefined"), so its
    print of the object's group is what it gives: DIMENSION_LIST as the
    paths it shows, REFERENCE_LIST as it shows it. PRINTED_BY: what each
    item's NCL printed."""
    def printed(item, object_path, attribute):
        group, variable = object_path.rsplit("/", 1)
        if ncl(item, f'print(f=>$"{group}"$)\nasciiwrite(OUT, "shown")') is None:
            return None
        shown = ncl_printed(printed_by[item], variable, attribute)
        if shown is None:
            raise RuntimeError(f"its print of {group} shows no {attribute} for {variable}")
        return shown
    for item in REST:
        subject, _, kind = item.partition(" ")
        if kind in ("CLASS", "NAME"):
            def text(item=item, subject=subject, kind=kind):
                got = ncl(item, f'asciiwrite(OUT, f->$"{SCALE_PATHS[subject]}"$@{kind})')
                if got is not None:
                    report.rest[item] = "\n".join(got)
            attempt(report, item, text)
        elif kind == "REFERENCE_LIST":
            def references(item=item, subject=subject):
                shown = printed(item, SCALE_PATHS[subject], "REFERENCE_LIST")
                if shown is not None:
                    report.rest[item] = shown
            attempt(report, item, references)
        elif kind == "DIMENSION_LIST":
            def dimension_list(item=item, subject=subject):
                shown = printed(item, FIELD_PATHS[subject], "DIMENSION_LIST")
                if shown is not None:
                    report.rest[item] = ncl_references(shown)
            attempt(report, item, dimension_list)


R_SCRIPT = r"""
library(hdf5r)
say <- function(key, value, sep = " ") cat(key, "\t", paste(value, collapse = sep), "\n", sep = "")
attempt <- function(key, expr) tryCatch(expr, error = function(e) say(paste("error", key), conditionMessage(e)))
say("protocol", 1)
say("version", as.character(packageVersion("hdf5r")))
f <- H5File$new("%(path)s", mode = "r")
say("opened", "yes")
name_of <- function(ref) if (length(ref) == 0) character(0) else
  vapply(ref$dereference(obj = f), function(o) o$get_obj_name(), "")
%(reads)s
"""


def read_hdf5r(path, report):
    """R's hdf5r. R keeps arrays fastest dimension first, so hdf5r gives
    dimensions in the reverse of the file's order; they are turned back."""
    class Reads(list):
        """Each read said before it is made, so that a crash names it, and
        left out where it crashed R before."""
        def append(self, code):
            item = re.match(r'attempt\("([^"]+)"', code).group(1)
            if not skipped(item):
                super().append(f'say("asking", "{item}"); flush(stdout())\n{code}')
    reads = Reads()
    for field, node in FIELD_PATHS.items():
        step = sample_slices(field)[0][1]
        pick = "d$read()" if step == 1 else f"d[, , seq(1, d$dims[3], by = {step})]"
        reads.append(f'attempt("{field}", {{ d <- f[["{node}"]]; say("shape {field}", rev(d$dims)); '
                     f'say("values {field}", format(as.vector({pick}), digits = 10)) }})')
    for scale, node in SCALE_PATHS.items():
        reads.append(f'attempt("{scale} scale", say("rest {scale} scale", f[["{node}"]]$read()))')
        for name in ("CLASS", "NAME"):
            reads.append(f'attempt("{scale} {name}", say("rest {scale} {name}", h5attr(f[["{node}"]], "{name}")))')
        reads.append(f'attempt("{scale} REFERENCE_LIST", {{ r <- h5attr(f[["{node}"]], "REFERENCE_LIST"); '
                     f'say("rest {scale} REFERENCE_LIST", paste(name_of(r$dataset), r$dimension, sep = "="), "|") }})')
    for item in REST:
        field, _, name = item.partition(" ")
        if name == "DIMENSION_LIST":
            reads.append(f'attempt("{item}", say("rest {item}", vapply(h5attr(f[["{FIELD_PATHS[field]}"]], '
                         f'"{name}"), function(r) paste(name_of(r), collapse = ","), ""), "|"))')
        elif name == "DIMENSION_LABELS":
            reads.append(f'attempt("{item}", {{ v <- h5attr(f[["{FIELD_PATHS[field]}"]], "{name}"); '
                         f'v[is.na(v)] <- ""; say("rest {item}", paste0("<", v, ">")) }})')
    reads.append(f'attempt("HDFEOSVersion", say("rest HDFEOSVersion", h5attr(f[["{INFO}"]], "HDFEOSVersion")))')
    reads.append(f'attempt("StructMetadata.0", say("rest StructMetadata.0", '
                 f'gsub("[[:space:]]+", " ", f[["{INFO}/StructMetadata.0"]]$read())))')
    script = os.path.abspath("read.R")
    with open(script, "w") as code:
        code.write(R_SCRIPT % {"path": path, "reads": "\n".join(reads)})
    said = run(["Rscript", script])
    if r_package_missing(said, "hdf5r"):
        raise NotShipped("r-cran-hdf5r")
    # As rhdf5's: R's traceback names the call it died in.
    take(report, said, r"\n\s*1: (\w+)\(")


READERS = [
    ("GDAL gdalinfo", read_gdalinfo),
    ("netCDF-C ncdump", read_ncdump),
    ("NCO ncks", read_ncks),
    ("CDO sinfon", read_cdo),
    ("NCL addfile", read_ncl),
    ("NCL addfile, as HDF5 (FILE.h5)", read_ncl_hdf5),
    ("R hdf5r", read_hdf5r),
]
