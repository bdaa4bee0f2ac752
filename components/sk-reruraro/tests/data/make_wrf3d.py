#!/usr/bin/python3
"""Writes a small post-processed wrf3d archive in degC, hPa, g kg-1 and knots,
with heights on staggered levels.

usage: make_wrf3d.py DEST [P_UNITS]
"""
import sys

import netCDF4
import numpy as np

NZ, NY, NX = 5, 4, 6


def main():
    dest = sys.argv[1]
    p_units = sys.argv[2] if len(sys.argv) > 2 else "hPa"
    with netCDF4.Dataset(dest, "w", format="NETCDF4") as d:
        d.setncattr("START_DATE", "2024-05-01_12:00:00")
        d.setncattr("SIMULATION_START_DATE", "2024-05-01_12:00:00")
        d.setncattr("MAP_PROJ", np.int32(6))
        for name, size in [("Time", None), ("DateStrLen", 19), ("bottom_top", NZ), ("bottom_top_stag", NZ + 1),
                           ("south_north", NY), ("south_north_stag", NY + 1), ("west_east", NX),
                           ("west_east_stag", NX + 1)]:
            d.createDimension(name, size)
        times = d.createVariable("Times", "S1", ("Time", "DateStrLen"))
        times[0] = netCDF4.stringtochar(np.array(["2024-05-01_13:00:00"], dtype="S19"))[0]
        lat, lon = np.meshgrid(np.linspace(30, 33, NY), np.linspace(-100, -95, NX), indexing="ij")
        for name, val, units in [("XLAT", lat, "degree_north"), ("XLONG", lon, "degree_east")]:
            v = d.createVariable(name, "f4", ("Time", "south_north", "west_east"))
            v[0] = val
            v.units = units
        p_hpa = np.array([1000, 900, 700, 500, 300], dtype="f8")

        def stack(name, dims, values, units):
            v = d.createVariable(name, "f4", ("Time",) + dims)
            v[0] = values.astype("f4")
            v.units = units

        shape = (NZ, NY, NX)
        ones = np.ones(shape)
        stack("P", ("bottom_top", "south_north", "west_east"), p_hpa[:, None, None] * ones, p_units)
        stack("TK", ("bottom_top", "south_north", "west_east"), (np.array([25, 18, 5, -10, -40])[:, None, None]) * ones, "degC")
        zs = np.array([0, 200, 1800, 4000, 7000, 10000], dtype="f8")
        stack("Z", ("bottom_top_stag", "south_north", "west_east"), zs[:, None, None] * np.ones((NZ + 1, NY, NX)), "m")
        stack("QVAPOR", ("bottom_top", "south_north", "west_east"), (np.array([12, 8, 4, 1, 0.1])[:, None, None]) * ones, "g kg-1")
        stack("U", ("bottom_top", "south_north", "west_east_stag"), 10 * np.ones((NZ, NY, NX + 1)), "knots")
        stack("V", ("bottom_top", "south_north_stag", "west_east"), -4 * np.ones((NZ, NY + 1, NX)), "knots")


if __name__ == "__main__":
    main()
