#!/usr/bin/python3
# Crop windows computed with numpy for the grid crop tests.
# Lines: "geo nx ny west east south north pad | lat... | lon... | result"
# and "global west east south north pad | result" for the 1440 x 721
# quarter-degree grid (lon = i / 4, lat = 90 - j / 4). Results are
# "none" (whole grid, nothing to crop or nothing inside) or "x0 x1 y0 y1".
import numpy as np

rng = np.random.default_rng(25)


def window(lat, lon, west, east, south, north, pad):
    ny, nx = lat.shape
    norm = lambda v: np.where(np.fmod(v, 360.0) <= -180, np.fmod(v, 360.0) + 360,
                              np.where(np.fmod(v, 360.0) > 180, np.fmod(v, 360.0) - 360, np.fmod(v, 360.0)))
    w, e = float(norm(np.float64(west))), float(norm(np.float64(east)))
    la, lo = lat.astype(np.float64), norm(lon.astype(np.float64))
    ok = np.isfinite(la) & np.isfinite(lon.astype(np.float64)) & (la >= south) & (la <= north)
    ok &= ((lo >= w) & (lo <= e)) if w <= e else ((lo >= w) | (lo <= e))
    if not ok.any():
        return "none"
    rows, cols = np.nonzero(ok)
    r0, r1, c0, c1 = rows.min(), rows.max(), cols.min(), cols.max()
    if not (r1 + pad + 1 < ny or r0 > pad or c0 > pad or c1 + pad + 1 < nx):
        return "none"
    return f"{max(c0 - pad, 0)} {min(c1 + pad + 1, nx)} {max(r0 - pad, 0)} {min(r1 + pad + 1, ny)}"


out = []
for case in range(40):
    nx, ny = int(rng.integers(2, 13)), int(rng.integers(2, 11))
    j, i = np.mgrid[0:ny, 0:nx]
    lat = (25 + 2.0 * j + 0.3 * i + rng.normal(0, 0.2, (ny, nx))).astype(np.float32)
    lon = (-110 + 2.5 * i - 0.4 * j + rng.normal(0, 0.2, (ny, nx))).astype(np.float32)
    if case % 7 == 3:
        lat[rng.integers(0, ny), rng.integers(0, nx)] = np.nan
    west = float(rng.uniform(-115, -85)); east = west + float(rng.uniform(0, 25))
    south = float(rng.uniform(20, 40)); north = south + float(rng.uniform(0, 20))
    if case == 0:
        west, east, south, north = -180.0, 180.0, -90.0, 90.0
    pad = int(rng.integers(0, 4))
    res = window(lat, lon, west, east, south, north, pad)
    out.append(" ".join(["geo", str(nx), str(ny), repr(west), repr(east), repr(south), repr(north), str(pad), "|"] +
                        [repr(float(v)) for v in lat.ravel()] + ["|"] + [repr(float(v)) for v in lon.ravel()] +
                        ["|", res]))
j, i = np.mgrid[0:721, 0:1440]
glat = (90 - j / 4).astype(np.float32)
glon = (i / 4).astype(np.float32)
for west, east, south, north, pad in [(158.0, 202.0, -10.0, 10.0, 0), (158.0, -158.0, -10.0, 10.0, 0),
                                     (-20.0, 40.0, 30.0, 60.0, 2), (0.0, 360.0, -90.0, 90.0, 0),
                                     (170.0, -170.0, 50.0, 70.0, 3)]:
    out.append(f"global {west!r} {east!r} {south!r} {north!r} {pad} | {window(glat, glon, west, east, south, north, pad)}")
with open("crop_oracle.txt", "w") as f:
    f.write("\n".join(out) + "\n")
