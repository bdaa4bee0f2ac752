#!/usr/bin/python3
"""Writes the bundled WRF-like samples. Run with Debian's /usr/bin/python3
(python3-netcdf4, python3-numpy, python3-pyproj).

    make_samples.py                 every sample
    make_samples.py wrf_small       samples/wrf_small.nc only
    make_samples.py wrfout_d01      samples/wrfout_d01_small.nc only
    make_samples.py wrf_render      samples/wrf_render.nc only
    make_samples.py mpas            samples/mpas_grid.nc and the two history frames
    make_samples.py mpas_bench DIR  a 163,842-cell, 55-level mesh for bench/mesh (not bundled)
    make_samples.py wrf2d DEST [--levels N] [--p-units U] [--classic] [--bare]
                                    a post-processed wrf2d surface archive (not bundled)
    make_samples.py wrf3d DEST [--p-units U] [--wk]
                                    a post-processed wrf3d archive (not bundled)

samples/wrf_small.nc: a tiny NetCDF-4 file shaped like WRF output (Time
unlimited, staggered dimensions, a Times char variable), used by the demo.

samples/wrfout_d01_small.nc: a small but complete raw WRF history file
(48 x 40 mass cells, 20 levels, three hourly records, NetCDF-4 deflate) on a
Lambert conformal grid computed with pyproj. The atmosphere is a known
sounding (surface 300 K, 6.5 K/km lapse rate, isothermal stratosphere above
216.65 K, relative humidity falling with height) over a smooth hill, with
smooth perturbations and one moving storm cell; pressure, geopotential,
moisture, reflectivity and precipitation are derived from it consistently.

samples/wrf_render.nc: surface fields for the map renderer on a domain large
enough to show coastlines and borders: 200 x 150 cells at 15 km over the Gulf
coast (Lambert conformal, true latitudes 30 and 60, standard longitude -95,
on the 6,370,000 m sphere WRF uses), two hourly times of T2, PSFC, U10 and
V10 around a low-pressure centre with a cold front, NetCDF-4 deflate.

A wrf2d surface archive (make_samples.py wrf2d, written where the tests ask):
one record of single planes on an 8 x 6 geographic grid, the dialect of
post-processed WRF output whose TK, Z and P carry no model levels. By default
NetCDF-4 with TK, Z, P (Pa), T2, PSFC and two extra planes (MSLP_ANOM in Pa,
NOUNITS without units); --levels N makes P a stack of N levels from 95000 Pa
at the bottom to 20000 Pa and drops the surface planes; --bare keeps only
Times, XLAT, XLONG, TK, Z and P; --p-units names P's units (its values are
then 1000 hPa, or the same pressure in that unit); --classic writes NetCDF
classic instead of NetCDF-4.

A wrf3d archive (make_samples.py wrf3d, written where the tests ask): one
record of post-processed columns in degC, hPa (or --p-units), g kg-1 and
knots, with heights on staggered levels, on a 6 x 4 geographic grid: five
levels, or with --wk the Weisman-Klemp (1982) analytic sounding (theta 300 K
at the ground, 343 K at the 12 km tropopause, surface mixing ratio capped at
14 g/kg) on 60 levels with a quarter-circle hodograph.

samples/mpas_grid.nc, samples/mpas_history.2024-05-01_00.00.00.nc and
samples/mpas_history.2024-05-01_06.00.00.nc: a global MPAS mesh of 2,562
Voronoi cells (scipy.spatial.SphericalVoronoi of an icosahedron subdivided
four times, unit sphere, 12 pentagons) and two history frames on it: xtime,
qv on 10 levels (cell-major, level fastest) and t2m. The grid and the first
frame are NetCDF classic (64-bit offsets), the second frame NetCDF-4.
"""
import os
import sys

import numpy as np
import netCDF4

here = os.path.dirname(os.path.abspath(__file__))


def write_wrf_small():
    path = os.path.join(here, "wrf_small.nc")
    if os.path.exists(path):
        os.remove(path)
    ds = netCDF4.Dataset(path, "w", format="NETCDF4")
    ds.createDimension("Time", None)
    ds.createDimension("DateStrLen", 19)
    ds.createDimension("south_north", 6)
    ds.createDimension("west_east", 8)
    ds.createDimension("west_east_stag", 9)
    ds.createDimension("bottom_top", 4)
    ds.TITLE = " OUTPUT FROM WRF V4.5 MODEL"
    ds.DX = np.float32(3000.0)
    ds.DY = np.float32(3000.0)
    ds.MAP_PROJ = np.int32(1)
    ds.TRUELAT1 = np.float32(30.0)
    ds.TRUELAT2 = np.float32(60.0)
    ds.STAND_LON = np.float32(-98.0)
    times = ds.createVariable("Times", "S1", ("Time", "DateStrLen"))
    t2 = ds.createVariable("T2", "f4", ("Time", "south_north", "west_east"), zlib=True, complevel=1)
    t2.units = "K"
    t2.description = "TEMP at 2 M"
    u = ds.createVariable("U", "f4", ("Time", "bottom_top", "south_north", "west_east_stag"), zlib=True)
    u.units = "m s-1"
    stamps = ["2024-05-01_00:00:00", "2024-05-01_01:00:00"]
    for k, s in enumerate(stamps):
        times[k, :] = netCDF4.stringtochar(np.array([s], dtype="S19"))[0]
        yy, xx = np.meshgrid(np.arange(6), np.arange(8), indexing="ij")
        t2[k, :, :] = (290.0 + 0.5 * yy - 0.25 * xx + k).astype(np.float32)
        u[k, :, :, :] = np.fromfunction(lambda z, y, x: z + 0.1 * y - 0.01 * x + k, (4, 6, 9)).astype(np.float32)
    ds.close()
    print(path)


# ---------------------------------------------------------------------------
# wrfout_d01_small.nc

NX, NY, NZ, NT = 48, 40, 20, 3
DX = 3000.0
TRUELAT1, TRUELAT2, STAND_LON = 30.0, 60.0, -98.0
CEN_LAT, CEN_LON = 38.5, -97.5
EARTH_RADIUS = 6370000.0          # WRF's sphere
START = "2024-05-01_12:00:00"
P_TOP = 5000.0                     # Pa
RD, CP, G, P0 = 287.0, 1004.5, 9.81, 100000.0
EPS = 0.622


def trim_mantissa(a, bits=14):
    """Rounds float32 values to `bits` mantissa bits so that deflate has
    something to work with; the values stay within 1e-4 relative."""
    a = np.ascontiguousarray(a, dtype=np.float32)
    i = a.view(np.uint32).astype(np.uint64)
    drop = 23 - bits
    half = np.uint64(1 << (drop - 1))
    mask = np.uint64(~((1 << drop) - 1) & 0xFFFFFFFF)
    out = ((i + half) & mask).astype(np.uint32).view(np.float32)
    return np.where(np.isfinite(a), out, a).astype(np.float32)


def sat_vapour_pressure(t_k):
    tc = t_k - 273.15
    return 611.2 * np.exp(17.67 * tc / (tc + 243.5))


def sounding_temperature(p, t_surface, p_surface):
    """Known sounding: dry-adiabatic-free 6.5 K/km troposphere hydrostatically
    in pressure, isothermal 216.65 K above the tropopause."""
    gamma = 0.0065
    t = t_surface * (p / p_surface) ** (RD * gamma / G)
    return np.maximum(t, 216.65)


def write_wrfout_d01(name="wrfout_d01_small.nc", NZ=NZ, NT=NT, rh_floor=0.02, eta_power=1.35,
                     wrf_sinalpha=False, ncl_reflectivity=False, mixed_layer_hpa=0.0):
    """The raw history sample; the keyword arguments shape the variants."""
    import pyproj

    path = os.path.join(here, name)
    if os.path.exists(path):
        os.remove(path)

    crs = pyproj.CRS.from_proj4(
        f"+proj=lcc +lat_1={TRUELAT1} +lat_2={TRUELAT2} +lat_0={CEN_LAT} +lon_0={STAND_LON} "
        f"+a={EARTH_RADIUS} +b={EARTH_RADIUS} +units=m +no_defs")
    proj = pyproj.Proj(crs)
    # Domain centre at (CEN_LAT, CEN_LON).
    cx, cy = proj(CEN_LON, CEN_LAT)
    xm = cx + (np.arange(NX) - (NX - 1) / 2.0) * DX
    ym = cy + (np.arange(NY) - (NY - 1) / 2.0) * DX
    xs = cx + (np.arange(NX + 1) - NX / 2.0) * DX
    ys = cy + (np.arange(NY + 1) - NY / 2.0) * DX

    def lonlat(x1, y1):
        xx, yy = np.meshgrid(x1, y1)
        lon, lat = proj(xx, yy, inverse=True)
        return lat, lon

    xlat, xlong = lonlat(xm, ym)
    xlat_u, xlong_u = lonlat(xs, ym)
    xlat_v, xlong_v = lonlat(xm, ys)
    factors = proj.get_factors(xlong, xlat)
    mapfac = np.asarray(factors.parallel_scale)
    mapfac_u = np.asarray(proj.get_factors(xlong_u, xlat_u).parallel_scale)
    mapfac_v = np.asarray(proj.get_factors(xlong_v, xlat_v).parallel_scale)

    # Rotation from grid to earth winds, WRF's Lambert convention.
    t1, t2_ = np.radians(TRUELAT1), np.radians(TRUELAT2)
    cone = (np.log(np.cos(t1)) - np.log(np.cos(t2_))) / (
        np.log(np.tan(np.pi / 4 - t1 / 2)) - np.log(np.tan(np.pi / 4 - t2_ / 2)))
    diff = xlong - STAND_LON
    diff = np.where(diff > 180, diff - 360, np.where(diff < -180, diff + 360, diff))
    alpha = np.radians(diff) * cone * np.sign(TRUELAT1)
    sinalpha, cosalpha = np.sin(alpha), np.cos(alpha)
    if wrf_sinalpha:
        # WRF stores the angle with the opposite sign: earth u = u cos - v sin.
        sinalpha = -sinalpha

    jj, ii = np.meshgrid(np.arange(NY), np.arange(NX), indexing="ij")
    # Terrain: a smooth hill in the west, a lake in the south-east corner.
    r2 = ((ii - 14) / 9.0) ** 2 + ((jj - 22) / 8.0) ** 2
    lake = ((ii - 40) / 6.0) ** 2 + ((jj - 6) / 5.0) ** 2 < 1.0
    hgt = 250.0 + 900.0 * np.exp(-r2) + 2.0 * ii
    hgt = np.where(lake, 180.0, hgt)
    landmask = np.where(lake, 0.0, 1.0)
    xland = np.where(lake, 2.0, 1.0)
    lu_index = np.where(lake, 17.0, np.where(hgt > 700, 7.0, 2.0 + (ii // 16)))

    # Vertical coordinate (full and half eta levels).
    znw = 1.0 - np.linspace(0.0, 1.0, NZ + 1) ** eta_power
    znu = 0.5 * (znw[:-1] + znw[1:])

    psfc_base = 101325.0 * (1.0 - 0.0065 * hgt / 288.15) ** 5.2559
    times = []
    data = {name: [] for name in (
        "U", "V", "W", "PH", "PHB", "T", "P", "PB", "QVAPOR", "QCLOUD", "QRAIN", "QICE", "QSNOW",
        "QGRAUP", "REFL_10CM", "HGT", "PSFC", "T2", "Q2", "U10", "V10", "TSK", "RAINC", "RAINNC",
        "RAINSH", "SNOWH", "PBLH", "SWDOWN", "HFX", "LH", "MU", "MUB")}
    xtime = []
    rainc = np.zeros((NY, NX))
    rainnc = np.zeros((NY, NX))
    rainsh = np.zeros((NY, NX))
    for t in range(NT):
        hour = 12 + t
        times.append(f"2024-05-01_{hour:02d}:00:00")
        xtime.append(60.0 * t)
        # Surface temperature: warm south, weak east-west gradient, heating.
        t_sfc_sl = 300.0 - 0.12 * (jj - NY / 2) + 0.03 * (ii - NX / 2) + 0.8 * t
        dp_wave = 150.0 * np.sin(2 * np.pi * (ii + 3 * t) / NX) * np.cos(np.pi * jj / NY)
        psfc = psfc_base + dp_wave
        mu_base = psfc_base - P_TOP
        mu = psfc - P_TOP
        # Full-level and mass-level pressure (k, y, x).
        p_w = znw[:, None, None] * mu[None] + P_TOP
        p_m = znu[:, None, None] * mu[None] + P_TOP
        pb = znu[:, None, None] * mu_base[None] + P_TOP
        pert = p_m - pb
        # The sounding is anchored at sea level; the ground sits higher.
        t_ground = t_sfc_sl - 0.0065 * hgt
        tk = sounding_temperature(p_m, t_ground[None], psfc[None])
        theta = tk * (P0 / p_m) ** (RD / CP)
        # Moisture: 85 % near the ground, drying aloft, very dry above 300 hPa.
        storm_x = 26 + 4 * t
        storm_y = 18 + 2 * t
        d2 = ((ii - storm_x) / 4.0) ** 2 + ((jj - storm_y) / 4.0) ** 2
        storm = np.exp(-d2)
        rh = np.clip(0.85 * np.clip((p_m - 25000.0) / (psfc[None] - 25000.0), 0.0, None) ** 1.5, rh_floor, 0.95)
        rh = np.minimum(rh + 0.1 * storm[None] * (p_m > 40000.0), 0.98)
        es = sat_vapour_pressure(tk)
        qsat = EPS * es / np.maximum(p_m - es, 1.0)
        qv = np.maximum(rh * qsat, 1e-7)
        if mixed_layer_hpa:
            # A well-mixed layer above the ground: the potential temperature
            # and mixing ratio of its top level all the way down.
            ml = p_m > psfc[None] - 100.0 * mixed_layer_hpa
            top = np.maximum(ml.sum(axis=0) - 1, 0)[None]
            th = tk * (P0 / p_m) ** (RD / CP)
            th_top = np.take_along_axis(th, top, axis=0)
            qv_top = np.take_along_axis(qv, top, axis=0)
            tk = np.where(ml, th_top * (p_m / P0) ** (RD / CP), tk)
            qv = np.where(ml, qv_top, qv)
            theta = tk * (P0 / p_m) ** (RD / CP)
        tv = tk * (1.0 + 0.608 * qv)
        # Geopotential: hypsometric integration from the ground on full levels.
        phi = np.empty((NZ + 1, NY, NX))
        phi[0] = G * hgt
        for k in range(NZ):
            phi[k + 1] = phi[k] + RD * tv[k] * np.log(p_w[k] / p_w[k + 1])
        # Base geopotential from the base pressure and a fixed 290 K column.
        pw_base = znw[:, None, None] * mu_base[None] + P_TOP
        phib = np.empty_like(phi)
        phib[0] = G * hgt
        for k in range(NZ):
            phib[k + 1] = phib[k] + RD * 290.0 * np.log(pw_base[k] / pw_base[k + 1])
        # Winds: westerly shear with a jet aloft and a weak meander.
        sig = 1.0 - znu[:, None, None]
        u_m = 6.0 + 28.0 * sig ** 1.2 + 3.0 * np.sin(2 * np.pi * jj[None] / NY) + 0.5 * t
        v_m = 3.0 + 6.0 * sig + 4.0 * np.cos(2 * np.pi * (ii[None] - 2 * t) / NX)
        u_st = np.empty((NZ, NY, NX + 1))
        u_st[:, :, 1:-1] = 0.5 * (u_m[:, :, 1:] + u_m[:, :, :-1])
        u_st[:, :, 0] = 1.5 * u_m[:, :, 0] - 0.5 * u_m[:, :, 1]
        u_st[:, :, -1] = 1.5 * u_m[:, :, -1] - 0.5 * u_m[:, :, -2]
        v_st = np.empty((NZ, NY + 1, NX))
        v_st[:, 1:-1, :] = 0.5 * (v_m[:, 1:, :] + v_m[:, :-1, :])
        v_st[:, 0, :] = 1.5 * v_m[:, 0, :] - 0.5 * v_m[:, 1, :]
        v_st[:, -1, :] = 1.5 * v_m[:, -1, :] - 0.5 * v_m[:, -2, :]
        w_full = np.zeros((NZ + 1, NY, NX))
        w_full[1:] = 4.0 * storm[None] * np.sin(np.pi * np.arange(1, NZ + 1) / (NZ + 1))[:, None, None]
        # Hydrometeors and reflectivity in the storm cell.
        zagl = 0.5 * (phi[:-1] + phi[1:]) / G - hgt[None]
        warm = tk > 273.15
        cell = storm[None] * np.exp(-((zagl - 3000.0) / 3500.0) ** 2)
        qc = np.where(cell > 0.05, 8e-4 * cell, 0.0)
        qr = np.where(warm & (cell > 0.05), 2.5e-3 * cell, 0.0)
        qi = np.where(~warm & (cell > 0.05), 3e-4 * cell, 0.0)
        qs = np.where(~warm & (cell > 0.05), 1.2e-3 * cell, 0.0)
        qg = np.where(cell > 0.2, 1.5e-3 * cell, 0.0)
        rho = p_m / (RD * tv)
        ze = 3.63e9 * (rho * qr) ** 1.75 + 9.8e8 * (rho * qs) ** 1.75 + 4.3e9 * (rho * qg) ** 1.75
        refl = np.where(ze > 0, 10.0 * np.log10(np.maximum(ze, 1e-10)), -35.0)
        refl = np.maximum(refl, -35.0)
        if ncl_reflectivity:
            # The fixed-intercept reflectivity of RIP and NCL (no liquid skin).
            gamma7 = 720.0
            f_r = gamma7 * 1e18 * (1.0 / (np.pi * 1000.0)) ** 1.75 / 8e6 ** 0.75
            f_s = gamma7 * 1e18 * (1.0 / (np.pi * 100.0)) ** 1.75 * 0.1 ** 2 * 0.224 / 2e7 ** 0.75
            f_g = gamma7 * 1e18 * (1.0 / (np.pi * 400.0)) ** 1.75 * 0.4 ** 2 * 0.224 / 4e6 ** 0.75
            rho_v = p_m / (287.04 * tk * (EPS + qv) / (EPS * (1.0 + qv)))
            ze = f_r * (rho_v * qr) ** 1.75 + f_s * (rho_v * qs) ** 1.75 + f_g * (rho_v * qg) ** 1.75
            refl = 10.0 * np.log10(np.maximum(ze, 0.001))
        # Surface and near-surface state.
        t2 = tk[0] + 0.0065 * (zagl[0] - 2.0)
        q2 = qv[0]
        u10 = 0.75 * u_m[0]
        v10 = 0.75 * v_m[0]
        tsk = np.where(lake, 292.0, t2 + 2.0 + 1.5 * t)
        if t > 0:
            rainnc += 6.0 * storm
            rainc += 2.0 * storm ** 2 + 0.05
            rainsh += 0.01 * np.exp(-((ii - 8) / 5.0) ** 2)
        pblh = 600.0 + 400.0 * t + 100.0 * np.cos(np.pi * ii / NX)
        swdown = np.clip(650.0 + 80.0 * t - 500.0 * storm, 0.0, None)
        hfx = np.where(lake, 5.0, 120.0 + 40.0 * t) * (1.0 - 0.8 * storm)
        lh = np.where(lake, 90.0, 180.0 + 20.0 * t) * (1.0 - 0.5 * storm)
        for name, val in (
                ("U", u_st), ("V", v_st), ("W", w_full), ("PH", phi - phib), ("PHB", phib),
                ("T", theta - 300.0), ("P", pert), ("PB", pb), ("QVAPOR", qv), ("QCLOUD", qc),
                ("QRAIN", qr), ("QICE", qi), ("QSNOW", qs), ("QGRAUP", qg), ("REFL_10CM", refl),
                ("HGT", hgt), ("PSFC", psfc), ("T2", t2), ("Q2", q2), ("U10", u10), ("V10", v10),
                ("TSK", tsk), ("RAINC", rainc.copy()), ("RAINNC", rainnc.copy()),
                ("RAINSH", rainsh.copy()), ("SNOWH", np.zeros((NY, NX))), ("PBLH", pblh),
                ("SWDOWN", swdown), ("HFX", hfx), ("LH", lh), ("MU", mu - mu_base), ("MUB", mu_base)):
            data[name].append(val)

    ds = netCDF4.Dataset(path, "w", format="NETCDF4")
    ds.set_fill_off()
    for name, size in (("Time", None), ("DateStrLen", 19), ("west_east", NX), ("south_north", NY),
                       ("bottom_top", NZ), ("bottom_top_stag", NZ + 1), ("west_east_stag", NX + 1),
                       ("south_north_stag", NY + 1)):
        ds.createDimension(name, size)

    attrs = {
        "TITLE": " OUTPUT FROM WRF V4.5.2 MODEL",
        "START_DATE": START,
        "SIMULATION_START_DATE": START,
        "WEST-EAST_GRID_DIMENSION": np.int32(NX + 1),
        "SOUTH-NORTH_GRID_DIMENSION": np.int32(NY + 1),
        "BOTTOM-TOP_GRID_DIMENSION": np.int32(NZ + 1),
        "DX": np.float32(DX), "DY": np.float32(DX),
        "GRIDTYPE": "C", "DIFF_OPT": np.int32(1), "KM_OPT": np.int32(4),
        "MP_PHYSICS": np.int32(8), "CU_PHYSICS": np.int32(1), "BL_PBL_PHYSICS": np.int32(1),
        "HYPSOMETRIC_OPT": np.int32(2), "USE_THETA_M": np.int32(0),
        "WEST-EAST_PATCH_START_UNSTAG": np.int32(1), "WEST-EAST_PATCH_END_UNSTAG": np.int32(NX),
        "SOUTH-NORTH_PATCH_START_UNSTAG": np.int32(1), "SOUTH-NORTH_PATCH_END_UNSTAG": np.int32(NY),
        "BOTTOM-TOP_PATCH_START_UNSTAG": np.int32(1), "BOTTOM-TOP_PATCH_END_UNSTAG": np.int32(NZ),
        "GRID_ID": np.int32(1), "PARENT_ID": np.int32(0), "I_PARENT_START": np.int32(1),
        "J_PARENT_START": np.int32(1), "PARENT_GRID_RATIO": np.int32(1),
        "DT": np.float32(15.0),
        "CEN_LAT": np.float32(CEN_LAT), "CEN_LON": np.float32(CEN_LON),
        "TRUELAT1": np.float32(TRUELAT1), "TRUELAT2": np.float32(TRUELAT2),
        "MOAD_CEN_LAT": np.float32(CEN_LAT), "STAND_LON": np.float32(STAND_LON),
        "POLE_LAT": np.float32(90.0), "POLE_LON": np.float32(0.0),
        "GMT": np.float32(12.0), "JULYR": np.int32(2024), "JULDAY": np.int32(122),
        "MAP_PROJ": np.int32(1), "MAP_PROJ_CHAR": "Lambert Conformal",
        "MMINLU": "MODIFIED_IGBP_MODIS_NOAH", "NUM_LAND_CAT": np.int32(21),
        "ISWATER": np.int32(17), "ISLAKE": np.int32(21), "ISICE": np.int32(15),
        "ISURBAN": np.int32(13), "ISOILWATER": np.int32(14),
    }
    for k, v in attrs.items():
        ds.setncattr(k, v)

    times_var = ds.createVariable("Times", "S1", ("Time", "DateStrLen"))
    times_var[:] = netCDF4.stringtochar(np.array(times, dtype="S19"))

    def var(name, dims, values, units, desc, stagger="", memory="XY ", coords="XLONG XLAT XTIME",
            dtype="f4", trim=True):
        v = ds.createVariable(name, dtype, dims, zlib=True, complevel=6, shuffle=True)
        v.FieldType = np.int32(104)
        v.MemoryOrder = memory
        v.description = desc
        v.units = units
        v.stagger = stagger
        if coords:
            v.coordinates = coords
        arr = np.asarray(values, dtype=np.float32)
        v[:] = trim_mantissa(arr) if trim else arr
        return v

    d2 = ("Time", "south_north", "west_east")
    d3 = ("Time", "bottom_top", "south_north", "west_east")
    tile = lambda a: np.repeat(np.asarray(a)[None], NT, axis=0)  # noqa: E731

    xt = ds.createVariable("XTIME", "f4", ("Time",))
    xt.FieldType = np.int32(104)
    xt.MemoryOrder = "0  "
    xt.description = f"minutes since {START.replace('_', ' ')}"
    xt.units = f"minutes since {START.replace('_', ' ')}"
    xt.stagger = ""
    xt[:] = np.array(xtime, dtype=np.float32)

    var("XLAT", d2, tile(xlat), "degree_north", "LATITUDE, SOUTH IS NEGATIVE", coords="XLONG XLAT", trim=False)
    var("XLONG", d2, tile(xlong), "degree_east", "LONGITUDE, WEST IS NEGATIVE", coords="XLONG XLAT", trim=False)
    var("XLAT_U", ("Time", "south_north", "west_east_stag"), tile(xlat_u), "degree_north",
        "LATITUDE, SOUTH IS NEGATIVE", stagger="X", coords="XLONG_U XLAT_U", trim=False)
    var("XLONG_U", ("Time", "south_north", "west_east_stag"), tile(xlong_u), "degree_east",
        "LONGITUDE, WEST IS NEGATIVE", stagger="X", coords="XLONG_U XLAT_U", trim=False)
    var("XLAT_V", ("Time", "south_north_stag", "west_east"), tile(xlat_v), "degree_north",
        "LATITUDE, SOUTH IS NEGATIVE", stagger="Y", coords="XLONG_V XLAT_V", trim=False)
    var("XLONG_V", ("Time", "south_north_stag", "west_east"), tile(xlong_v), "degree_east",
        "LONGITUDE, WEST IS NEGATIVE", stagger="Y", coords="XLONG_V XLAT_V", trim=False)
    var("ZNU", ("Time", "bottom_top"), tile(znu), "", "eta values on half (mass) levels",
        memory="Z  ", coords=None, trim=False)
    var("ZNW", ("Time", "bottom_top_stag"), tile(znw), "", "eta values on full (w) levels",
        stagger="Z", memory="Z  ", coords=None, trim=False)
    var("P_TOP", ("Time",), np.full(NT, P_TOP), "Pa", "PRESSURE TOP OF THE MODEL",
        memory="0  ", coords=None, trim=False)

    var("U", ("Time", "bottom_top", "south_north", "west_east_stag"), data["U"], "m s-1",
        "x-wind component", stagger="X", memory="XYZ", coords="XLONG_U XLAT_U XTIME")
    var("V", ("Time", "bottom_top", "south_north_stag", "west_east"), data["V"], "m s-1",
        "y-wind component", stagger="Y", memory="XYZ", coords="XLONG_V XLAT_V XTIME")
    var("W", ("Time", "bottom_top_stag", "south_north", "west_east"), data["W"], "m s-1",
        "z-wind component", stagger="Z", memory="XYZ")
    var("PH", ("Time", "bottom_top_stag", "south_north", "west_east"), data["PH"], "m2 s-2",
        "perturbation geopotential", stagger="Z", memory="XYZ")
    var("PHB", ("Time", "bottom_top_stag", "south_north", "west_east"), data["PHB"], "m2 s-2",
        "base-state geopotential", stagger="Z", memory="XYZ", trim=False)
    var("T", d3, data["T"], "K", "perturbation potential temperature theta-t0", memory="XYZ")
    var("P", d3, data["P"], "Pa", "perturbation pressure", memory="XYZ")
    var("PB", d3, data["PB"], "Pa", "BASE STATE PRESSURE", memory="XYZ", trim=False)
    var("MU", d2, data["MU"], "Pa", "perturbation dry air mass in column")
    var("MUB", d2, data["MUB"], "Pa", "base state dry air mass in column", trim=False)
    for name, desc in (("QVAPOR", "Water vapor mixing ratio"), ("QCLOUD", "Cloud water mixing ratio"),
                       ("QRAIN", "Rain water mixing ratio"), ("QICE", "Ice mixing ratio"),
                       ("QSNOW", "Snow mixing ratio"), ("QGRAUP", "Graupel mixing ratio")):
        var(name, d3, data[name], "kg kg-1", desc, memory="XYZ")
    var("REFL_10CM", d3, data["REFL_10CM"], "dBZ", "Radar reflectivity (lamda = 10 cm)", memory="XYZ")
    var("HGT", d2, data["HGT"], "m", "Terrain Height")
    var("PSFC", d2, data["PSFC"], "Pa", "SFC PRESSURE")
    var("T2", d2, data["T2"], "K", "TEMP at 2 M")
    var("Q2", d2, data["Q2"], "kg kg-1", "QV at 2 M")
    var("U10", d2, data["U10"], "m s-1", "U at 10 M")
    var("V10", d2, data["V10"], "m s-1", "V at 10 M")
    # The hourly maximum 10 m wind speed of WRF's nwp diagnostics: a gustier
    # version of the 10 m wind.
    wspd10max = [1.25 * np.hypot(u, v) + 1.5 for u, v in zip(data["U10"], data["V10"])]
    var("WSPD10MAX", d2, wspd10max, "m s-1", "WIND SPD MAX 10 M")
    var("TSK", d2, data["TSK"], "K", "SURFACE SKIN TEMPERATURE")
    var("RAINC", d2, data["RAINC"], "mm", "ACCUMULATED TOTAL CUMULUS PRECIPITATION")
    var("RAINNC", d2, data["RAINNC"], "mm", "ACCUMULATED TOTAL GRID SCALE PRECIPITATION")
    var("RAINSH", d2, data["RAINSH"], "mm", "ACCUMULATED SHALLOW CUMULUS PRECIPITATION")
    var("SNOWH", d2, data["SNOWH"], "m", "PHYSICAL SNOW DEPTH")
    var("PBLH", d2, data["PBLH"], "m", "PBL HEIGHT")
    var("SWDOWN", d2, data["SWDOWN"], "W m-2", "DOWNWARD SHORT WAVE FLUX AT GROUND SURFACE")
    var("HFX", d2, data["HFX"], "W m-2", "UPWARD HEAT FLUX AT THE SURFACE")
    var("LH", d2, data["LH"], "W m-2", "LATENT HEAT FLUX AT THE SURFACE")
    var("LANDMASK", d2, tile(landmask), "", "LAND MASK (1 FOR LAND, 0 FOR WATER)", trim=False)
    var("XLAND", d2, tile(xland), "", "LAND MASK (1 FOR LAND, 2 FOR WATER)", trim=False)
    var("LU_INDEX", d2, tile(lu_index), "", "LAND USE CATEGORY", trim=False)
    var("MAPFAC_M", d2, tile(mapfac), "", "Map scale factor on mass grid", trim=False)
    var("MAPFAC_U", ("Time", "south_north", "west_east_stag"), tile(mapfac_u), "",
        "Map scale factor on u-grid", stagger="X", coords="XLONG_U XLAT_U", trim=False)
    var("MAPFAC_V", ("Time", "south_north_stag", "west_east"), tile(mapfac_v), "",
        "Map scale factor on v-grid", stagger="Y", coords="XLONG_V XLAT_V", trim=False)
    var("SINALPHA", d2, tile(sinalpha), "", "Local sine of map rotation", trim=False)
    var("COSALPHA", d2, tile(cosalpha), "", "Local cosine of map rotation", trim=False)
    ds.close()
    print(path, os.path.getsize(path), "bytes")


def write_wrfout_ncl():
    """samples/wrfout_d01_ncl.nc: the raw sample's atmosphere in a form a peer
    post-processor reads the same way: WRF's sign of SINALPHA, 40 levels with
    a thin lowest layer, a moist enough upper air for every dewpoint to be
    defined, the fixed-intercept reflectivity of the hydrometeors, and a
    well-mixed lowest 80 hPa, so that a layer-mean parcel and the most
    unstable level's parcel are one parcel. A changed sample needs its CAPE
    transcriptions made again: components/sk-reruraro/tests/process/
    ncl_compare.py --make-columns (the comparison says so)."""
    write_wrfout_d01("wrfout_d01_ncl.nc", NZ=40, NT=2, rh_floor=0.1, eta_power=1.6, wrf_sinalpha=True,
                     ncl_reflectivity=True, mixed_layer_hpa=80.0)


def write_wrf_render():
    import pyproj

    path = os.path.join(here, "wrf_render.nc")
    if os.path.exists(path):
        os.remove(path)
    nx, ny, nt, dx = 200, 150, 2, 15000.0
    truelat1, truelat2, stand_lon, cen_lat, cen_lon = 30.0, 60.0, -95.0, 31.0, -90.0
    proj = pyproj.Proj(pyproj.CRS.from_proj4(
        f"+proj=lcc +lat_1={truelat1} +lat_2={truelat2} +lat_0={cen_lat} +lon_0={stand_lon} "
        f"+a={EARTH_RADIUS} +b={EARTH_RADIUS} +units=m +no_defs"))
    cx, cy = proj(cen_lon, cen_lat)
    xm = cx + (np.arange(nx) - (nx - 1) / 2.0) * dx
    ym = cy + (np.arange(ny) - (ny - 1) / 2.0) * dx
    xx, yy = np.meshgrid(xm, ym)
    xlong, xlat = proj(xx, yy, inverse=True)

    ds = netCDF4.Dataset(path, "w", format="NETCDF4")
    ds.TITLE = " OUTPUT FROM WRF V4.5 MODEL"
    ds.START_DATE = "2024-05-20_12:00:00"
    ds.SIMULATION_START_DATE = "2024-05-20_12:00:00"
    ds.WEST_EAST_GRID_DIMENSION = np.int32(nx + 1)
    ds.SOUTH_NORTH_GRID_DIMENSION = np.int32(ny + 1)
    ds.BOTTOM_TOP_GRID_DIMENSION = np.int32(3)
    ds.DX = np.float32(dx)
    ds.DY = np.float32(dx)
    ds.CEN_LAT = np.float32(cen_lat)
    ds.CEN_LON = np.float32(cen_lon)
    ds.TRUELAT1 = np.float32(truelat1)
    ds.TRUELAT2 = np.float32(truelat2)
    ds.MOAD_CEN_LAT = np.float32(cen_lat)
    ds.STAND_LON = np.float32(stand_lon)
    ds.MAP_PROJ = np.int32(1)
    ds.createDimension("Time", None)
    ds.createDimension("DateStrLen", 19)
    ds.createDimension("west_east", nx)
    ds.createDimension("south_north", ny)
    ds.createDimension("bottom_top", 2)
    times = ds.createVariable("Times", "S1", ("Time", "DateStrLen"))
    for t in range(nt):
        times[t] = netCDF4.stringtochar(np.array([f"2024-05-20_{12 + t:02d}:00:00"], dtype="S19"))[0]

    def var(name, data, units, desc, trim=True):
        v = ds.createVariable(name, "f4", ("Time", "south_north", "west_east"), zlib=True, complevel=9,
                              shuffle=True)
        v.FieldType = np.int32(104)
        v.MemoryOrder = "XY "
        v.description = desc
        v.units = units
        v.stagger = ""
        v.coordinates = "XLONG XLAT XTIME"
        v[:] = trim_mantissa(data, 12) if trim else data.astype(np.float32)

    d2 = lambda a: np.broadcast_to(a, (nt, ny, nx)).astype(np.float32)
    var("XLAT", d2(xlat), "degree_north", "LATITUDE, SOUTH IS NEGATIVE", trim=False)
    var("XLONG", d2(xlong), "degree_east", "LONGITUDE, WEST IS NEGATIVE", trim=False)
    t2 = np.empty((nt, ny, nx))
    psfc = np.empty((nt, ny, nx))
    u10 = np.empty((nt, ny, nx))
    v10 = np.empty((nt, ny, nx))
    for t in range(nt):
        # A low over the southern plains drifting east, warm moist air over
        # the Gulf, a cold front trailing south-west from the low.
        lat0, lon0 = 34.0 + 0.3 * t, -96.0 + 0.8 * t
        dlat, dlon = xlat - lat0, (xlong - lon0) * np.cos(np.radians(xlat))
        r2 = (dlat ** 2 + dlon ** 2) / 36.0
        psfc[t] = 101300.0 - 1600.0 * np.exp(-r2) - 40.0 * (xlat - 30.0)
        front = (xlong - lon0) + 0.9 * (xlat - lat0)
        warm = 0.5 * (1 + np.tanh(front / 1.2))
        t2[t] = (302.0 - 0.7 * (xlat - 25.0) - 6.0 * (1 - warm) + 1.5 * np.sin(np.radians(xlong * 4))
                 - 0.5 * t)
        speed = 14.0 * np.sqrt(r2) * np.exp(-r2)
        ang = np.arctan2(dlat, dlon)
        u10[t] = -speed * np.sin(ang) + 3.0
        v10[t] = speed * np.cos(ang) + 4.0 * warm
    var("T2", t2, "K", "TEMP at 2 M")
    var("PSFC", psfc, "Pa", "SFC PRESSURE", trim=False)  # isobars need unquantised pressure
    var("U10", u10, "m s-1", "U at 10 M")
    var("V10", v10, "m s-1", "V at 10 M")
    # Two model levels of perturbation potential temperature, so that readers
    # learn the grid as from any WRF history file.
    theta = t2 * (100000.0 / psfc) ** (RD / CP) - 300.0
    tv = ds.createVariable("T", "f4", ("Time", "bottom_top", "south_north", "west_east"), zlib=True, complevel=9,
                           shuffle=True)
    tv.FieldType = np.int32(104)
    tv.MemoryOrder = "XYZ"
    tv.description = "perturbation potential temperature (theta-t0)"
    tv.units = "K"
    tv.stagger = ""
    tv.coordinates = "XLONG XLAT XTIME"
    tv[:] = trim_mantissa(np.stack([theta, theta + 3.0], axis=1), 12)
    ds.close()
    print(path, os.path.getsize(path), "bytes")


def icosphere(levels):
    t = (1.0 + 5 ** 0.5) / 2.0
    verts = [(-1, t, 0), (1, t, 0), (-1, -t, 0), (1, -t, 0), (0, -1, t), (0, 1, t), (0, -1, -t), (0, 1, -t),
             (t, 0, -1), (t, 0, 1), (-t, 0, -1), (-t, 0, 1)]
    verts = [np.array(v, dtype=np.float64) / np.linalg.norm(v) for v in verts]
    faces = [(0, 11, 5), (0, 5, 1), (0, 1, 7), (0, 7, 10), (0, 10, 11), (1, 5, 9), (5, 11, 4), (11, 10, 2),
             (10, 7, 6), (7, 1, 8), (3, 9, 4), (3, 4, 2), (3, 2, 6), (3, 6, 8), (3, 8, 9), (4, 9, 5), (2, 4, 11),
             (6, 2, 10), (8, 6, 7), (9, 8, 1)]
    for _ in range(levels):
        cache = {}

        def mid(a, b):
            key = (min(a, b), max(a, b))
            if key not in cache:
                m = verts[a] + verts[b]
                verts.append(m / np.linalg.norm(m))
                cache[key] = len(verts) - 1
            return cache[key]

        nxt = []
        for a, b, c in faces:
            ab, bc, ca = mid(a, b), mid(b, c), mid(c, a)
            nxt += [(a, ab, ca), (b, bc, ab), (c, ca, bc), (ab, bc, ca)]
        faces = nxt
    return np.array(verts)


def write_mpas(out_dir=None, subdivisions=4, levels=10):
    """The bundled MPAS samples; with another directory and size, the larger
    meshes of the benchmarks (not bundled)."""
    from scipy.spatial import SphericalVoronoi

    pts = icosphere(subdivisions)
    n = len(pts)
    assert n == 10 * 4 ** subdivisions + 2
    sv = SphericalVoronoi(pts, radius=1.0, center=np.zeros(3))
    sv.sort_vertices_of_regions()
    areas = sv.calculate_areas()
    lat_c = np.arcsin(np.clip(pts[:, 2], -1, 1))
    lon_c = np.mod(np.arctan2(pts[:, 1], pts[:, 0]), 2 * np.pi)  # MPAS keeps 0..2 pi
    vx = sv.vertices
    lat_v = np.arcsin(np.clip(vx[:, 2], -1, 1))
    lon_v = np.mod(np.arctan2(vx[:, 1], vx[:, 0]), 2 * np.pi)
    max_edges = 6
    n_edges = np.array([len(r) for r in sv.regions], dtype=np.int32)
    voc = np.zeros((n, max_edges), dtype=np.int32)
    for i, r in enumerate(sv.regions):
        voc[i, :len(r)] = np.array(r) + 1  # 1-based; 0 marks an empty slot

    out_dir = out_dir or here
    os.makedirs(out_dir, exist_ok=True)
    path = os.path.join(out_dir, "mpas_grid.nc")
    ds = netCDF4.Dataset(path, "w", format="NETCDF3_64BIT_OFFSET")
    ds.on_a_sphere = "YES"
    ds.sphere_radius = 1.0
    ds.createDimension("nCells", n)
    ds.createDimension("nVertices", len(vx))
    ds.createDimension("maxEdges", max_edges)
    for name, dim, val in [("latCell", "nCells", lat_c), ("lonCell", "nCells", lon_c), ("areaCell", "nCells", areas),
                           ("latVertex", "nVertices", lat_v), ("lonVertex", "nVertices", lon_v)]:
        v = ds.createVariable(name, "f8", (dim,))
        v[:] = val
    v = ds.createVariable("nEdgesOnCell", "i4", ("nCells",))
    v[:] = n_edges
    v = ds.createVariable("verticesOnCell", "i4", ("nCells", "maxEdges"))
    v[:] = voc
    ds.close()
    print(path, os.path.getsize(path), "bytes")

    lat_d = np.degrees(lat_c)
    lon_d = np.degrees(lon_c)
    for k, (stamp, fmt) in enumerate([("2024-05-01_00.00.00", "NETCDF3_64BIT_OFFSET"),
                                      ("2024-05-01_06.00.00", "NETCDF4")]):
        shift = 90.0 * k  # the pattern moves 90 degrees east in six hours
        base_t = 300.0 - 45.0 * np.sin(np.radians(lat_d)) ** 2
        t2m = base_t + 6.0 * np.cos(np.radians(lon_d - shift)) * np.cos(np.radians(lat_d))
        qv_sfc = 0.018 * np.cos(np.radians(lat_d)) ** 4 * (0.75 + 0.25 * np.sin(np.radians(2 * (lon_d - shift))))
        decay = np.exp(-np.arange(levels) * 10.0 / levels / 2.5)
        qv = np.outer(qv_sfc, decay)
        path = os.path.join(out_dir, "mpas_history." + stamp + ".nc")
        ds = netCDF4.Dataset(path, "w", format=fmt)
        ds.createDimension("Time", None)
        ds.createDimension("nCells", n)
        ds.createDimension("nVertLevels", levels)
        ds.createDimension("StrLen", 64)
        xt = ds.createVariable("xtime", "S1", ("Time", "StrLen"))
        text = stamp.replace(".", ":")  # MPAS writes 2024-05-01_06:00:00, blank-padded
        xt[0, :] = netCDF4.stringtochar(np.array([text.ljust(64)], dtype="S64"))
        v = ds.createVariable("qv", "f4", ("Time", "nCells", "nVertLevels"))
        v.units = "kg kg^{-1}"
        v.long_name = "Water vapor mixing ratio"
        v[0] = qv.astype(np.float32)
        v = ds.createVariable("t2m", "f4", ("Time", "nCells"))
        v.units = "K"
        v[0] = t2m.astype(np.float32)
        ds.close()
        print(path, os.path.getsize(path), "bytes")


# ---------------------------------------------------------------------------
# Post-processed wrf2d surface archives (for the tests; not bundled)

WRF2D_NY, WRF2D_NX = 6, 8
PA_PER_UNIT = {"Pa": 1.0, "hPa": 100.0, "mb": 100.0, "kPa": 1000.0}


def write_wrf2d(dest, levels=0, p_units="Pa", classic=False, bare=False):
    """One record of single planes on an 8 x 6 latitude/longitude grid."""
    if os.path.exists(dest):
        os.remove(dest)
    scale = PA_PER_UNIT[p_units]
    with netCDF4.Dataset(dest, "w", format="NETCDF3_CLASSIC" if classic else "NETCDF4") as d:
        d.setncattr("START_DATE", "2024-05-01_12:00:00")
        d.setncattr("SIMULATION_START_DATE", "2024-05-01_12:00:00")
        d.setncattr("MAP_PROJ", np.int32(6))
        d.createDimension("Time", None)
        d.createDimension("DateStrLen", 19)
        d.createDimension("south_north", WRF2D_NY)
        d.createDimension("west_east", WRF2D_NX)
        times = d.createVariable("Times", "S1", ("Time", "DateStrLen"))
        times[0] = netCDF4.stringtochar(np.array(["2024-05-01_13:00:00"], dtype="S19"))[0]
        lat, lon = np.meshgrid(np.linspace(30, 35, WRF2D_NY), np.linspace(-100, -92, WRF2D_NX), indexing="ij")
        dims = ("Time", "south_north", "west_east")

        def plane(name, values, units=None):
            v = d.createVariable(name, "f4", dims)
            v[0] = values.astype("f4")
            if units:
                v.units = units

        plane("XLAT", lat, "degree_north")
        plane("XLONG", lon, "degree_east")
        plane("TK", 290 + lat * 0, "K")
        plane("Z", 100 + lat * 0, "m")
        if not bare:
            plane("MSLP_ANOM", lat - 32, "Pa")
            plane("NOUNITS", lon * 2)
        if levels > 0:
            d.createDimension("bottom_top", levels)
            p = d.createVariable("P", "f4", ("Time", "bottom_top", "south_north", "west_east"))
            p.units = p_units
            stack = np.linspace(95000, 20000, levels).reshape(levels, 1, 1) * np.ones((levels, WRF2D_NY, WRF2D_NX))
            p[0] = (stack / scale).astype("f4")
        else:
            # 1000 hPa, a little less to the north-east: each cell its own value.
            pa = 100000 - 10 * (lat - 30) - (lon + 100)
            plane("P", pa / scale, p_units)
            if not bare:
                plane("T2", 295 + lat * 0, "K")
                plane("PSFC", 98000 + lat * 0, "Pa")
    print(dest)


def wrf2d_command(argv):
    import argparse

    ap = argparse.ArgumentParser(prog="make_samples.py wrf2d")
    ap.add_argument("dest")
    ap.add_argument("--levels", type=int, default=0)
    ap.add_argument("--p-units", default="Pa", choices=sorted(PA_PER_UNIT))
    ap.add_argument("--classic", action="store_true")
    ap.add_argument("--bare", action="store_true")
    a = ap.parse_args(argv)
    write_wrf2d(a.dest, a.levels, a.p_units, a.classic, a.bare)


# ---------------------------------------------------------------------------
# Post-processed wrf3d archives (for the tests; not bundled)

WRF3D_NY, WRF3D_NX = 4, 6


def weisman_klemp(nz=60, top=16000.0, qv0=0.014):
    """Mass-level pressure (hPa), temperature (degC), mixing ratio (kg/kg),
    staggered heights (m) and winds (m/s) of the Weisman-Klemp sounding."""
    g, rd, cp, eps = 9.80665, 287.04, 1005.7, 0.622
    theta0, theta_tr, z_tr, t_tr = 300.0, 343.0, 12000.0, 213.0
    zs = np.linspace(0.0, top, nz + 1)
    zm = 0.5 * (zs[:-1] + zs[1:])

    def state(z, p_pa):
        if z <= z_tr:
            theta = theta0 + (theta_tr - theta0) * (z / z_tr) ** 1.25
            rh = 1.0 - 0.75 * (z / z_tr) ** 1.25
        else:
            theta = theta_tr * np.exp(g * (z - z_tr) / (cp * t_tr))
            rh = 0.25
        t = theta * (p_pa / 1e5) ** (rd / cp)
        es = 611.2 * np.exp(17.67 * (t - 273.15) / (t - 29.65))
        q = min(rh * eps * es / (p_pa - es), qv0)
        return t, q

    # Hydrostatic pressure on a fine height grid from 1000 hPa at the ground.
    fine = np.linspace(0.0, top, 16001)
    p = np.empty_like(fine)
    p[0] = 1e5
    for i in range(1, fine.size):
        t, q = state(fine[i - 1], p[i - 1])
        tv = t * (1.0 + q / eps) / (1.0 + q)
        p[i] = p[i - 1] * np.exp(-g * (fine[i] - fine[i - 1]) / (rd * tv))
    pm = np.interp(zm, fine, p)
    tk, qv = np.array([state(z, pp) for z, pp in zip(zm, pm)]).T
    a = np.clip(zm / 2000.0, 0.0, 1.0) * np.pi / 2
    u = np.where(zm <= 2000.0, 10.0 * (1.0 - np.cos(a)), 10.0 + 20.0 * np.clip((zm - 2000.0) / 4000.0, 0.0, 1.0))
    v = np.where(zm <= 2000.0, 10.0 * np.sin(a), 10.0)
    return pm / 100.0, tk - 273.15, qv, zs, u, v


def write_wrf3d(dest, p_units="hPa", wk=False):
    """One record of degC, hPa, g kg-1 and knots columns, heights on staggered
    levels: 5 levels, or the Weisman-Klemp sounding on 60 with wk."""
    if os.path.exists(dest):
        os.remove(dest)
    NZ = 60 if wk else 5
    NY, NX = WRF3D_NY, WRF3D_NX
    with netCDF4.Dataset(dest, "w", format="NETCDF4") as d:
        d.setncattr("START_DATE", "2024-05-01_12:00:00")
        d.setncattr("SIMULATION_START_DATE", "2024-05-01_12:00:00")
        d.setncattr("MAP_PROJ", np.int32(6))
        for name, size in [("Time", None), ("DateStrLen", 19), ("bottom_top", NZ), ("bottom_top_stag", NZ + 1),
                           ("south_north", NY), ("south_north_stag", NY + 1), ("west_east", NX),
                           ("west_east_stag", NX + 1)]:
            d.createDimension(name, size)
        times = d.createVariable("Times", "S1", ("Time", "DateStrLen"))
        times[0] = netCDF4.stringtochar(np.array(["2024-05-01_13:00:00"], dtype="S19"))[0]
        lat, lon = np.meshgrid(np.linspace(30, 33, NY), np.linspace(-100, -95, NX), indexing="ij")
        for name, val, units in [("XLAT", lat, "degree_north"), ("XLONG", lon, "degree_east")]:
            v = d.createVariable(name, "f4", ("Time", "south_north", "west_east"))
            v[0] = val
            v.units = units
        p_hpa = np.array([1000, 900, 700, 500, 300], dtype="f8")
        t_c = np.array([25, 18, 5, -10, -40], dtype="f8")
        zs = np.array([0, 200, 1800, 4000, 7000, 10000], dtype="f8")
        q_gkg = np.array([12, 8, 4, 1, 0.1], dtype="f8")
        u_kt, v_kt = np.full(NZ, 10.0), np.full(NZ, -4.0)
        if wk:
            p_hpa, t_c, q, zs, u, v = weisman_klemp(NZ)
            q_gkg = q * 1000.0
            u_kt, v_kt = u / 0.514444, v / 0.514444

        def stack(name, dims, values, units):
            v = d.createVariable(name, "f4", ("Time",) + dims)
            v[0] = values.astype("f4")
            v.units = units

        shape = (NZ, NY, NX)
        ones = np.ones(shape)
        stack("P", ("bottom_top", "south_north", "west_east"), p_hpa[:, None, None] * ones, p_units)
        stack("TK", ("bottom_top", "south_north", "west_east"), t_c[:, None, None] * ones, "degC")
        stack("Z", ("bottom_top_stag", "south_north", "west_east"), zs[:, None, None] * np.ones((NZ + 1, NY, NX)), "m")
        stack("QVAPOR", ("bottom_top", "south_north", "west_east"), q_gkg[:, None, None] * ones, "g kg-1")
        stack("U", ("bottom_top", "south_north", "west_east_stag"), u_kt[:, None, None] * np.ones((NZ, NY, NX + 1)),
              "knots")
        stack("V", ("bottom_top", "south_north_stag", "west_east"), v_kt[:, None, None] * np.ones((NZ, NY + 1, NX)),
              "knots")
    print(dest)


def wrf3d_command(argv):
    import argparse

    ap = argparse.ArgumentParser(prog="make_samples.py wrf3d")
    ap.add_argument("dest")
    ap.add_argument("--p-units", default="hPa")
    ap.add_argument("--wk", action="store_true")
    a = ap.parse_args(argv)
    write_wrf3d(a.dest, a.p_units, a.wk)


if __name__ == "__main__":
    if sys.argv[1:2] == ["wrf_bench"]:
        # make_samples.py wrf_bench DIR NX NY [NZ NT]: the wrfout_d01 case on an
        # NX x NY grid (one time of 20 levels unless NZ and NT are given),
        # written to DIR/wrfout_d01_small.nc, for the benchmarks under bench/.
        here = sys.argv[2]
        NX, NY = int(sys.argv[3]), int(sys.argv[4])
        levels = int(sys.argv[5]) if len(sys.argv) > 5 else NZ
        NT = int(sys.argv[6]) if len(sys.argv) > 6 else 1
        write_wrfout_d01(NZ=levels, NT=NT)
        sys.exit(0)
    if sys.argv[1:2] == ["wrf2d"]:
        wrf2d_command(sys.argv[2:])
        sys.exit(0)
    if sys.argv[1:2] == ["wrf3d"]:
        wrf3d_command(sys.argv[2:])
        sys.exit(0)
    if sys.argv[1:2] == ["mpas_bench"]:
        # make_samples.py mpas_bench DIR: 163,842 cells, 55 levels, for bench/mesh.
        write_mpas(sys.argv[2], subdivisions=7, levels=55)
        sys.exit(0)
    which = sys.argv[1:] or ["wrf_small", "wrfout_d01", "wrf_render", "mpas"]
    for w in which:
        {"wrf_small": write_wrf_small, "wrfout_d01": write_wrfout_d01, "wrf_render": write_wrf_render,
         "mpas": write_mpas, "wrfout_ncl": write_wrfout_ncl}[w]()
