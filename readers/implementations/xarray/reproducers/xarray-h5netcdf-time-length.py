# reader: xarray, h5netcdf engine
# releases: bookworm trixie forky
# cells: shapes values
# note: shapes: Time 1
# shows: ^Time: \(1,\)
# fixed by: nTime scale as long as the axis
# feature: the nTime dimension scale has one value, and Time's time axis is longer (appendable; the structure text defines nTime with size 1)
# title: xarray.open_dataset(engine="h5netcdf") gives an appendable variable the length of its one-value dimension scale, not its own
# expected: Time's shape as the file has it, (2,) in the small file: one value per time step, each -7777.0
# thread: none found
import sys

import xarray

with xarray.open_dataset(sys.argv[1], engine="h5netcdf", group="HDFEOS/SWATHS/TAVRO/Geolocation Fields") as ds:
    print(f"Time: {ds['Time'].shape}")
