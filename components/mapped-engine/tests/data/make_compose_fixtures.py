#!/usr/bin/python3
"""Writes the inputs of the mapped engine's compose tests into a folder.

Primary (GRIB2, ecCodes): p_a.grib2 holds temperature at 850 and 500 hPa and
orography at step 0 of the 2024-05-01 00 UTC cycle, p_b.grib2 temperature at
step 6. The grid is 3 latitudes (40..42) by 4 longitudes starting at the
longitude given on the command line, 1 degree apart.

Donor (NetCDF, netCDF4-python): a global 1-degree grid, latitudes -90..90
south to north (or north to south with "invert"), longitudes 0..359, with
soil temperature, soil moisture and terrain over the hours given; with
"layers" the soil pair has 4 layers along a "depth" dimension.

Terrain (GRIB2): terrain.grib2 holds orography at step 0 on latitudes 38..44
by longitudes 8..15, scanned south to north (or north to south with "invert").

Usage: make_compose_fixtures.py FOLDER primary FIRST_LON
       make_compose_fixtures.py FOLDER terrain [invert]
       make_compose_fixtures.py FOLDER donor NAME HOURS [invert] [static] [layers]
       make_compose_fixtures.py --sets LIST
where each line of LIST holds the arguments of one of the first three forms
(several sets made by one run, which starts ecCodes and netCDF4 once).
"""
import sys

import numpy as np


def grib_message(out, category, number, level_type, level, step, seed, grid):
    import eccodes as ec
    sample = "/usr/share/eccodes/samples/GRIB2.tmpl"
    first_lat, last_lat, first_lon, ni = grid
    nj = int(abs(last_lat - first_lat)) + 1
    with open(sample, "rb") as f:
        h = ec.codes_grib_new_from_file(f)
    ec.codes_set(h, "dataDate", 20240501)
    ec.codes_set(h, "dataTime", 0)
    ec.codes_set(h, "scanningMode", 0x40 if last_lat > first_lat else 0)
    ec.codes_set(h, "Ni", ni)
    ec.codes_set(h, "Nj", nj)
    ec.codes_set(h, "latitudeOfFirstGridPointInDegrees", first_lat)
    ec.codes_set(h, "latitudeOfLastGridPointInDegrees", last_lat)
    ec.codes_set(h, "longitudeOfFirstGridPointInDegrees", first_lon % 360)
    ec.codes_set(h, "longitudeOfLastGridPointInDegrees", (first_lon + ni - 1) % 360)
    ec.codes_set(h, "iDirectionIncrementInDegrees", 1.0)
    ec.codes_set(h, "jDirectionIncrementInDegrees", 1.0)
    ec.codes_set(h, "discipline", 0)
    ec.codes_set(h, "parameterCategory", category)
    ec.codes_set(h, "parameterNumber", number)
    ec.codes_set(h, "typeOfFirstFixedSurface", level_type)
    if level_type == 100:
        ec.codes_set(h, "scaleFactorOfFirstFixedSurface", 0)
        ec.codes_set(h, "scaledValueOfFirstFixedSurface", level * 100)
    ec.codes_set(h, "indicatorOfUnitOfTimeRange", 1)
    ec.codes_set(h, "forecastTime", step)
    ec.codes_set(h, "bitsPerValue", 24)
    ec.codes_set_values(h, [seed + 0.25 * k for k in range(ni * nj)])
    out.write(ec.codes_get_message(h))
    ec.codes_release(h)


def primary(folder, first_lon):
    grid = (40.0, 42.0, first_lon, 4)

    def message(out, category, number, level_type, level, step, seed):
        grib_message(out, category, number, level_type, level, step, seed, grid)

    with open(folder + "/p_a.grib2", "wb") as out:
        message(out, 0, 0, 100, 850, 0, 280.0)
        message(out, 0, 0, 100, 500, 0, 250.0)
        message(out, 3, 5, 1, 0, 0, 100.0)
    with open(folder + "/p_b.grib2", "wb") as out:
        message(out, 0, 0, 100, 500, 6, 251.0)
        message(out, 0, 0, 100, 850, 6, 281.0)


def terrain(folder, invert):
    with open(folder + "/terrain.grib2", "wb") as out:
        grid = (44.0, 38.0, 8.0, 8) if invert else (38.0, 44.0, 8.0, 8)
        grib_message(out, 3, 5, 1, 0, 0, 500.0, grid)


def donor(folder, name, hours, invert, static, layers):
    import netCDF4
    lat = np.arange(-90.0, 91.0)
    if invert:
        lat = lat[::-1]
    lon = np.arange(0.0, 360.0)
    ds = netCDF4.Dataset(folder + "/" + name, "w", format="NETCDF4")
    ds.createDimension("time", None)
    ds.createDimension("lat", lat.size)
    ds.createDimension("lon", lon.size)
    ds.createDimension("depth", 4)
    t = ds.createVariable("time", "f8", ("time",))
    t.units = "hours since 2024-05-01 00:00:00"
    t.standard_name = "time"
    t.axis = "T"
    t[:] = hours
    v = ds.createVariable("lat", "f8", ("lat",))
    v.units = "degrees_north"
    v.standard_name = "latitude"
    v.axis = "Y"
    v[:] = lat
    v = ds.createVariable("lon", "f8", ("lon",))
    v.units = "degrees_east"
    v.standard_name = "longitude"
    v.axis = "X"
    v[:] = lon
    la, lo = np.meshgrid(lat, lon, indexing="ij")
    for var, units, scale in (("st", "K", 1.0), ("sm", "m3 m-3", 0.001), ("orog", "m", 10.0)):
        layered = layers and var != "orog"
        dims = ("time", "depth", "lat", "lon") if layered else ("time", "lat", "lon")
        x = ds.createVariable(var, "f8", dims)
        x.units = units
        for i, h in enumerate(hours):
            step = 0 if static else h
            plane = 270.0 + scale * (np.sin(np.radians(la)) * 7.125 + lo / 7.0) + 0.5 * step
            x[i] = np.stack([plane + 0.75 * k for k in range(4)]) if layered else plane
    ds.close()


def make(args):
    folder, kind = args[0], args[1]
    if kind == "primary":
        primary(folder, float(args[2]))
    elif kind == "terrain":
        terrain(folder, "invert" in args[2:])
    else:
        hours = [float(h) for h in args[3].split(",")]
        flags = args[4:]
        donor(folder, args[2], hours, "invert" in flags, "static" in flags, "layers" in flags)


if __name__ == "__main__":
    if sys.argv[1] == "--sets":
        with open(sys.argv[2]) as f:
            for line in f.read().splitlines():
                make(line.split())
    else:
        make(sys.argv[1:])
