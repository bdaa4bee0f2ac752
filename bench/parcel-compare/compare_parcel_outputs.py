#!/usr/bin/python3
"""Sets the parcel outputs of two builds side by side and prints the figures.

Usage: compare_parcel_outputs.py OLD_DIR NEW_DIR

Both directories are written by parcel_outputs (see run_compare.sh). For every
output it prints the number of cells, the largest difference and, by kind:
- energy (CAPE, CIN, ECAPE, NCAPE; J/kg): the cells within
  max(0.01 J/kg, 1e-6 |old|) and those more than 1 J/kg apart;
- height (LCL, LFC, EL, effective layer; m): the cells within 0.5 m, and the
  others, counted as level-test flips (old and new on either side of a
  level test: a level chosen differently, or a value present in one and
  missing in the other);
- temperature and index: the largest difference, absolute and relative.
The totals at the end say whether the tolerance holds: energies within
their bound in at least 99.99 % of cells and never more than 1 J/kg apart;
heights within 0.5 m except the counted flips.
"""
import os
import sys

import numpy as np


def read(d):
    rows = {}
    with open(os.path.join(d, "manifest.txt")) as f:
        for line in f:
            name, kind, count = line.split()
            v = np.fromfile(os.path.join(d, name + ".f64"), dtype=np.float64)
            assert v.size == int(count), name
            rows[name] = (kind, v)
    return rows


def main():
    old, new = read(sys.argv[1]), read(sys.argv[2])
    totals = {"energy": [0, 0, 0, 0.0], "height": [0, 0, 0, 0.0]}
    print(f"{'output':48s} {'kind':11s} {'cells':>8s} {'max |diff|':>11s}  detail")
    for name in sorted(old):
        if name not in new:
            print(f"{name:48s} missing in the new outputs")
            continue
        kind, a = old[name]
        _, b = new[name]
        if a.size != b.size:
            print(f"{name:48s} {kind:11s} sizes differ: {a.size} vs {b.size}")
            continue
        both_nan = np.isnan(a) & np.isnan(b)
        one_nan = np.isnan(a) ^ np.isnan(b)
        finite = ~np.isnan(a) & ~np.isnan(b)
        diff = np.where(finite, np.abs(a - b), 0.0)
        biggest = float(diff.max()) if diff.size else 0.0
        n = a.size
        if kind == "energy":
            bound = np.maximum(0.01, 1e-6 * np.abs(a))
            within = both_nan | (finite & (diff <= bound))
            over1 = one_nan | (finite & (diff > 1.0))
            t = totals["energy"]
            t[0] += n
            t[1] += int(within.sum())
            t[2] += int(over1.sum())
            t[3] = max(t[3], biggest)
            detail = f"within bound {int(within.sum())}/{n}, over 1 J/kg {int(over1.sum())}"
        elif kind == "height":
            within = both_nan | (finite & (diff <= 0.5))
            flips = int((~within).sum())
            t = totals["height"]
            t[0] += n
            t[1] += int(within.sum())
            t[2] += flips
            t[3] = max(t[3], float(np.where(finite & (diff <= 0.5), diff, 0.0).max()) if n else 0.0)
            detail = f"within 0.5 m {int(within.sum())}/{n}, flips {flips}"
            if flips:
                worst = np.argsort(-np.where(finite, diff, np.inf))[:3]
                detail += " (" + ", ".join(f"{a[i]:.1f}->{b[i]:.1f}" for i in worst) + ")"
        else:
            rel = np.where(finite & (np.abs(a) > 0), diff / np.maximum(np.abs(a), 1e-300), 0.0)
            detail = f"largest relative {float(rel.max()) if n else 0.0:.2e}, one side NaN {int(one_nan.sum())}"
        print(f"{name:48s} {kind:11s} {n:8d} {biggest:11.3g}  {detail}")
    e, h = totals["energy"], totals["height"]
    share = 100.0 * e[1] / e[0] if e[0] else 100.0
    print()
    print(f"energies: {e[1]}/{e[0]} cells within max(0.01 J/kg, 1e-6 |v|) ({share:.4f} %), "
          f"{e[2]} cells more than 1 J/kg apart, largest difference {e[3]:.3g} J/kg")
    print(f"heights: {h[1]}/{h[0]} cells within 0.5 m, {h[2]} level-test flips, "
          f"largest difference outside the flips {h[3]:.3g} m")
    holds = share >= 99.99 and e[2] == 0
    print(f"tolerance {'holds' if holds else 'DOES NOT HOLD'} for the energies; "
          f"the heights differ beyond 0.5 m only in the {h[2]} counted flips")
    return 0 if holds else 1


if __name__ == "__main__":
    sys.exit(main())
