#!/usr/bin/python3
"""The same map with matplotlib + cartopy: pcolormesh, contour, colorbar,
title and the local coastline through a ShapelyFeature (nothing downloaded),
saved as PNG at the same pixel size. Prints the median seconds per panel of
10 renders after one warm-up.

bench_cartopy.py FIELD_DIR NX NY COASTLINE.shp OUT.png [lcc params: lat1 lat2 lon0 lat0]"""
import os
import statistics
import sys
import time

import matplotlib
matplotlib.use("Agg")
import cartopy.crs as ccrs
import cartopy.feature as cfeature
import cartopy.io.shapereader as shpreader
import matplotlib.pyplot as plt
import numpy as np

d, nx, ny, coast, out = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4], sys.argv[5]
lat1, lat2, lon0, lat0 = (float(v) for v in sys.argv[6:10])
lat = np.fromfile(os.path.join(d, "lat.f32"), np.float32).reshape(ny, nx)
lon = np.fromfile(os.path.join(d, "lon.f32"), np.float32).reshape(ny, nx)
t2 = np.fromfile(os.path.join(d, "t2.f32"), np.float32).reshape(ny, nx) - 273.15
globe = ccrs.Globe(semimajor_axis=6370000, semiminor_axis=6370000)
crs = ccrs.LambertConformal(central_longitude=lon0, central_latitude=lat0, standard_parallels=(lat1, lat2), globe=globe)
geoms = list(shpreader.Reader(coast).geometries())
feature = cfeature.ShapelyFeature(geoms, ccrs.PlateCarree(), facecolor="none", edgecolor="k", linewidth=0.6)
levels = np.arange(np.floor(t2.min()), np.ceil(t2.max()) + 2, 2)


def draw():
    fig = plt.figure(figsize=(11, 8.5), dpi=100)
    ax = fig.add_axes([0.03, 0.08, 0.86, 0.86], projection=crs)
    ax.set_extent([float(lon.min()), float(lon.max()), float(lat.min()), float(lat.max())], ccrs.PlateCarree())
    m = ax.pcolormesh(lon, lat, t2, transform=ccrs.PlateCarree(), cmap="RdYlBu_r", shading="auto")
    ax.contour(lon, lat, t2, levels=levels[::2], colors="k", linewidths=0.8, transform=ccrs.PlateCarree())
    ax.add_feature(feature)
    fig.colorbar(m, ax=ax, fraction=0.03)
    ax.set_title("T2 (C)")
    fig.savefig(out, dpi=100)
    plt.close(fig)


draw()
times = []
for _ in range(10):
    t0 = time.perf_counter()
    draw()
    times.append(time.perf_counter() - t0)
print(f"{statistics.median(times):.4f}")
