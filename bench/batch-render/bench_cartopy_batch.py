#!/usr/bin/python3
"""The peer of the batch render: matplotlib + cartopy draw N map panels of the
same wrfout hour (pcolormesh of its surface fields on 24 colour levels, the
local coastline and state lines through add_geometries, nothing downloaded)
to 1200 x 900 PNGs. Prints the seconds spent drawing.

bench_cartopy_batch.py WRFOUT OUT_DIR COASTLINE.shp STATES.shp N"""
import os
import sys
import time

import matplotlib
matplotlib.use("Agg")
import cartopy.crs as ccrs
import cartopy.io.shapereader as shpreader
import matplotlib.pyplot as plt
import netCDF4
import numpy as np
from matplotlib.colors import BoundaryNorm

wrfout, out, coast, states, n = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5])
with netCDF4.Dataset(wrfout) as ds:
    lat = np.asarray(ds["XLAT"][0], dtype=np.float64)
    lon = np.asarray(ds["XLONG"][0], dtype=np.float64)
    fields = [("T2", np.asarray(ds["T2"][0]) - 273.15), ("PSFC", np.asarray(ds["PSFC"][0]) / 100.0),
              ("Q2", np.asarray(ds["Q2"][0]) * 1000.0),
              ("WSPD10", np.hypot(np.asarray(ds["U10"][0]), np.asarray(ds["V10"][0]))),
              ("HGT", np.asarray(ds["HGT"][0]))]
    globe = ccrs.Globe(semimajor_axis=6370000.0, semiminor_axis=6370000.0)
    crs = ccrs.LambertConformal(central_longitude=float(ds.STAND_LON), central_latitude=float(ds.MOAD_CEN_LAT),
                                standard_parallels=(float(ds.TRUELAT1), float(ds.TRUELAT2)), globe=globe)
geometries = [list(shpreader.Reader(p).geometries()) for p in (coast, states)]
pc = ccrs.PlateCarree()
t0 = time.perf_counter()
for k in range(n):
    name, f = fields[k % len(fields)]
    levels = np.linspace(np.nanmin(f), np.nanmax(f) + 1e-6, 25)
    fig = plt.figure(figsize=(12, 9), dpi=100)
    ax = fig.add_axes([0.03, 0.06, 0.86, 0.86], projection=crs)
    ax.set_extent([lon.min(), lon.max(), lat.min(), lat.max()], pc)
    m = ax.pcolormesh(lon, lat, f, transform=pc, cmap="turbo", norm=BoundaryNorm(levels, 256), shading="auto")
    for g in geometries:
        ax.add_geometries(g, pc, facecolor="none", edgecolor="k", linewidth=0.6)
    fig.colorbar(m, ax=ax, fraction=0.03)
    ax.set_title(f"{name} panel {k}")
    fig.savefig(os.path.join(out, f"p{k:03d}.png"), dpi=100)
    plt.close(fig)
print(f"{time.perf_counter() - t0:.3f}")
