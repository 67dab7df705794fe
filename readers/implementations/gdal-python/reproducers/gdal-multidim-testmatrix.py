# reader: GDAL Python (multidimensional API)
# releases: trixie
# cells: shapes values crash
# note: crashed with SIGSEGV reading TestMatrix
# shows: SIGSEGV
# fixed by: a scale at every dimension
# feature: not isolated to one object: GDAL ends reading TestMatrix, whose dimensions have no scale, in a group where AvkMatrix has a scale at its first dimension only; a scale at every dimension (TestMatrix's and AvkMatrix's) makes the crash go, and so do group names without spaces (the why table)
# title: GDAL's multidimensional API ends the process with SIGSEGV on a 2-D dataset with no dimension scale, in a group where a dataset of another shape has one
# expected: TestMatrix's dimensions, 10 and 10, and its 100 values, each -8888
# thread: none found
import sys

from osgeo import gdal

gdal.UseExceptions()
root = gdal.OpenEx(sys.argv[1], gdal.OF_MULTIDIM_RASTER).GetRootGroup()
array = root.OpenMDArrayFromFullname("/HDFEOS/SWATHS/TAVRO/Data Fields/TestMatrix")
print([d.GetSize() for d in array.GetDimensions()], array.ReadAsArray().min())
