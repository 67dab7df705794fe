"""The readers that are C libraries, driven through ctypes: the HDF-EOS5
swath library itself, opened read-only and read-write."""

import ctypes
import ctypes.util

from harness import FIELDS, REST, SCALES, sample_slices, values_match

# What the swath interface, in C or in Fortran, has no call for.
SWATH_CANNOT_ASK = [item for item in REST if item.split()[-1] in
                    ("REFERENCE_LIST", "DIMENSION_LIST", "DIMENSION_LABELS", "StructMetadata.0")]


def read_swath_library(access):
    """The swath library itself, through its C interface."""
    def read(path, report):
        name = ctypes.util.find_library("he5_hdfeos") or "libhe5_hdfeos.so.0"
        he5 = ctypes.CDLL(name)
        hid, herr, hsize, hssize = ctypes.c_int64, ctypes.c_int, ctypes.c_uint64, ctypes.c_int64
        he5.HE5_SWopen.restype = hid
        he5.HE5_SWopen.argtypes = [ctypes.c_char_p, ctypes.c_uint]
        he5.HE5_SWattach.restype = hid
        he5.HE5_SWattach.argtypes = [hid, ctypes.c_char_p]
        he5.HE5_SWfieldinfo.restype = herr
        he5.HE5_SWfieldinfo.argtypes = [hid, ctypes.c_char_p, ctypes.POINTER(ctypes.c_int), ctypes.POINTER(hsize),
                                        ctypes.POINTER(hid), ctypes.c_char_p, ctypes.c_char_p]
        he5.HE5_SWreadfield.restype = herr
        he5.HE5_SWreadfield.argtypes = [hid, ctypes.c_char_p, ctypes.POINTER(hssize), ctypes.POINTER(hsize),
                                        ctypes.POINTER(hsize), ctypes.c_void_p]
        he5.HE5_EHgetversion.restype = herr
        he5.HE5_EHgetversion.argtypes = [hid, ctypes.c_char_p]
        for call in (he5.HE5_SWdetach, he5.HE5_SWclose):
            call.restype = herr
            call.argtypes = [hid]
        flags = {"read-only": 0, "read-write": 1}[access]  # H5F_ACC_RDONLY, H5F_ACC_RDWR
        fid = he5.HE5_SWopen(path.encode(), flags)
        swid = he5.HE5_SWattach(fid, b"TAVRO") if fid >= 0 else -1
        report.opened = swid >= 0
        if fid >= 0:
            text = ctypes.create_string_buffer(64)
            if he5.HE5_EHgetversion(fid, text) >= 0:
                report.version = text.value.decode()
        if not report.opened:
            report.note(f"HE5_SWopen or HE5_SWattach returned -1 ({access})")
            if fid >= 0:
                he5.HE5_SWclose(fid)
            return
        for field in FIELDS:
            rank = ctypes.c_int(0)
            dims = (hsize * 8)()
            ntype = (hid * 1)()
            dimlist = ctypes.create_string_buffer(256)
            maxlist = ctypes.create_string_buffer(256)
            if he5.HE5_SWfieldinfo(swid, field.encode(), ctypes.byref(rank), dims, ntype, dimlist, maxlist) < 0:
                report.note(f"HE5_SWfieldinfo failed for {field}")
                continue
            report.shapes[field] = tuple(int(dims[i]) for i in range(rank.value))
            slices = sample_slices(field)
            n = 1
            for _, _, count in slices:
                n *= count
            element = ctypes.c_double if field == "Time" else ctypes.c_float
            buffer = (element * n)()  # zeros: a read that fills nothing shows
            start = (hssize * len(slices))(*[s[0] for s in slices])
            stride = (hsize * len(slices))(*[s[1] for s in slices])
            count = (hsize * len(slices))(*[s[2] for s in slices])
            status = he5.HE5_SWreadfield(swid, field.encode(), start, stride, count, buffer)
            report.values[field] = status >= 0 and values_match(field, list(buffer))
            if status >= 0 and not report.values[field]:
                report.note(f"HE5_SWreadfield returned {status} for {field} but left the buffer unfilled"
                            if all(v == 0 for v in buffer) else f"{field} values differ")
        # The rest of the file, as far as the swath interface hands it out:
        # the scales' values and their text attributes, and the version
        # stamp. References, variable-length lists and the structure text
        # stay inside the library.
        report.cannot_ask = SWATH_CANNOT_ASK
        he5.HE5_SWgetdimscale.restype = ctypes.c_long
        he5.HE5_SWgetdimscale.argtypes = [hid, ctypes.c_char_p, ctypes.c_char_p, ctypes.POINTER(hsize),
                                          ctypes.POINTER(hid), ctypes.c_void_p]
        he5.HE5_SWreaddscaleattr.restype = herr
        he5.HE5_SWreaddscaleattr.argtypes = [hid, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_void_p]
        field_of = {"nPrs": "PressureGrid", "nTime": "Time"}  # a field that names the dimension
        for scale, levels in SCALES.items():
            size = hsize(0)
            ntype = hid(0)
            element = ctypes.c_double if scale == "nTime" else ctypes.c_float
            # As the library's users do: a NULL buffer first, for the size,
            # then a buffer of that size.
            status = he5.HE5_SWgetdimscale(swid, field_of[scale].encode(), scale.encode(), ctypes.byref(size),
                                           ctypes.byref(ntype), None)
            if status >= 0:
                buffer = (element * max(size.value, 1))()
                status = he5.HE5_SWgetdimscale(swid, field_of[scale].encode(), scale.encode(), ctypes.byref(size),
                                               ctypes.byref(ntype), buffer)
            if status < 0:
                report.note(f"HE5_SWgetdimscale returned {status} for {scale}")
            else:
                report.rest[f"{scale} scale"] = list(buffer[:size.value])
            for name in ("CLASS", "NAME"):
                text = ctypes.create_string_buffer(256)
                if he5.HE5_SWreaddscaleattr(swid, scale.encode(), name.encode(), text) < 0:
                    report.note(f"HE5_SWreaddscaleattr failed for {scale} {name}")
                else:
                    report.rest[f"{scale} {name}"] = text.value.decode("ascii", "replace")
        if report.version != "?":
            report.rest["HDFEOSVersion"] = report.version
        he5.HE5_SWdetach(swid)
        he5.HE5_SWclose(fid)
    return read


READERS = [
    ("HDF-EOS5 swath library, read-only", read_swath_library("read-only")),
    ("HDF-EOS5 swath library, read-write", read_swath_library("read-write")),
]


# Those that open the file for writing.
WRITERS = ["HDF-EOS5 swath library, read-write"]
