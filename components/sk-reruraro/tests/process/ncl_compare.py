#!/usr/bin/python3
"""Compare the stored hours of a processed wrfout with NCL's WRF functions.

usage: ncl_compare.py WRFOUT DUMP_DIR [COLUMNS]
       ncl_compare.py --make-columns WRFOUT COLUMNS

DUMP_DIR holds manifest.tsv ("hour name kind units levels file") and the
raw little-endian f32 planes of every stored variable. NCL computes the same
quantities from WRFOUT into a NetCDF file; every comparison is printed and
the exit status is 1 when any of them misses its tolerance.

The most-unstable CAPE is also checked against two column-by-column
transcriptions (NCL's lift and the store's), which depend on WRFOUT alone and
take most of the time. COLUMNS is a NetCDF file holding both for every time
of WRFOUT, made once with --make-columns and marked with the SHA-256 of the
WRFOUT it was made from; without it they are worked out here.
"""
import hashlib
import os
import subprocess
import sys
import tempfile

import netCDF4
import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import mucape_columns  # noqa: E402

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
    if sys.argv[1] == "--make-columns":
        return make_columns(sys.argv[2], sys.argv[3])
    wrfout, dump = sys.argv[1], sys.argv[2]
    columns = read_columns(sys.argv[3], wrfout) if len(sys.argv) > 3 else None
    if len(sys.argv) > 3 and columns is None:
        return 1
    rows = []
    with open(os.path.join(dump, "manifest.tsv")) as f:
        for line in f:
            hour, name, kind, units, levels, file = line.rstrip("\n").split("\t")
            rows.append((int(hour), name, kind, units, levels, file))
    hours = sorted({r[0] for r in rows})
    if columns is not None and len(columns) < len(hours):
        print(f"FAIL {sys.argv[3]} holds {len(columns)} times, the run {len(hours)}")
        return 1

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

        def check(label, ours, theirs, tol, relative=False):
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
            tag = "ok  " if ok else "FAIL"
            print(f"{tag} {label}: max diff {worst:.6g} (tolerance {tol}), "
                  f"{int(both.sum())} cells, {int(only_one.sum())} finite on one side only")
            failures += 0 if ok else 1

        volumes = [("temperature_iso", "tc_p", "degC", 0.05), ("dewpoint_iso", "td_p", "degC", 0.05),
                   ("height_iso", "z_p", "m", 0.5), ("u_iso", "u_p", "m/s", 0.05), ("v_iso", "v_p", "m/s", 0.05)]
        surfaces = [("mslp", "slp", "hPa", 0.5, False), ("dewpoint_2m", "td2", "degC", 0.2, False),
                    ("relative_humidity_2m", "rh2", "%", 1.0, False), ("u_10m", "u10", "m/s", 0.05, False),
                    ("v_10m", "v10", "m/s", 0.05, False), ("pwat", "pw", "mm", 0.5, False),
                    ("composite_reflectivity", "mdbz", "dBZ", 1.0, False)]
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
                check(f"f{hour:03d} {name}", to_reference_units(values, units, ref_units), theirs, tol, relative)
            got = stored(hour, "mucape")
            if got is None:
                print(f"FAIL mucape missing at hour {hour}")
                failures += 1
            else:
                ncl_py, store_py = columns[t] if columns is not None else transcribed_columns(wrfout, t)
                failures += compare_mucape(hour, got[0], np.asarray(ref["mcape"][t], dtype=np.float64), ncl_py,
                                           store_py)
        return 1 if failures else 0


def file_sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def transcribed_columns(wrfout, t):
    """The most-unstable CAPE of time index t of WRFOUT by the two
    transcriptions: NCL's parcel and pseudo-adiabat lift, and the store's
    parcel and Wobus lift (each a ny x nx plane)."""
    w = netCDF4.Dataset(wrfout)
    w.set_auto_mask(False)

    def var(name):
        return np.asarray(w[name][t], dtype=np.float64)

    p_pa = var("P") + var("PB")
    theta = var("T") + 300.0
    qv = var("QVAPOR")
    ph = var("PH") + var("PHB")
    hgt, psfc, t2, q2 = var("HGT"), var("PSFC"), var("T2"), var("Q2")
    w.close()
    # The store's temperature exponent and NCL's (R/cp = 2/7 in NCL's wrf_tk).
    t_store_c = theta * (p_pa / 100000.0) ** 0.2857142857 - 273.15
    t_ncl_k = theta * (p_pa / 100000.0) ** (2.0 / 7.0)
    z_msl = 0.5 * (ph[:-1] + ph[1:]) / NCL_GRAVITY
    p_hpa = p_pa / 100.0
    table = mucape_columns.PseudoAdiabats()
    ny, nx = hgt.shape
    ncl_py, store_py = np.zeros((ny, nx)), np.zeros((ny, nx))
    for j in range(ny):
        for i in range(nx):
            column = (slice(None), j, i)
            ncl_py[j, i] = mucape_columns.ncl_mcape(list(p_hpa[column]), list(t_ncl_k[column]), list(qv[column]),
                                                    list(z_msl[column]), hgt[j, i], psfc[j, i] / 100.0, table)
            store_py[j, i] = mucape_columns.store_mucape(list(p_hpa[column]), list(t_store_c[column]),
                                                         list(qv[column]), psfc[j, i], t2[j, i], q2[j, i])
    return ncl_py, store_py


def make_columns(wrfout, out):
    """Writes both transcriptions for every time of WRFOUT to OUT."""
    with netCDF4.Dataset(wrfout) as w:
        times = len(w.dimensions["Time"])
    planes = [transcribed_columns(wrfout, t) for t in range(times)]
    ny, nx = planes[0][0].shape
    with netCDF4.Dataset(out, "w") as o:
        o.wrfout_sha256 = file_sha256(wrfout)
        o.made_by = "ncl_compare.py --make-columns"
        for name, size in (("Time", times), ("south_north", ny), ("west_east", nx)):
            o.createDimension(name, size)
        for k, name in enumerate(("ncl_mcape", "store_mucape")):
            v = o.createVariable(name, "f8", ("Time", "south_north", "west_east"), zlib=True, complevel=9,
                                 shuffle=True)
            v.units = "J kg-1"
            v[:] = np.stack([p[k] for p in planes])
    return 0


def read_columns(path, wrfout):
    """Both transcriptions per time index from a --make-columns file, or None
    (with the reason printed) when it was made from another WRFOUT."""
    with netCDF4.Dataset(path) as c:
        c.set_auto_mask(False)
        if getattr(c, "wrfout_sha256", "") != file_sha256(wrfout):
            print(f"FAIL {path} was made from another {os.path.basename(wrfout)}: remake it with "
                  f"ncl_compare.py --make-columns {wrfout} {path}")
            return None
        return [(np.asarray(c["ncl_mcape"][t], dtype=np.float64), np.asarray(c["store_mucape"][t], dtype=np.float64))
                for t in range(len(c.dimensions["Time"]))]


def compare_mucape(hour, stored, ncl, ncl_py, store_py):
    """Most-unstable CAPE of one hour, judged in three steps (the count of
    failed steps is returned). NCL's wrf_cape_2d lifts the 500 m mean of the
    highest theta-e in the lowest 3 km along its pseudo-adiabat table; the
    store lifts the single point of highest theta-e within 300 hPa of the
    surface along the Wobus saturated adiabat. So:
    (a) a transcription of NCL's parcel and lift reproduces NCL within 10 %,
        which shows the comparison itself is sound;
    (b) a transcription of the store's parcel and lift reproduces the stored
        plane within 1 % or 2 J/kg, so the store does what it defines;
    (c) the store and NCL agree loosely: CAPE wherever NCL has CAPE, none
        where NCL has none, correlation at least 0.95; the ratio range is
        printed."""
    ncl = np.where(np.isfinite(ncl) & (np.abs(ncl) < 1e30), ncl, 0.0)
    # NCL writes 0.1 for a parcel with an equilibrium level but (almost) no
    # positive area, and -0.1 or missing for none: both are "no CAPE".
    ncl_has = ncl > 0.1
    failed = 0

    def verdict(ok, text):
        nonlocal failed
        print(f"{'ok  ' if ok else 'FAIL'} f{hour:03d} mucape {text}")
        failed += 0 if ok else 1

    rel_a = np.abs(ncl_py - ncl) / np.maximum(np.abs(ncl), 1.0)
    verdict(bool(rel_a.max() <= 0.10),
            f"(a) NCL's parcel and pseudo-adiabat transcribed vs NCL: max relative diff {rel_a.max():.4g} "
            f"(tolerance 0.1), median {np.median(rel_a):.4g}, {ncl.size} cells")
    diff_b = np.abs(stored - store_py)
    bound_b = np.maximum(2.0, 0.01 * np.abs(store_py))
    ok_b = bool(np.isfinite(stored).all() and (diff_b <= bound_b).all())
    verdict(ok_b, f"(b) stored vs the store's parcel and Wobus lift transcribed: max diff {np.nanmax(diff_b):.4g} J/kg "
                  f"(tolerance 1 % or 2 J/kg), {stored.size} cells")
    ours_has = stored > 0.0
    sign_ok = bool((ours_has == ncl_has).all())
    corr = float(np.corrcoef(stored.ravel(), ncl.ravel())[0, 1]) if ncl.std() > 0 and stored.std() > 0 else 1.0
    ratio = stored[ncl_has] / ncl[ncl_has]
    ratio_text = f"ratio to NCL {ratio.min():.3f} to {ratio.max():.3f} (median {np.median(ratio):.3f})" \
        if ratio.size else "NCL has no CAPE"
    verdict(sign_ok and corr >= 0.95,
            f"(c) stored vs NCL: {int((ours_has != ncl_has).sum())} cells with CAPE on one side only, correlation "
            f"{corr:.4f} (at least 0.95), {ratio_text}")
    return failed


if __name__ == "__main__":
    sys.exit(main())
