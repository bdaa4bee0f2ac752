#!/usr/bin/python3
"""The peer of bench_products_windowed: matplotlib + cartopy draw N filled
maps of the same synthetic 1799 x 1059 Lambert grid (contourf on 20 levels,
the local coastline and state lines through ShapelyFeature, nothing
downloaded) to 1200 x 900 PNGs. Prints seconds.

bench_cartopy_windowed.py OUT_DIR COASTLINE.shp STATES.shp N"""
import os
import sys
import time

import matplotlib
matplotlib.use("Agg")
import cartopy.crs as ccrs
import cartopy.feature as cfeature
import cartopy.io.shapereader as shpreader
import matplotlib.pyplot as plt
import numpy as np

out, coast, states, n = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
nx, ny = 1799, 1059
R = 6371229.0
globe = ccrs.Globe(semimajor_axis=R, semiminor_axis=R)
crs = ccrs.LambertConformal(central_longitude=-97.5, central_latitude=38.5, standard_parallels=(38.5, 38.5), globe=globe)
x = -2697000.0 + 3000.0 * np.arange(nx)
y = -1587000.0 + 3000.0 * np.arange(ny)
X, Y = np.meshgrid(x, y)
i, j = np.meshgrid(np.arange(nx), np.arange(ny))
a = np.sin(i / 170.0) * np.cos(j / 130.0)
b = np.sin((i + 2 * j) / 90.0)
pattern = 0.5 + 0.35 * a + 0.15 * b
features = [cfeature.ShapelyFeature(list(shpreader.Reader(p).geometries()), ccrs.PlateCarree(), facecolor="none",
                                    edgecolor="k", linewidth=0.6) for p in (coast, states)]
t0 = time.perf_counter()
for k in range(n):
    f = pattern * (10.0 + k)
    fig = plt.figure(figsize=(12, 9), dpi=100)
    ax = fig.add_axes([0.03, 0.06, 0.86, 0.86], projection=crs)
    ax.set_extent([-122.7, -72.3, 21.1, 47.9], ccrs.PlateCarree())
    m = ax.contourf(X, Y, f, levels=20, transform=crs, cmap="viridis", extend="both")
    for feat in features:
        ax.add_feature(feat)
    fig.colorbar(m, ax=ax, fraction=0.03)
    ax.set_title(f"windowed product {k}")
    fig.savefig(os.path.join(out, f"w{k:02d}.png"), dpi=100)
    plt.close(fig)
print(f"{time.perf_counter() - t0:.3f}")
