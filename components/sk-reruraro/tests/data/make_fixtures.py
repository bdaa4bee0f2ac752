#!/usr/bin/python3
"""Writes the fixtures of the import tests. Run with Debian's /usr/bin/python3
(python3-netcdf4, python3-cftime, python3-numpy, python3-pyproj, netcdf-bin).

- time_cases.txt: time texts (hex) and the Unix seconds Python's datetime
  gives for them under the lenient UTC rules, or "none".
- cf_*.nc / cf_expected.txt: CF and WRF time coordinates on classic and
  NetCDF-4 files with the valid times of netCDF4.num2date, checked against
  `ncdump -t`.
- wrf_*.nc: tiny raw WRF files with hostile or sound run-origin attributes.
- planes_*.nc / planes_expected.txt: plane records as netCDF4-python reads
  them (masked values as nan), as float32 bit patterns.
- lambert_points.txt: pyproj (double precision) latitudes and longitudes of
  three neighbouring cells of the bundled WRF sample's Lambert grid.
"""
import datetime as dt
import os
import re
import struct
import subprocess

import cftime
import netCDF4
import numpy as np
import pyproj

here = os.path.dirname(os.path.abspath(__file__))
UTC = dt.timezone.utc


def out(name):
    path = os.path.join(here, name)
    if os.path.exists(path):
        os.remove(path)
    return path


# ----------------------------------------------------------------- time texts

def oracle(text):
    """Python's datetime reading of the lenient UTC forms."""
    s = text.strip()
    while s.endswith("\0"):
        s = s[:-1]
    s = s.strip()
    if not s:
        return None
    m = re.fullmatch(r"(\d{4}-\d{2}-\d{2})[Tt](\d{2}:\d{2}:\d{2})(\.\d+)?([Zz]|[+-]\d{2}:\d{2})", s)
    if m:
        zone = "+00:00" if m.group(4) in ("Z", "z") else m.group(4)
        try:
            return int(dt.datetime.fromisoformat(f"{m.group(1)}T{m.group(2)}{zone}").timestamp())
        except ValueError:
            pass
    for pat in (r"(\d{4}-\d{2}-\d{2}) (\d{2}:\d{2}:\d{2})(\.\d+)? ?([+-]\d{2}:?\d{2})",
                r"(\d{4}-\d{2}-\d{2})T(\d{2}:\d{2}:\d{2})(\.\d+)? ([+-]\d{2}:\d{2})"):
        m = re.fullmatch(pat, s)
        if m:
            zone = m.group(4)
            if ":" not in zone:
                zone = zone[:3] + ":" + zone[3:]
            try:
                return int(dt.datetime.fromisoformat(f"{m.group(1)}T{m.group(2)}{zone}").timestamp())
            except ValueError:
                pass
    for suffix in (" UTC", " utc", " GMT", " gmt"):
        if len(s) >= 4 and s.endswith(suffix):
            s = s[:-4]
            break
    else:
        if s.endswith("Z"):
            s = s[:-1]
    s = s.strip()
    for fmt in ("%Y-%m-%d_%H:%M:%S", "%Y-%m-%d_%H_%M_%S", "%Y-%m-%d %H:%M:%S", "%Y-%m-%dT%H:%M:%S"):
        body, frac = s, None
        m = re.fullmatch(r"(.*:\d{2}|.*_\d{2})(\.\d+)", s)
        if m:
            body = m.group(1)
        try:
            t = dt.datetime.strptime(body, fmt).replace(tzinfo=UTC)
            if not re.fullmatch(r"\d{4}-\d{2}-\d{2}.\d{2}.\d{2}.\d{2}", body):
                continue
            return int(t.timestamp())
        except ValueError:
            pass
    if re.fullmatch(r"\d{4}-\d{2}-\d{2}", s):
        try:
            return int(dt.datetime.strptime(s, "%Y-%m-%d").replace(tzinfo=UTC).timestamp())
        except ValueError:
            return None
    return None


TIME_CASES = [
    "2026-07-09_18:30:00", "2026-07-09T18:30:00Z", "2026-07-09 18:30:00 UTC", "2026-07-09 18:30:00 utc",
    "2026-07-09 18:30:00 GMT", "2026-07-09 18:30:00 gmt", "2026-07-09 18:30:00Z", "2026-07-09_18_30_00",
    "1974-04-03_23:00:00\0\0\0", "  1974-04-03_23:00:00 \0", " \0 \0", "", "   ",
    "2026-08-01", "2026-07-09T18:30:00.75Z", "2026-07-09T18:30:00.999999999Z", "2026-07-09T18:30:00+02:00",
    "2026-07-09T18:30:00-05:30", "2026-07-09 18:30:00 +02:00", "2026-07-09 18:30:00+02:00",
    "2026-07-09 18:30:00 +0200", "2026-07-09T18:30:00 -01:00", "2026-07-09 18:30:00.5 UTC",
    "2024-02-29_00:00:00", "2023-02-29_00:00:00", "2026-13-01_00:00:00", "2026-07-09_24:00:00",
    "2026-07-09_18:60:00", "2026-07-09_18:30", "2026-07-09 18:30:00 CET", "2026/07/09 18:30:00",
    "18:30:00", "not-a-timestamp", "1", "also-invalid", "2026-07-09_18:30:00 Z", "2026-07-09_18:30:00zz",
    "1900-01-01_00:00:00", "1969-12-31_23:59:59", "2026-07-09 18:30:00 UTCX", "2026-07-09T18:30:00ZZ",
    "0001-01-01", "9999-12-31_23:59:59", "2026-07-09_18:30:00\0x",
]


def write_time_cases():
    with open(out("time_cases.txt"), "w") as f:
        for text in TIME_CASES:
            v = oracle(text)
            f.write(text.encode("utf-8").hex() + "\t" + ("none" if v is None else str(v)) + "\n")


# ----------------------------------------------------------------- CF time axes

def ncdump_times(path, var):
    text = subprocess.run(["ncdump", "-t", "-v", var, path], check=True, capture_output=True, text=True).stdout
    body = text.split("data:")[1]
    return re.findall(r'"([^"]+)"', body)


def cf_file(name, fmt, units, values, calendar=None, dim="time", var="time", extra=None):
    path = out(name)
    ds = netCDF4.Dataset(path, "w", format=fmt)
    ds.createDimension(dim, None if fmt == "NETCDF4" else len(values))
    v = ds.createVariable(var, "f8", (dim,))
    v.units = units
    if calendar:
        v.calendar = calendar
    v[:] = np.array(values, dtype="f8")
    if extra:
        extra(ds)
    ds.close()
    return path


def write_cf_fixtures():
    rows = []
    cases = [
        ("hours", "hours since 2026-07-09 18:30:00 UTC", [0.0, 1.5, 36.0]),
        ("days", "Days Since 2000-01-01", [0.5, 1.0, 366.0]),
        ("minutes", "minutes since 1974-04-03 09:00:00", [0.0, 90.0, 1440.0]),
        ("seconds", "seconds since 2024-05-01T12:00:00Z", [0.0, 1.0, 86399.0]),
    ]
    for fmt, tag in (("NETCDF3_CLASSIC", "classic"), ("NETCDF4", "nc4")):
        for name, units, values in cases:
            fname = f"cf_{name}_{tag}.nc"
            path = cf_file(fname, fmt, units, values)
            dates = netCDF4.num2date(values, units.replace(" UTC", "").replace("Z", ""), "standard",
                                     only_use_cftime_datetimes=False, only_use_python_datetimes=True)
            unix = [int(d.replace(tzinfo=UTC).timestamp()) for d in dates]
            shown = ncdump_times(path, "time")
            for d, s in zip(dates, shown):
                assert d.strftime("%Y-%m-%d") in s, (d, s)
            rows.append((fname, "ok", ",".join(map(str, unix))))
        for cal in ("noleap", "360_day"):
            fname = f"cf_{cal}_{tag}.nc"
            cf_file(fname, fmt, "days since 2000-01-01", [0.0, 59.0], calendar=cal)
            # cftime decodes these on a calendar of its own; the import refuses them.
            cftime.num2date([0.0, 59.0], "days since 2000-01-01", cal)
            rows.append((fname, "err", "uses unsupported calendar"))
    # WRF Times beside an agreeing and a disagreeing XTIME coordinate.
    for agree in (True, False):
        fname = f"cf_wrf_times_{'agree' if agree else 'conflict'}.nc"

        def extra(ds, agree=agree):
            ds.createDimension("DateStrLen", 19)
            t = ds.createVariable("Times", "S1", ("Time", "DateStrLen"))
            labels = ["2024-05-01_12:00:00", "2024-05-01_13:00:00", "2024-05-01_14:00:00"]
            if not agree:
                labels[2] = "2024-05-01_14:30:00"
            t[:] = netCDF4.stringtochar(np.array(labels, dtype="S19"))

        path = cf_file(fname, "NETCDF4", "minutes since 2024-05-01 12:00:00", [0.0, 60.0, 120.0], dim="Time",
                       var="XTIME", extra=extra)
        if agree:
            dates = netCDF4.num2date([0.0, 60.0, 120.0], "minutes since 2024-05-01 12:00:00",
                                     only_use_cftime_datetimes=False, only_use_python_datetimes=True)
            rows.append((fname, "ok", ",".join(str(int(d.replace(tzinfo=UTC).timestamp())) for d in dates)))
        else:
            rows.append((fname, "err", "has conflicting WRF Times and CF time coordinates"))
        ncdump_times(path, "XTIME")
    with open(out("cf_expected.txt"), "w") as f:
        for r in rows:
            f.write("\t".join(r) + "\n")


# ----------------------------------------------------------------- WRF origins

def wrf_file(name, labels, attrs, xtime=None, nx=4, ny=3, nz=2, fmt="NETCDF3_CLASSIC"):
    path = out(name)
    ds = netCDF4.Dataset(path, "w", format=fmt)
    ds.createDimension("Time", None)
    ds.createDimension("DateStrLen", 19)
    ds.createDimension("west_east", nx)
    ds.createDimension("south_north", ny)
    ds.createDimension("bottom_top", nz)
    for k, v in attrs.items():
        ds.setncattr(k, v)
    t = ds.createVariable("Times", "S1", ("Time", "DateStrLen"))
    t[:] = netCDF4.stringtochar(np.array(labels, dtype="S19"))
    temp = ds.createVariable("T", "f4", ("Time", "bottom_top", "south_north", "west_east"))
    temp[:] = np.zeros((len(labels), nz, ny, nx), dtype="f4")
    if xtime is not None:
        x = ds.createVariable("XTIME", "f4", ("Time",))
        x.units = "minutes since 1974-04-03 23:00:00"
        x[:] = np.array(xtime, dtype="f4")
    ds.close()


def write_wrf_fixtures():
    labels = ["1974-04-03_23:37:00", "1974-04-03_23:38:01"]
    wrf_file("wrf_ref_ok.nc", labels, {"START_DATE": "1974-04-03_23:00:00", "SIMULATION_START_DATE": "1"})
    wrf_file("wrf_ref_conflict.nc", labels,
             {"START_DATE": "1974-04-03_23:00:00", "SIMULATION_START_DATE": "1974-04-03_23:01:00"},
             xtime=[37.0, 2281 / 60])
    wrf_file("wrf_xtime_origin.nc", labels, {"START_DATE": "1", "SIMULATION_START_DATE": "also-invalid"},
             xtime=[37.0, 2281 / 60])
    wrf_file("wrf_no_origin.nc", labels, {})
    wrf_file("wrf_bad_label.nc", ["1974-04-03_23:37:00", "1974-04-03 xx:38:01"], {"START_DATE": "1974-04-03_23:00:00"})
    wrf_file("wrf_disclosure.nc", labels,
             {"START_DATE": "1974-04-03_23:00:00", "NIMBRA_INITIAL_FORECAST_LEAD_HOURS": np.int32(174),
              "NIMBRA_INITIAL_CONDITION_SOURCE": " GFS ", "NIMBRA_INITIAL_CONDITION_CYCLE": "2026-08-01_00:00:00"})


# ----------------------------------------------------------------- planes

def f32_hex(a):
    a = np.ma.filled(np.ma.asarray(a, dtype="f4"), np.nan).astype("f4").ravel()
    return ",".join("nan" if np.isnan(v) else struct.pack(">f", v).hex() for v in a)


def write_plane_fixtures():
    rows = []
    nx, ny, nz, nt = 7, 5, 3, 2
    rng = np.random.default_rng(28)
    for fmt, tag in (("NETCDF3_CLASSIC", "classic"), ("NETCDF4", "nc4")):
        name = f"planes_{tag}.nc"
        path = out(name)
        ds = netCDF4.Dataset(path, "w", format=fmt)
        ds.createDimension("Time", None)
        ds.createDimension("DateStrLen", 19)
        ds.createDimension("west_east", nx)
        ds.createDimension("south_north", ny)
        ds.createDimension("bottom_top", nz)
        ds.createDimension("west_east_stag", nx + 1)
        ds.createDimension("south_north_stag", ny + 1)
        ds.START_DATE = "2024-05-01_12:00:00"
        ds.MAP_PROJ = np.int32(6)
        kw = {"zlib": True, "complevel": 4} if fmt == "NETCDF4" else {}
        t = ds.createVariable("Times", "S1", ("Time", "DateStrLen"))
        t[:] = netCDF4.stringtochar(np.array(["2024-05-01_12:00:00", "2024-05-01_13:00:00"], dtype="S19"))
        temp = ds.createVariable("T", "f4", ("Time", "bottom_top", "south_north", "west_east"), **kw)
        temp[:] = (rng.standard_normal((nt, nz, ny, nx)) * 3).astype("f4")
        qv = ds.createVariable("QVAPOR", "f4", ("Time", "bottom_top", "south_north", "west_east"), **kw)
        qv.units = "kg kg-1"
        qv[:] = (np.abs(rng.standard_normal((nt, nz, ny, nx))) * 1e-3).astype("f4")
        t2 = ds.createVariable("T2", "f4", ("Time", "south_north", "west_east"), fill_value=np.float32(-999.0), **kw)
        t2.units = "K"
        vals = (290 + rng.standard_normal((nt, ny, nx))).astype("f4")
        vals[0, 1, 2] = np.float32(1e36)
        vals[1, 0, 0] = np.float32(np.inf)
        t2[:] = vals
        t2[0, 2, 3] = np.ma.masked
        psfc = ds.createVariable("PSFC", "f4", ("Time", "south_north", "west_east"), **kw)
        psfc.missing_value = np.float32(-1.0)
        pv = (1e5 + 100 * rng.standard_normal((nt, ny, nx))).astype("f4")
        pv[1, 4, 6] = -1.0
        psfc[:] = pv
        hgt = ds.createVariable("HGT_STATIC", "f4", ("south_north", "west_east"), **kw)
        hgt.units = "m"
        hgt[:] = (rng.random((ny, nx)) * 1000).astype("f4")
        u = ds.createVariable("U", "f4", ("Time", "bottom_top", "south_north", "west_east_stag"), **kw)
        u[:] = (rng.standard_normal((nt, nz, ny, nx + 1)) * 10).astype("f4")
        v = ds.createVariable("V", "f4", ("Time", "bottom_top", "south_north_stag", "west_east"), **kw)
        v[:] = (rng.standard_normal((nt, nz, ny + 1, nx)) * 10).astype("f4")
        ds.close()
        rd = netCDF4.Dataset(path)
        for var, k in (("QVAPOR", 0), ("QVAPOR", 1), ("T2", 0), ("T2", 1), ("PSFC", 1), ("HGT_STATIC", 1), ("T", 1)):
            data = rd[var][k] if rd[var].dimensions[0] == "Time" else rd[var][:]
            if data.ndim == 3:
                data = data[0]
            raw = np.ma.filled(data.astype("f8"), 0.0)
            data = np.ma.masked_where(~np.isfinite(raw) | (np.abs(raw) >= 1e30), data)
            rows.append((name, var, str(k), str(data.shape[1]), str(data.shape[0]), f32_hex(data)))
        for var, k in (("U", 1), ("V", 0)):
            data = rd[var][k].astype("f8")
            dest = 0.5 * (data[:, :, :-1] + data[:, :, 1:]) if var == "U" else 0.5 * (data[:, :-1, :] + data[:, 1:, :])
            rows.append((name, var + "_destaggered", str(k), str(nx), str(ny * nz),
                         ",".join(struct.pack(">d", x).hex() for x in np.asarray(dest).ravel())))
        rd.close()
    with open(out("planes_expected.txt"), "w") as f:
        for r in rows:
            f.write("\t".join(r) + "\n")


# ----------------------------------------------------------------- Lambert grid

def write_lambert_points():
    sample = os.path.join(here, "..", "..", "..", "..", "samples", "wrfout_d01_small.nc")
    ds = netCDF4.Dataset(sample)
    lat0, lon0 = float(ds.CEN_LAT), float(ds.CEN_LON)
    t1, t2, stand = float(ds.TRUELAT1), float(ds.TRUELAT2), float(ds.STAND_LON)
    dx = float(ds.DX)
    ds.close()
    proj = pyproj.Proj(f"+proj=lcc +lat_1={t1} +lat_2={t2} +lat_0={lat0} +lon_0={stand} "
                       f"+a=6370000 +b=6370000 +units=m +no_defs")
    cx, cy = proj(lon0, lat0)
    with open(out("lambert_points.txt"), "w") as f:
        f.write(f"{dx!r}\n")
        for ox, oy in ((0, 0), (1, 0), (0, 1), (-20, -15), (-19, -15), (-20, -14), (23, 19), (24, 19)):
            lon, lat = proj(cx + ox * dx, cy + oy * dx, inverse=True)
            f.write(f"{ox} {oy} {lat!r} {lon!r}\n")


# ----------------------------------------------------------------- NetCDF axis rules

def axis_file(name, dims, variables=(), attrs=None, fmt="NETCDF3_CLASSIC"):
    """dims: [(name, length or None)]; variables: [(name, dims, dtype, attrs, values)]."""
    path = out(name)
    ds = netCDF4.Dataset(path, "w", format=fmt)
    for d, n in dims:
        ds.createDimension(d, n)
    for k, v in (attrs or {}).items():
        ds.setncattr(k, v)
    for vname, vdims, dtype, vattrs, values in variables:
        v = ds.createVariable(vname, dtype, vdims)
        for k, a in vattrs.items():
            v.setncattr(k, a)
        if values is not None:
            v[:] = values
    ds.close()


def write_axis_rule_fixtures():
    z = ("Z", ("y", "x"), "f4", {}, np.zeros((2, 3), "f4"))
    yx = [("y", 2), ("x", 3)]
    hours = {"units": "hours since 2024-05-01 00:00:00"}
    axis_file("axis_ambiguous_dims.nc", [("Time", 2), ("time_counter", 2)] + yx, [z])
    axis_file("snap_2024-05-01_12_00_00.nc", yx, [z], {"START_DATE": "2024-05-01_00:00:00"})
    axis_file("snap_nostamp.nc", yx, [z], {"START_DATE": "2024-05-01_06:00:00"})
    axis_file("snap_none.nc", yx, [z])
    axis_file("axis_advertised.nc", [("record", 2)] + yx, [z, ("time", ("record",), "f8", hours, [0.0, 1.0])])
    axis_file("axis_bad_start.nc", [("time", 2)] + yx, [z, ("time", ("time",), "f8", hours, [0.0, 1.0])],
              {"START_DATE": "garbage"})
    axis_file("axis_conflict_refs.nc", [("time", 2)] + yx, [z, ("time", ("time",), "f8", hours, [0.0, 1.0])],
              {"START_DATE": "2024-05-01_00:00:00", "SIMULATION_START_DATE": "2024-05-01_01:00:00"})
    wide = netCDF4.stringtochar(np.array(["2024-05-01_00:00:00", "2024-05-01_01:00:00"], dtype="S300"))
    axis_file("axis_wide_times.nc", [("Time", 2), ("DateStrLen", 300)] + yx,
              [z, ("Times", ("Time", "DateStrLen"), "S1", {}, wide),
               ("XTIME", ("Time",), "f4", {"units": "minutes since 2024-05-01 00:00:00"}, [0.0, 60.0])])
    axis_file("axis_time_and_valid_time.nc", [("time", 2)] + yx,
              [z, ("time", ("time",), "f8", hours, [0.0, 1.0]),
               ("valid_time", ("time",), "f8", {"standard_name": "time", "units": "days since 1999-01-01"}, [0.0, 1.0])])
    axis_file("axis_xtime_and_time.nc", [("Time", 2)] + yx,
              [z, ("XTIME", ("Time",), "f8", hours, [0.0, 1.0]), ("time", ("Time",), "f8", hours, [0.0, 1.0])])
    axis_file("axis_one_record.nc", [("Time", 1)] + yx, [z])
    axis_file("axis_one_record_ref.nc", [("Time", 1)] + yx, [z], {"SIMULATION_START_DATE": "2024-05-01_06:00:00"})
    axis_file("axis_two_records.nc", [("Time", 2)] + yx, [z])
    # NetCDF-4 keeps a dimension without a coordinate variable as a dimension
    # scale that holds no values: such a file has no time coordinate either.
    for n, suffix in ((1, "one_record"), (3, "three_records")):
        t2 = ("T2", ("Time", "y", "x"), "f4", {"units": "K"}, np.full((n, 2, 3), 290.0, "f4"))
        axis_file(f"axis_{suffix}_nc4.nc", [("Time", None)] + yx, [t2], fmt="NETCDF4")
        axis_file(f"axis_{suffix}_classic.nc", [("Time", None)] + yx, [t2])
    axis_file("axis_one_record_ref_nc4.nc", [("Time", None)] + yx,
              [("T2", ("Time", "y", "x"), "f4", {}, np.full((1, 2, 3), 290.0, "f4"))],
              {"SIMULATION_START_DATE": "2024-05-01_06:00:00"}, fmt="NETCDF4")
    axis_file("axis_empty.nc", [("Time", None)] + yx, [z])
    axis_file("axis_inexact.nc", [("time", 2)] + yx, [z, ("time", ("time",), "f8", hours, [1.5, 1.0000001])])
    axis_file("axis_nonfinite.nc", [("time", 2)] + yx, [z, ("time", ("time",), "f8", hours, [0.0, np.nan])])
    axis_file("axis_no_units.nc", [("time", 2)] + yx, [z, ("time", ("time",), "f8", {}, [0.0, 1.0])])


# ----------------------------------------------------------------- surface suite

def surface_file(name, planes, attrs=None, units=None):
    path = out(name)
    ds = netCDF4.Dataset(path, "w", format="NETCDF3_CLASSIC")
    ds.createDimension("Time", None)
    ds.createDimension("south_north", 1)
    ds.createDimension("west_east", 2)
    for k, v in (attrs or {}).items():
        ds.setncattr(k, v)
    for vname, values in planes.items():
        v = ds.createVariable(vname, "f4", ("Time", "south_north", "west_east"))
        if units and vname in units:
            v.units = units[vname]
        v[0] = np.array(values, dtype="f4").reshape(1, 2)
    ds.close()


def write_surface_fixtures():
    geo = {"MAP_PROJ": np.int32(6)}
    lcc = {"MAP_PROJ": np.int32(1), "TRUELAT1": 30.0, "TRUELAT2": 60.0, "STAND_LON": -98.0}
    merc = {"MAP_PROJ": np.int32(3), "TRUELAT1": 0.0, "STAND_LON": -89.0}
    surface_file("surf_t2_only.nc", {"T2": [290, 291]}, lcc)
    surface_file("surf_slp_nounits.nc", {"SLP": [1013.25, 1000]}, lcc)
    surface_file("surf_slp_hecto.nc", {"SLP": [1013.25, 1000]}, lcc, {"SLP": "hecto_pascals"})
    surface_file("surf_slp_kpa.nc", {"SLP": [101.325, 100]}, lcc, {"SLP": "kPa"})
    surface_file("surf_psi.nc", {"T2": [290, 291], "PSFC": [1e5, 1e5], "HGT": [10, 20], "SLP": [14.7, 14.6]}, lcc,
                 {"SLP": "psi", "PSFC": "Pa"})
    surface_file("surf_geo_winds.nc", {"U10": [2, 4], "V10": [3, 5]}, geo)
    surface_file("surf_lcc_winds.nc", {"U10": [2, 4], "V10": [3, 5]}, lcc)
    surface_file("surf_merc_winds.nc", {"U10": [2, 4], "V10": [3, 5]}, merc)
    surface_file("surf_angles.nc", {"U10": [2, 4], "V10": [3, 5], "SINALPHA": [1, 0], "COSALPHA": [0, 1]}, lcc)
    surface_file("surf_bad_angle.nc", {"U10": [2, 4], "V10": [3, 5], "SINALPHA": [0, 0], "COSALPHA": [0, 1]}, lcc)
    surface_file("surf_all_bad_angles.nc", {"U10": [2, 4], "V10": [3, 5], "SINALPHA": [0, 0], "COSALPHA": [0, 0]},
                 lcc)
    surface_file("surf_sin_only.nc", {"U10": [2, 4], "V10": [3, 5], "SINALPHA": [1, 0]}, lcc)
    surface_file("surf_u10_only.nc", {"U10": [2, 4]}, lcc)
    surface_file("surf_wspdmax.nc", {"WSPD10MAX": [20, 30]}, lcc)
    surface_file("surf_rain.nc", {"RAINC": [1.5, 1], "RAINNC": [2, 1], "RAINSH": [0.25, np.nan]}, lcc)


# ----------------------------------------------------------------- projections

def write_projection_fixtures():
    cases = {
        "proj_lcc_cenlon.nc": {"MAP_PROJ": np.int32(1), "CEN_LON": np.float32(-97.5)},
        "proj_lcc_t2_95.nc": {"MAP_PROJ": np.int32(1), "TRUELAT1": 40.0, "TRUELAT2": 95.0, "STAND_LON": -90.0,
                              "CEN_LON": -80.0},
        "proj_lcc_t2_nan.nc": {"MAP_PROJ": np.int32(1), "TRUELAT1": 40.0, "TRUELAT2": np.nan},
        "proj_polar_south.nc": {"MAP_PROJ": np.int32(2), "TRUELAT1": -60.0, "CEN_LAT": 60.0, "STAND_LON": 10.0},
        "proj_polar_north.nc": {"MAP_PROJ": np.int32(2), "TRUELAT1": 60.0, "CEN_LAT": -60.0, "CEN_LON": 20.0},
        "proj_merc.nc": {"MAP_PROJ": np.int32(3), "TRUELAT1": 10.0, "CEN_LON": 30.0},
        "proj_latlon.nc": {"MAP_PROJ": np.int32(6)},
        "proj_latlon_poles.nc": {"MAP_PROJ": np.int32(6), "POLE_LAT": 90.0, "POLE_LON": 0.0},
        "proj_latlon_lat_only.nc": {"MAP_PROJ": np.int32(6), "POLE_LAT": 90.0},
        "proj_latlon_lon_only.nc": {"MAP_PROJ": np.int32(6), "POLE_LON": 0.0},
        "proj_rotated.nc": {"MAP_PROJ": np.int32(6), "POLE_LAT": 45.0, "POLE_LON": 180.0},
        "proj_1_9.nc": {"MAP_PROJ": 1.9, "TRUELAT1": 33.0, "TRUELAT2": 45.0, "STAND_LON": -100.0},
        "proj_text.nc": {"MAP_PROJ": "1"},
        "proj_5.nc": {"MAP_PROJ": np.int32(5)},
        "proj_none.nc": {},
    }
    for name, attrs in cases.items():
        path = out(name)
        ds = netCDF4.Dataset(path, "w", format="NETCDF3_CLASSIC")
        for k, v in attrs.items():
            ds.setncattr(k, v)
        ds.close()
    write_wrf_projection_fixtures(cases)


def write_wrf_projection_fixtures(cases):
    # The same attributes on files the WRF reader opens (wrfproj_*.nc).
    for name, attrs in cases.items():
        wrf_file("wrf" + name, ["2024-05-01_12:00:00"], attrs)


if __name__ == "__main__":
    write_projection_fixtures()
    write_surface_fixtures()
    write_axis_rule_fixtures()
    write_time_cases()
    write_cf_fixtures()
    write_wrf_fixtures()
    write_plane_fixtures()
    write_lambert_points()
