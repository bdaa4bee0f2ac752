#!/usr/bin/python3
"""Writes the benchmark inputs into DATA_DIR: a GRIB2 file of 2,000 records
(100 x 100 points, simple packing, varied parameters and levels), its bzip2
form, a 2 GB file of pseudo-random bytes for the hashing run, and the decode
set: 200 records at 0.25 degrees global (5 fields x 40 isobaric levels,
complex packing with spatial differencing) plus one surface orography
record, its bzip2 form and the mapping that decodes it into full frames.

Usage: make_bench_data.py DATA_DIR
"""
import os
import subprocess
import sys

import eccodes as ec


def main(out):
    os.makedirs(out, exist_ok=True)
    grib = os.path.join(out, "records2000.grib2")
    if not os.path.exists(grib):
        with open("/usr/share/eccodes/samples/GRIB2.tmpl", "rb") as f:
            h = ec.codes_grib_new_from_file(f)
        ec.codes_set(h, "Ni", 100)
        ec.codes_set(h, "Nj", 100)
        ec.codes_set(h, "latitudeOfFirstGridPointInDegrees", 60.0)
        ec.codes_set(h, "latitudeOfLastGridPointInDegrees", 30.3)
        ec.codes_set(h, "longitudeOfFirstGridPointInDegrees", 0.0)
        ec.codes_set(h, "longitudeOfLastGridPointInDegrees", 29.7)
        ec.codes_set(h, "iDirectionIncrementInDegrees", 0.3)
        ec.codes_set(h, "jDirectionIncrementInDegrees", 0.3)
        ec.codes_set(h, "bitsPerValue", 16)
        ec.codes_set_values(h, [float(i % 97) for i in range(10000)])
        with open(grib, "wb") as f:
            for k in range(2000):
                ec.codes_set(h, "parameterCategory", k % 5)
                ec.codes_set(h, "parameterNumber", k % 7)
                ec.codes_set(h, "typeOfFirstFixedSurface", 100)
                ec.codes_set(h, "scaledValueOfFirstFixedSurface", 100 * (k % 40) + 500)
                ec.codes_set(h, "forecastTime", k // 40)
                ec.codes_write(h, f)
        ec.codes_release(h)
    if not os.path.exists(grib + ".bz2"):
        subprocess.run(["bzip2", "-k", grib], check=True)
    big = os.path.join(out, "hash2g.bin")
    if not os.path.exists(big) or os.path.getsize(big) != 2 * 10**9:
        block = os.urandom(1 << 20)
        with open(big, "wb") as f:
            left = 2 * 10**9
            while left:
                n = min(left, len(block))
                f.write(block[:n])
                left -= n


DECODE_FIELDS = [
    # name, category, number, offset of the values, scale, offset of the units
    ("air_temperature", 0, 0, 200.0, 1.0, 0.5),
    ("eastward_wind", 2, 2, -20.0, 1.0, 0.0),
    ("northward_wind", 2, 3, -10.0, 1.0, 0.0),
    ("specific_humidity", 1, 0, 0.0, 0.001, 0.0),
    ("geopotential_height", 3, 5, 1000.0, 1.0, 0.0),
]
DECODE_LEVELS = [1000 - 25 * k for k in range(40)]
SURFACE_COPIES = ["air_temperature_2m", "eastward_wind_10m", "northward_wind_10m", "land_fraction",
                  "skin_temperature", "soil_temperature", "specific_humidity_2m", "surface_pressure",
                  "volumetric_soil_moisture"]
POLICY_FIELDS = ["cloud_ice_mixing_ratio", "cloud_water_mixing_ratio", "graupel_or_hail_mixing_ratio",
                 "rain_water_mixing_ratio", "sea_ice_fraction", "snow_depth", "snow_mixing_ratio",
                 "snow_water_equivalent", "vertical_velocity"]


def decode_mapping():
    """The mapping of the decode set: the five stacked fields, the orography
    as terrain height, copies for the other surface fields and the pressure."""
    fields = {}
    for name, cat, num, _, scale, offset in DECODE_FIELDS:
        fields[name] = {"source_axes": ["vertical", "y", "x"], "target_axes": ["vertical", "y", "x"],
                        "units": {"target": "1", "scale": scale, "offset": offset}, "location": "cell_center",
                        "missing": {"kind": "none"},
                        "selectors": [{"discipline": 0, "category": cat, "parameter": num, "level_type": 100}]}
    fields["terrain_height"] = {"source_axes": ["y", "x"], "target_axes": ["y", "x"], "units": {"target": "m"},
                                "location": "cell_center", "missing": {"kind": "none"},
                                "selectors": [{"discipline": 0, "category": 3, "parameter": 5, "level_type": 1}]}
    for k, name in enumerate(SURFACE_COPIES):
        fields[name] = {"derivation": "terrain_copy", "source_axes": ["y", "x"], "target_axes": ["y", "x"],
                        "units": {"target": "1", "scale": 0.5 + k, "offset": 1.0}, "location": "cell_center",
                        "missing": {"kind": "none"}}
    fields["air_pressure"] = {"derivation": "height_copy", "source_axes": ["vertical", "y", "x"],
                              "target_axes": ["vertical", "y", "x"], "units": {"target": "Pa", "scale": 2.0},
                              "location": "cell_center", "missing": {"kind": "none"}}
    return {"schema": "sk-duv.mapping.v1", "format": "grib2", "name": "bench-global",
            "grid": {"family": "regular_latitude_longitude"},
            "coordinates": {"vertical": {"kind": "isobaric", "units": "Pa"}},
            "fields": fields,
            "derivations": [{"name": "terrain_copy", "operation": "copy", "source": "terrain_height"},
                            {"name": "height_copy", "operation": "copy", "source": "geopotential_height"}],
            "target": {"required_fields": [{"name": n} for n in fields],
                       "initialization_policies": {n: "zero" for n in POLICY_FIELDS}}}


def decode_set(out):
    import json
    import numpy as np
    path = os.path.join(out, "decode200.grib2")
    with open(os.path.join(out, "decode_mapping.json"), "w") as f:
        json.dump(decode_mapping(), f, indent=1)
    if not os.path.exists(path):
        lat = np.linspace(-90.0, 90.0, 721)[:, None]
        lon = np.linspace(0.0, 359.75, 1440)[None, :]
        base = np.cos(np.radians(lat)) * np.sin(np.radians(2 * lon)) + 0.3 * np.sin(np.radians(3 * lat))
        with open("/usr/share/eccodes/samples/GRIB2.tmpl", "rb") as f:
            h = ec.codes_grib_new_from_file(f)
        for key, value in [("Ni", 1440), ("Nj", 721), ("scanningMode", 0x40),
                           ("latitudeOfFirstGridPointInDegrees", -90.0), ("latitudeOfLastGridPointInDegrees", 90.0),
                           ("longitudeOfFirstGridPointInDegrees", 0.0), ("longitudeOfLastGridPointInDegrees", 359.75),
                           ("iDirectionIncrementInDegrees", 0.25), ("jDirectionIncrementInDegrees", 0.25),
                           ("dataDate", 20240501), ("dataTime", 0), ("bitsPerValue", 16),
                           ("packingType", "grid_complex_spatial_differencing")]:
            ec.codes_set(h, key, value)
        with open(path, "wb") as f:
            for name, cat, num, shift, _, _ in DECODE_FIELDS:
                for k, level in enumerate(DECODE_LEVELS):
                    ec.codes_set(h, "parameterCategory", cat)
                    ec.codes_set(h, "parameterNumber", num)
                    ec.codes_set(h, "typeOfFirstFixedSurface", 100)
                    ec.codes_set(h, "scaleFactorOfFirstFixedSurface", 0)
                    ec.codes_set(h, "scaledValueOfFirstFixedSurface", level * 100)
                    ec.codes_set_values(h, (shift + (10.0 + k) * base).ravel())
                    ec.codes_write(h, f)
            ec.codes_set(h, "parameterCategory", 3)
            ec.codes_set(h, "parameterNumber", 5)
            ec.codes_set(h, "typeOfFirstFixedSurface", 1)
            ec.codes_set(h, "scaledValueOfFirstFixedSurface", 0)
            ec.codes_set_values(h, (500.0 + 400.0 * base).ravel())
            ec.codes_write(h, f)
        ec.codes_release(h)
    if not os.path.exists(path + ".bz2"):
        subprocess.run(["bzip2", "-k", path], check=True)


if __name__ == "__main__":
    main(sys.argv[1])
    decode_set(sys.argv[1])
