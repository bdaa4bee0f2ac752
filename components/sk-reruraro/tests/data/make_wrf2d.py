#!/usr/bin/python3
"""Writes a small post-processed wrf2d surface archive (TK, Z, P planes).

usage: make_wrf2d.py DEST [PRESSURE_LEVELS]
With PRESSURE_LEVELS > 0, P is a (Time, bottom_top, y, x) stack whose lowest
level is 95000 Pa and whose top is 20000 Pa, and no surface pressure plane
exists.
"""
import sys

import netCDF4
import numpy as np

NY, NX = 6, 8


def main():
    dest = sys.argv[1]
    levels = int(sys.argv[2]) if len(sys.argv) > 2 else 0
    with netCDF4.Dataset(dest, "w", format="NETCDF4") as d:
        d.setncattr("START_DATE", "2024-05-01_12:00:00")
        d.setncattr("SIMULATION_START_DATE", "2024-05-01_12:00:00")
        d.setncattr("MAP_PROJ", np.int32(6))
        d.createDimension("Time", None)
        d.createDimension("DateStrLen", 19)
        d.createDimension("south_north", NY)
        d.createDimension("west_east", NX)
        times = d.createVariable("Times", "S1", ("Time", "DateStrLen"))
        times[0] = netCDF4.stringtochar(np.array(["2024-05-01_13:00:00"], dtype="S19"))[0]
        lat, lon = np.meshgrid(np.linspace(30, 35, NY), np.linspace(-100, -92, NX), indexing="ij")
        dims = ("Time", "south_north", "west_east")

        def plane(name, values, units=None):
            v = d.createVariable(name, "f4", dims)
            v[0] = values.astype("f4")
            if units:
                v.units = units

        plane("XLAT", lat, "degree_north")
        plane("XLONG", lon, "degree_east")
        plane("TK", 290 + lat * 0, "K")
        plane("Z", 100 + lat * 0, "m")
        plane("MSLP_ANOM", lat - 32, "Pa")
        plane("NOUNITS", lon * 2)
        if levels > 0:
            d.createDimension("bottom_top", levels)
            p = d.createVariable("P", "f4", ("Time", "bottom_top", "south_north", "west_east"))
            p.units = "Pa"
            stack = np.linspace(95000, 20000, levels).reshape(levels, 1, 1) * np.ones((levels, NY, NX))
            p[0] = stack.astype("f4")
        else:
            plane("P", 100000 + lat * 0, "Pa")
            plane("T2", 295 + lat * 0, "K")
            plane("PSFC", 98000 + lat * 0, "Pa")


if __name__ == "__main__":
    main()
