#!/usr/bin/python3
"""The peer of bench_products_direct: matplotlib + cartopy draw N products of
the same synthetic 1799 x 1059 Lambert hour (contourf fill, contour lines,
barbs every 40 cells, the local coastline and state lines through
ShapelyFeature, nothing downloaded) to 1200 x 900 PNGs. Prints seconds.

bench_cartopy_products.py OUT_DIR COASTLINE.shp STATES.shp N"""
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
fields = [285.0 + 15 * a + 3 * b - 273.15, 101300 + 1500 * a, 5640 + 120 * a, np.maximum(0, 60 * a * b)]
u, v = 12 * a + 4 * b, 8 * b
features = [cfeature.ShapelyFeature(list(shpreader.Reader(p).geometries()), ccrs.PlateCarree(), facecolor="none",
                                    edgecolor="k", linewidth=0.6) for p in (coast, states)]
t0 = time.perf_counter()
for k in range(n):
    f = fields[k % len(fields)]
    fig = plt.figure(figsize=(12, 9), dpi=100)
    ax = fig.add_axes([0.03, 0.06, 0.86, 0.86], projection=crs)
    ax.set_extent([x[0], x[-1], y[0], y[-1]], crs)
    m = ax.contourf(X, Y, f, levels=24, transform=crs, cmap="turbo")
    ax.contour(X, Y, f, levels=12, colors="k", linewidths=0.7, transform=crs)
    ax.barbs(X[::40, ::40], Y[::40, ::40], u[::40, ::40] * 1.94, v[::40, ::40] * 1.94, length=5, transform=crs)
    for feat in features:
        ax.add_feature(feat)
    fig.colorbar(m, ax=ax, fraction=0.03)
    ax.set_title(f"product {k}")
    fig.savefig(os.path.join(out, f"p{k:02d}.png"), dpi=100)
    plt.close(fig)
print(f"{time.perf_counter() - t0:.3f}")
