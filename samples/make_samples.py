#!/usr/bin/python3
"""Writes samples/wrf_small.nc: a tiny NetCDF-4 file shaped like WRF output
(Time unlimited, staggered dimensions, a Times char variable), used by the
demo. Run with Debian's /usr/bin/python3 (python3-netcdf4, python3-numpy)."""
import os
import numpy as np
import netCDF4

here = os.path.dirname(os.path.abspath(__file__))
path = os.path.join(here, "wrf_small.nc")
if os.path.exists(path):
    os.remove(path)
ds = netCDF4.Dataset(path, "w", format="NETCDF4")
ds.createDimension("Time", None)
ds.createDimension("DateStrLen", 19)
ds.createDimension("south_north", 6)
ds.createDimension("west_east", 8)
ds.createDimension("west_east_stag", 9)
ds.createDimension("bottom_top", 4)
ds.TITLE = " OUTPUT FROM WRF V4.5 MODEL"
ds.DX = np.float32(3000.0)
ds.DY = np.float32(3000.0)
ds.MAP_PROJ = np.int32(1)
ds.TRUELAT1 = np.float32(30.0)
ds.TRUELAT2 = np.float32(60.0)
ds.STAND_LON = np.float32(-98.0)
times = ds.createVariable("Times", "S1", ("Time", "DateStrLen"))
t2 = ds.createVariable("T2", "f4", ("Time", "south_north", "west_east"), zlib=True, complevel=1)
t2.units = "K"
t2.description = "TEMP at 2 M"
u = ds.createVariable("U", "f4", ("Time", "bottom_top", "south_north", "west_east_stag"), zlib=True)
u.units = "m s-1"
stamps = ["2024-05-01_00:00:00", "2024-05-01_01:00:00"]
for k, s in enumerate(stamps):
    times[k, :] = netCDF4.stringtochar(np.array([s], dtype="S19"))[0]
    yy, xx = np.meshgrid(np.arange(6), np.arange(8), indexing="ij")
    t2[k, :, :] = (290.0 + 0.5 * yy - 0.25 * xx + k).astype(np.float32)
    u[k, :, :, :] = np.fromfunction(lambda z, y, x: z + 0.1 * y - 0.01 * x + k, (4, 6, 9)).astype(np.float32)
ds.close()
print(path)
