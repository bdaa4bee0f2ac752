#!/usr/bin/python3
"""Writes samples/sample.grib2 with ecCodes: three small GRIB2 fields on a
global 10-degree grid (2 m temperature with simple packing, 500 hPa
U-wind with complex packing and spatial differencing, and a precipitation
field with a bitmap in JPEG 2000). Used by the demo:
    grib2_lister samples/sample.grib2 OUT 1
Run with Debian's /usr/bin/python3 (python3-eccodes, python3-numpy)."""
import os

import eccodes as ec
import numpy as np

here = os.path.dirname(os.path.abspath(__file__))
path = os.path.join(here, "sample.grib2")


def field(packing, category, number, level_type, level, values, bitmap=False):
    with open("/usr/share/eccodes/samples/GRIB2.tmpl", "rb") as f:
        h = ec.codes_grib_new_from_file(f)
    ec.codes_set(h, "centre", 98)
    ec.codes_set(h, "dataDate", 20240501)
    ec.codes_set(h, "dataTime", 1200)
    ec.codes_set(h, "Ni", 36)
    ec.codes_set(h, "Nj", 19)
    ec.codes_set(h, "latitudeOfFirstGridPointInDegrees", 90.0)
    ec.codes_set(h, "longitudeOfFirstGridPointInDegrees", 0.0)
    ec.codes_set(h, "latitudeOfLastGridPointInDegrees", -90.0)
    ec.codes_set(h, "longitudeOfLastGridPointInDegrees", 350.0)
    ec.codes_set(h, "iDirectionIncrementInDegrees", 10.0)
    ec.codes_set(h, "jDirectionIncrementInDegrees", 10.0)
    ec.codes_set(h, "parameterCategory", category)
    ec.codes_set(h, "parameterNumber", number)
    ec.codes_set(h, "typeOfFirstFixedSurface", level_type)
    ec.codes_set(h, "scaleFactorOfFirstFixedSurface", 0)
    ec.codes_set(h, "scaledValueOfFirstFixedSurface", level)
    if bitmap:
        ec.codes_set(h, "bitmapPresent", 1)
        ec.codes_set(h, "missingValue", 9999)
    ec.codes_set_values(h, values)
    ec.codes_set(h, "packingType", packing)
    ec.codes_set(h, "bitsPerValue", 12)
    ec.codes_set_values(h, values)
    msg = ec.codes_get_message(h)
    ec.codes_release(h)
    return msg


lat = np.repeat(np.linspace(90, -90, 19), 36)
lon = np.tile(np.arange(0, 360, 10), 19)
t2 = 288.0 - 40.0 * np.sin(np.radians(lat)) ** 2 + 3.0 * np.cos(np.radians(lon))
u500 = 25.0 * np.cos(np.radians(lat)) ** 2 - 5.0 * np.sin(np.radians(2 * lon))
precip = np.maximum(0.0, 5.0 * np.cos(np.radians(lat * 3)) + np.sin(np.radians(lon)))
precip[np.abs(lat) > 70] = 9999
with open(path, "wb") as f:
    f.write(field("grid_simple", 0, 0, 103, 2, t2))
    f.write(field("grid_complex_spatial_differencing", 2, 2, 100, 50000, u500))
    f.write(field("grid_jpeg", 1, 8, 1, 0, precip, bitmap=True))
