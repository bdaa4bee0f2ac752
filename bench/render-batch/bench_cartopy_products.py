#!/usr/bin/python3
"""The peer of the product render: matplotlib + cartopy draw ten products for
every time of a wrfout file (contourf on each product's own levels in the
grid's Lambert x/y coordinates, coastline and state lines clipped to the map,
colour bar, titles, labelled isobars and barbs where the product has them) to
1200 x 900 PNGs. Prints the seconds spent drawing (files read beforehand)
and the number of maps.

bench_cartopy_products.py WRFOUT OUT_DIR COASTLINE.shp STATES.shp [PROCESSES] [constant]

PROCESSES (default 1) forked workers share the maps, the way a script is
spread over several CPUs; the time is the wall time until the last map is
written. "constant" draws the four surface products of constant fields
(their fixed cost per map)."""
import multiprocessing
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

wrfout, out, coast, states = sys.argv[1:5]
processes = int(sys.argv[5]) if len(sys.argv) > 5 else 1
constant = len(sys.argv) > 6 and sys.argv[6] == "constant"
ds = netCDF4.Dataset(wrfout)
nt = ds.dimensions["Time"].size
globe = ccrs.Globe(semimajor_axis=6370000.0, semiminor_axis=6370000.0)
crs = ccrs.LambertConformal(central_longitude=float(ds.STAND_LON), central_latitude=float(ds.MOAD_CEN_LAT),
                            standard_parallels=(float(ds.TRUELAT1), float(ds.TRUELAT2)), globe=globe)
lat = np.asarray(ds["XLAT"][0], np.float64)
lon = np.asarray(ds["XLONG"][0], np.float64)
xy = crs.transform_points(ccrs.PlateCarree(), lon, lat)
x, y = xy[..., 0], xy[..., 1]


def var(name, t, level=None):
    v = np.asarray(ds[name][t], np.float64)
    return v if level is None else v[level]


def hours():
    for t in range(nt):
        u10, v10 = var("U10", t), var("V10", t)
        t2 = var("T2", t) - 273.15
        q2 = var("Q2", t)
        psfc = var("PSFC", t) / 100.0
        e = q2 * psfc / (0.622 + q2)
        td = 243.5 * np.log(np.maximum(e, 1e-6) / 6.112) / (17.67 - np.log(np.maximum(e, 1e-6) / 6.112))
        rh = np.clip(100.0 * e / (6.112 * np.exp(17.67 * t2 / (t2 + 243.5))), 0, 100)
        mslp = psfc * np.exp(var("HGT", t) / 8000.0)
        lev = min(10, ds.dimensions["bottom_top"].size - 1)
        th = var("T", t, lev) + 300.0
        products = [
            ("2m temperature", t2, np.arange(-40, 46, 2), "turbo", None, False),
            ("2m dewpoint", td, np.arange(-40, 32, 2), "BrBG", None, False),
            ("2m relative humidity", rh, np.arange(0, 105, 5), "YlGnBu", None, False),
            ("MSLP and 10 m winds", mslp, np.arange(960, 1052, 4), "viridis", mslp, True),
            ("10 m wind speed", np.hypot(u10, v10), np.arange(0, 42, 2), "plasma", None, True),
            ("model-level theta", th, np.arange(270, 352, 2), "inferno", th, True),
            ("precipitable water", q2 * 1000.0 * 4.0, np.arange(0, 80, 4), "Greens", None, False),
            ("terrain", var("HGT", t), np.arange(0, 4200, 200), "terrain", None, False),
            ("surface pressure", psfc, np.arange(600, 1052, 20), "cividis", psfc, False),
            ("2m temperature and winds", t2, np.arange(-40, 46, 2), "RdBu_r", None, True),
        ]
        if constant:
            products = [(name, np.full_like(f, (levels[0] + levels[-1]) / 2.0), levels, cmap, None, False)
                        for name, f, levels, cmap, _, _ in products[:5] if name != "MSLP and 10 m winds"]
        yield t, products, u10, v10


geometries = [list(shpreader.Reader(p).geometries()) for p in (coast, states)]
maps = [(t, product, u10, v10) for t, products, u10, v10 in hours() for product in products]
pc = ccrs.PlateCarree()


def draw(n):
    t, (name, f, levels, cmap, isobars, barbs), u10, v10 = maps[n]
    fig = plt.figure(figsize=(12, 9), dpi=100)
    ax = fig.add_axes([0.03, 0.08, 0.86, 0.82], projection=crs)
    ax.set_extent([x.min(), x.max(), y.min(), y.max()], crs)
    m = ax.contourf(x, y, f, levels=levels, cmap=cmap, extend="both", transform=crs)
    for g in geometries:
        ax.add_geometries(g, pc, facecolor="none", edgecolor="k", linewidth=0.6)
    if isobars is not None:
        cs = ax.contour(x, y, isobars, levels=levels[::2], colors="k", linewidths=1.0, transform=crs)
        ax.clabel(cs, fmt="%d", fontsize=8)
    if barbs:
        s = (slice(None, None, 20), slice(None, None, 20))
        ax.barbs(x[s], y[s], u10[s] * 1.94, v10[s] * 1.94, length=5, linewidth=0.5, transform=crs)
    fig.colorbar(m, ax=ax, fraction=0.03)
    ax.set_title(f"{name}  f{t:03d}")
    fig.suptitle("WRF sample run", x=0.03, ha="left")
    fig.savefig(os.path.join(out, f"p{n:03d}.png"), dpi=100)
    plt.close(fig)


t0 = time.perf_counter()
if processes > 1:
    with multiprocessing.get_context("fork").Pool(processes) as pool:
        pool.map(draw, range(len(maps)), chunksize=1)
else:
    for n in range(len(maps)):
        draw(n)
print(f"{time.perf_counter() - t0:.3f} {len(maps)}")
