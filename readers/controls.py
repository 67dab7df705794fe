"""Control files: for each reader, a file with this file's group paths,
names, shapes and values, written by the reader's own ecosystem, so that
the reader is sure to read it whole. Its row on its control tests the
harness: an answer there that is not "yes" is either the harness's fault,
to be mended, or a limit of the reader, which LIMITS names.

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

from harness import DATA, GEO, INFO, LEVELS, STEPS, SWATH

NETCDF_READERS = ["netCDF-C ncdump", "NCO ncks", "CDO sinfon", "NCL addfile", "GDL, NCDF routines", "netCDF4-python",
                  "xarray, h5netcdf engine", "xarray, h5netcdf engine, phony_dims=\"sort\"", "xarray, netcdf4 engine"]
SWATH_READERS = ["HDF-EOS5 swath library, read-only", "HDF-EOS5 swath library, read-write",
                 "Fortran, swath library, read-only", "Fortran, swath library, read-write",
                 "Ruby hdfeos5, swath library, read-only", "Ruby hdfeos5, swath library, read-write"]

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
    """The controls a reader is given."""
    if reader in NETCDF_READERS:
        return [c[0] for c in CONTROLS if c[2] == "netcdf"]
    if reader in SWATH_READERS:
        return ["this program's file"]
    return ["HDF5 from h5py"]


def environment(name):
    """What a reader's process is told of the control it reads."""
    kind = {c[0]: c[2] for c in CONTROLS}[name]
    return {"TAVRO_CONTROL": kind} if kind else {}


def file_name(name):
    return {c[0]: c[1] for c in CONTROLS}[name]


# What keeps a reader's row on its control from being all "yes", in the
# reader's own words or its documentation's, by reader, or by reader and
# release where releases differ: a row that is not all "yes" and not named
# here is the harness's fault until shown otherwise.
# Ruby's binding to the swath library, read-only and read-write alike.
RUBY_REST = ("the binding reads no dimension scale, version stamp or structure text, its attribute read refuses DIMENSION_LIST (\"HE5_EHdtype2numtype(): The datatype ... is not supported (unknown)\") and gives DIMENSION_LABELS as stray bytes")
READ_ONLY = ("opened read-only, the swath library's read of an appendable field first extends it, which fails "
             "(\"no write intent on file\")")
LIMITS = {
    "CDO sinfon": "CDO reads netCDF files without groups: \"NetCDF4 groups not supported\"",
    "GDAL gdalinfo": "GDAL's metadata lists a compound attribute such as REFERENCE_LIST as an empty string",
    "HDF-EOS5 swath library, read-only": READ_ONLY + "; HE5_SWreadfield returns success all the same",
    "Fortran, swath library, read-only": READ_ONLY + "; he5_swrdfld returns -1",
    "R rhdf5": "H5Aread: \"Reading attribute data of type 'COMPOUND' not yet implemented. Values replaced "
               "by NA's.\", and the same for 'VLEN'",
    "PyTables": "PyTables does not load a dataset whose attributes hold object references inside a compound "
                "(KeyError: 'Reference'), which every attached scale has, and gives no value for a "
                "variable-length attribute",
    "NCL addfile, as HDF5 (FILE.h5)": "NCL's HDF5 support has no value for a compound attribute such as "
                                      "REFERENCE_LIST (\"Attribute (REFERENCE_LIST) is undefined\"), and its print "
                                      "shows it as Compound (\"\", \"\")",
    "h5wasm": "h5wasm returns each object reference inside a compound, as in REFERENCE_LIST, as an empty array "
              "([]), which cannot be followed",
    "jsfive": "jsfive has no decoder for REFERENCE_LIST's compound (it comes back as null), and its dereference of "
              "DIMENSION_LIST's references fails (\"Cannot read properties of undefined\")",
    ("HDF5 Java binding", "trixie"): "Debian 13's binding (HDF5 1.14.5) crashes the Java process in H5AreadVL on a "
                                     "DIMENSION_LIST (SIGSEGV, in native code)",
    ("GDL (IDL's language)", "trixie"): "GDL 1.1.1's H5A_READ refuses a compound attribute (\"Only scalar dataspaces "
                                        "supported for compound datasets\") and a variable-length list of references "
                                        "(\"Invalid arguments to routine\"), and reads an array of several "
                                        "variable-length strings, AvkMatrix's labels, as bytes that are not text",
    ("GDL (IDL's language)", "forky"): "GDL 1.1.3's H5A_READ refuses a compound attribute (\"read H5T_COMPOUND: "
                                       "feature not yet supported\") and a variable-length list of references "
                                       "(\"Invalid arguments to routine\")",
    ("GDL, NCDF routines", "bookworm"): "Debian 12's GDL reads no value of netCDF's string type: NCDF_VARINQ gives "
                                        "the structure text's DATATYPE as 'UNKNOWN' and NCDF_VARGET leaves it "
                                        "undefined, and NCDF_ATTGET of the labels fails (\"Internal error. "
                                        "ProgNode::Eval() called.\") or ends the process (SIGSEGV)",
    ("NCL addfile, as HDF5 (FILE.h5)", "forky"): "NCL 6.6.2 on HDF5 2.2.0 ends the process (SIGSEGV) in addfile of "
                                                "a file through its HDF5 support, before it reads anything",
    # NCDF_ATTINQ gives the labels' LENGTH as 3; NCDF_ATTGET hands back one.
    ("GDL, NCDF routines", "trixie"): "GDL 1.1.1's NCDF_ATTGET gives the first string alone of an attribute of "
                                      "several (NCDF_ATTINQ: DATATYPE 'STRING', LENGTH 3), and NCDF_VARGET leaves "
                                      "a variable of netCDF's string type, the structure text, undefined",
    ("GDL, NCDF routines", "forky"): "GDL 1.1.3's NCDF_ATTGET gives the first string alone of an attribute of "
                                     "several (NCDF_ATTINQ: DATATYPE 'STRING', LENGTH 3)",
    ("GDL (IDL's language)", "bookworm"): "Debian 12's GDL has no HDF5 routines: \"Function not found: H5F_OPEN\"",
    "Ruby hdfeos5, swath library, read-only": READ_ONLY + "; the binding's get raises nothing and gives the buffer "
                                              "unfilled; and " + RUBY_REST,
    "Ruby hdfeos5, swath library, read-write": RUBY_REST[0].upper() + RUBY_REST[1:],
    "Scilab h5read": "Scilab's h5readattr gives a compound or reference attribute (REFERENCE_LIST, DIMENSION_LIST) as an "
                     "object it cannot read (\"%H5Object_e: Invalid H5Object.\")",
    "Perl PDL::IO::HDF5": "PDL::IO::HDF5 supports no compound datatypes (\"No HDF5 Compound datatypes are supported\") "
                          "nor references, and its get with a stride gives one step fewer than asked where the "
                          "stride does not divide the span (255 of AvkMatrix's 256 sampled steps)",
    "Yorick hdf5": "yorick-hdf5 reads no compound or reference attribute (\"Unknow attribute data type\"; hdf5.i: \"There is "
                   "no support for hyperslabs, compound, enum or opaque datatype\"), and a fixed-length string ends "
                   "in a SIGSEGV that Yorick catches (\"Segmentation violation interrupt (SIGSEGV)\")",
    ("Yorick hdf5", "trixie"): "yorick-hdf5 reads no compound or reference attribute (\"Unknow attribute data type\"; "
                               "hdf5.i: \"There is no support for hyperslabs, compound, enum or opaque datatype\"), "
                               "and gives a fixed-length string as empty or stray bytes",
}


def limit(reader, release):
    return LIMITS.get((reader, release)) or LIMITS.get(reader, "")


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
