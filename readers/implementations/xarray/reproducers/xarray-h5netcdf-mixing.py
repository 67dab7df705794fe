# reader: xarray, h5netcdf engine
# releases: bookworm trixie forky
# cells: opens shapes values rest
# note: malformed variable AvkMatrix has mixing of labeled and unlabeled dimensions
# shows: malformed variable AvkMatrix has mixing of labeled and unlabeled dimensions
# fixed by: a scale at every dimension
# feature: AvkMatrix has a dimension scale at its first dimension and none at its other two
# title: xarray.open_dataset(engine="h5netcdf") refuses a group with "mixing of labeled and unlabeled dimensions" where a variable has a dimension scale at some of its dimensions only
# expected: the group's dataset: PressureGrid (10 values), TestMatrix (10 x 10) and AvkMatrix (time steps x 10 x 10)
# thread: https://github.com/h5netcdf/h5netcdf/issues/64 and https://github.com/h5netcdf/h5netcdf/issues/181 (the refusal is deliberate)
# related: https://github.com/h5netcdf/h5netcdf/issues/43 (a file that is HDF5 but not netCDF-4)
import sys

import xarray

print(xarray.open_dataset(sys.argv[1], engine="h5netcdf", group="HDFEOS/SWATHS/TAVRO/Data Fields"))
