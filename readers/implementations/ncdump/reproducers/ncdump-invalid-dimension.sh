#!/bin/sh
# reader: netCDF-C ncdump
# releases: bookworm trixie forky
# cells: opens shapes values rest
# note: NetCDF: Invalid dimension ID or name
# shows: NetCDF: Invalid dimension ID or name
# fixed by: no nTime scale attached
# feature: the nTime dimension scale has one value and is attached to Time's and AvkMatrix's time axis, which is longer (appendable; the structure text defines nTime with size 1): netCDF-C makes a dimension nTime of length 1 of the scale, and stops at the first variable whose longer axis it attaches to it
# title: ncdump -h stops with "NetCDF: Invalid dimension ID or name" on an HDF5 file whose one-value dimension scale is attached to a longer, appendable dimension
# expected: the header of every group: the five variables Time(nTime), Pressure(nPrs), PressureGrid(nPrs), TestMatrix(nPrs, nPrs), AvkMatrix(nTime, nPrs, nPrs), the scales and the structure text
# thread: none found
# related: https://github.com/Unidata/netcdf4-python/issues/1313 (the same words on another swath file, whose file ncdump reads there: not this fault), https://github.com/Unidata/netcdf-c/issues/2571 (netCDF-C on dimension scales with a null dataspace)
ncdump -h "$1"
