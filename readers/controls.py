"""Control files: for each reader, a file with this file's group paths,
names, shapes and values, written by the reader's own ecosystem, so that
the reader is sure to read it whole. Its row on its control tests the
harness: an answer there that is not "yes" is either the harness's fault,
to be mended, or a limit of the reader, which its manifest names
(manifests.py).

- netCDF-4 files that ncgen writes from CDL, with proper dimensions: one
  with a fixed and one with an unlimited time axis, for the readers of the
  netCDF data model (the time axis's 25 million values written after, by
  netCDF4-python through the same library);
- an HDF5 file from h5py with a scale at every dimension, a time scale as
  long as its axis and labels without NULL, for the readers of plain HDF5;
- this program's own file, for the swath library."""

import os
import shutil
import subprocess

import manifests
from harness import DATA, GEO, INFO, LEVELS, STEPS, SWATH

# (name, file name, what the readers' expectations are, how it is made)
CONTROLS = [
    ("netCDF-4, fixed time axis", "control-netcdf-fixed.nc", "netcdf",
     "ncgen -k nc4 from CDL; the time axis's values by netCDF4-python"),
    ("netCDF-4, unlimited time axis", "control-netcdf-unlimited.nc", "netcdf",
     "ncgen -k nc4 from CDL; the time axis's values by netCDF4-python"),
    ("HDF5 from h5py", "control-hdf5.h5", "hdf5", "h5py"),
    ("this program's file", "control-swath.he5", "", "TAVRO_test"),
]


def controls_of(reader):
    """The controls a reader is given, by its manifest's Control:."""
    kind = manifests.row(reader)["control"]
    return [c[0] for c in CONTROLS if c[2] == {"swath": ""}.get(kind, kind)]


def environment(name):
    """What a reader's process is told of the control it reads."""
    kind = {c[0]: c[2] for c in CONTROLS}[name]
    return {"TAVRO_CONTROL": kind} if kind else {}


def file_name(name):
    return {c[0]: c[1] for c in CONTROLS}[name]


def limit(reader, release):
    """What keeps READER's row on its control from being all "yes", in the
    reader's own words or its documentation's, from its manifest (Limit:,
    or Limit-RELEASE: where releases differ): a row that is not all "yes"
    and names no limit is the harness's fault until shown otherwise."""
    limits = manifests.row(reader)["limits"]
    return limits.get(release) or limits.get("", "")


def _h5py():
    import h5py  # Debian's, through /usr/bin/python3; only where a control is made
    return h5py


def stamps(source):
    """The structure text and the version stamp of the file as written,
    which every control carries as they are."""
    h5py = _h5py()
    with h5py.File(source, "r") as f:
        text = bytes(f[INFO + "/StructMetadata.0"][()]).split(b"\0", 1)[0].decode("ascii")
        version = f[INFO].attrs["HDFEOSVersion"]
        version = (version if isinstance(version, bytes) else bytes(version)).split(b"\0", 1)[0].decode("ascii")
    return text, version


def _cdl_name(path):
    return path.replace(" ", "\\ ")


def _cdl_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"').replace("\n", "\\n").replace("\t", "\\t") + '"'


def write_cdl(out, unlimited, text, version):
    """The CDL of the netCDF controls: this layout, with nTime and nPrs as
    proper dimensions with coordinate variables in the swath's group, and
    every value but the time axis's (see _netcdf)."""
    levels = ", ".join(f"{v:g}" for v in LEVELS)
    swath = SWATH.strip("/").split("/")
    out.write("netcdf control {\n")
    for name in swath:
        out.write(f"group: {_cdl_name(name)} {{\n")
    out.write(f"dimensions:\n  nTime = {'UNLIMITED' if unlimited else STEPS} ;\n  nPrs = 10 ;\n")
    out.write("variables:\n  float nPrs(nPrs) ;\n  double nTime(nTime) ;\n")
    out.write(f"data:\n  nPrs = {levels} ;\n")
    out.write(f"group: {_cdl_name(GEO.rsplit('/', 1)[1])} {{\n")
    out.write("variables:\n  double Time(nTime) ;\n  float Pressure(nPrs) ;\n")
    out.write(f"data:\n  Pressure = {levels} ;\n}}\n")
    out.write(f"group: {_cdl_name(DATA.rsplit('/', 1)[1])} {{\n")
    out.write("variables:\n  float PressureGrid(nPrs) ;\n    string PressureGrid:DIMENSION_LABELS = \"nPrs\" ;\n"
              "  float TestMatrix(nPrs, nPrs) ;\n  float AvkMatrix(nTime, nPrs, nPrs) ;\n"
              "    string AvkMatrix:DIMENSION_LABELS = \"nTime\", \"nPrs\", \"nPrs\" ;\n")
    out.write(f"data:\n  PressureGrid = {levels} ;\n  TestMatrix = {', '.join(['-8888'] * 100)} ;\n")
    out.write("}\n" * (len(swath) + 1))
    out.write(f"group: {_cdl_name(INFO.strip('/'))} {{\nvariables:\n  string StructMetadata.0 ;\n")
    out.write(f"  :HDFEOSVersion = {_cdl_string(version)} ;\n")
    out.write(f"data:\n  StructMetadata.0 = {_cdl_string(text)} ;\n}}\n}}\n")


def _netcdf(unlimited, source, target):
    text, version = stamps(source)
    cdl = target + ".cdl"
    try:
        with open(cdl, "w") as out:
            write_cdl(out, unlimited, text, version)
        done = subprocess.run(["ncgen", "-k", "nc4", "-o", target, cdl], capture_output=True, text=True)
        if done.returncode != 0:
            raise RuntimeError(f"ncgen: {done.stderr.strip()}")
        # The time axis's 25 million values, written through the same
        # netCDF library by its Python binding: as CDL they took ncgen half
        # a minute to parse. An unlimited axis grows to its length here.
        import netCDF4
        import numpy
        with netCDF4.Dataset(target, "r+") as f:
            f[SWATH + "/nTime"][0:STEPS] = numpy.full(STEPS, -7777.0)
            f[GEO + "/Time"][0:STEPS] = numpy.full(STEPS, -7777.0)
            f[DATA + "/AvkMatrix"][0:STEPS] = numpy.full((STEPS, 10, 10), -9999.0, dtype="f4")
    finally:
        if os.path.exists(cdl):
            os.remove(cdl)


def _hdf5(source, target):
    import numpy
    h5py = _h5py()
    text, version = stamps(source)
    with h5py.File(target, "w") as f:
        geo, data, swath = f.create_group(GEO), f.create_group(DATA), f[SWATH]
        time = dict(shape=(STEPS,), maxshape=(None,), chunks=(100,), dtype="f8")
        n_prs = swath.create_dataset("nPrs", data=numpy.array(LEVELS, dtype="f4"))
        n_time = swath.create_dataset("nTime", data=numpy.full(STEPS, -7777.0), **{k: time[k] for k in
                                                                                       ("maxshape", "chunks")})
        n_prs.make_scale("nPrs")
        n_time.make_scale("nTime")
        fields = {
            "Time": geo.create_dataset("Time", data=numpy.full(STEPS, -7777.0), maxshape=(None,), chunks=(100,)),
            "Pressure": geo.create_dataset("Pressure", data=numpy.array(LEVELS, dtype="f4")),
            "PressureGrid": data.create_dataset("PressureGrid", data=numpy.array(LEVELS, dtype="f4")),
            "TestMatrix": data.create_dataset("TestMatrix", data=numpy.full((10, 10), -8888.0, dtype="f4")),
            "AvkMatrix": data.create_dataset("AvkMatrix", data=numpy.full((STEPS, 10, 10), -9999.0, dtype="f4"),
                                             maxshape=(None, 10, 10), chunks=(100, 10, 10)),
        }
        # In the order the scales' REFERENCE_LIST is expected to list them.
        for field, dim, scale in (("PressureGrid", 0, n_prs), ("Pressure", 0, n_prs), ("TestMatrix", 0, n_prs),
                                  ("TestMatrix", 1, n_prs), ("AvkMatrix", 1, n_prs), ("AvkMatrix", 2, n_prs),
                                  ("AvkMatrix", 0, n_time), ("Time", 0, n_time)):
            fields[field].dims[dim].attach_scale(scale)
        fields["PressureGrid"].dims[0].label = "nPrs"
        for dim, label in enumerate(("nTime", "nPrs", "nPrs")):
            fields["AvkMatrix"].dims[dim].label = label
        info = f.create_group(INFO)
        info.attrs["HDFEOSVersion"] = numpy.bytes_(version)
        info.create_dataset("StructMetadata.0", data=numpy.bytes_(text))


def make(name, source, target):
    """The control NAME, as the new file TARGET, from the file as written,
    SOURCE (whose structure text and version stamp it carries)."""
    if name == "netCDF-4, fixed time axis":
        _netcdf(False, source, target)
    elif name == "netCDF-4, unlimited time axis":
        _netcdf(True, source, target)
    elif name == "HDF5 from h5py":
        _hdf5(source, target)
    elif name == "this program's file":
        shutil.copyfile(source, target)
    else:
        raise KeyError(name)


def make_apart(name, source, target):
    """make(), in a process of its own: h5py and netCDF4 each call HDF5,
    which is not safe to call from two threads at once."""
    import subprocess
    import sys
    done = subprocess.run([sys.executable, __file__, name, source, target], capture_output=True, text=True)
    if done.returncode != 0:
        raise RuntimeError(f"making the control {name}: {done.stderr.strip() or done.returncode}")


if __name__ == "__main__":
    import sys
    sys.dont_write_bytecode = True
    make(*sys.argv[1:4])
