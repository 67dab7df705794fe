"""The readers that are command-line tools, or other languages' libraries
driven through their own interpreter: NCL and R's hdf5r, each filling a
Report from what the tool prints."""

import os
import re
import shutil
import signal

from harness import (FIELD_PATHS, INFO, NETCDF_HIDDEN, REST, SCALE_PATHS, Answered, Crashed, NotShipped, attempt,
                     cannot_ask, check_values, error_line, r_package_missing, run, sample_slices, skipped)
from protocol import take


def needs(command, package):
    if shutil.which(command) is None:
        raise NotShipped(package)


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
    ("NCL addfile", read_ncl),
    ("NCL addfile, as HDF5 (FILE.h5)", read_ncl_hdf5),
    ("R hdf5r", read_hdf5r),
]
