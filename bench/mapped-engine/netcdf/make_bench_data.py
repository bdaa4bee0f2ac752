#!/usr/bin/python3
"""Writes the hybrid-level NetCDF-4 decode benchmark into DATA_DIR (on tmpfs):
hybrid.nc, a NetCDF-4 file (zlib level 1, one chunk per plane) on a global
0.25-degree grid of 721 x 1440 cells with 4 times of 4 fields on 20 hybrid
sigma-pressure levels (air temperature, wind components, specific humidity)
and 6 surface fields (surface pressure, orography, 2 m temperature, 10 m wind
components, skin temperature), all int16 packed with scale_factor,
add_offset and _FillValue; and mapping.json, the mapping that decodes it
into full frames with the hydrostatic height and the full-level pressure
derived from the hybrid ladder.

Usage: make_bench_data.py DATA_DIR [NY NX]   (a smaller grid for checks)
"""
import json
import os
import sys

import netCDF4
import numpy as np

TIMES = 4
LEVELS = 20
# The hybrid ladder, top interface first, at 0 Pa (so its top layer takes
# the ln 2 rule), down to the ground (A = 0, B = 1).
_eta = np.linspace(0.0, 1.0, LEVELS + 1)
HYBRID_B = [round(float(x), 6) for x in _eta ** 2.5]
HYBRID_A = [round(float(x), 3) for x in 30000.0 * np.sin(np.pi * _eta) ** 2 * (1.0 - _eta)]
HYBRID_A[0] = 0.0
HYBRID_A[-1] = 0.0

# name, variable, scale_factor, add_offset; upper fields on (time, lev, lat, lon)
UPPER = [("air_temperature", "t", 0.005, 250.0), ("eastward_wind", "u", 0.004, 0.0),
         ("northward_wind", "v", 0.004, 0.0), ("specific_humidity", "q", 5e-7, 0.0155)]
SURFACE = [("surface_pressure", "aps", 1.0, 80000.0), ("orography", "zs", 0.2, 3000.0),
           ("air_temperature_2m", "t2m", 0.005, 260.0), ("eastward_wind_10m", "u10", 0.002, 0.0),
           ("northward_wind_10m", "v10", 0.002, 0.0), ("skin_temperature", "skt", 0.005, 260.0)]
# Frame fields the source does not carry, as copies of a surface field.
COPIES = [("land_fraction", "orography", "1", 0.0001, 0.3), ("soil_temperature", "skin_temperature", "K", 1.0, -2.0),
          ("volumetric_soil_moisture", "orography", "m3 m-3", 0.0001, 0.2),
          ("specific_humidity_2m", "air_temperature_2m", "kg kg-1", 0.0001, -0.02),
          ("terrain_height", "orography", "m", 1.0, 0.0)]
POLICY_FIELDS = ["cloud_ice_mixing_ratio", "cloud_water_mixing_ratio", "graupel_or_hail_mixing_ratio",
                 "rain_water_mixing_ratio", "sea_ice_fraction", "snow_depth", "snow_mixing_ratio",
                 "snow_water_equivalent", "vertical_velocity"]
UNITS = {"air_temperature": "K", "eastward_wind": "m s-1", "northward_wind": "m s-1", "specific_humidity": "kg kg-1",
         "surface_pressure": "Pa", "orography": "m", "air_temperature_2m": "K", "eastward_wind_10m": "m s-1",
         "northward_wind_10m": "m s-1", "skin_temperature": "K"}


def mapping():
    fields = {}
    for name, var, _, _ in UPPER:
        fields[name] = {"source_axes": ["time", "vertical", "y", "x"], "target_axes": ["vertical", "y", "x"],
                        "units": {"source": UNITS[name], "target": UNITS[name]}, "location": "cell_center",
                        "missing": {"kind": "none"}, "selectors": [{"name": var}]}
    for name, var, _, _ in SURFACE:
        fields[name] = {"source_axes": ["time", "y", "x"], "target_axes": ["y", "x"],
                        "units": {"source": UNITS[name], "target": UNITS[name]}, "location": "cell_center",
                        "missing": {"kind": "none"}, "selectors": [{"name": var}]}
    derivations = []
    for name, source, units, scale, offset in COPIES:
        fields[name] = {"derivation": name + "_copy", "source_axes": ["y", "x"], "target_axes": ["y", "x"],
                        "units": {"target": units, "scale": scale, "offset": offset}, "location": "cell_center",
                        "missing": {"kind": "none"}}
        derivations.append({"name": name + "_copy", "operation": "copy", "source": source})
    fields["geopotential_height"] = {"derivation": "height", "source_axes": ["vertical", "y", "x"],
                                     "target_axes": ["vertical", "y", "x"], "units": {"target": "m"},
                                     "location": "cell_center", "missing": {"kind": "none"}}
    fields["air_pressure"] = {"derivation": "pressure", "source_axes": ["vertical", "y", "x"],
                              "target_axes": ["vertical", "y", "x"], "units": {"target": "Pa"},
                              "location": "cell_center", "missing": {"kind": "none"}}
    derivations.append({"name": "height", "operation": "geopotential_height_hydrostatic",
                        "temperature": "air_temperature", "specific_humidity": "specific_humidity",
                        "surface_geopotential_height": "orography"})
    derivations.append({"name": "pressure", "operation": "pressure_from_vertical_coordinate"})
    required = [n for n, _, _, _ in UPPER] + ["geopotential_height", "air_pressure"] + \
        [n for n, _, _, _ in SURFACE if n != "orography"] + [n for n, _, _, _, _ in COPIES]
    return {"schema": "sk-duv.mapping.v1", "format": "netcdf", "name": "bench-hybrid",
            "grid": {"family": "regular_latitude_longitude"},
            "coordinates": {"horizontal": {"latitude": {"name": "lat"}, "longitude": {"name": "lon"}},
                            "vertical": {"kind": "hybrid_sigma_pressure", "units": "level",
                                         "selector": {"name": "lev"}, "surface_pressure_field": "surface_pressure",
                                         "hybrid_a": HYBRID_A, "hybrid_b": HYBRID_B},
                            "time": {"selector": {"name": "time"}, "units": "hours since 2024-05-01 00:00:00"}},
            "fields": fields, "derivations": derivations,
            "target": {"required_fields": [{"name": n} for n in required],
                       "initialization_policies": {n: "zero" for n in POLICY_FIELDS}}}


def pack(values, scale, offset):
    return np.clip(np.round((values - offset) / scale), -32767, 32767).astype("i2")


def write(path, ny, nx):
    tmp = path + ".part"
    ds = netCDF4.Dataset(tmp, "w", format="NETCDF4")
    ds.createDimension("time", None)
    ds.createDimension("lev", LEVELS)
    ds.createDimension("ilev", LEVELS + 1)
    ds.createDimension("lat", ny)
    ds.createDimension("lon", nx)
    time = ds.createVariable("time", "f8", ("time",))
    time.units = "hours since 2024-05-01 00:00:00"
    time.calendar = "standard"
    lev = ds.createVariable("lev", "f8", ("lev",))
    lev.standard_name = "hybrid_sigma_pressure"
    lev.units = "level"
    lev.positive = "down"
    lev[:] = np.arange(1, LEVELS + 1)
    for name, values in (("hyai", HYBRID_A), ("hybi", HYBRID_B)):
        ds.createVariable(name, "f8", ("ilev",))[:] = values
    lat = ds.createVariable("lat", "f8", ("lat",))
    lat.units = "degrees_north"
    lat.standard_name = "latitude"
    lat[:] = np.linspace(-90.0, 90.0, ny)
    lon = ds.createVariable("lon", "f8", ("lon",))
    lon.units = "degrees_east"
    lon.standard_name = "longitude"
    lon[:] = np.arange(nx) * (360.0 / nx)
    variables = {}
    for name, var, scale, offset in UPPER + SURFACE:
        dims = ("time", "lev", "lat", "lon") if (name, var, scale, offset) in UPPER else ("time", "lat", "lon")
        chunks = (1, 1, ny, nx) if len(dims) == 4 else (1, ny, nx)
        v = ds.createVariable(var, "i2", dims, zlib=True, complevel=1, shuffle=False, chunksizes=chunks,
                              fill_value=np.int16(-32768))
        v.scale_factor = scale
        v.add_offset = offset
        v.units = UNITS[name]
        v.set_auto_maskandscale(False)
        variables[name] = v
    phi = np.radians(np.linspace(-90.0, 90.0, ny))[:, None]
    lam = np.radians(np.arange(nx) * (360.0 / nx))[None, :]
    rng = np.random.default_rng(37)
    for n in range(TIMES):
        time[n] = 6.0 * n
        wave = np.cos(phi) * np.sin(2 * lam + 0.3 * n) + 0.3 * np.sin(3 * phi) * np.cos(lam)
        noise = rng.standard_normal((ny, nx)) * 0.05
        ps = 101000.0 - 4000.0 * np.cos(phi) ** 2 * (1 + np.sin(lam)) + 800.0 * wave
        zs = np.maximum(0.0, 2500.0 * wave * np.cos(phi)) + 20.0 * noise
        surface = {"surface_pressure": ps, "orography": zs, "air_temperature_2m": 288.0 - 30.0 * np.sin(phi) ** 2 + 5 * wave,
                   "eastward_wind_10m": 8.0 * wave + noise, "northward_wind_10m": 6.0 * np.sin(lam - phi) + noise,
                   "skin_temperature": 290.0 - 35.0 * np.sin(phi) ** 2 + 6 * wave + noise}
        for name, var, scale, offset in SURFACE:
            variables[name][n] = pack(surface[name], scale, offset)
        for k in range(LEVELS):
            s = (k + 0.5) / LEVELS
            planes = {"air_temperature": 210.0 + 80.0 * s - 25.0 * np.sin(phi) ** 2 * s + 4.0 * wave + noise,
                      "eastward_wind": 40.0 * (1 - s) * np.cos(phi) + 10.0 * wave + noise,
                      "northward_wind": 15.0 * np.sin(2 * lam + phi) * (1 - s) + noise,
                      "specific_humidity": np.maximum(1e-6, 0.014 * s ** 3 * np.cos(phi) ** 2 * (1 + 0.2 * wave))}
            for name, var, scale, offset in UPPER:
                variables[name][n, k] = pack(planes[name], scale, offset)
    ds.close()
    os.replace(tmp, path)


def main(out, ny=721, nx=1440):
    os.makedirs(out, exist_ok=True)
    ny, nx = int(ny), int(nx)
    with open(os.path.join(out, "mapping.json"), "w") as f:
        json.dump(mapping(), f, indent=1)
    path = os.path.join(out, "hybrid.nc")
    stamp = os.path.join(out, "hybrid.size")
    if not os.path.exists(path) or not os.path.exists(stamp) or open(stamp).read() != f"{ny} {nx}":
        write(path, ny, nx)
        with open(stamp, "w") as f:
            f.write(f"{ny} {nx}")
    with open(os.path.join(out, "list.txt"), "w") as f:
        f.write(path + "\n")


if __name__ == "__main__":
    main(*sys.argv[1:])
