"""netCDF4-python over HTTP: netCDF-C's byte-range mode (#mode=bytes)."""

from http_reading import asked, route


def _netcdf4_python(url, question):
    import netCDF4
    with netCDF4.Dataset(url + "#mode=bytes", "r") as f:
        def listing():
            names = []

            def walk(group):
                names.extend(group.variables)
                for sub in group.groups.values():
                    walk(sub)
            walk(f)
            return "\n".join(names)
        return asked(question, lambda p, step: f[p][:] if step is None else f[p][step], listing)


ROUTES = [
    route("netCDF4-python, #mode=bytes", _netcdf4_python, imports=["netCDF4", "numpy"]),
]
