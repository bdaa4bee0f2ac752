#!/usr/bin/python3
"""numpy's interp in ln(p) as the reference of the isobaric interpolation.

usage: lnp_oracle.py DIR NZ CELLS

DIR holds p.f64 and f.f64 (level-major columns), levels.f64 and out.f32
(level-major planes). Every output value must be within one f32 ulp of
numpy's linear interpolation in ln(p) of the column, NaN where the target
lies outside the column or a bracketing value is NaN.
"""
import os
import sys

import numpy as np


def main():
    d, nz, cells = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    p = np.fromfile(os.path.join(d, "p.f64"), "<f8").reshape(nz, cells)
    f = np.fromfile(os.path.join(d, "f.f64"), "<f8").reshape(nz, cells)
    levels = np.fromfile(os.path.join(d, "levels.f64"), "<f8")
    out = np.fromfile(os.path.join(d, "out.f32"), "<f4").reshape(len(levels), cells)
    expected = np.full((len(levels), cells), np.nan)
    for c in range(cells):
        order = np.argsort(p[:, c])
        x = np.log(p[order, c])
        y = f[order, c]
        t = np.log(levels)
        inside = (t >= x[0]) & (t <= x[-1])
        expected[inside, c] = np.interp(t[inside], x, y)
    expected32 = expected.astype(np.float32)
    nan_ours, nan_ref = np.isnan(out), np.isnan(expected32)
    if (nan_ours != nan_ref).any():
        k, c = np.argwhere(nan_ours != nan_ref)[0]
        print(f"NaN pattern differs first at level {levels[k]} cell {c}: ours {out[k, c]}, numpy {expected[k, c]}")
        return 1
    finite = ~nan_ref
    ulps = np.abs(out[finite].view(np.int32).astype(np.int64) - expected32[finite].view(np.int32).astype(np.int64))
    # Sign changes straddle zero; those values compare by absolute size.
    same_sign = np.sign(out[finite]) == np.sign(expected32[finite])
    worst = int(ulps[same_sign].max()) if same_sign.any() else 0
    tiny = np.abs(out[finite][~same_sign] - expected32[finite][~same_sign])
    print(f"{int(finite.sum())} finite values, {int(nan_ref.sum())} NaN, worst {worst} ulp")
    if worst > 1 or (tiny.size and tiny.max() > np.finfo(np.float32).tiny):
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
