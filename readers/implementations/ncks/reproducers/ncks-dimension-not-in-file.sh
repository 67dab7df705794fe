#!/bin/sh
# reader: NCO ncks
# releases: bookworm trixie forky
# cells: opens shapes values rest
# note: requested dimension "nTime" is not in input file
# shows: requested dimension "nTime" is not in input file
# fixed by: no nTime scale attached
# feature: the nTime dimension scale has one value and is attached to Time's and AvkMatrix's time axis, which is longer (appendable; the structure text defines nTime with size 1): netCDF-C makes a dimension nTime of length 1 of the scale, and cannot resolve the longer axis against it
# title: ncks -m stops with 'nco_inq_dim() reports requested dimension "nTime" is not in input file' on an HDF5 file whose one-value dimension scale is attached to a longer, appendable dimension
# expected: the metadata of every group and variable: Time, Pressure, PressureGrid, TestMatrix and AvkMatrix with their dimensions
# thread: none found
# related: https://github.com/Unidata/netcdf4-python/issues/1313 (the same words on another swath file, whose file ncdump reads there: not this fault), https://github.com/Unidata/netcdf-c/issues/2571 (netCDF-C on dimension scales with a null dataspace)
ncks -m "$1"
