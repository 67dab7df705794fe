"""GDAL's multidimensional API over HTTP, through /vsicurl/."""

from http_reading import asked, route


def _gdal_multidim(url, question):
    from osgeo import gdal
    gdal.UseExceptions()
    root = gdal.OpenEx(f"/vsicurl/{url}", gdal.OF_MULTIDIM_RASTER).GetRootGroup()

    def array(path):
        node = root
        parts = path.strip("/").split("/")
        for part in parts[:-1]:
            node = node.OpenGroup(part)
        return node.OpenMDArray(parts[-1])

    def read_field(path, step):
        a = array(path)
        if step is None:
            return a.ReadAsArray()
        return a.ReadAsArray(array_start_idx=[step, 0, 0], count=[1, 10, 10])

    def listing():
        names = []

        def walk(group):
            names.extend(group.GetMDArrayNames() or [])
            for sub in group.GetGroupNames() or []:
                walk(group.OpenGroup(sub))
        walk(root)
        return "\n".join(names)
    return asked(question, read_field, listing)


ROUTES = [
    route("GDAL Python (multidimensional API), /vsicurl/", _gdal_multidim, imports=["osgeo.gdal", "numpy"]),
]
