#!/usr/bin/python3
"""Writes the given time records of a wrfout file as a new wrfout file.

usage: split_wrfout.py SOURCE DEST FIRST COUNT
(or split(SOURCE, DEST, FIRST, COUNT) from a script that imports it)
"""
import sys

import netCDF4


def split(src, dst, first, count):
    """Writes records first .. first + count - 1 of src as dst (also called
    from the Python tests, which then start no second interpreter)."""
    with netCDF4.Dataset(src) as a, netCDF4.Dataset(dst, "w", format="NETCDF4") as b:
        b.setncatts({k: a.getncattr(k) for k in a.ncattrs()})
        for name, dim in a.dimensions.items():
            b.createDimension(name, None if dim.isunlimited() else len(dim))
        for name, var in a.variables.items():
            fill = var.getncattr("_FillValue") if "_FillValue" in var.ncattrs() else None
            out = b.createVariable(name, var.dtype, var.dimensions, fill_value=fill, zlib=True, complevel=1)
            out.setncatts({k: var.getncattr(k) for k in var.ncattrs() if k != "_FillValue"})
            var.set_auto_maskandscale(False)
            out.set_auto_maskandscale(False)
            if var.dimensions and var.dimensions[0] == "Time":
                out[0:count] = var[first:first + count]
            else:
                out[...] = var[...]


if __name__ == "__main__":
    split(sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]))
