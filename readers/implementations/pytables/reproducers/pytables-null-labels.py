# reader: PyTables
# releases: bookworm trixie forky
# cells: shapes values crash
# note: crashed with SIGSEGV reading AvkMatrix
# shows: SIGSEGV
# fixed by: labels without NULL
# feature: AvkMatrix's DIMENSION_LABELS, variable-length strings, are "nTime" and two NULL entries (no label at the unlabelled dimensions)
# title: PyTables ends the process with SIGSEGV reading a dataset whose DIMENSION_LABELS attribute holds NULL variable-length strings
# expected: the node and its DIMENSION_LABELS, "nTime" and two empty labels
# thread: none found
import sys

import tables

with tables.open_file(sys.argv[1]) as f:
    node = f.get_node("/HDFEOS/SWATHS/TAVRO/Data Fields/AvkMatrix")
    print(node.shape, node.attrs.DIMENSION_LABELS)
