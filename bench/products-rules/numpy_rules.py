#!/usr/bin/python3
"""The same per-product preparation as products_rules_bench, with numpy and
scipy, on the planes it left: display units (or the wind-speed fill), three
5 x 5 NaN-aware mean passes on sea-level pressure for its contour overlay,
knots for the barb and streamline layers with the barb stride scan,
below-ground blanking with a one-cell dilation and the block scan of the
terrain rings, and the colour-scale levels.

usage: numpy_rules.py WORK_DIR [REPEATS]"""
import os
import sys
import time

import numpy as np
from scipy import ndimage

NX, NY = 1799, 1059
PRODUCTS = [
    ("200mb_height_winds", "height", 200), ("250mb_height_winds", "height", 250),
    ("300mb_height_winds", "height", 300), ("500mb_height_winds", "height", 500),
    ("700mb_height_winds", "height", 700), ("850mb_height_winds", "height", 850),
    ("500mb_temperature_height_winds", "temperature", 500), ("700mb_temperature_height_winds", "temperature", 700),
    ("850mb_temperature_height_winds", "temperature", 850), ("700mb_rh_height_winds", "rh", 700),
    ("850mb_rh_height_winds", "rh", 850), ("2m_temperature", "t2", None), ("2m_temperature_10m_winds", "t2w", None),
    ("2m_dewpoint_10m_winds", "td2w", None), ("2m_relative_humidity_10m_winds", "rh2w", None),
    ("mslp_10m_winds", "mslp", None), ("10m_wind_speed_and_direction", "wind10", None),
    ("10m_wind_gusts", "gust", None), ("precipitable_water", "pw", None), ("total_qpf", "qpf", None),
]
F = np.float32


def load(work, name):
    return np.fromfile(os.path.join(work, "planes", name + ".f32"), dtype="<f4").reshape(NY, NX)


def smooth(a):
    finite = np.isfinite(a)
    vals = np.where(finite, a, 0).astype(np.float32)
    s = ndimage.uniform_filter(vals, size=5, mode="constant", cval=0.0) * 25
    c = ndimage.uniform_filter(finite.astype(np.float32), size=5, mode="constant", cval=0.0) * 25
    with np.errstate(invalid="ignore", divide="ignore"):
        return np.where(c > 0.5, s / np.maximum(c, 1), np.nan).astype(np.float32)


def stride(lat, lon, bounds):
    w, e, s, n = bounds
    inside = np.isfinite(lat) & np.isfinite(lon) & (lat >= s) & (lat <= n) & (lon >= w) & (lon <= e)
    rows = np.flatnonzero(inside.any(axis=1))
    cols = np.flatnonzero(inside.any(axis=0))
    ncol = cols[-1] - cols[0] + 1 if cols.size else NX
    nrow = rows[-1] - rows[0] + 1 if rows.size else NY
    return max(2, min(128, round(ncol / 23))), max(2, min(96, round(nrow / 14)))


def main():
    work = sys.argv[1]
    repeats = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    lat, lon = load(work, "lat"), load(work, "lon")
    P = {}
    for name in os.listdir(os.path.join(work, "planes")):
        if name.endswith(".f32") and name not in ("lat.f32", "lon.f32"):
            P[name[:-4]] = load(work, name[:-4])
    psfc = P["pressure_surface"]
    best = 1e300
    for _ in range(repeats):
        t0 = time.perf_counter()
        for slug, kind, level in PRODUCTS:
            if level is not None:
                u, v = P["u_wind_%dhpa" % level], P["v_wind_%dhpa" % level]
            else:
                u, v = P["u_wind_10m_agl"], P["v_wind_10m_agl"]
            contour = None
            if kind == "height":
                fill = (1.9438445 * np.sqrt(u.astype(np.float64) ** 2 + v.astype(np.float64) ** 2)).astype(F)
                contour = P["geopotential_height_%dhpa" % level] * F(0.1)
            elif kind == "temperature":
                fill = P["temperature_%dhpa" % level] - F(273.15)
                contour = P["geopotential_height_%dhpa" % level] * F(0.1)
            elif kind == "rh":
                fill = P["relative_humidity_%dhpa" % level].copy()
                contour = P["geopotential_height_%dhpa" % level] * F(0.1)
            elif kind in ("t2", "t2w"):
                fill = (P["temperature_2m_agl"] - F(273.15)) * F(9) / F(5) + F(32)
            elif kind == "td2w":
                fill = (P["dewpoint_2m_agl"] - F(273.15)) * F(9) / F(5) + F(32)
            elif kind == "rh2w":
                fill = P["relative_humidity_2m_agl"].copy()
            elif kind == "mslp":
                fill = (1.9438445 * np.sqrt(u.astype(np.float64) ** 2 + v.astype(np.float64) ** 2)).astype(F)
            elif kind == "wind10":
                fill = P["wind_speed_10m_agl"] * F(1.9438445) if "wind_speed_10m_agl" in P else \
                    (1.9438445 * np.hypot(u.astype(np.float64), v.astype(np.float64))).astype(F)
            elif kind == "gust":
                fill = P["wind_gust_10m_agl"] * F(1.9438445)
            elif kind == "pw":
                fill = P["precipitable_water_entire_atmosphere"] / F(25.4)
            else:
                fill = P["total_precipitation_surface"] / F(25.4)
            if kind in ("t2w", "td2w", "rh2w", "mslp"):
                m = P["pressure_reduced_to_mean_sea_level_mean_sea_level"]
                for _ in range(3):
                    m = smooth(m)
                contour = m * F(0.01)
            barbs = None
            if kind not in ("t2", "gust", "pw", "qpf"):
                sx, sy = stride(lat, lon, (-125.0, -70.0, 24.0, 50.0))
                barbs = [u * F(1.9438445), v * F(1.9438445)]
                streams = [u * F(1.9438445), v * F(1.9438445)]
            if level is not None and kind != "height":
                below = np.isfinite(psfc) & (psfc < F(level * 100))
                if below.any():
                    grown = ndimage.binary_dilation(below, structure=np.ones((3, 3), dtype=bool))
                    fill[grown] = np.nan
                    if contour is not None:
                        contour[grown] = np.nan
                    if barbs is not None:
                        barbs[0][grown] = np.nan
                        barbs[1][grown] = np.nan
                    full = grown[:-1, :-1] & grown[:-1, 1:] & grown[1:, :-1] & grown[1:, 1:]
                    starts = full & ~np.pad(full, ((0, 0), (1, 0)))[:, :-1]
                    int(starts.sum())
            np.arange(0.0, 101.0 + 1e-9, 1.0)
        s = time.perf_counter() - t0
        best = min(best, s)
        print("numpy+scipy rules: 20 products in %.3f s" % s)
    print("numpy best: %.3f s" % best)


if __name__ == "__main__":
    main()
