"""The file with one feature of its layout changed, for readers-why: each
variant is a copy of the file changed with plain HDF5 (h5py, or h5repack
for the format), and is still a valid HDF5 file. Each names the items of
the rest of the file that it changes, which a comparison leaves out: a
reader is not to be blamed for reading a changed item as it now is."""

import re
import shutil
import subprocess

from harness import DATA, GEO, INFO, SWATH

# The environment that tells the readers the groups' names in the variant
# that renames them.
NO_SPACES_ENV = {"TAVRO_GROUP_NAMES": "no-spaces"}


def _h5py():
    # Here, not at the top: every reader's process imports this module,
    # and most need neither.
    import h5py  # Debian's, through /usr/bin/python3
    return h5py


def _labels_without_null(f):
    avk = f[DATA + "/AvkMatrix"]
    avk.dims[1].label = "nPrs"
    avk.dims[2].label = "nPrs"


def _no_labels(f):
    for field in (DATA + "/PressureGrid", DATA + "/AvkMatrix"):
        del f[field].attrs["DIMENSION_LABELS"]


def _scale_everywhere(f):
    prs = f[SWATH + "/nPrs"]
    for field, dims in ((DATA + "/TestMatrix", (0, 1)), (DATA + "/AvkMatrix", (1, 2))):
        for dim in dims:
            f[field].dims[dim].attach_scale(prs)


def _no_time_scale(f):
    scale = f[SWATH + "/nTime"]
    for field in (GEO + "/Time", DATA + "/AvkMatrix"):
        f[field].dims[0].detach_scale(scale)


def _long_time_scale(f):
    old = f[SWATH + "/nTime"]
    values, dtype, chunks = old[()], old.dtype, f[GEO + "/Time"].chunks
    for field in (GEO + "/Time", DATA + "/AvkMatrix"):
        f[field].dims[0].detach_scale(old)
    del f[SWATH + "/nTime"]
    steps = f[GEO + "/Time"].shape[0]
    scale = f.create_dataset(SWATH + "/nTime", shape=(steps,), maxshape=(None,), dtype=dtype, chunks=chunks,
                             fillvalue=values[0])
    scale.make_scale("nTime")
    for field in (DATA + "/AvkMatrix", GEO + "/Time"):
        f[field].dims[0].attach_scale(scale)


def _geolocation_labels(f):
    f[GEO + "/Time"].dims[0].label = "nTime"
    f[GEO + "/Pressure"].dims[0].label = "nPrs"


def _structure_time_size(f):
    text = f[INFO + "/StructMetadata.0"]
    written = bytes(text[()])
    steps = f[GEO + "/Time"].shape[0]
    changed = re.sub(rb'(DimensionName="nTime"\s+Size=)1\b', rb"\g<1>%d" % steps, written, count=1)
    if changed == written:
        raise RuntimeError("the structure text gives no size 1 for nTime")
    import numpy
    text[()] = numpy.bytes_(changed)


def _no_spaces(f):
    for group in (GEO, DATA, INFO):
        f.move(group, group.replace(" ", "_"))


# (name, what it changes, the rest's items it changes, the change)
VARIANTS = [
    ("labels without NULL", "AvkMatrix's labels are \"nTime\", \"nPrs\", \"nPrs\", with no NULL entry",
     ["AvkMatrix DIMENSION_LABELS"], _labels_without_null),
    ("no labels", "no field has dimension labels", ["PressureGrid DIMENSION_LABELS", "AvkMatrix DIMENSION_LABELS"],
     _no_labels),
    ("a scale at every dimension", "the nPrs scale is attached at both of TestMatrix's dimensions and at "
     "AvkMatrix's second and third", ["nPrs REFERENCE_LIST", "AvkMatrix DIMENSION_LIST"], _scale_everywhere),
    ("no nTime scale attached", "the nTime scale is detached from Time and AvkMatrix",
     ["nTime REFERENCE_LIST", "Time DIMENSION_LIST", "AvkMatrix DIMENSION_LIST"], _no_time_scale),
    ("nTime scale as long as the axis", "the nTime scale has 255,555 values and no upper bound, as the time axis",
     ["nTime scale", "nTime REFERENCE_LIST", "Time DIMENSION_LIST", "AvkMatrix DIMENSION_LIST"], _long_time_scale),
    ("labels on the geolocation fields", "Time and Pressure are labelled too (\"nTime\", \"nPrs\")", [],
     _geolocation_labels),
    ("structure text's nTime as written", "the structure text gives nTime's size as 255555, not 1",
     ["StructMetadata.0"], _structure_time_size),
    ("newest file format", "every object in the newest format this HDF5 writes, not 1.8's", [], "newest"),
    ("group names without spaces", "Geolocation_Fields, Data_Fields and HDFEOS_INFORMATION",
     ["nPrs REFERENCE_LIST", "nTime REFERENCE_LIST"], _no_spaces),
]


def environment(name):
    """What a reader's process needs to know of the variant."""
    return dict(NO_SPACES_ENV) if name == "group names without spaces" else {}


def make(name, source, target):
    """The variant NAME of the file SOURCE, as the new file TARGET."""
    change = {variant[0]: variant[3] for variant in VARIANTS}[name]
    if change == "newest":
        h5py = _h5py()
        latest = str(int(h5py.h5f.LIBVER_LATEST))
        done = subprocess.run(["h5repack", f"--low={latest}", f"--high={latest}", source, target],
                              capture_output=True, text=True)
        if done.returncode != 0:
            raise RuntimeError(f"h5repack: {done.stderr.strip()}")
        return
    shutil.copyfile(source, target)
    with _h5py().File(target, "r+") as f:
        change(f)
