# reader: xarray, h5netcdf engine, phony_dims="sort"
# releases: bookworm trixie forky
# cells: opens shapes values rest
# note: malformed variable AvkMatrix has mixing of labeled and unlabeled dimensions
# shows: malformed variable AvkMatrix has mixing of labeled and unlabeled dimensions
# fixed by: a scale at every dimension
# feature: AvkMatrix has a dimension scale at its first dimension and none at its other two
# title: xarray.open_dataset(engine="h5netcdf", phony_dims="sort") refuses every group with "mixing of labeled and unlabeled dimensions" where one variable has a dimension scale at some of its dimensions only
# expected: the group's dataset: Time (nTime) and Pressure (nPrs)
# thread: https://github.com/h5netcdf/h5netcdf/issues/64 and https://github.com/h5netcdf/h5netcdf/issues/181 (the refusal is deliberate)
# related: https://github.com/h5netcdf/h5netcdf/issues/43 (a file that is HDF5 but not netCDF-4)
import sys

import xarray

print(xarray.open_dataset(sys.argv[1], engine="h5netcdf", phony_dims="sort", group="HDFEOS/SWATHS/TAVRO/Geolocation Fields"))
