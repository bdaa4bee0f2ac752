#!/usr/bin/python3
"""Writes the grid-placement fixtures of grib2_coordinates_test.cpp with ecCodes and numpy.

  /usr/bin/python3 make_placement_fixtures.py [OUTDIR]

For every case: placement_NAME.grib2, one GRIB2 message made from an ecCodes
sample with the case's grid definition (values 0, 1, 2, ...), and
placement_NAME.coords.f64, ecCodes' own "latitudes" then "longitudes" of the
message (little-endian float64). ecCodes 2.28 places Mercator, polar
stereographic, Lambert and space-view grids from the first point in the +i
and +j directions whatever the scanning mode says (and Lambert only in the
northern hemisphere), so those cases scan 0x40; the other scanning modes of
the projections are checked against pyproj by the test itself. Points a space view cannot see are NaN there
(ecCodes reports them as 0, 0; the cases keep the sub-satellite point off the
grid so that no visible point is 0, 0).
gaussian_N{n}.f64: the 2N Gaussian latitudes, north first, from numpy's
Gauss-Legendre nodes (degrees).
"""
import os
import sys

import eccodes as ec
import numpy as np

OUT = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))

CASES = []


def case(name, sample, template=None, **keys):
    CASES.append((name, sample, template, keys))


def regular(name, scan, la1, la2, lo1, lo2, ni=12, nj=9, di=1.0, dj=1.0):
    case(name, "GRIB2", None, Ni=ni, Nj=nj, latitudeOfFirstGridPointInDegrees=la1,
         latitudeOfLastGridPointInDegrees=la2, longitudeOfFirstGridPointInDegrees=lo1,
         longitudeOfLastGridPointInDegrees=lo2, iDirectionIncrementInDegrees=di, jDirectionIncrementInDegrees=dj,
         scanningMode=scan)


regular("ll_s00", 0x00, 50.0, 42.0, 355.0, 6.0)
regular("ll_s40", 0x40, 42.0, 50.0, 355.0, 6.0)
regular("ll_s80", 0x80, 50.0, 42.0, 6.0, 355.0)
regular("ll_s10", 0x10, 50.0, 42.0, 355.0, 6.0)
regular("ll_s20", 0x20, 50.0, 42.0, 355.0, 6.0)
regular("ll_sC0", 0xC0, 42.0, 50.0, 6.0, 355.0)
regular("ll_global", 0x00, 90.0, -90.0, 0.0, 337.5, ni=16, nj=9, di=22.5, dj=22.5)

for scan in (0x00, 0x40):
    case(f"rotated_s{scan:02X}", "rotated_ll_sfc_grib2", None, Ni=12, Nj=9,
         latitudeOfFirstGridPointInDegrees=-4.0 if scan else 4.0, latitudeOfLastGridPointInDegrees=4.0 if scan else -4.0,
         longitudeOfFirstGridPointInDegrees=354.0, longitudeOfLastGridPointInDegrees=5.0,
         iDirectionIncrementInDegrees=1.0, jDirectionIncrementInDegrees=1.0, scanningMode=scan,
         latitudeOfSouthernPoleInDegrees=-40.0, longitudeOfSouthernPoleInDegrees=10.0, angleOfRotationInDegrees=0.0)


def polar(name, scan, south=False, la1=23.117, lo1=240.977, lov=255.0, lad=60.0, dx=47625.0):
    case(name, "polar_stereographic_sfc_grib2", None, shapeOfTheEarth=6, Nx=12, Ny=9,
         latitudeOfFirstGridPointInDegrees=la1, longitudeOfFirstGridPointInDegrees=lo1, LaDInDegrees=lad,
         orientationOfTheGridInDegrees=lov, DxInMetres=dx, DyInMetres=dx, scanningMode=scan,
         projectionCentreFlag=128 if south else 0)


polar("polar_s40", 0x40)
polar("polar_south_s40", 0x40, south=True, la1=-60.0, lo1=120.0, lov=140.0, lad=-60.0, dx=250000.0)


def lambert(name, scan, latin1, latin2, la1, lo1, lov, lad, dx=40000.0):
    case(name, "GRIB2", 30, shapeOfTheEarth=6, Nx=12, Ny=9, latitudeOfFirstGridPointInDegrees=la1,
         longitudeOfFirstGridPointInDegrees=lo1, LaDInDegrees=lad, LoVInDegrees=lov, Latin1InDegrees=latin1,
         Latin2InDegrees=latin2, DxInMetres=dx, DyInMetres=dx, scanningMode=scan)


lambert("lambert_tangent_s40", 0x40, 38.5, 38.5, 21.138, 237.28, 262.5, 38.5)
lambert("lambert_secant_s40", 0x40, 25.0, 45.0, 20.0, 250.0, 265.0, 25.0)

case("mercator_s40", "GRIB2", 10, shapeOfTheEarth=6, Ni=12, Nj=9, latitudeOfFirstGridPointInDegrees=-10.0,
     longitudeOfFirstGridPointInDegrees=100.0, latitudeOfLastGridPointInDegrees=-6.0,
     longitudeOfLastGridPointInDegrees=105.0, LaDInDegrees=20.0, DiInMetres=50000, DjInMetres=50000, scanningMode=0x40)


def gaussian_lats(n):
    x, _ = np.polynomial.legendre.leggauss(2 * n)
    return np.degrees(np.arcsin(x))[::-1]  # north first


def micro(v):
    return round(v * 1e6) / 1e6


g16 = gaussian_lats(16)
case("gg_global", "regular_gg_sfc_grib2", None, N=16, Ni=32, Nj=32, latitudeOfFirstGridPointInDegrees=micro(g16[0]),
     latitudeOfLastGridPointInDegrees=micro(g16[-1]), longitudeOfFirstGridPointInDegrees=0.0,
     longitudeOfLastGridPointInDegrees=348.75, iDirectionIncrementInDegrees=11.25, scanningMode=0)
case("gg_window_s40", "regular_gg_sfc_grib2", None, N=16, Ni=10, Nj=8, latitudeOfFirstGridPointInDegrees=micro(g16[20]),
     latitudeOfLastGridPointInDegrees=micro(g16[13]), longitudeOfFirstGridPointInDegrees=10.0,
     longitudeOfLastGridPointInDegrees=55.0, iDirectionIncrementInDegrees=5.0, scanningMode=0x40)
g4 = gaussian_lats(4)
case("reduced_gg", "reduced_gg_pl_32_grib2", None, N=4, Nj=8, pl=[8, 12, 16, 20, 20, 16, 12, 8],
     latitudeOfFirstGridPointInDegrees=micro(g4[0]), latitudeOfLastGridPointInDegrees=micro(g4[-1]),
     longitudeOfFirstGridPointInDegrees=0.0, longitudeOfLastGridPointInDegrees=342.0)

case("space_view", "GRIB2", 90, shapeOfTheEarth=6, Nx=20, Ny=20, longitudeOfSubSatellitePoint=0, dx=16, dy=16,
     Xp=9500, Yp=9500, Nr=6610839, scanningMode=0)


def write_case(name, sample, template, keys):
    h = ec.codes_grib_new_from_samples(sample)
    try:
        if template is not None:
            ec.codes_set(h, "gridDefinitionTemplateNumber", template)
        for k, v in keys.items():
            if isinstance(v, list):
                ec.codes_set_long_array(h, k, v)
            else:
                ec.codes_set(h, k, v)
        if "pl" in keys:
            n = sum(keys["pl"])
        else:
            n = keys.get("Ni", keys.get("Nx")) * keys.get("Nj", keys.get("Ny"))
        ec.codes_set_values(h, np.arange(n, dtype=float))
        lat = np.array(ec.codes_get_array(h, "latitudes"), dtype="<f8")
        lon = np.array(ec.codes_get_array(h, "longitudes"), dtype="<f8")
        if template == 90:
            hidden = (lat == 0) & (lon == 0)
            lat[hidden] = np.nan
            lon[hidden] = np.nan
        with open(os.path.join(OUT, f"placement_{name}.grib2"), "wb") as f:
            ec.codes_write(h, f)
        with open(os.path.join(OUT, f"placement_{name}.coords.f64"), "wb") as f:
            f.write(lat.tobytes() + lon.tobytes())
    finally:
        ec.codes_release(h)


for c in CASES:
    write_case(*c)
for n in (1, 8, 80, 640):
    gaussian_lats(n).astype("<f8").tofile(os.path.join(OUT, f"gaussian_N{n}.f64"))
