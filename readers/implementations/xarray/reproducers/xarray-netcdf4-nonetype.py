# reader: xarray, netcdf4 engine
# releases: bookworm trixie forky
# cells: opens shapes values rest
# note: AttributeError: 'NoneType' object has no attribute 'dimensions'
# shows: AttributeError: 'NoneType' object has no attribute 'dimensions'
# fixed by: no nTime scale attached
# feature: the nTime dimension scale has one value and is attached to Time's and AvkMatrix's time axis, which is longer (appendable; the structure text defines nTime with size 1)
# title: xarray.open_dataset(engine="netcdf4") raises "AttributeError: 'NoneType' object has no attribute 'dimensions'" on an HDF5 file whose one-value dimension scale is attached to a longer, appendable dimension
# expected: the group's dataset, with Time (nTime) and Pressure (nPrs)
# thread: none found
# related: https://github.com/Unidata/netcdf4-python/issues/1313 (the same words on another swath file, whose file ncdump reads there: not this fault), https://github.com/Unidata/netcdf-c/issues/2571 (netCDF-C on dimension scales with a null dataspace)
import sys

import xarray

print(xarray.open_dataset(sys.argv[1], engine="netcdf4", group="HDFEOS/SWATHS/TAVRO/Geolocation Fields"))
