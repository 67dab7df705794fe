# reader: R rhdf5
# releases: bookworm trixie
# cells: crash
# note: crashed (segfault) in H5Aread reading AvkMatrix DIMENSION_LABELS
# shows: caught segfault
# fixed by: labels without NULL
# feature: AvkMatrix's DIMENSION_LABELS, variable-length strings, are "nTime" and two NULL entries (no label at the unlabelled dimensions)
# title: h5readAttributes ends R with a segfault in H5Aread on a DIMENSION_LABELS attribute that holds NULL variable-length strings
# expected: the dataset's attributes, DIMENSION_LABELS among them as "nTime" and two empty strings
# thread: none found
# related: https://github.com/grimbough/rhdf5/pull/243 (a segfault reading variable-length strings that are not consecutive)
file <- commandArgs(trailingOnly = TRUE)[1]
print(rhdf5::h5readAttributes(file, "/HDFEOS/SWATHS/TAVRO/Data Fields/AvkMatrix"))
