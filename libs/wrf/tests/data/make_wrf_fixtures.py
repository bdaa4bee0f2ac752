#!/usr/bin/python3
"""Writes small wrfout-like files for the WRF reader tests with the reference
NetCDF library (python3-netcdf4), in the three classic formats and NetCDF-4,
plus expected.npz with every variable as netCDF4-python reads it back
(auto mask and scale off). Run with Debian's /usr/bin/python3."""
import os
import numpy as np
import netCDF4

HERE = os.path.dirname(os.path.abspath(__file__))
NT, NZ, NY, NX = 3, 4, 5, 6


def fields():
    f = {}
    k = np.arange(NZ)[None, :, None, None]
    t = np.arange(NT)[:, None, None, None]
    yy = np.arange(NY)[None, None, :, None]
    xx = np.arange(NX)[None, None, None, :]
    pb = 100000.0 * np.exp(-0.12 * (k + 0.5)) + 0.0 * yy + 0.0 * xx
    f["PB"] = np.broadcast_to(pb, (NT, NZ, NY, NX)).astype("f4")
    f["P"] = (50.0 * np.sin(xx + yy + t) + 0.0 * k).astype("f4")
    f["T"] = (2.0 + 3.0 * k + 0.2 * xx - 0.1 * yy + 0.5 * t).astype("f4")
    ks = np.arange(NZ + 1)[None, :, None, None]
    f["PHB"] = np.broadcast_to(9.81 * 1000.0 * ks + 9.81 * 30.0 * (xx + yy), (NT, NZ + 1, NY, NX)).astype("f4")
    f["PH"] = (5.0 * np.cos(ks + xx - yy + t)).astype("f4")
    f["U"] = (5.0 + 2.0 * k + 0.1 * np.arange(NX + 1)[None, None, None, :] + t + 0.0 * yy).astype("f4")
    f["V"] = (-3.0 + k + 0.2 * np.arange(NY + 1)[None, None, :, None] - t + 0.0 * xx).astype("f4")
    f["W"] = (0.01 * (ks - 2) + 0.001 * (xx - yy) + 0.0 * t).astype("f4")
    f["QVAPOR"] = (0.012 * np.exp(-0.4 * k) + 0.0001 * (xx + yy + t)).astype("f4")
    f["QRAIN"] = (np.where(k == 1, 5e-4, 0.0) * (1.0 + 0.1 * xx) + 0.0 * yy + 0.0 * t).astype("f4")
    f["QCLOUD"] = np.where(k == 2, 1e-4, 0.0).astype("f4") + np.zeros((NT, NZ, NY, NX), "f4")
    yx = yy[0] + 0 * xx[0]
    f["HGT"] = np.broadcast_to(30.0 * (np.arange(NX)[None, :] + np.arange(NY)[:, None]), (NT, NY, NX)).astype("f4")
    f["T2"] = (295.0 + 0.3 * xx[0] - 0.2 * yy[0] + t[:, 0]).astype("f4").reshape(NT, NY, NX)
    f["Q2"] = (0.011 + 0.0002 * (xx[0] - yy[0]) + 0.0 * t[:, 0]).astype("f4").reshape(NT, NY, NX)
    f["PSFC"] = (100500.0 - 30.0 * (xx[0] + yy[0]) + 10.0 * t[:, 0]).astype("f4").reshape(NT, NY, NX)
    f["U10"] = (3.0 + 0.1 * xx[0] + 0.0 * yy[0] + t[:, 0]).astype("f4").reshape(NT, NY, NX)
    f["V10"] = (-1.0 + 0.1 * yy[0] + 0.0 * xx[0]).astype("f4").reshape(1, NY, NX).repeat(NT, 0)
    f["XLAT"] = np.broadcast_to(35.0 + 0.03 * yx, (NT, NY, NX)).astype("f4")
    f["XLONG"] = np.broadcast_to(-97.0 + 0.03 * xx[0], (NT, NY, NX)).astype("f4")
    f["COSALPHA"] = np.full((NT, NY, NX), np.cos(0.1), "f4")
    f["SINALPHA"] = np.full((NT, NY, NX), np.sin(0.1), "f4")
    lu = np.full((NY, NX), 5.0, "f4")
    lu[0, 0:2] = 16.0
    f["LU_INDEX"] = np.broadcast_to(lu, (NT, NY, NX)).astype("f4")
    f["XTIME"] = np.array([0.0, 60.0, 120.0], "f4")
    return f


DIMS = {
    "PB": ("Time", "bottom_top", "south_north", "west_east"),
    "P": ("Time", "bottom_top", "south_north", "west_east"),
    "T": ("Time", "bottom_top", "south_north", "west_east"),
    "QVAPOR": ("Time", "bottom_top", "south_north", "west_east"),
    "QCLOUD": ("Time", "bottom_top", "south_north", "west_east"),
    "QRAIN": ("Time", "bottom_top", "south_north", "west_east"),
    "PHB": ("Time", "bottom_top_stag", "south_north", "west_east"),
    "PH": ("Time", "bottom_top_stag", "south_north", "west_east"),
    "W": ("Time", "bottom_top_stag", "south_north", "west_east"),
    "U": ("Time", "bottom_top", "south_north", "west_east_stag"),
    "V": ("Time", "bottom_top", "south_north_stag", "west_east"),
    "XTIME": ("Time",),
}
UNITS = {"T2": "K", "PSFC": "Pa", "U10": "m s-1", "QVAPOR": "kg kg-1", "HGT": "m", "XTIME": "minutes since 2024-05-01 00:00:00"}


def write(path, fmt, nc4_opts=None, map_proj=1, pole_lat=None, drop=()):
    if os.path.exists(path):
        os.remove(path)
    ds = netCDF4.Dataset(path, "w", format=fmt)
    ds.createDimension("Time", None)
    ds.createDimension("DateStrLen", 19)
    ds.createDimension("bottom_top", NZ)
    ds.createDimension("bottom_top_stag", NZ + 1)
    ds.createDimension("south_north", NY)
    ds.createDimension("south_north_stag", NY + 1)
    ds.createDimension("west_east", NX)
    ds.createDimension("west_east_stag", NX + 1)
    ds.DX = np.float32(3000.0)
    ds.DY = np.float32(3000.0)
    ds.MAP_PROJ = np.int32(map_proj)
    if pole_lat is not None:
        ds.POLE_LAT = np.float32(pole_lat)
    ds.TITLE = " OUTPUT FROM WRF V4.5 MODEL"
    ds.SHORTS = np.array([5, 7], "i2")
    times = ds.createVariable("Times", "S1", ("Time", "DateStrLen"))
    labels = ["2024-05-01_00:00:00", "2024-05-01_01:00:00", "2024-05-01_02:00:00"]
    for i, s in enumerate(labels):
        times[i, :] = netCDF4.stringtochar(np.array([s], "S19"))[0]
    for name, data in fields().items():
        if name in drop:
            continue
        dims = DIMS.get(name, ("Time", "south_north", "west_east"))
        kw = dict(nc4_opts or {}) if fmt == "NETCDF4" and len(dims) > 1 else {}
        v = ds.createVariable(name, "f4", dims, **kw)
        if name in UNITS:
            v.units = UNITS[name]
        v[:] = data
    ds.close()


SOUNDING = [  # pressure hPa, height m, temperature degC, dewpoint degC
    (925, 700, 24, 20), (850, 1400, 20, 17), (700, 3100, 9, 4), (500, 5800, -8, -18), (400, 7500, -20, -32),
    (300, 9600, -38, -50), (250, 10800, -48, -62), (200, 12300, -55, -70), (150, 14100, -58, -78),
    (100, 16500, -58, -82)]


def mixing_ratio(p_hpa, td_c):
    e = 6.112 * np.exp(17.67 * td_c / (td_c + 243.5))
    return 0.622 * e / (p_hpa - e)


def write_sounding(path):
    """Every column holds the reference sounding above a 1000 hPa, 30 degC,
    23 degC-dewpoint surface; one time, 2 x 3 columns, flat terrain."""
    if os.path.exists(path):
        os.remove(path)
    nz, ny, nx = len(SOUNDING), 2, 3
    ds = netCDF4.Dataset(path, "w", format="NETCDF3_64BIT_OFFSET")
    for name, size in [("Time", None), ("DateStrLen", 19), ("bottom_top", nz), ("bottom_top_stag", nz + 1),
                       ("south_north", ny), ("west_east", nx), ("south_north_stag", ny + 1),
                       ("west_east_stag", nx + 1)]:
        ds.createDimension(name, size)
    ds.DX = np.float32(3000.0)
    ds.DY = np.float32(3000.0)
    p = np.array([s[0] for s in SOUNDING], "f8")
    z = np.array([s[1] for s in SOUNDING], "f8")
    t = np.array([s[2] for s in SOUNDING], "f8")
    td = np.array([s[3] for s in SOUNDING], "f8")
    theta = (t + 273.15) * (100000.0 / (p * 100.0)) ** 0.2857142857
    zs = np.zeros(nz + 1)
    for k in range(nz):
        zs[k + 1] = 2.0 * z[k] - zs[k]

    def vol(col, nlev):
        return np.broadcast_to(np.asarray(col, "f8")[None, :, None, None], (1, nlev, ny, nx))

    def plane(v):
        return np.full((1, ny, nx), v, "f8")

    data = {
        "T": (vol(theta - 300.0, nz), ("Time", "bottom_top", "south_north", "west_east")),
        "P": (vol(np.zeros(nz), nz), ("Time", "bottom_top", "south_north", "west_east")),
        "PB": (vol(p * 100.0, nz), ("Time", "bottom_top", "south_north", "west_east")),
        "QVAPOR": (vol(mixing_ratio(p, td), nz), ("Time", "bottom_top", "south_north", "west_east")),
        "PH": (vol(np.zeros(nz + 1), nz + 1), ("Time", "bottom_top_stag", "south_north", "west_east")),
        "PHB": (vol(9.80665 * zs, nz + 1), ("Time", "bottom_top_stag", "south_north", "west_east")),
        "HGT": (plane(0.0), ("Time", "south_north", "west_east")),
        "PSFC": (plane(100000.0), ("Time", "south_north", "west_east")),
        "T2": (plane(303.15), ("Time", "south_north", "west_east")),
        "Q2": (plane(mixing_ratio(1000.0, 23.0)), ("Time", "south_north", "west_east")),
    }
    for name, (values, dims) in data.items():
        v = ds.createVariable(name, "f8", dims)
        v[:] = values
    ds.close()


def main():
    write(os.path.join(HERE, "wrf_cdf1.nc"), "NETCDF3_CLASSIC")
    write(os.path.join(HERE, "wrf_cdf2.nc"), "NETCDF3_64BIT_OFFSET")
    write(os.path.join(HERE, "wrf_cdf5.nc"), "NETCDF3_64BIT_DATA")
    write(os.path.join(HERE, "wrf_nc4.nc"), "NETCDF4", dict(zlib=True, complevel=1, shuffle=True, chunksizes=None))
    write(os.path.join(HERE, "wrf_nc4_f32.nc"), "NETCDF4", dict(zlib=True, complevel=9, fletcher32=True))
    write_sounding(os.path.join(HERE, "wrf_sounding.nc"))
    # Without the rotation terms: a Mercator grid (no rotation) and a
    # rotated-pole latitude-longitude grid (a rotation the file must give).
    write(os.path.join(HERE, "wrf_mercator_norot.nc"), "NETCDF3_64BIT_OFFSET", map_proj=3,
          drop=("SINALPHA", "COSALPHA"))
    write(os.path.join(HERE, "wrf_rotated_norot.nc"), "NETCDF3_64BIT_OFFSET", map_proj=6, pole_lat=40.0,
          drop=("SINALPHA", "COSALPHA"))
    expected = {}
    with netCDF4.Dataset(os.path.join(HERE, "wrf_cdf1.nc")) as ds:
        ds.set_auto_maskandscale(False)
        for name, v in ds.variables.items():
            if name != "Times":
                expected[name] = np.asarray(v[:], dtype="f8")
    # Flat little-endian f64 files the C++ tests read without numpy.
    for name in ("T", "U", "QVAPOR", "T2", "XTIME", "PH"):
        expected[name].astype("<f8").tofile(os.path.join(HERE, "expected_%s.f64" % name))


if __name__ == "__main__":
    main()
