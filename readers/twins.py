"""Files that are one file but for HDF5's object times.

Two runs of the writer, or the same HDF5 on two kinds of machine, write
the same bytes but for the times HDF5 stamps on its objects (and the
checksums over them): tens of bytes, none of them in any dataset's values
or in anything a reader is asked for. Every reader would give such a file
the answers it gave its twin, so the matrix reads it once. A file is a
twin of another only when they are the same size, differ in few bytes,
none of them inside a dataset's stored values, with the same layout, and
h5dump prints the same header and attributes for both.
"""

import os
import re
import subprocess

# Object times and their checksums are some tens of bytes; a file that
# differs in more is read for itself.
MOST_BYTES = 256


def _stored(path):
    """Where each dataset's stored values lie: (offset, size) pairs, sorted."""
    import h5py
    ranges = []

    def visit(_name, node):
        if not isinstance(node, h5py.Dataset):
            return
        if node.chunks is None:
            offset = node.id.get_offset()
            if offset is not None:
                ranges.append((offset, node.id.get_storage_size()))
            return
        for n in range(node.id.get_num_chunks()):
            chunk = node.id.get_chunk_info(n)
            ranges.append((chunk.byte_offset, chunk.size))

    with h5py.File(path, "r") as f:
        f.visititems(visit)
    return sorted(ranges)


def _differing(a, b):
    """The offsets where two files of one size differ, or None when more
    than MOST_BYTES do."""
    import numpy
    left, right = numpy.fromfile(a, dtype=numpy.uint8), numpy.fromfile(b, dtype=numpy.uint8)
    where = numpy.flatnonzero(left != right)
    return None if where.size > MOST_BYTES else where.tolist()


def _described(path):
    """h5dump's header with every attribute's value, the file's name aside,
    and the number before each reference's path: HDF5 1.14's h5dump prints
    there an address of its own memory, which differs from run to run."""
    said = subprocess.run(["h5dump", "-A", "-p", path], capture_output=True, text=True, errors="replace")
    if said.returncode != 0:
        return None
    text = said.stdout.split("\n", 1)[1] if "\n" in said.stdout else ""
    return re.sub(r"\bDATASET \d+ \"", 'DATASET "', text)


def twins(a, b):
    """Whether files A and B are one file but for HDF5's object times."""
    if os.path.getsize(a) != os.path.getsize(b):
        return False
    differing = _differing(a, b)
    if differing is None:
        return False
    try:
        stored = _stored(a)
        if stored != _stored(b):
            return False
    except (OSError, RuntimeError, ValueError):
        return False
    if any(offset <= byte < offset + size for byte in differing for offset, size in stored):
        return False
    described = _described(a)
    return described is not None and described == _described(b)


def twin_of(paths):
    """For each path, the first path before it that it is a twin of, or
    itself."""
    first = {}
    kept = []
    for path in paths:
        first[path] = next((k for k in kept if twins(k, path)), path)
        if first[path] == path:
            kept.append(path)
    return first
