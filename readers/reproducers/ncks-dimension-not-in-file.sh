#!/bin/sh
# reader: NCO ncks
# releases: bookworm trixie forky
# cells: opens shapes values rest
# note: requested dimension "nTime" is not in input file
# shows: requested dimension "nTime" is not in input file
# fixed by: no nTime scale attached
# feature: the nTime dimension scale has one value and is attached to Time's and AvkMatrix's time axis, which is longer (appendable, grown from 1); netCDF-C makes no dimension nTime of it
# title: ncks -m stops with 'nco_inq_dim() reports requested dimension "nTime" is not in input file' on an HDF5 file whose one-value dimension scale is attached to a longer, appendable dimension
# expected: the metadata of every group and variable: Time, Pressure, PressureGrid, TestMatrix and AvkMatrix with their dimensions
# thread: https://github.com/Unidata/netcdf4-python/issues/1313 (the same netCDF-C error, -46, on another swath file; no cause found there)
ncks -m "$1"
