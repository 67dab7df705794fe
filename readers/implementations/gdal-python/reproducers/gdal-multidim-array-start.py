# reader: GDAL Python (multidimensional API)
# releases: forky
# cells: shapes values
# note: arrayStartIdx[0] + (count[0]-1) * arrayStep[0] >= 1
# shows: arrayStartIdx\[0\] \+ \(count\[0\]-1\) \* arrayStep\[0\] >= 1
# fixed by: nTime scale as long as the axis
# feature: the nTime dimension scale has one value, and Time's time axis is longer (appendable; the structure text defines nTime with size 1)
# title: GDAL's multidimensional API gives an appendable dataset the size of its one-value dimension scale, and refuses to read past it ("arrayStartIdx[0] + (count[0]-1) * arrayStep[0] >= 1")
# expected: Time's size as the file has it (2 in the small file), and its first two values, each -7777
# thread: none found
import sys

from osgeo import gdal

gdal.UseExceptions()
root = gdal.OpenEx(sys.argv[1], gdal.OF_MULTIDIM_RASTER).GetRootGroup()
array = root.OpenMDArrayFromFullname("/HDFEOS/SWATHS/TAVRO/Geolocation Fields/Time")
print("Time's size:", [d.GetSize() for d in array.GetDimensions()])
print(array.ReadAsArray(array_start_idx=[0], count=[2], array_step=[1]))
