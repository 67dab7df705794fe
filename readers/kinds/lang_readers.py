"""Readers of other languages, each run as a program of its own: R's
Bioconductor package rhdf5, Octave's load, and IDL's language, as GDL
runs it. Each prints the lines of the protocol (protocol.py), and is read
by its parser."""

import io
import os
import re
import shutil

from cli_readers import netcdf_hidden
from harness import (FIELD_PATHS, FIELDS, INFO, PROGRAMS, REST, SCALE_PATHS, SKIP, SWATH, Answered, NotShipped, cannot_ask,
                     error_line, r_package_missing, run, sample_slices, show, skipped)
from protocol import take



RHDF5_SCRIPT = r"""
suppressPackageStartupMessages(library(rhdf5))
say <- function(key, value, sep = " ") cat(key, "\t", paste(value, collapse = sep), "\n", sep = "")
# An error, or a warning that rhdf5 gives instead of a value, is its answer.
# What is asked goes out first: should R crash, the last such line names it.
attempt <- function(key, expr) {
  say("asking", key)
  withCallingHandlers(
    tryCatch(expr, error = function(e) say(paste("error", key), conditionMessage(e))),
    warning = function(w) { say(paste("error", key), conditionMessage(w)); invokeRestart("muffleWarning") })
}
# One attribute, on its own: h5readAttributes reads all of an object's at
# once, so that one it cannot read hides the others.
attribute <- function(path, name) {
  a <- H5Aopen_by_name(fid, path, name)
  on.exit(H5Aclose(a))
  H5Aread(a)
}
say("protocol", 1)
say("version", as.character(packageVersion("rhdf5")))
fid <- H5Fopen("%(path)s", flags = "H5F_ACC_RDONLY")
listing <- h5ls(fid)
say("opened", "yes")
%(reads)s
"""


def rhdf5_reads():
    """The R lines that ask rhdf5 for each item, on its own, crash-prone
    reads last, leaving out those that crashed it before."""
    reads = []
    for field, node in FIELD_PATHS.items():
        group = node.rsplit("/", 1)[0]
        step = sample_slices(field)[0][1]
        index = "" if step == 1 else f", index = list(NULL, NULL, seq(1, {FIELDS[field][1][0]}, by = {step}))"
        reads.append((field, f'row <- listing[listing$group == "{group}" & listing$name == "{field}", ]; '
                             f'say("shape {field}", rev(strsplit(row$dim, " x ")[[1]])); '
                             f'say("values {field}", format(as.vector(h5read(fid, "{node}"{index})), digits = 10))'))
    for scale, node in SCALE_PATHS.items():
        reads.append((f"{scale} scale", f'say("rest {scale} scale", h5read(fid, "{node}"))'))
        for name in ("CLASS", "NAME", "REFERENCE_LIST"):
            reads.append((f"{scale} {name}", f'say("rest {scale} {name}", format(attribute("{node}", "{name}")))'))
    reads.append(("HDFEOSVersion", f'say("rest HDFEOSVersion", attribute("{INFO}", "HDFEOSVersion"))'))
    reads.append(("StructMetadata.0", f'say("rest StructMetadata.0", '
                                      f'gsub("[[:space:]]+", " ", h5read(fid, "{INFO}/StructMetadata.0")))'))
    # Last, since reading a field's variable-length attributes can end the
    # process.
    for item in REST:
        field, _, name = item.partition(" ")
        if name in ("DIMENSION_LIST", "DIMENSION_LABELS"):
            node = FIELD_PATHS[field]
            read = (f'a <- attribute("{node}", "{name}"); say("rest {item}", '
                    f'paste0("<", ifelse(is.na(a), "", a), ">"))' if name == "DIMENSION_LABELS"
                    else f'say("rest {item}", format(attribute("{node}", "{name}")))')
            reads.append((item, read))
    return [f'attempt("{item}", {{ {read} }})' for item, read in reads if not skipped(item)]


def read_rhdf5(path, report):
    """R's Bioconductor rhdf5, as its users call it: h5ls and h5read, and
    for each attribute on its own H5Aopen_by_name and H5Aread. Like every
    R reader it keeps arrays fastest dimension first, so shapes and index
    lists come reversed and are turned back."""
    script = os.path.abspath("read_rhdf5.R")
    with open(script, "w") as code:
        code.write(RHDF5_SCRIPT % {"path": path, "reads": "\n".join(rhdf5_reads())})
    said = run(["Rscript", script])
    if r_package_missing(said, "rhdf5"):
        raise NotShipped("r-bioc-rhdf5")
    # R's traceback: its first frame is the call it died in.
    take(report, said, r"\n\s*1: (\w+)\(")


OCTAVE_SCRIPT = r"""
1;  %% a script file, not a function file
function say(key, value)
  if ischar(value)
    text = value;
  else
    text = sprintf("%%.10g ", value);
  end
  printf("%%s\t%%s\n", key, text);
end
say("protocol", "1");
say("version", OCTAVE_VERSION);
say("asking", "load");
s = load("%(path)s");
say("opened", "yes");
%(reads)s
"""


def octave_name(path):
    """Where Octave's load puts an object: groups become nested structures,
    and each name has its spaces and dots turned into underscores."""
    return "s" + "".join("." + re.sub(r"[^A-Za-z0-9_]", "_", part) for part in path.strip("/").split("/"))


def read_octave(path, report):
    """Octave's load of the whole file, then the structure it returns.
    Octave keeps arrays column-major, with at least two dimensions, so a
    size is turned back and a 1-D field's extra dimension of 1 dropped.
    load brings datasets only, and Octave has no call for an attribute."""
    if shutil.which("octave-cli") is None and shutil.which("octave") is None:
        raise NotShipped("octave")
    octave = "octave-cli" if shutil.which("octave-cli") else "octave"
    reads = []
    for field, node in FIELD_PATHS.items():
        step = sample_slices(field)[0][1]
        pick = "x" if step == 1 else f"x(:, :, 1:{step}:end)"
        reads.append((field, f'x = {octave_name(node)}; d = fliplr(size(x)); '
                             f'if numel(d) == 2 && d(2) == 1, d = d(1); end; say("shape {field}", d); '
                             f'v = {pick}; say("values {field}", v(:)\');'))
    for scale, node in SCALE_PATHS.items():
        reads.append((f"{scale} scale", f'x = {octave_name(node)}; say("rest {scale} scale", x(:)\');'))
    reads.append(("StructMetadata.0", f'x = {octave_name(INFO + "/StructMetadata.0")}; '
                                      f'say("rest StructMetadata.0", regexprep(x(:)\', "\\\\s+", " "));'))
    reads = [f'say("asking", "{item}"); try {read} catch e, say("error {item}", e.message); end'
             for item, read in reads if not skipped(item)]
    attributes = [item for item in REST if not item.endswith(" scale") and item != "StructMetadata.0"]
    # MATLAB's call for an attribute, tried on the file.
    tried = f'h5readatt("{path}", "{SWATH}/nPrs", "CLASS")'
    cannot_ask(report, attributes, f"octave-cli --eval '{tried}'", lambda: octave_refusal(octave, tried))
    script = os.path.abspath("read_octave.m")
    with open(script, "w") as code:
        code.write(OCTAVE_SCRIPT % {"path": path, "reads": "\n".join(reads)})
    said = run([octave, "--no-gui", "--no-window-system", "--norc", "--quiet", script])
    take(report, said, r"error: (.+)", then=lambda: report.note(
        "names as Octave gives them: spaces and dots become underscores "
        "(Data_Fields, HDFEOS_INFORMATION.StructMetadata_0)", whole=True))


def octave_refusal(octave, call):
    """What Octave says to CALL, an attribute's read; Answered if it read one."""
    said = run([octave, "--no-gui", "--no-window-system", "--norc", "--quiet", "--eval", call])
    if said.returncode == 0 and said.stdout.strip():
        raise Answered(f"it returned {said.stdout.strip()[:80]}")
    name = call.split("(", 1)[0]
    words = [line.strip() for line in (said.stderr + said.stdout).splitlines() if name in line]
    return " ".join(words) or error_line(said.stderr)


def gdl_script(path, report, script, then=None):
    """GDL on a .pro file of ours (gdl/SCRIPT), run by gdl -quiet with the
    path, the AvkMatrix sample's step and the items to leave out: what it
    printed, taken, and THEN(what it printed), before a crash is raised.
    IDL keeps arrays fastest dimension first: the scripts turn shapes
    back."""
    if shutil.which("gdl") is None:
        raise NotShipped("gnudatalanguage")
    # GDL finds the script, and the routines it shares with the other
    # (tavro_*.pro, one each, as GDL looks a routine up by its file's
    # name), in the folder it runs in, not on the command line: shown here.
    shared = sorted(name for name in os.listdir(os.path.join(PROGRAMS, "gdl")) if name.startswith("tavro_"))
    for part in shared + [script]:
        shutil.copy(os.path.join(PROGRAMS, "gdl", part), part)
        with open(part) as source:
            show(f"--- {part} (readers/implementations/gdl/{part}) ---\n{source.read()}--- end of {part} ---")
    step = sample_slices("AvkMatrix")[0][1]
    skip = ", skip=[" + ", ".join("'" + item.replace("'", "''") + "'" for item in sorted(SKIP)) + "]" if SKIP else ""
    # No display here: GDL's widgets stay off.
    said = run(["gdl", "-quiet", "-e", f"{script[:-4]}, '{path}', {step}{skip}"], env=dict(os.environ, DISPLAY=""))
    # Without a display GDL says so on every start; that is not its answer.
    said.stderr = "\n".join(line for line in said.stderr.splitlines()
                             if "GTK+" not in line and "wxWidgets" not in line)
    # Where it refused the file, its own words say why ("error open"), and
    # what else it said on standard error is GDL's own start.
    if re.search(r"^error open\t", said.stdout, re.MULTILINE):
        said.stderr = ""

    def halted():
        halt = re.search(r"^% (.+)\n% Execution halted", said.stdout + said.stderr, re.MULTILINE)
        if halt:
            report.note(halt.group(1))
        if then is not None:
            then(said)
    # GDL's "% Compiled module" is its way of saying it read the script.
    take(report, said, r"through\t(.+)", then=halted, noise=r"^% Compiled module")


def read_gdl(path, report):
    """IDL's language, as GDL runs it: H5F_OPEN, H5D_OPEN, the dataspace
    routines, H5D_READ, and H5A_OPEN_NAME with H5A_READ for the attributes,
    from gdl/read_tavro.pro."""
    gdl_script(path, report, "read_tavro.pro")


def gdl_attributes(text):
    """The attributes read_ncdf.pro found listed (in attributes.txt), by the
    object's path."""
    return {p: names.split("|") if names.strip() else []
            for p, names in re.findall(r"^attributes (/[^\t]*)\t(.*)$", text, re.MULTILINE)}


def read_gdl_ncdf(path, report):
    """IDL's language through its netCDF routines, as GDL runs them:
    NCDF_OPEN, the groups by NCDF_GROUPSINQ and NCDF_GROUPNAME,
    NCDF_VARGET and NCDF_ATTGET, from gdl/read_ncdf.pro. What netCDF
    hides is proven by the attributes NCDF_VARINQ and NCDF_ATTNAME list
    of each scale and field, on the same run."""
    listed = os.path.abspath("attributes.txt")
    if os.path.exists(listed):
        os.remove(listed)  # a run before this one's, which crashed

    def hidden(said):
        # On a run that crashed too: what it listed proves as much.
        if report.opened:
            with open(listed) if os.path.exists(listed) else io.StringIO() as text:
                shown = gdl_attributes(text.read())
            netcdf_hidden(report, "NCDF_VARINQ's NATTS and NCDF_ATTNAME for each scale and field",
                          lambda: (shown, ""))
    gdl_script(path, report, "read_ncdf.pro", then=hidden)


READERS = [
    ("R rhdf5", read_rhdf5),
    ("Octave load", read_octave),
    ("GDL (IDL's language)", read_gdl),
    ("GDL, NCDF routines", read_gdl_ncdf),
]
# Those that open the file for writing.
