#!/usr/bin/python3
"""Times sk_netcdf dump/inventory against ncks -b, netCDF4-python and ncdump -h
(best of three wall-clock runs each) and prints the ratios."""
import glob
import os
import shutil
import subprocess
import sys
import time

exe, data = sys.argv[1], sys.argv[2]
big = max(glob.glob(os.path.join(data, "big4d_*M.nc")), key=os.path.getsize)
wide = os.path.join(data, "wide.nc")
scratch = os.path.join(data, "scratch")

PY_DUMP = """
import sys, netCDF4, numpy as np
d = netCDF4.Dataset(sys.argv[1]); v = d.variables["T"][:]
np.ma.filled(v.astype("f8"), np.nan).tofile(sys.argv[2])
"""


def best(cmd, runs=3):
    times = []
    for _ in range(runs):
        shutil.rmtree(scratch, ignore_errors=True)
        os.makedirs(scratch)
        t0 = time.perf_counter()
        subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)
        times.append(time.perf_counter() - t0)
    return min(times)


ours = best([exe, "dump", big, scratch, "T"])
ncks = best(["ncks", "-O", "-b", os.path.join(scratch, "T.bin"), "-v", "T", big, os.path.join(scratch, "o.nc")])
py = best(["/usr/bin/python3", "-c", PY_DUMP, big, os.path.join(scratch, "T.f64")])
print("dump %s: sk_netcdf %.2f s, ncks -b %.2f s (ratio %.2f), netCDF4-python %.2f s (ratio %.2f)"
      % (os.path.basename(big), ours, ncks, ours / ncks, py, ours / py))
inv = best([exe, "inventory", wide], 5)
ncd = best(["ncdump", "-h", wide], 5)
print("inventory wide.nc (2,000 variables): sk_netcdf %.3f s, ncdump -h %.3f s (ratio %.2f)" % (inv, ncd, inv / ncd))
shutil.rmtree(scratch, ignore_errors=True)
