#!/usr/bin/python3
"""Writes the sk_netcdf test fixtures with netCDF4-python and h5py.

  inventory_*.nc      files in every format for the inventory checks
  cf_table.nc         CF decoding cases (NetCDF-4) and cf_table_classic.nc
  cf_expected.txt     the values netCDF4-python reads from them, per mode
  hidden_scale.h5     an HDF5 file with a dimension scale that is no variable
  coordinates.nc      NetCDF-4 coordinate variables: a CF time axis and lat(180)
  short_records.nc    NetCDF-4 variables with fewer records than their
                      unlimited dimension (numbers and characters)
  soil/               synthetic wrfinput/met_em pairs and variants
  banded.nc           NetCDF-4 variables in several chunks per axis (edge
                      chunks included), with banded_expected.txt holding
                      the values netCDF4-python reads, per mode, and
                      banded_corrupt.nc the same file with one chunk damaged
  wide_dimension.h5   a plain HDF5 dataset of 30000000 values, none written:
                      its strict open and its size-inferred listing fail
                      for different reasons
  oversized.nc        a NetCDF-4 variable of 20000 x 20000 values (beyond the
                      reader's element limit) with no chunk written, and a
                      small one beside it
"""
import os
import struct
import subprocess

import h5py
import netCDF4
import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))


def path(*p):
    return os.path.join(HERE, *p)


def inventory_files():
    for fmt, name in [("NETCDF3_CLASSIC", "classic"), ("NETCDF3_64BIT_OFFSET", "offset64"),
                      ("NETCDF3_64BIT_DATA", "cdf5"), ("NETCDF4", "nc4"), ("NETCDF4_CLASSIC", "nc4classic")]:
        d = netCDF4.Dataset(path("inventory_%s.nc" % name), "w", format=fmt)
        d.title = "inventory fixture"
        d.setncattr("Conventions", "CF-1.8")
        d.setncattr("shorts", np.array([1, 2], dtype="i2"))
        d.setncattr("one_float", np.float32(0.1))
        d.setncattr("doubles", np.array([1.5, np.inf, 1e30]))
        d.createDimension("time", None)
        d.createDimension("y", 4)
        d.createDimension("x", 5)
        d.createDimension("strlen", 19)
        t = d.createVariable("valid", "f8", ("time",))
        t.units = "hours since 2024-06-01 00:00:00"
        t[:] = [0, 6]
        v = d.createVariable("temp", "f4", ("time", "y", "x"), fill_value=np.float32(-9999))
        v.units = "K"
        v.long_name = "air temperature"
        v[:] = np.zeros((2, 4, 5), dtype="f4")
        s = d.createVariable("packed", "i2", ("y", "x"))
        s.scale_factor = 0.01
        s.add_offset = 273.15
        s[:] = np.zeros((4, 5))
        xc = d.createVariable("x", "f4", ("x",))
        xc.units = "km"
        xc.axis = "X"
        xc[:] = np.arange(5)
        b = d.createVariable("flags", "i1", ("x",))
        b[:] = np.arange(5)
        c = d.createVariable("Times", "S1", ("time", "strlen"))
        c[:] = netCDF4.stringtochar(np.array(["2024-06-01_00:00:00", "2024-06-01_06:00:00"], dtype="S19"))
        if fmt in ("NETCDF3_64BIT_DATA", "NETCDF4"):
            u = d.createVariable("big", "u8", ("x",))
            u.valid_max = np.uint64(18446744073709551615)
            u[:] = np.arange(5)
            i = d.createVariable("count", "i8", ())
            i.note = np.int64(-5)
            i[...] = 3
        if fmt == "NETCDF4":
            w = d.createVariable("label", str, ("y",))
            w.names = ["one"]
            w.pair = ["a", "b"]
            w[:] = np.array(["a", "bb", "ccc", ""], dtype=object)
        d.close()


def cf_files():
    inf = np.inf
    for fmt, name in [("NETCDF4", "cf_table.nc"), ("NETCDF3_64BIT_OFFSET", "cf_table_classic.nc")]:
        d = netCDF4.Dataset(path(name), "w", format=fmt)
        d.createDimension("n", 3)
        d.createDimension("m", 4)
        d.createDimension("layer", 4)
        d.createDimension("cell", 2)
        p = d.createVariable("packed_short", "i2", ("n",), fill_value=np.int16(-999))
        p.scale_factor = 0.5
        p.add_offset = 10.0
        p[:] = np.array([2, -999, 4], dtype="i2")
        mv = d.createVariable("with_missing", "f8", ("m",))
        mv.missing_value = -1.0
        mv[:] = [-1.0, 0.0, 5.0, -1.0]
        both = d.createVariable("fill_and_missing", "f4", ("m",), fill_value=np.float32(9))
        both.missing_value = np.float32(-1)
        both[:] = np.array([9, -1, 3, 4], dtype="f4")
        nf = d.createVariable("nonfinite", "f8", ("m",))
        nf[:] = [inf, -inf, np.nan, 2.5]
        nanfill = d.createVariable("nan_fill", "f8", ("n",), fill_value=np.nan)
        nanfill[:] = [np.nan, 1.0, 2.0]
        off = d.createVariable("offset_only", "f8", ("n",))
        off.add_offset = 273.15
        off[:] = [0.0, 1.0, -273.15]
        tm = d.createVariable("valid_time", "f8", ("n",))
        tm.units = "Days Since 2000-1-1"
        tm[:] = [0, 0.25, 366]
        cal = d.createVariable("model_time", "f8", ("n",))
        cal.units = "days since 2001-02-28 00:00"
        cal.calendar = "360_day"
        cal[:] = [0, 1, 2]
        ch = d.createVariable("station", "S1", ("n", "m"))
        ch[:] = netCDF4.stringtochar(np.array(["abc", "defg", ""], dtype="S4"))
        w = d.createVariable("soil_water", "f8", ("layer", "cell"))
        w.units = "kg m^-2"
        w[:] = np.array([[25, 30], [30, 60], [60, 120], [100, 50]], dtype="f8")
        th = d.createVariable("thickness", "f4", ("layer",))
        th.units = "cm"
        th[:] = np.array([10, 30, 60, 100], dtype="f4")
        for v in d.variables.values():
            v.set_auto_maskandscale(False)
        d.variables["packed_short"][:] = np.array([2, -999, 4], dtype="i2")
        d.variables["offset_only"][:] = [0.0, 1.0, -273.15]
        d.close()

    # What netCDF4-python reads, in three modes: auto mask and scale (default),
    # scale without mask (--no-mask) and neither (--raw). Masked -> NaN.
    names = ["packed_short", "with_missing", "fill_and_missing", "nonfinite", "nan_fill", "offset_only"]
    with open(path("cf_expected.txt"), "w") as out:
        for fname in ["cf_table.nc", "cf_table_classic.nc"]:
            d = netCDF4.Dataset(path(fname))
            for name in names:
                v = d.variables[name]
                for mode in ["default", "no-mask", "raw"]:
                    v.set_auto_mask(mode == "default")
                    v.set_auto_scale(mode != "raw")
                    data = v[:]
                    if np.ma.isMaskedArray(data):
                        data = data.astype("f8").filled(np.nan)
                    vals = [float(x) for x in np.asarray(data, dtype="f8").ravel()]
                    out.write("%s\t%s\t%s\t%s\n" % (fname, name, mode, " ".join(repr(x) for x in vals)))
            d.close()


def hdf5_file():
    with h5py.File(path("hidden_scale.h5"), "w") as f:
        lat = f.create_dataset("lat", data=np.linspace(-89.5, 89.5, 180))
        lat.make_scale("lat")
        lat.attrs["units"] = np.bytes_("degrees_north")
        lat.attrs["axis"] = np.bytes_("Y")
        f.create_dataset("grid", data=np.zeros((10, 10), dtype="f4"))
        f.create_dataset("plain", data=np.arange(6, dtype="i4"))


def wide_dimension_file():
    with h5py.File(path("wide_dimension.h5"), "w") as f:
        f.create_dataset("wide", shape=(30000000,), dtype="f4", chunks=(1000000,))


def coordinate_file():
    d = netCDF4.Dataset(path("coordinates.nc"), "w", format="NETCDF4")
    d.createDimension("time", None)
    d.createDimension("lat", 180)
    t = d.createVariable("time", "f8", ("time",))
    t.units = "days since 2001-02-28 00:00:00"
    t.calendar = "360_day"
    t[:] = [0, 1, 2]
    lat = d.createVariable("lat", "f4", ("lat",))
    lat.units = "degrees_north"
    lat.standard_name = "latitude"
    lat.axis = "Y"
    lat.comment = "not one of the five text attributes"
    lat[:] = np.linspace(-89.5, 89.5, 180)
    v = d.createVariable("t2", "f4", ("time", "lat"))
    v.units = "K"
    v[:] = np.zeros((3, 180), dtype="f4")
    d.close()


def short_records_file():
    d = netCDF4.Dataset(path("short_records.nc"), "w", format="NETCDF4")
    d.createDimension("Time", None)
    d.createDimension("n", 3)
    d.createDimension("DateStrLen", 4)
    full = d.createVariable("full", "f8", ("Time", "n"))
    full[:] = np.arange(9, dtype="f8").reshape(3, 3)
    one = d.createVariable("one", "i2", ("Time", "n"))
    one[0, :] = [1, 2, 3]
    filled = d.createVariable("filled", "f4", ("Time", "n"), fill_value=np.float32(-5))
    filled[0, :] = [1, 2, 3]
    times = d.createVariable("Times", "S1", ("Time", "DateStrLen"))
    times[0, :] = netCDF4.stringtochar(np.array(["2024"], dtype="S4"))
    d.close()


def oversized_file():
    d = netCDF4.Dataset(path("oversized.nc"), "w", format="NETCDF4")
    d.createDimension("y", 20000)
    d.createDimension("x", 20000)
    d.createDimension("n", 3)
    d.createVariable("huge", "f4", ("y", "x"), chunksizes=(1000, 1000), zlib=True)
    small = d.createVariable("small", "f8", ("n",))
    small[:] = [1.5, 2.5, 3.5]
    d.close()


def banded_files():
    name = path("banded.nc")
    d = netCDF4.Dataset(name, "w", format="NETCDF4")
    for dim, n in (("time", 5), ("level", 3), ("y", 7), ("x", 9)):
        d.createDimension(dim, n)
    t, z, y, x = np.meshgrid(np.arange(5), np.arange(3), np.arange(7), np.arange(9), indexing="ij")
    temp = d.createVariable("temp", "f4", ("time", "level", "y", "x"), zlib=True, shuffle=True,
                            chunksizes=(2, 2, 4, 4), fill_value=np.float32(-1))
    values = (t * 1000 + z * 100 + y * 10 + x).astype("f4")
    values[4, 2, 6, 8] = -1
    values[0, 0, 0, 0] = -1
    temp[:] = values
    packed = d.createVariable("packed", "i2", ("time", "level", "y", "x"), zlib=True, shuffle=False,
                              chunksizes=(1, 3, 7, 5), fill_value=np.int16(-999))
    packed.scale_factor = np.float64(0.5)
    packed.add_offset = np.float64(10.0)
    packed.set_auto_maskandscale(False)
    raw = (t * 700 + z * 90 - y * 11 + x).astype("i2")
    raw[2, 1, 3, 4] = -999
    packed[:] = raw
    plain = d.createVariable("plain", "f8", ("time", "y", "x"), chunksizes=(3, 4, 9))
    plain[:] = (t[:, 0] * 0.25 - y[:, 0] * 1.5 + x[:, 0] / 8.0).astype("f8")
    flags = d.createVariable("flags", "u1", ("time", "x"), chunksizes=(2, 4))
    flags[:] = (t[:, 0, 0] * 40 + x[:, 0, 0] * 3).astype("u1")
    # 4 MiB in 32 chunks one time step thick: bands of two levels, decoded
    # on several threads. Value t * 1000 + z * 100 + (y * 3 + x) % 89.
    for dim, n in (("wt", 4), ("wz", 4), ("wy", 256), ("wx", 512)):
        d.createDimension(dim, n)
    wide = d.createVariable("wide", "i2", ("wt", "wz", "wy", "wx"), zlib=True, shuffle=True,
                            chunksizes=(1, 2, 256, 128))
    wt, wz, wy, wx = np.meshgrid(np.arange(4), np.arange(4), np.arange(256), np.arange(512), indexing="ij")
    wide[:] = (wt * 1000 + wz * 100 + (wy * 3 + wx) % 89).astype("i2")
    d.close()

    rows = []
    for mode in ("default", "unpack", "raw"):
        d = netCDF4.Dataset(name)
        for var in ("temp", "packed", "plain", "flags"):
            v = d.variables[var]
            v.set_auto_mask(mode == "default")
            v.set_auto_scale(mode != "raw")
            a = v[:]
            a = np.ma.filled(a.astype("f8"), np.nan) if np.ma.isMaskedArray(a) else np.asarray(a, dtype="f8")
            rows.append("banded.nc\t%s\t%s\t%s" % (var, mode, " ".join(repr(float(x)) for x in a.ravel())))
        d.close()
    with open(path("banded_expected.txt"), "w") as f:
        f.write("\n".join(rows) + "\n")

    # One chunk of "temp" with its deflate stream overwritten.
    with h5py.File(name, "r") as h:
        info = h["temp"].id.get_chunk_info(5)
    data = bytearray(open(name, "rb").read())
    for i in range(info.byte_offset + 2, info.byte_offset + info.size):
        data[i] = 0xFF
    with open(path("banded_corrupt.nc"), "wb") as f:
        f.write(bytes(data))


# ---- soil recovery pairs -------------------------------------------------------

NY, NX = 2, 3
MASK = np.array([[1, 1, 0], [1, 0, 1]], dtype="f4")
SOURCE_CM = np.array([150, 70, 25, 5], dtype="f4")  # file order, deepest first
BOUNDS = [[0, 0.1], [0.1, 0.4], [0.4, 1.0], [1.0, 2.0]]
THICK = np.array([b[1] - b[0] for b in BOUNDS])
TIME = "2024-06-01_00:00:00"
ZS = np.array([0.1, 0.3, 0.6, 1.0], dtype="f4")


def source_water():
    # kg m-2 per sorted layer (shallow first), volume fraction 0.2..0.4.
    rng = np.random.default_rng(7)
    frac = 0.2 + 0.2 * rng.random((4, NY, NX))
    mass = np.round(frac * THICK[:, None, None] * 1000.0, 3)
    return mass  # sorted order


def interpolate(values_sorted, depths, t, clamp):
    f32 = np.float32
    for k in range(1, len(depths)):
        if depths[k - 1] <= t <= depths[k]:
            a, b = f32(values_sorted[k - 1]), f32(values_sorted[k])
            r = f32(f32(f32(f32(t - depths[k - 1]) * b) + f32(a * f32(depths[k] - t))) / f32(depths[k] - depths[k - 1]))
            if clamp and r <= 0:
                return 0.005
            return float(r)
    raise ValueError("outside")


def real_field(sorted_layers, clamp=False):
    depths = (SOURCE_CM[::-1] / np.float32(100)).astype("f4")
    out = np.ones((1, 4, NY, NX))
    for k in range(4):
        for j in range(NY):
            for i in range(NX):
                if MASK[j, i] > 0.5:
                    out[0, k, j, i] = interpolate(sorted_layers[:, j, i], depths, ZS[k], clamp)
    return out


def char_times(d, text, count=1):
    d.createDimension("DateStrLen", 19)
    t = d.createVariable("Times", "S1", ("Time", "DateStrLen"))
    t[:] = netCDF4.stringtochar(np.array([text] * count, dtype="S19"))


def write_met(name, **o):
    d = netCDF4.Dataset(path("soil", name), "w", format="NETCDF3_64BIT_OFFSET")
    d.createDimension("Time", None)
    d.createDimension("num_st_layers", 4)
    d.createDimension("south_north", NY)
    d.createDimension("west_east", NX)
    char_times(d, o.get("time", TIME))
    flag = o.get("flag", np.int32(1))
    if flag is not None:
        d.setncattr("FLAG_SOIL_LEVELS", flag)
    mass = source_water()
    soilm = d.createVariable("SOILM", "f4", ("Time", "num_st_layers", "south_north", "west_east"))
    soilm.units = "kg m-2"
    soilm[:] = mass[::-1][None].astype("f4")  # deepest first, like SOIL_LEVELS
    liq = d.createVariable("SOILM_LIQ", "f4", ("Time", "num_st_layers", "south_north", "west_east"))
    liq.units = "kg m-2"
    liq[:] = (mass[::-1] * 0.5)[None].astype("f4")
    lev = d.createVariable("SOIL_LEVELS", "f4", ("Time", "num_st_layers"))
    lev.units = o.get("level_units", "cm")
    lev[:] = SOURCE_CM[None]
    lat = np.array([[40.0, 40.0, 40.0], [40.1, 40.1, 40.1]], dtype="f4") + o.get("lat_shift", 0)
    for vname, vals in [("XLAT_M", lat), ("XLONG_M", np.array([[-100, -99.9, -99.8]] * 2, dtype="f4"))]:
        if vname in o.get("drop", ()):
            continue
        v = d.createVariable(vname, "f4", ("Time", "south_north", "west_east"))
        v[:] = vals[None]
    d.close()


def write_wrf(name, **o):
    d = netCDF4.Dataset(path("soil", name), "w", format="NETCDF3_64BIT_OFFSET")
    d.createDimension("Time", None)
    d.createDimension("soil_layers_stag", 4)
    d.createDimension("south_north", NY)
    d.createDimension("west_east", NX)
    if not o.get("no_times"):
        char_times(d, TIME)
    d.setncattr("TITLE", o.get("title", " OUTPUT FROM REAL_EM V4.5.2 PREPROCESSOR"))
    d.setncattr("START_DATE", TIME)
    d.setncattr("SIMULATION_START_DATE", o.get("sim_start", TIME))
    d.setncattr("SF_SURFACE_PHYSICS", o.get("physics", np.int32(2)))
    mass = source_water()
    smois_vals = o.get("smois", real_field(mass))
    sh2o_vals = o.get("sh2o", real_field(mass * 0.5))
    for vname, vals in [("SMOIS", smois_vals), ("SH2O", sh2o_vals)]:
        if vname in o.get("drop", ()):
            continue
        v = d.createVariable(vname, "f4", ("Time", "soil_layers_stag", "south_north", "west_east"))
        v.units = "m3 m-3"
        v[:] = vals.astype("f4")
    lm = d.createVariable("LANDMASK", "f4", ("Time", "south_north", "west_east"))
    lm[:] = o.get("mask", MASK)[None]
    lat = np.array([[40.0, 40.0, 40.0], [40.1, 40.1, 40.1]], dtype="f4")
    for vname, vals in [("XLAT", lat), ("XLONG", np.array([[-100, -99.9, -99.8]] * 2, dtype="f4"))]:
        v = d.createVariable(vname, "f4", ("Time", "south_north", "west_east"))
        v[:] = vals[None]
    zs = d.createVariable("ZS", "f4", ("Time", "soil_layers_stag"))
    zs.units = o.get("zs_units", "m")
    zs[:] = o.get("zs", ZS)[None]
    d.close()


def f64_file(name, values):
    with open(path("soil", name), "wb") as f:
        f.write(struct.pack("<%dd" % values.size, *values.ravel()))


def soil_files():
    os.makedirs(path("soil"), exist_ok=True)
    mass = source_water()
    write_met("met_em.nc")
    write_met("met_em_other_time.nc", time="2024-06-01_01:00:00")
    write_met("met_em_flag0.nc", flag=np.int32(0))
    write_met("met_em_flag_text.nc", flag="1")
    write_met("met_em_shifted_lat.nc", lat_shift=0.001)
    write_met("met_em_no_xlong.nc", drop=("XLONG_M",))
    write_met("met_em_levels_m.nc", level_units="m")
    write_wrf("wrfinput.nc")
    write_wrf("wrfinput_no_sh2o.nc", drop=("SH2O",))
    write_wrf("wrfinput_zero_sh2o.nc", sh2o=np.zeros((1, 4, NY, NX)))
    write_wrf("wrfinput_small_sh2o.nc", sh2o=np.full((1, 4, NY, NX), 0.1))
    write_wrf("wrfinput_big_sh2o.nc", sh2o=real_field(mass) * 2)
    write_wrf("wrfinput_no_times.nc", no_times=True)
    write_wrf("wrfinput_lower_title.nc", title=" output from real_em V4.5.2 PREPROCESSOR")
    write_wrf("wrfinput_restart.nc", sim_start="2024-05-31_23:00:00")
    write_wrf("wrfinput_physics_text.nc", physics="4")
    write_wrf("wrfinput_physics1.nc", physics=np.int32(1))
    write_wrf("wrfinput_mask_half.nc", mask=np.where(MASK == 0, 0.5, 1).astype("f4"))
    write_wrf("wrfinput_normalized.nc", smois=np.full((1, 4, NY, NX), 0.3))
    write_wrf("wrfinput_zs_metres.nc", zs_units="metres")
    write_wrf("wrfinput_zs_dup.nc", zs=np.array([0.1, 0.3, 0.3, 1.0], dtype="f4"))
    tampered = real_field(mass)
    tampered[0, 2, 1, 2] += 1.0
    write_wrf("wrfinput_tampered.nc", smois=tampered)
    # The expected outputs: the converted fractions interpolated by REAL's rule.
    stored = mass.astype("f4").astype("f8")
    fractions = 0.001 * stored / THICK[:, None, None]
    f64_file("expected_smois.f64", real_field(fractions).astype("f8"))
    stored_liquid = (mass * 0.5).astype("f4").astype("f8")
    liquid = real_field(0.001 * stored_liquid / THICK[:, None, None])
    f64_file("expected_sh2o.f64", liquid.astype("f8"))


def ncgen_files():
    # A classic header with a dimension beyond the reader's limit, no data.
    cdl = "netcdf big {\ndimensions:\n  big = 30000000 ;\n  small = 2 ;\n}\n"
    subprocess.run(["ncgen", "-b", "-k", "nc3", "-o", path("big_dimension.nc"), "-"], input=cdl.encode(),
                   check=True)
    with open(path("not_netcdf.nc"), "wb") as f:
        f.write(b"GRIB not a NetCDF file")


if __name__ == "__main__":
    ncgen_files()
    inventory_files()
    cf_files()
    hdf5_file()
    wide_dimension_file()
    coordinate_file()
    short_records_file()
    oversized_file()
    soil_files()
