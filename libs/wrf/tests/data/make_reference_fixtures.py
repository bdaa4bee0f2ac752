#!/usr/bin/python3
"""Writes wrf_reference.nc, a small but physically plausible wrfout for
comparing the diagnostics with NCAR's NCL (see ncl_reference.ncl and
make_reference.sh).

The file is a 12 x 10 grid with 20 mass levels and two times, written with
the reference NetCDF library (python3-netcdf4) in the classic 64-bit offset
format. It holds:
  - a hydrostatic atmosphere over a terrain hill: a warm, moist, conditionally
    unstable lower troposphere under a 12 km tropopause, with full pressure
    split into PB (a fixed base state) and P (the perturbation);
  - a veering environmental wind with a rotating updraft (a Gaussian vortex
    co-located with a Gaussian updraft) near the middle of the grid, so that
    the updraft helicity is far from zero there;
  - rain below the freezing level, snow above it and graupel in the updraft
    core at time 0; at time 1 the snow field is all zero (the reflectivity
    then scatters sub-freezing rain as snow);
  - a Lambert conformal projection (MAP_PROJ 1) with XLAT/XLONG and the grid
    rotation in COSALPHA/SINALPHA computed from them the way NCL's wrf_uvmet
    does (cone factor from TRUELAT1/2, pi taken as 3.14159265). COSALPHA and
    SINALPHA are stored in double precision so both rotations can agree to
    rounding; every other field is float like a model's output.
Run with Debian's /usr/bin/python3."""
import math
import os
import sys

import netCDF4
import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
NT, NZ, NY, NX = 2, 20, 10, 12
DX = DY = 3000.0
G_MODEL = 9.81  # gravity the model uses for geopotential
RD, CP = 287.0, 1004.5
# Heights of the staggered (w) levels above ground, m: fine spacing between
# 2 and 5 km so that the updraft-helicity layer is well resolved, and a top
# near 70 hPa, well above the tropopause and the parcels' equilibrium levels.
Z_STAG = np.array([0, 120, 280, 480, 720, 1000, 1320, 1660, 2000, 2500, 3000, 3500, 4000,
                   4500, 5000, 6200, 8000, 10000, 12500, 15500, 19000], dtype=np.float64)
assert Z_STAG.size == NZ + 1
TRUELAT1, TRUELAT2, STAND_LON, CEN_LAT = 30.0, 60.0, -98.0, 38.0
VORTEX_I, VORTEX_J = 6.0, 4.5


def cone_factor():
    rpd = 3.14159265 / 180.0
    if abs(TRUELAT1 - TRUELAT2) > 0.1 and abs(TRUELAT2 - 90.0) > 0.1:
        c = math.log(math.cos(TRUELAT1 * rpd)) - math.log(math.cos(TRUELAT2 * rpd))
        return c / (math.log(math.tan((45.0 - abs(TRUELAT1 / 2.0)) * rpd))
                    - math.log(math.tan((45.0 - abs(TRUELAT2 / 2.0)) * rpd)))
    return math.sin(abs(TRUELAT1) * rpd)


def environment(z_agl, t_sfc, q_sfc):
    """Temperature (K) and mixing ratio (kg/kg) at heights above ground."""
    z = np.asarray(z_agl, dtype=np.float64)
    # 8 K/km in a 1.2 km mixed layer, 6.8 K/km to the 12 km tropopause,
    # isothermal above.
    t = np.where(z < 1200.0, t_sfc - 0.008 * z,
                 t_sfc - 9.6 - 0.0068 * (np.minimum(z, 12000.0) - 1200.0))
    q = q_sfc * np.exp(-z / 2600.0)
    return t, q


def sat_mixing_ratio(p_pa, t_k):
    es = 611.2 * np.exp(17.67 * (t_k - 273.15) / (t_k - 29.65))
    return 0.622 * es / (p_pa - es)


def column_pressure(psfc, z_agl, t_sfc, q_sfc):
    """Hydrostatic pressure at z_agl (m), integrated upward from the surface in
    20 m steps with the virtual temperature of the environment."""
    zmax = float(np.max(z_agl))
    zz = np.arange(0.0, zmax + 20.0, 20.0)
    t, q = environment(zz, t_sfc, q_sfc)
    tv = t * (1.0 + 0.608 * q)
    dlnp = -G_MODEL / (RD * tv)
    lnp = np.log(psfc) + np.concatenate([[0.0], np.cumsum(0.5 * (dlnp[1:] + dlnp[:-1]) * 20.0)])
    return np.exp(np.interp(z_agl, zz, lnp))


def lambert_latlon():
    """A Lambert conformal grid around the vortex: returns XLAT, XLONG."""
    # Plain linear lat/lon lattice with a slight tilt: realistic enough for a
    # rotation of a few degrees near the grid's edges.
    jj, ii = np.mgrid[0:NY, 0:NX].astype(np.float64)
    lat = 36.6 + 0.027 * jj + 0.002 * (ii - NX / 2.0)
    lon = -103.5 + 0.034 * ii - 0.003 * (jj - NY / 2.0)
    return lat.astype("f4"), lon.astype("f4")


def rotation(lat32, lon32):
    """cos and sin of the grid rotation, from the stored float lat/lon."""
    cone = cone_factor()
    rpd = 3.14159265 / 180.0
    lat = lat32.astype(np.float64)
    longca = lon32.astype(np.float64) - STAND_LON
    longca = np.where(longca > 180.0, longca - 360.0, longca)
    longca = np.where(longca < -180.0, longca + 360.0, longca)
    longcb = np.where(lat < 0.0, -longca * cone * rpd, longca * cone * rpd)
    # NCL: u_e = u cos a + v sin a; v_e = v cos a - u sin a. In WRF's
    # COSALPHA/SINALPHA form (u_e = u cos - v sin) sin alpha is -sin a.
    return np.cos(longcb), -np.sin(longcb)


def build(t_index):
    f = {}
    jj, ii = np.mgrid[0:NY, 0:NX].astype(np.float64)
    # Terrain: a smooth hill in the north-west, 180 m to about 680 m.
    hgt = 180.0 + 500.0 * np.exp(-(((ii - 2.5) / 3.5) ** 2 + ((jj - 7.0) / 3.0) ** 2))
    hgt = hgt.astype("f4").astype(np.float64)
    # Surface state: warmer and moister towards the south-east.
    t_sfc = 300.0 + 0.25 * ii - 0.2 * jj + 0.6 * t_index - 0.0065 * (hgt - 180.0)
    q_sfc = 0.0150 + 0.00018 * ii - 0.00012 * jj
    psfc = 101300.0 * np.exp(-hgt / 8400.0) - 40.0 * jj + 15.0 * t_index
    # Small geopotential perturbation growing with height (zero at the ground).
    zpert = (4.0 * np.sin(0.5 * ii + 0.3 * jj + t_index))[None, :, :] * (Z_STAG[:, None, None] / 14000.0)
    z_stag_agl = Z_STAG[:, None, None] + zpert
    z_stag_msl = z_stag_agl + hgt[None, :, :]
    z_mass_agl = 0.5 * (z_stag_agl[1:] + z_stag_agl[:-1])

    p = np.empty((NZ, NY, NX))
    t = np.empty((NZ, NY, NX))
    q = np.empty((NZ, NY, NX))
    for j in range(NY):
        for i in range(NX):
            zc = z_mass_agl[:, j, i]
            tc, qc = environment(zc, t_sfc[j, i], q_sfc[j, i])
            pc = column_pressure(psfc[j, i], zc, t_sfc[j, i], q_sfc[j, i])
            # Keep the air below 95 % of saturation (no clamping anywhere).
            qc = np.minimum(qc, 0.95 * sat_mixing_ratio(pc, tc))
            p[:, j, i], t[:, j, i], q[:, j, i] = pc, tc, qc
    # Base state: the pressure of a reference column at the same heights.
    pb = np.empty_like(p)
    for j in range(NY):
        for i in range(NX):
            pb[:, j, i] = column_pressure(101300.0 * math.exp(-hgt[j, i] / 8400.0),
                                          z_mass_agl[:, j, i], 298.0, 0.012)
    theta = t * (100000.0 / p) ** (RD / CP)

    f["HGT"] = hgt
    f["PSFC"] = psfc
    f["T2"] = t_sfc - 0.3
    f["Q2"] = q_sfc * 0.99
    f["PB"] = pb
    f["P"] = p - pb
    f["T"] = theta - 300.0
    f["QVAPOR"] = q
    phb = G_MODEL * (Z_STAG[:, None, None] + hgt[None, :, :])
    f["PHB"] = np.broadcast_to(phb, (NZ + 1, NY, NX)).copy()
    f["PH"] = G_MODEL * z_stag_msl - phb

    # Winds: veering environment plus a vortex around (VORTEX_I, VORTEX_J).
    def env_wind(z):
        u = -3.0 + 26.0 * np.minimum(z, 8000.0) / 8000.0
        v = 4.0 + 9.0 * np.sin(np.minimum(z, 6000.0) / 6000.0 * math.pi / 2.0) - 0.4 * t_index
        return u, v

    def vortex(x, y, z):
        r = np.hypot(x, y)
        rr = 7000.0
        vmax = 12.0 * np.exp(-((z - 3500.0) / 3000.0) ** 2)
        vt = vmax * (r / rr) * np.exp(0.5 * (1.0 - (r / rr) ** 2))
        with np.errstate(invalid="ignore", divide="ignore"):
            ux = np.where(r > 0, -vt * y / r, 0.0)
            vy = np.where(r > 0, vt * x / r, 0.0)
        return ux, vy

    z_u = np.concatenate([z_mass_agl[:, :, :1], 0.5 * (z_mass_agl[:, :, 1:] + z_mass_agl[:, :, :-1]),
                          z_mass_agl[:, :, -1:]], axis=2)
    iu = np.arange(NX + 1)[None, None, :] - 0.5
    ju = np.arange(NY)[None, :, None]
    ue, _ = env_wind(z_u)
    uv, _ = vortex((iu - VORTEX_I) * DX, (ju - VORTEX_J) * DY, z_u)
    f["U"] = ue + uv
    z_v = np.concatenate([z_mass_agl[:, :1, :], 0.5 * (z_mass_agl[:, 1:, :] + z_mass_agl[:, :-1, :]),
                          z_mass_agl[:, -1:, :]], axis=1)
    iv = np.arange(NX)[None, None, :]
    jv = np.arange(NY + 1)[None, :, None] - 0.5
    _, ve = env_wind(z_v)
    _, vv = vortex((iv - VORTEX_I) * DX, (jv - VORTEX_J) * DY, z_v)
    f["V"] = ve + vv
    r2 = ((ii - VORTEX_I) * DX) ** 2 + ((jj - VORTEX_J) * DY) ** 2
    core = np.exp(-r2 / (6000.0 ** 2))
    wprof = np.sin(math.pi * np.minimum(z_stag_agl, 12000.0) / 12000.0)
    f["W"] = (18.0 - 3.0 * t_index) * core[None] * wprof - 0.3 * (1.0 - core[None]) * wprof

    # Hydrometeors, tied to the updraft.
    freezing = t - 273.15
    zc = z_mass_agl
    rain = 2.5e-3 * core[None] * np.exp(-((zc - 2000.0) / 2200.0) ** 2)
    f["QRAIN"] = np.where(freezing > -8.0, rain, 0.0) + 1.0e-7 * (1.0 + np.sin(ii + jj))[None]
    snow = 1.2e-3 * np.exp(-r2 / (9000.0 ** 2))[None] * np.exp(-((zc - 7500.0) / 2500.0) ** 2)
    f["QSNOW"] = np.where(freezing < 2.0, snow, 0.0) if t_index == 0 else np.zeros_like(snow)
    f["QGRAUP"] = 3.0e-3 * core[None] * np.exp(-((zc - 5500.0) / 1800.0) ** 2)
    cloud = 1.0e-3 * core[None] * np.exp(-((zc - 3000.0) / 2500.0) ** 2)
    f["QCLOUD"] = np.where(freezing > -20.0, cloud, 0.0)
    f["QICE"] = np.where(freezing < -10.0, 4.0e-4 * np.exp(-r2 / (12000.0 ** 2))[None], 0.0)
    # A few slightly negative mixing ratios, as advection schemes leave them.
    f["QRAIN"][0, 0, :3] = -1.0e-9

    lat, lon = lambert_latlon()
    f["XLAT"], f["XLONG"] = lat, lon
    cosa, sina = rotation(lat, lon)
    f["COSALPHA"], f["SINALPHA"] = cosa, sina
    # Lambert map factors, about 1 near the standard latitudes.
    f["MAPFAC_M"] = 1.0 + 0.004 * (lat.astype(np.float64) - CEN_LAT) ** 2 - 0.002
    u10, v10 = env_wind(np.full((NY, NX), 10.0))
    f["U10"], f["V10"] = u10, v10
    return f


DIMS = {
    3: ("Time", "bottom_top", "south_north", "west_east"),
    "stag_z": ("Time", "bottom_top_stag", "south_north", "west_east"),
    "U": ("Time", "bottom_top", "south_north", "west_east_stag"),
    "V": ("Time", "bottom_top", "south_north_stag", "west_east"),
    2: ("Time", "south_north", "west_east"),
}
ATTRS = {
    "T": ("perturbation potential temperature (theta-t0)", "K", "", "XYZ"),
    "P": ("perturbation pressure", "Pa", "", "XYZ"),
    "PB": ("BASE STATE PRESSURE", "Pa", "", "XYZ"),
    "QVAPOR": ("Water vapor mixing ratio", "kg kg-1", "", "XYZ"),
    "QCLOUD": ("Cloud water mixing ratio", "kg kg-1", "", "XYZ"),
    "QRAIN": ("Rain water mixing ratio", "kg kg-1", "", "XYZ"),
    "QICE": ("Ice mixing ratio", "kg kg-1", "", "XYZ"),
    "QSNOW": ("Snow mixing ratio", "kg kg-1", "", "XYZ"),
    "QGRAUP": ("Graupel mixing ratio", "kg kg-1", "", "XYZ"),
    "PH": ("perturbation geopotential", "m2 s-2", "Z", "XYZ"),
    "PHB": ("base-state geopotential", "m2 s-2", "Z", "XYZ"),
    "W": ("z-wind component", "m s-1", "Z", "XYZ"),
    "U": ("x-wind component", "m s-1", "X", "XYZ"),
    "V": ("y-wind component", "m s-1", "Y", "XYZ"),
    "HGT": ("Terrain Height", "m", "", "XY "),
    "PSFC": ("SFC PRESSURE", "Pa", "", "XY "),
    "T2": ("TEMP at 2 M", "K", "", "XY "),
    "Q2": ("QV at 2 M", "kg kg-1", "", "XY "),
    "U10": ("U at 10 M", "m s-1", "", "XY "),
    "V10": ("V at 10 M", "m s-1", "", "XY "),
    "XLAT": ("LATITUDE, SOUTH IS NEGATIVE", "degree_north", "", "XY "),
    "XLONG": ("LONGITUDE, WEST IS NEGATIVE", "degree_east", "", "XY "),
    "COSALPHA": ("Local cosine of map rotation", "", "", "XY "),
    "SINALPHA": ("Local sine of map rotation", "", "", "XY "),
    "MAPFAC_M": ("Map scale factor on mass grid", "", "", "XY "),
}
DOUBLE = {"COSALPHA", "SINALPHA"}


def dims_of(name):
    if name in ("U", "V"):
        return DIMS[name]
    if name in ("PH", "PHB", "W"):
        return DIMS["stag_z"]
    return DIMS[3] if ATTRS[name][3] == "XYZ" else DIMS[2]


def write(path):
    times = [build(t) for t in range(NT)]
    tmp = path + ".tmp"
    if os.path.exists(tmp):
        os.remove(tmp)
    ds = netCDF4.Dataset(tmp, "w", format="NETCDF3_64BIT_OFFSET")
    ds.createDimension("Time", None)
    ds.createDimension("DateStrLen", 19)
    ds.createDimension("west_east", NX)
    ds.createDimension("south_north", NY)
    ds.createDimension("bottom_top", NZ)
    ds.createDimension("bottom_top_stag", NZ + 1)
    ds.createDimension("west_east_stag", NX + 1)
    ds.createDimension("south_north_stag", NY + 1)
    ds.TITLE = " OUTPUT FROM WRF V4.5 MODEL (synthetic reference case)"
    ds.DX = np.float32(DX)
    ds.DY = np.float32(DY)
    ds.MAP_PROJ = np.int32(1)
    ds.TRUELAT1 = np.float32(TRUELAT1)
    ds.TRUELAT2 = np.float32(TRUELAT2)
    ds.STAND_LON = np.float32(STAND_LON)
    ds.CEN_LAT = np.float32(CEN_LAT)
    ds.CEN_LON = np.float32(STAND_LON)
    ds.MOAD_CEN_LAT = np.float32(CEN_LAT)
    ds.WEST_EAST_GRID_DIMENSION = np.int32(NX + 1)
    ds.SOUTH_NORTH_GRID_DIMENSION = np.int32(NY + 1)
    ds.BOTTOM_TOP_GRID_DIMENSION = np.int32(NZ + 1)
    tv = ds.createVariable("Times", "S1", ("Time", "DateStrLen"))
    for t in range(NT):
        tv[t, :] = netCDF4.stringtochar(np.array(["2024-05-20_%02d:00:00" % (21 + t)], dtype="S19"))
    for name, (desc, units, stagger, order) in ATTRS.items():
        v = ds.createVariable(name, "f8" if name in DOUBLE else "f4", dims_of(name))
        v.FieldType = np.int32(104)
        v.MemoryOrder = order
        v.description = desc
        v.units = units
        v.stagger = stagger
        for t in range(NT):
            v[t] = times[t][name]
    ds.close()
    os.replace(tmp, path)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "wrf_reference.nc")
    write(out)


if __name__ == "__main__":
    main()
