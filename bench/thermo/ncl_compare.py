#!/usr/bin/python3
"""Compares grid CAPE with NCL's rip_cape_2d on the same synthetic columns.

Usage: ncl_compare.py THERMO_BENCH [nx ny nz]. Dumps the grid with
`thermo_bench --dump`, runs rip_cape.ncl (Debian ncl-ncarg), and prints the
timing of both and the agreement of the most-unstable CAPE and LCL.
RIP takes the parcel of highest theta-e in the lowest 3 km averaged over
500 m and lifts it through its pseudo-adiabat table; ours takes the level of
highest theta-e in the lowest 300 hPa: values agree closely, not exactly.
"""
import os
import subprocess
import sys
import tempfile
import time

import numpy as np


def main():
    bench = sys.argv[1]
    nx, ny, nz = (int(a) for a in (sys.argv[2:5] if len(sys.argv) >= 5 else ("100", "100", "50")))
    with tempfile.TemporaryDirectory() as d:
        print(subprocess.run([bench, "--dump", d, str(nx), str(ny), str(nz)], check=True,
                             capture_output=True, text=True).stdout.strip())
        env = dict(os.environ, THERMO_NCL_DIR=d, THERMO_NX=str(nx), THERMO_NY=str(ny), THERMO_NZ=str(nz))
        script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "rip_cape.ncl")
        t0 = time.monotonic()
        out = subprocess.run(["ncl", "-n", "-Q", script], env=env, check=True, capture_output=True, text=True)
        wall = time.monotonic() - t0
        for line in out.stdout.splitlines():
            if "seconds" in line:
                secs = float(line.split(":")[-1])
                print(f"ncl rip_cape_2d: {secs:.3f} s CPU ({wall:.1f} s wall with reading), "
                      f"{nx * ny / secs:.0f} columns/s")
        def load(name):
            return np.fromfile(os.path.join(d, name), dtype=np.float64)
        for ours, theirs, label, sign in (("ours_mu_cape.bin", "ncl_mcape.bin", "MUCAPE J/kg", 1),
                                          ("ours_mu_cin.bin", "ncl_mcin.bin", "MUCIN J/kg", -1),
                                          ("ours_mu_lcl.bin", "ncl_lcl.bin", "MU LCL m", 1),
                                          ("ours_mu_lfc.bin", "ncl_lfc.bin", "MU LFC m", 1)):
            a, b = load(ours), sign * load(theirs)
            ok = np.isfinite(a) & np.isfinite(b) & (np.abs(b) < 1e10)
            diff = a[ok] - b[ok]
            rel = np.abs(diff) / np.maximum(np.abs(b[ok]), 1.0)
            print(f"{label}: ours mean {a[ok].mean():.1f}, NCL mean {b[ok].mean():.1f}, "
                  f"median |diff| {np.median(np.abs(diff)):.1f}, median relative {np.median(rel) * 100:.1f} %, "
                  f"correlation {np.corrcoef(a[ok], b[ok])[0, 1]:.4f}, cells {ok.sum()}")


if __name__ == "__main__":
    main()
