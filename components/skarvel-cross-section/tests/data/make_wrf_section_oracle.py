#!/usr/bin/python3
"""NCL oracle of the demo section of samples/wrfout_d01_small.nc.

The path runs between the demo's default waypoints (mass cells (2, ny/4) and
(nx-3, 3ny/4)); pyproj.Geod on the 6371 km sphere gives its 11 even points.
NCL (ncl-ncarg) maps them to grid indexes with wrf_user_ll_to_xy, samples tc
and pressure with wrf_interp_2d_xy and interpolates to the pressure levels
with wrf_interp_1d in log pressure. Writes wrf_section_oracle.txt:
  point K LAT LON X Y
  value K LEVEL_HPA TC      (only where NCL has a value)
"""
import os
import subprocess
import tempfile

import netCDF4
import numpy as np
import pyproj

here = os.path.dirname(os.path.abspath(__file__))
wrf = os.path.join(here, "..", "..", "..", "..", "samples", "wrfout_d01_small.nc")
ds = netCDF4.Dataset(wrf)
lat = ds["XLAT"][0]
lon = ds["XLONG"][0]
ny, nx = lat.shape
la1, lo1 = float(lat[ny // 4, 2]), float(lon[ny // 4, 2])
la2, lo2 = float(lat[3 * ny // 4, nx - 3]), float(lon[3 * ny // 4, nx - 3])
geod = pyproj.Geod(a=6371000.0, f=0.0)
pts = [(lo1, la1)] + geod.npts(lo1, la1, lo2, la2, 9) + [(lo2, la2)]
levels = [1000.0 - 25.0 * k for k in range(37)]

with tempfile.TemporaryDirectory() as tmp:
    with open(os.path.join(tmp, "pts.txt"), "w") as f:
        for lo, la in pts:
            f.write(f"{la!r} {lo!r}\n")
    script = f'''
a = addfile("{os.path.abspath(wrf)}", "r")
pl = asciiread("{tmp}/pts.txt", (/{len(pts)}, 2/), "double")
opt = True
opt@returnInt = False
opt@useTime = 0
xy = wrf_user_ll_to_xy(a, pl(:, 1), pl(:, 0), opt)
tc = wrf_user_getvar(a, "tc", 0)
p = wrf_user_getvar(a, "pressure", 0)
loc = new((/{len(pts)}, 2/), double)
loc(:, 0) = todouble(xy(0, :))
loc(:, 1) = todouble(xy(1, :))
tcp = wrf_interp_2d_xy(todouble(tc), loc)
pp = wrf_interp_2d_xy(todouble(p), loc)
lev = log((/{", ".join(repr(v) for v in levels)}/))
out = new({len(pts) * len(levels) + len(pts)}, string)
n = 0
do k = 0, {len(pts) - 1}
  out(n) = "point " + k + " " + sprintf("%.17g", loc(k, 0)) + " " + sprintf("%.17g", loc(k, 1))
  n = n + 1
  v = wrf_interp_1d(tcp(:, k), log(pp(:, k)), lev)
  do r = 0, {len(levels) - 1}
    if (.not. ismissing(v(r))) then
      out(n) = "value " + k + " " + r + " " + sprintf("%.17g", v(r))
      n = n + 1
    end if
  end do
end do
asciiwrite("{tmp}/out.txt", out(0:n - 1))
'''
    with open(os.path.join(tmp, "run.ncl"), "w") as f:
        f.write(script)
    subprocess.run(["ncl", "-Q", os.path.join(tmp, "run.ncl")], check=True)
    lines = open(os.path.join(tmp, "out.txt")).read().split("\n")

with open(os.path.join(here, "wrf_section_oracle.txt"), "w") as out:
    for line in lines:
        if line.strip():
            out.write(line.strip() + "\n")
