"""The readers that are command-line tools: gdalinfo, ncdump, ncks and
CDO, each filling a Report from what the tool prints."""

import json
import math
import re

from harness import (FIELD_PATHS, FIELDS, INFO, REST, SCALE_PATHS, Answered, attempt, cannot_ask, check_values,
                     error_line, numbers, opened_by, run, sample_slices, sampled_numbers, tool_version)
from python_readers import NETCDF_HIDDEN, ask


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


READERS = [
    ("GDAL gdalinfo", read_gdalinfo),
    ("netCDF-C ncdump", read_ncdump),
    ("NCO ncks", read_ncks),
    ("CDO sinfon", read_cdo),
]
