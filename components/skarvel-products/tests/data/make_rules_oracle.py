#!/usr/bin/python3
"""Writes rules_oracle.txt: the 5 x 5 NaN-aware mean smoothing of a 5 x 5
sea-level pressure plane after 1, 3 and 12 passes (scipy generic_filter with
nanmean, constant NaN border), and a one-cell dilation of a 7 x 6 mask
(binary_dilation with a full 3 x 3 structure).

Lines: "field v..." (25 values), "smooth k v..." (25 values, nan as nan),
"mask nx ny bits", "dilated bits"."""
import warnings

import numpy as np
from scipy import ndimage

rng = np.random.default_rng(2024)
field = (101325.0 + rng.normal(0, 400, (5, 5))).astype(np.float32)
field[2, 2] = np.nan
field[0, 4] = np.nan
field[4, 0] = np.nan

def smooth(a):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)
        return ndimage.generic_filter(a.astype(np.float64), np.nanmean, size=5, mode="constant", cval=np.nan)

with open("rules_oracle.txt", "w") as out:
    out.write("field " + " ".join(repr(float(v)) for v in field.ravel()) + "\n")
    for k in (1, 3, 12):
        a = field.astype(np.float64)
        for _ in range(k):
            a = smooth(a.astype(np.float32))
        out.write(f"smooth {k} " + " ".join(repr(float(v)) for v in a.ravel()) + "\n")
    mask = np.zeros((6, 7), dtype=bool)
    mask[0, 0] = True
    mask[3, 3] = True
    mask[5, 6] = True
    mask[2, 6] = True
    out.write("mask 7 6 " + "".join("1" if v else "0" for v in mask.ravel()) + "\n")
    grown = ndimage.binary_dilation(mask, structure=np.ones((3, 3), dtype=bool))
    out.write("dilated " + "".join("1" if v else "0" for v in grown.ravel()) + "\n")
