#!/usr/bin/python3
"""The peer pipeline of the cwp benchmark, one thread: peer_cwp.py COD CPS ACTP OUT

netCDF4 reads each granule's primary variable and DQF with its own
mask-and-scale; numpy gates them (bitfield mask 88 for COD and CPS,
DQF == 0 for ACTP) and derives cloud water path in float32; pyproj's
Transformer navigates the fixed grid; the planes cwp, phase, cod, cps, lat,
lon and the three DQF planes go to OUT with tofile.
"""
import sys

import netCDF4
import numpy as np
import pyproj


def read(path, var):
    with netCDF4.Dataset(path) as ds:
        v = np.ma.filled(np.ma.asarray(ds[var][:]).astype(np.float64), np.nan).astype(np.float32)
        q = np.ma.filled(np.ma.asarray(ds["DQF"][:]).astype(np.float64), np.nan).astype(np.float32)
        x = np.asarray(ds["x"][:], dtype=np.float64)
        y = np.asarray(ds["y"][:], dtype=np.float64)
        p = ds["goes_imager_projection"]
        proj = (p.perspective_point_height, p.semi_major_axis, p.semi_minor_axis, p.longitude_of_projection_origin)
    return v, q, x, y, proj


def gate(values, dqf, bitfield):
    if bitfield:
        ok = np.isfinite(dqf) & (dqf >= 0) & (dqf <= 65535)
        word = np.where(ok, dqf, 0).astype(np.uint16)
        condemned = ~ok | ((word & 88) != 0)
    else:
        condemned = dqf != 0
    values[condemned] = np.nan


def main():
    cod_path, cps_path, actp_path, out = sys.argv[1:5]
    cod, cod_q, x, y, (h, a, b, lon0) = read(cod_path, "COD")
    cps, cps_q, _, _, _ = read(cps_path, "CPS")
    phase, actp_q, _, _, _ = read(actp_path, "Phase")
    gate(cod, cod_q, True)
    gate(cps, cps_q, True)
    gate(phase, actp_q, False)
    two_thirds = np.float32(2.0) / np.float32(3.0)
    k = np.where(phase >= 3, np.float32(0.917) * two_thirds, two_thirds).astype(np.float32)
    with np.errstate(invalid="ignore"):
        cwp = (cps * (cod * k)).astype(np.float32)
        cwp[~((phase >= 1) & (phase <= 4) & (cod >= 0) & (cps >= 0))] = np.nan
        cwp[phase == 0] = 0
    t = pyproj.Transformer.from_crs(
        pyproj.CRS.from_proj4(f"+proj=geos +h={h} +a={a} +b={b} +lon_0={lon0} +sweep=x +units=m +no_defs"),
        pyproj.CRS.from_proj4(f"+proj=longlat +a={a} +b={b} +no_defs"), always_xy=True)
    xx, yy = np.meshgrid(x * h, y * h)
    lon, lat = t.transform(xx, yy, errcheck=False)
    with open(out, "wb") as f:
        for plane in (cwp, phase, cod, cps, lat.astype(np.float32), lon.astype(np.float32), cod_q, cps_q, actp_q):
            np.ascontiguousarray(plane, dtype="<f4").tofile(f)


if __name__ == "__main__":
    main()
