#!/usr/bin/python3
"""Variables as netCDF4-python reads them, as little-endian float32.

  netcdf4_planes.py FILE VARIABLE OUT [XS XC YS YC] [--raw]
  netcdf4_planes.py --batch LIST      one such request per line of LIST

Auto mask-and-scale on (the default): the unpacked values in float64,
masked values as NaN, rounded once to float32. With --raw: the stored
values, unscaled and unmasked. A window reads var[YS:YS+YC, XS:XS+XC].
"""
import sys

import netCDF4
import numpy as np


def one(argv):
    args = [a for a in argv if a != "--raw"]
    raw = "--raw" in argv
    path, name, out = args[:3]
    with netCDF4.Dataset(path) as ds:
        v = ds[name]
        v.set_auto_maskandscale(not raw)
        if len(args) == 7:
            xs, xc, ys, yc = (int(a) for a in args[3:7])
            a = v[ys:ys + yc, xs:xs + xc]
        else:
            a = v[:]
        a = np.ma.asarray(a).astype(np.float64)
        np.ma.filled(a, np.nan).astype("<f4").tofile(out)


if sys.argv[1] == "--batch":
    for line in open(sys.argv[2], encoding="utf-8"):
        if line.strip():
            one(line.split())
else:
    one(sys.argv[1:])
