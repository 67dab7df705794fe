"""The readers that are C libraries, driven through ctypes: the HDF-EOS5
swath library itself, opened read-only and read-write."""

import contextlib
import ctypes
import ctypes.util
import os
import re
import struct
import tempfile

from harness import FIELDS, SCALE_PATHS, SCALES, attempt, sample_slices, show, values_match

# Where the library reports a failure: HDF5's error stack, on standard error.
LIBRARY_SAYS = re.compile(r"#\d+: .* in (\w+\(\)): (.+?)\s*$", re.MULTILINE)


@contextlib.contextmanager
def library_words(said):
    """What the library prints on standard error while the block runs,
    appended to SAID as (call, words) pairs: its own report of a failure."""
    with tempfile.TemporaryFile() as kept:
        saved = os.dup(2)
        os.dup2(kept.fileno(), 2)
        try:
            yield
        finally:
            os.dup2(saved, 2)
            os.close(saved)
            kept.seek(0)
            said.extend(dict.fromkeys(LIBRARY_SAYS.findall(kept.read().decode("ascii", "replace"))))


def hdf5_of_the_library():
    """HDF5's C library as the swath library loaded it (its references are
    HDF5's, and name the objects only through it)."""
    with open("/proc/self/maps") as maps:
        paths = {line.split()[-1] for line in maps if re.search(r"/libhdf5(_serial)?\.so", line)}
    if not paths:
        raise OSError("the swath library loaded no HDF5 library")
    return ctypes.CDLL(sorted(paths)[0])


class Swath:
    """The swath library's calls, each shown as its user writes it, with
    what came back, and what the library said when it failed."""

    def __init__(self, report):
        self.report = report
        name = ctypes.util.find_library("he5_hdfeos") or "libhe5_hdfeos.so.0"
        self.he5 = ctypes.CDLL(name)
        self.hdf5 = None

    def __call__(self, function, written, *args, result=None):
        said = []
        with library_words(said):
            status = getattr(self.he5, function)(*args)
        show(f"{written} -> {status}" + (f", {result()}" if result and status >= 0 else ""))
        for call, words in said:
            show(f"  the library: {call}: {words}")
            if status >= 0:  # it said so, and returned success all the same
                self.report.note(f"the library: {call}: {words}")
        if status < 0:
            why = "; ".join(f"{call}: {words}" for call, words in said[-1:])
            raise RuntimeError(f"{function} returned {status}" + (f" ({why})" if why else ""))
        return status

    def entry_size(self, path, attribute):
        """How many bytes an element of the attribute takes as the file
        stores it (H5Aopen_by_name, H5Aget_type, H5Tget_size), on the HDF5
        file that HE5_EHidinfo gives: the swath library hands a compound
        back in that layout, the writing machine's. A file from a 32-bit
        machine stores REFERENCE_LIST's entries in 12 bytes."""
        self.hdf5_of_file()
        h5 = self.hdf5
        h5.H5Aopen_by_name.restype = h5.H5Aget_type.restype = ctypes.c_int64
        h5.H5Aopen_by_name.argtypes = [ctypes.c_int64, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_int64,
                                       ctypes.c_int64]
        h5.H5Aget_type.argtypes = [ctypes.c_int64]
        h5.H5Tget_size.restype = ctypes.c_size_t
        h5.H5Tget_size.argtypes = h5.H5Tclose.argtypes = h5.H5Aclose.argtypes = [ctypes.c_int64]
        attr = h5.H5Aopen_by_name(self.hdf5_file, path.encode(), attribute.encode(), 0, 0)  # H5P_DEFAULT
        if attr < 0:
            raise RuntimeError(f"H5Aopen_by_name returned {attr} for {path} {attribute}")
        stored = h5.H5Aget_type(attr)
        size = h5.H5Tget_size(stored)
        h5.H5Tclose(stored)
        h5.H5Aclose(attr)
        show(f'H5Tget_size(H5Aget_type(H5Aopen_by_name(hdf5fid, "{path}", "{attribute}", H5P_DEFAULT, '
             f'H5P_DEFAULT))) -> {size}')
        return size

    def hdf5_of_file(self):
        if self.hdf5 is None:
            hdf5_file, group = ctypes.c_int64(0), ctypes.c_int64(0)
            self("HE5_EHidinfo", "HE5_EHidinfo(fid, &hdf5fid, &gid)", self.fid, ctypes.byref(hdf5_file),
                 ctypes.byref(group), result=lambda: f"hdf5fid {hdf5_file.value}")
            self.hdf5_file = hdf5_file.value
            self.hdf5 = hdf5_of_the_library()
            self.hdf5.H5Rget_name.restype = ctypes.c_ssize_t
            self.hdf5.H5Rget_name.argtypes = [ctypes.c_int64, ctypes.c_int, ctypes.c_void_p, ctypes.c_char_p,
                                              ctypes.c_size_t]

    def name_of(self, reference):
        """The path of the object an HDF5 object reference (8 bytes)
        points at: H5Rget_name, as the swath library's C users call HDF5,
        on the HDF5 file that HE5_EHidinfo gives."""
        self.hdf5_of_file()
        text = ctypes.create_string_buffer(512)
        ref = ctypes.c_uint64(reference)
        said = []
        with library_words(said):
            length = self.hdf5.H5Rget_name(self.hdf5_file, 0, ctypes.byref(ref), text, len(text))  # H5R_OBJECT
        show(f"H5Rget_name(hdf5fid, H5R_OBJECT, &ref /* {reference} */, name, 512) -> {length}, "
             f"name {text.value.decode('ascii', 'replace')!r}")
        if length < 0:
            why = "; ".join(f"{call}: {words}" for call, words in said[-1:])
            raise RuntimeError(f"H5Rget_name returned {length} for the reference {reference}"
                               + (f" ({why})" if why else ""))
        return text.value.decode("ascii", "replace")


def declare(he5):
    hid, herr, hsize, hssize, long = ctypes.c_int64, ctypes.c_int, ctypes.c_uint64, ctypes.c_int64, ctypes.c_long
    text, buffer = ctypes.c_char_p, ctypes.c_void_p
    calls = {
        "HE5_SWopen": (hid, [text, ctypes.c_uint]),
        "HE5_SWattach": (hid, [hid, text]),
        "HE5_SWfieldinfo": (herr, [hid, text, ctypes.POINTER(ctypes.c_int), ctypes.POINTER(hsize),
                                   ctypes.POINTER(hid), text, text]),
        "HE5_SWreadfield": (herr, [hid, text, ctypes.POINTER(hssize), ctypes.POINTER(hsize), ctypes.POINTER(hsize),
                                   buffer]),
        "HE5_EHgetversion": (herr, [hid, text]),
        "HE5_EHidinfo": (herr, [hid, ctypes.POINTER(hid), ctypes.POINTER(hid)]),
        "HE5_EHreadmeta": (herr, [hid, text, buffer, ctypes.POINTER(long)]),
        "HE5_SWgetdimscale": (long, [hid, text, text, ctypes.POINTER(hsize), ctypes.POINTER(hid), buffer]),
        "HE5_SWreaddscaleattr": (herr, [hid, text, text, buffer]),
        "HE5_SWlocattrinfo": (herr, [hid, text, text, ctypes.POINTER(hid), ctypes.POINTER(hsize)]),
        "HE5_SWreadlocattr": (herr, [hid, text, text, buffer]),
        "HE5_SWdetach": (herr, [hid]),
        "HE5_SWclose": (herr, [hid]),
    }
    for name, (restype, argtypes) in calls.items():
        getattr(he5, name).restype = restype
        getattr(he5, name).argtypes = argtypes


# A scale's REFERENCE_LIST entry: an object reference and the dimension,
# in 16 bytes as a 64-bit machine writes it, or 12 as a 32-bit one does;
# HDF5 says which. The library reads it as stored, with no conversion.
ENTRIES = {16: struct.Struct("=Qi4x"), 12: struct.Struct("=Qi")}
# The swath library gives no count for a REFERENCE_LIST (HE5_SWdscaleattrinfo
# will not tell of an "internal Attribute"): a zeroed buffer of this many
# entries, read up to the first null reference.
MOST_ENTRIES = 64


def read_swath_library(access):
    """The swath library itself, through its C interface."""
    def read(path, report):
        sw = Swath(report)
        he5 = sw.he5
        declare(he5)
        flags = {"read-only": 0, "read-write": 1}[access]  # H5F_ACC_RDONLY, H5F_ACC_RDWR
        flag_name = {"read-only": "H5F_ACC_RDONLY", "read-write": "H5F_ACC_RDWR"}[access]
        try:
            fid = sw("HE5_SWopen", f'fid = HE5_SWopen("{path}", {flag_name})', path.encode(), flags)
            swid = sw("HE5_SWattach", 'swid = HE5_SWattach(fid, "TAVRO")', fid, b"TAVRO")
        except RuntimeError as error:
            report.opened = False
            report.note(f"{error} ({access})")
            return
        report.opened = True
        version = ctypes.create_string_buffer(64)
        try:
            sw("HE5_EHgetversion", "HE5_EHgetversion(fid, version)", fid, version,
               result=lambda: f"version {version.value.decode()!r}")
            report.version = version.value.decode()
        except RuntimeError as error:
            report.note(str(error))
        ranks = {}
        for field in FIELDS:
            attempt(report, field, lambda: read_field(sw, swid, field, report, ranks))
        # The rest of the file, as the swath interface hands it out.
        field_of = {"nPrs": "PressureGrid", "nTime": "Time"}  # a field that names the dimension
        for scale in SCALES:
            attempt(report, f"{scale} scale", lambda: read_scale(sw, swid, scale, field_of[scale], report))
            for name in ("CLASS", "NAME"):
                attempt(report, f"{scale} {name}", lambda: report.rest.__setitem__(
                    f"{scale} {name}", scale_text(sw, swid, scale, name)))
        if report.version != "?":
            report.rest["HDFEOSVersion"] = report.version
        attempt(report, "StructMetadata.0", lambda: report.rest.__setitem__(
            "StructMetadata.0", structure_text(sw, fid)))
        sw.fid = fid
        for scale in SCALES:
            attempt(report, f"{scale} REFERENCE_LIST", lambda: report.rest.__setitem__(
                f"{scale} REFERENCE_LIST", reference_list(sw, swid, scale)))
        # Last, the variable-length attributes, which can end a process.
        for field in ("PressureGrid", "AvkMatrix"):
            attempt(report, f"{field} DIMENSION_LABELS", lambda: report.rest.__setitem__(
                f"{field} DIMENSION_LABELS", labels(sw, swid, field)))
        for field in ("Time", "Pressure", "PressureGrid", "AvkMatrix"):
            attempt(report, f"{field} DIMENSION_LIST", lambda: report.rest.__setitem__(
                f"{field} DIMENSION_LIST", dimension_list(sw, swid, field, ranks.get(field))))
        sw("HE5_SWdetach", "HE5_SWdetach(swid)", swid)
        sw("HE5_SWclose", "HE5_SWclose(fid)", fid)

    def read_field(sw, swid, field, report, ranks):
        hsize, hssize, hid = ctypes.c_uint64, ctypes.c_int64, ctypes.c_int64
        rank = ctypes.c_int(0)
        dims = (hsize * 8)()
        ntype = (hid * 1)()
        dimlist = ctypes.create_string_buffer(256)
        maxlist = ctypes.create_string_buffer(256)
        sw("HE5_SWfieldinfo", f'HE5_SWfieldinfo(swid, "{field}", &rank, dims, ntype, dimlist, maxlist)',
           swid, field.encode(), ctypes.byref(rank), dims, ntype, dimlist, maxlist,
           result=lambda: f"dims {' '.join(str(dims[i]) for i in range(rank.value))}, "
                          f"dimlist {dimlist.value.decode()!r}")
        ranks[field] = rank.value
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
        status = sw("HE5_SWreadfield", f'HE5_SWreadfield(swid, "{field}", start {{{", ".join(str(s[0]) for s in slices)}}}, '
                    f'stride {{{", ".join(str(s[1]) for s in slices)}}}, count {{{", ".join(str(s[2]) for s in slices)}}}, '
                    f'buffer)', swid, field.encode(), start, stride, count, buffer,
                    result=lambda: f"buffer {buffer[0]:g} ... {buffer[n - 1]:g}")
        report.values[field] = values_match(field, list(buffer))
        if not report.values[field]:
            report.note(f"HE5_SWreadfield returned {status} for {field} but left the buffer unfilled"
                        if all(v == 0 for v in buffer) else f"{field} values differ")

    def read_scale(sw, swid, scale, field, report):
        hsize, hid = ctypes.c_uint64, ctypes.c_int64
        size, ntype = hsize(0), hid(0)
        element = ctypes.c_double if scale == "nTime" else ctypes.c_float
        # As the library's users do: a NULL buffer first, for the size, then
        # a buffer of that size.
        sw("HE5_SWgetdimscale", f'HE5_SWgetdimscale(swid, "{field}", "{scale}", &size, &ntype, NULL)',
           swid, field.encode(), scale.encode(), ctypes.byref(size), ctypes.byref(ntype), None,
           result=lambda: f"size {size.value}")
        buffer = (element * max(size.value, 1))()
        sw("HE5_SWgetdimscale", f'HE5_SWgetdimscale(swid, "{field}", "{scale}", &size, &ntype, buffer)',
           swid, field.encode(), scale.encode(), ctypes.byref(size), ctypes.byref(ntype), buffer,
           result=lambda: f"buffer {' '.join(f'{v:g}' for v in buffer[:size.value])}")
        report.rest[f"{scale} scale"] = list(buffer[:size.value])

    def scale_text(sw, swid, scale, name):
        text = ctypes.create_string_buffer(256)
        sw("HE5_SWreaddscaleattr", f'HE5_SWreaddscaleattr(swid, "{scale}", "{name}", buffer)',
           swid, scale.encode(), name.encode(), text, result=lambda: f"buffer {text.value.decode()!r}")
        return text.value.decode("ascii", "replace")

    def structure_text(sw, fid):
        size = ctypes.c_long(0)
        sw("HE5_EHreadmeta", 'HE5_EHreadmeta(fid, "StructMetadata.0", NULL, &size)', fid, b"StructMetadata.0", None,
           ctypes.byref(size), result=lambda: f"size {size.value}")
        text = ctypes.create_string_buffer(size.value + 1)
        sw("HE5_EHreadmeta", 'HE5_EHreadmeta(fid, "StructMetadata.0", buffer, &size)', fid, b"StructMetadata.0", text,
           ctypes.byref(size), result=lambda: f"buffer {text.value[:60].decode()!r}...")
        return text.value.decode("ascii", "replace")

    def reference_list(sw, swid, scale):
        size = sw.entry_size(SCALE_PATHS[scale], "REFERENCE_LIST")
        if size not in ENTRIES:
            raise RuntimeError(f"REFERENCE_LIST's entries take {size} bytes each, in no layout known here")
        entry = ENTRIES[size]
        raw = ctypes.create_string_buffer(entry.size * MOST_ENTRIES)
        sw("HE5_SWreaddscaleattr", f'HE5_SWreaddscaleattr(swid, "{scale}", "REFERENCE_LIST", buffer)',
           swid, scale.encode(), b"REFERENCE_LIST", raw,
           result=lambda: "buffer " + " ".join(f"{{{r}, {d}}}" for r, d in entry.iter_unpack(raw.raw) if r))
        entries = [(ref, dim) for ref, dim in entry.iter_unpack(raw.raw) if ref]
        return [(sw.name_of(ref), dim) for ref, dim in entries]

    def labels(sw, swid, field):
        ntype, count = ctypes.c_int64(0), ctypes.c_uint64(0)
        sw("HE5_SWlocattrinfo", f'HE5_SWlocattrinfo(swid, "{field}", "DIMENSION_LABELS", &ntype, &count)',
           swid, field.encode(), b"DIMENSION_LABELS", ctypes.byref(ntype), ctypes.byref(count),
           result=lambda: f"count {count.value}")
        texts = (ctypes.c_char_p * count.value)()
        sw("HE5_SWreadlocattr", f'HE5_SWreadlocattr(swid, "{field}", "DIMENSION_LABELS", buffer)',
           swid, field.encode(), b"DIMENSION_LABELS", texts,
           result=lambda: "buffer " + ", ".join("NULL" if t is None else repr(t.decode()) for t in texts))
        return [None if t is None else t.decode("ascii", "replace") for t in texts]

    def dimension_list(sw, swid, field, rank):
        if not rank:
            raise RuntimeError(f"no rank for {field}: HE5_SWfieldinfo failed")

        class List(ctypes.Structure):  # hvl_t
            _fields_ = [("len", ctypes.c_size_t), ("p", ctypes.POINTER(ctypes.c_uint64))]
        lists = (List * rank)()
        sw("HE5_SWreadlocattr", f'HE5_SWreadlocattr(swid, "{field}", "DIMENSION_LIST", buffer)',
           swid, field.encode(), b"DIMENSION_LIST", lists,
           result=lambda: "buffer " + ", ".join(f"{{{one.len}, {[one.p[i] for i in range(one.len)]}}}"
                                                for one in lists))
        return [[sw.name_of(one.p[i]) for i in range(one.len)] for one in lists]

    return read


READERS = [
    ("HDF-EOS5 swath library, read-only", read_swath_library("read-only")),
    ("HDF-EOS5 swath library, read-write", read_swath_library("read-write")),
]


# Those that open the file for writing.
