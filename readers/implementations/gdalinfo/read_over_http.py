"""GDAL's tools over HTTP, through /vsicurl/: gdalinfo lists, and
gdal_translate copies a field out."""

import os

import manifests
from harness import FIELDS, STEPS
from http_reading import asked, here, route, run


# The folder's program told the plan, whose helpers name things as
# gdalinfo does.
_READ = manifests.program("gdalinfo")


def _gdalinfo_lists(text):
    """gdalinfo lists the datasets of two dimensions or more as subdatasets,
    and no others, over HTTP as on a local file (where the table counts it
    opened and asks for the others by name): a listing is whole when it
    names each of those."""
    listed = _READ.subdatasets(text)
    missing = [field for field, (group, shape, _) in FIELDS.items()
               if len(shape) >= 2 and _READ.subdataset_name(group + "/" + field) not in listed]
    if missing:
        raise LookupError("gdalinfo lists no subdataset " + ", ".join(missing))
    return True


def _gdal_name(url, path):
    return f'HDF5:"/vsicurl/{url}":/{path.replace(" ", "_")}'


def _gdal_translate(url, path, band=None):
    """A field as a user of GDAL's tools copies it: gdal_translate to a raw
    file in the scratch folder (one band of it, or all), read back with
    numpy: ENVI for Time's doubles, EHdr, which takes any number of bands,
    for AvkMatrix's 255,555."""
    import numpy
    double = path.endswith("/Time")
    out = here("field.raw" if double else "field.bil")
    # GDAL_MAX_BAND_COUNT: as gdal_translate's own error asks, for a copy
    # of more than 65,536 bands.
    run(["gdal_translate", "-q", "--config", "GDAL_MAX_BAND_COUNT", str(STEPS), "-of", "ENVI" if double else "EHdr"]
        + (["-b", str(band)] if band else []) + [_gdal_name(url, path), out])
    values = numpy.fromfile(out, dtype=numpy.float64 if double else numpy.float32)
    os.remove(out)
    return values


def _gdalinfo(url, question):
    def read_field(path, step):
        return _gdal_translate(url, path, None if step is None else step + 1)
    return asked(question, read_field, lambda: run(["gdalinfo", f"/vsicurl/{url}"]), _gdalinfo_lists)


ROUTES = [
    route("gdalinfo and gdal_translate, /vsicurl/", _gdalinfo, program=True,
          packages={"gdalinfo": "gdal-bin", "gdal_translate": "gdal-bin"}),
]
