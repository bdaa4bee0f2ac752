#!/usr/bin/python3
"""Compare the stored hours of a processed wrfout with NCL's WRF functions.

usage: ncl_compare.py WRFOUT DUMP_DIR

DUMP_DIR holds manifest.tsv ("hour name kind units levels file") and the
raw little-endian f32 planes of every stored variable. NCL computes the same
quantities from WRFOUT into a NetCDF file; every comparison is printed and
the exit status is 1 when any of them misses its tolerance.
"""
import os
import subprocess
import sys
import tempfile

import netCDF4
import numpy as np

LEVELS = [850, 700, 500, 300, 250, 200]

NCL_SCRIPT = r'''
begin
  a = addfile("{wrfout}", "r")
  o = addfile("{out}", "c")
  lev = (/{levels}/)
  opts = True
  opts@extrapolate = False
  opts@logP = True
  tc = wrf_user_getvar(a, "tc", -1)
  td = wrf_user_getvar(a, "td", -1)
  z = wrf_user_getvar(a, "z", -1)
  uv = wrf_user_getvar(a, "uvmet", -1)
  o->tc_p = wrf_user_vert_interp(a, tc, "pressure", lev, opts)
  o->td_p = wrf_user_vert_interp(a, td, "pressure", lev, opts)
  o->z_p = wrf_user_vert_interp(a, z, "pressure", lev, opts)
  o->u_p = wrf_user_vert_interp(a, uv(0,:,:,:,:), "pressure", lev, opts)
  o->v_p = wrf_user_vert_interp(a, uv(1,:,:,:,:), "pressure", lev, opts)
  o->slp = wrf_user_getvar(a, "slp", -1)
  o->td2 = wrf_user_getvar(a, "td2", -1)
  o->rh2 = wrf_user_getvar(a, "rh2", -1)
  uv10 = wrf_user_getvar(a, "uvmet10", -1)
  o->u10 = uv10(0,:,:,:)
  o->v10 = uv10(1,:,:,:)
  o->pw = wrf_user_getvar(a, "pw", -1)
  o->mdbz = wrf_user_getvar(a, "mdbz", -1)
  cape = wrf_user_getvar(a, "cape_2d", -1)
  o->mcape = cape(0,:,:,:)
end
'''


# The store divides WRF geopotential by standard gravity; NCL divides it by
# WRF's own 9.81. Heights are compared as the same geopotential.
STORE_GRAVITY = 9.80665
NCL_GRAVITY = 9.81


def to_reference_units(values, units, reference):
    """Store values in the units NCL reports."""
    u = units.strip()
    if reference == "degC" and u == "K":
        return values - 273.15
    if reference == "hPa" and u == "Pa":
        return values / 100.0
    return values


def main():
    wrfout, dump = sys.argv[1], sys.argv[2]
    rows = []
    with open(os.path.join(dump, "manifest.tsv")) as f:
        for line in f:
            hour, name, kind, units, levels, file = line.rstrip("\n").split("\t")
            rows.append((int(hour), name, kind, units, levels, file))
    hours = sorted({r[0] for r in rows})

    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "ncl.nc")
        script = os.path.join(tmp, "compare.ncl")
        with open(script, "w") as f:
            f.write(NCL_SCRIPT.format(wrfout=wrfout, out=out, levels=", ".join(f"{v}." for v in LEVELS)))
        run = subprocess.run(["ncl", "-Q", script], capture_output=True, text=True, timeout=600)
        if run.returncode != 0 or not os.path.exists(out) or "fatal" in run.stdout:
            print(run.stdout, run.stderr)
            return 1
        if os.environ.get("SK_NCL_KEEP"):
            import shutil
            shutil.copy(out, os.path.join(os.environ["SK_NCL_KEEP"], "ncl.nc"))
        ref = netCDF4.Dataset(out)
        ref.set_auto_mask(False)
        ny, nx = ref["slp"].shape[-2:]

        def stored(hour, name):
            for r in rows:
                if r[0] == hour and r[1] == name:
                    a = np.fromfile(os.path.join(dump, r[5]), dtype="<f4").astype(np.float64)
                    if r[2] == "surface2d":
                        return a.reshape(ny, nx), r[3], None
                    levels = [int(v) for v in r[4].split(",")]
                    return a.reshape(len(levels), ny, nx), r[3], levels
            return None

        failures = 0

        def check(label, ours, theirs, tol, relative=False, counted=True):
            nonlocal failures
            theirs = np.where(np.abs(theirs) > 1e30, np.nan, theirs)
            both = np.isfinite(ours) & np.isfinite(theirs)
            only_one = np.isfinite(ours) != np.isfinite(theirs)
            if not both.any():
                print(f"FAIL {label}: no common finite cells")
                failures += 1
                return
            diff = np.abs(ours[both] - theirs[both])
            if relative:
                diff = diff / np.maximum(np.abs(theirs[both]), 1.0)
            worst = float(diff.max())
            ok = worst <= tol and not only_one.any()
            tag = ("ok  " if ok else "FAIL") if counted else "info"
            print(f"{tag} {label}: max diff {worst:.6g} (tolerance {tol}), "
                  f"{int(both.sum())} cells, {int(only_one.sum())} finite on one side only")
            failures += 0 if ok or not counted else 1

        volumes = [("temperature_iso", "tc_p", "degC", 0.05), ("dewpoint_iso", "td_p", "degC", 0.05),
                   ("height_iso", "z_p", "m", 0.5), ("u_iso", "u_p", "m/s", 0.05), ("v_iso", "v_p", "m/s", 0.05)]
        surfaces = [("mslp", "slp", "hPa", 0.5, False), ("dewpoint_2m", "td2", "degC", 0.2, False),
                    ("relative_humidity_2m", "rh2", "%", 1.0, False), ("u_10m", "u10", "m/s", 0.05, False),
                    ("v_10m", "v10", "m/s", 0.05, False), ("pwat", "pw", "mm", 0.5, False),
                    ("composite_reflectivity", "mdbz", "dBZ", 1.0, False), ("mucape", "mcape", "J/kg", 0.10, True)]
        # NCL's cape_2d lifts a 500 m layer-mean parcel along its own pseudo-
        # adiabat table; the store's most-unstable parcel is one level's. The
        # difference is printed, not judged.
        informational = {"mucape"}
        for t, hour in enumerate(hours):
            for name, var, ref_units, tol in volumes:
                got = stored(hour, name)
                if got is None:
                    print(f"FAIL {name} missing at hour {hour}")
                    failures += 1
                    continue
                values, units, levels = got
                for k, hpa in enumerate(LEVELS):
                    plane = values[levels.index(hpa)]
                    theirs = np.asarray(ref[var][t, k], dtype=np.float64)
                    if name == "height_iso":
                        theirs = theirs * NCL_GRAVITY / STORE_GRAVITY
                    check(f"f{hour:03d} {name} {hpa} hPa", to_reference_units(plane, units, ref_units), theirs, tol)
            for name, var, ref_units, tol, relative in surfaces:
                got = stored(hour, name)
                if got is None:
                    print(f"FAIL {name} missing at hour {hour}")
                    failures += 1
                    continue
                values, units, _ = got
                theirs = np.asarray(ref[var][t], dtype=np.float64)
                check(f"f{hour:03d} {name}", to_reference_units(values, units, ref_units), theirs, tol, relative,
                      counted=name not in informational)
        return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
