#!/usr/bin/python3
"""Writes the GRIB2 fixtures of grib2_extract_test.cpp with ecCodes.

  /usr/bin/python3 make_extract_fixtures.py [OUTDIR]

select_multi.grib2   many fields on one 4 x 3 grid; message number m (from 1,
                     ecCodes' "count") holds the values m*1000 + 0 .. 11, so
                     a test can tell which message a selector chose and ask
                     `grib_get -w` which message it should be.
ensemble_mean.grib2  a 2 m temperature that is only an ensemble mean.
scan_XX.grib2        a 5 x 4 latitude/longitude grid (rows 40, 39, 38, 37 N
                     and columns 10 .. 14 E as a map) stored in scanning mode
                     0xXX; every value is 100 * row + column of its own point
                     on the map (row 0 north, column 0 west), placed by the
                     scanning rules of WMO flag table 3.4.
wrap_east.grib2      a 0.5 degree row pair from 230 E (no rotation expected).
wrap_global.grib2    a global 16 x 2 grid from 0 E; values are the longitudes.
projection_*.grib2   a Lambert (Latin2 0), a south polar stereographic and a
                     Mercator grid, for the projection records.
"""
import os
import sys

import eccodes as ec
import numpy as np

OUT = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))


def message(keys, values, sample="GRIB2"):
    h = ec.codes_grib_new_from_samples(sample)
    for k, v in keys.items():
        ec.codes_set(h, k, v)
    ec.codes_set_values(h, np.asarray(values, dtype=float))
    return h


def grid_keys(ni=4, nj=3, la1=40.0, lo1=10.0, scan=0, di=1.0):
    la2 = la1 + (nj - 1) * di if scan & 0x40 else la1 - (nj - 1) * di
    lo2 = lo1 - (ni - 1) * di if scan & 0x80 else lo1 + (ni - 1) * di
    return dict(Ni=ni, Nj=nj, latitudeOfFirstGridPointInDegrees=la1, latitudeOfLastGridPointInDegrees=la2,
                longitudeOfFirstGridPointInDegrees=lo1 % 360, longitudeOfLastGridPointInDegrees=lo2 % 360,
                iDirectionIncrementInDegrees=di, jDirectionIncrementInDegrees=di, scanningMode=scan)


def field(discipline, category, number, surface, level, pdt=0, **extra):
    k = dict(discipline=discipline, productDefinitionTemplateNumber=pdt)
    k.update(parameterCategory=category, parameterNumber=number, typeOfFirstFixedSurface=surface)
    if surface in (100, 102, 103, 105, 118):
        k.update(scaleFactorOfFirstFixedSurface=0, scaledValueOfFirstFixedSurface=level)
    k.update(extra)
    return k


def write(name, handles):
    with open(os.path.join(OUT, name), "wb") as f:
        for h in handles:
            ec.codes_write(h, f)
            ec.codes_release(h)


# Message order matters: the best message is often not the first candidate.
MULTI = [
    field(0, 0, 0, 103, 2, pdt=8),                                    # 1 t2m accumulation-style (10)
    field(0, 0, 0, 103, 2, pdt=1, perturbationNumber=3),              # 2 t2m member (1)
    field(0, 0, 0, 103, 2, pdt=2, derivedForecast=0),                 # 3 t2m ensemble mean (20)
    field(0, 0, 0, 103, 2),                                           # 4 t2m deterministic (0)
    field(0, 0, 0, 103, 2),                                           # 5 t2m deterministic again (0, later)
    field(0, 0, 0, 103, 2, pdt=6, percentileValue=90),                # 6 t2m p90 (0)
    field(0, 0, 0, 103, 2, pdt=2, derivedForecast=195),               # 7 t2m derived p90 (5)
    field(0, 0, 0, 103, 2, pdt=2, derivedForecast=2),                 # 8 t2m standard deviation
    field(0, 0, 0, 103, 2, pdt=2, derivedForecast=4),                 # 9 t2m spread
    field(0, 0, 0, 103, 2, pdt=2, derivedForecast=201),               # 10 t2m derived p5 (5)
    field(0, 1, 8, 1, 0),                                             # 11 tp instantaneous (10)
    field(0, 1, 8, 1, 0, pdt=8, forecastTime=5),                      # 12 tp from hour 5 (2)
    field(0, 1, 8, 1, 0, pdt=8, forecastTime=0),                      # 13 tp run total (0)
    field(0, 1, 8, 1, 0, pdt=8, forecastTime=90, indicatorOfUnitOfTimeRange=0),  # 14 tp from minute 90 (2)
    field(0, 1, 8, 1, 0, pdt=9, probabilityType=1, scaleFactorOfUpperLimit=3, scaledValueOfUpperLimit=254),  # 15
    field(0, 1, 8, 1, 0, pdt=9, probabilityType=3, scaleFactorOfLowerLimit=0, scaledValueOfLowerLimit=10),  # 16
    field(0, 3, 5, 100, 50030),                                       # 17 z at 500.3 hPa (no)
    field(0, 3, 5, 100, 50010),                                       # 18 z at 500.1 hPa (yes)
    field(0, 2, 22, 1, 0),                                            # 19 gust on the ground
    field(209, 10, 0, 102, 500),                                      # 20 MRMS composite at 500 m
    field(0, 0, 0, 100, 85000, pdt=11, perturbationNumber=1),         # 21 t850 member, statistical (10)
    field(0, 1, 192, 1, 0, pdt=8, forecastTime=3),                    # 22 categorical rain (0)
]

handles = [message({**grid_keys(), **k}, (m + 1) * 1000 + np.arange(12)) for m, k in enumerate(MULTI)]
write("select_multi.grib2", handles)
write("ensemble_mean.grib2", [message({**grid_keys(), **field(0, 0, 0, 103, 2, pdt=2, derivedForecast=1)},
                                      np.arange(12))])

# The map: rows r = 0 .. 3 (40 N down to 37 N), columns c = 0 .. 4 (10 E to 14 E).
NI, NJ = 5, 4
for scan in (0x00, 0x40, 0x80, 0x10, 0x20, 0xC0, 0x50, 0x90, 0x30):
    neg_i, pos_j, by_columns, alternate = scan & 0x80, scan & 0x40, scan & 0x20, scan & 0x10
    first_lat = 37.0 if pos_j else 40.0
    first_lon = 14.0 if neg_i else 10.0
    stored = []
    outer, inner = (NI, NJ) if by_columns else (NJ, NI)
    for o in range(outer):
        for n in range(inner):
            pos = inner - 1 - n if alternate and o % 2 == 1 else n
            i, j = (o, pos) if by_columns else (pos, o)  # along the scanning directions
            c = NI - 1 - i if neg_i else i
            r = NJ - 1 - j if pos_j else j
            stored.append(100 * r + c)
    keys = grid_keys(NI, NJ, first_lat, first_lon, scan)
    write(f"scan_{scan:02X}.grib2", [message({**keys, **field(0, 0, 0, 103, 2)}, stored)])

write("wrap_east.grib2", [message({**grid_keys(6, 2, 40.0, 230.0, 0, 0.5), **field(0, 0, 0, 103, 2)}, np.arange(12))])
lons = np.arange(16) * 22.5
write("wrap_global.grib2",
      [message({**grid_keys(16, 2, 11.25, 0.0, 0, 22.5), "longitudeOfLastGridPointInDegrees": 337.5,
                **field(0, 0, 0, 103, 2)}, np.concatenate([lons, lons]))])


def projected(name, template, keys):
    h = ec.codes_grib_new_from_samples("GRIB2")
    ec.codes_set(h, "gridDefinitionTemplateNumber", template)
    for k, v in {**keys, **field(0, 0, 0, 103, 2)}.items():
        ec.codes_set(h, k, v)
    ec.codes_set_values(h, np.arange(keys.get("Nx", keys.get("Ni")) * keys.get("Ny", keys.get("Nj")), dtype=float))
    write(name, [h])


projected("projection_lambert.grib2", 30,
          dict(shapeOfTheEarth=6, Nx=4, Ny=3, latitudeOfFirstGridPointInDegrees=30.0,
               longitudeOfFirstGridPointInDegrees=250.0, LaDInDegrees=40.0, LoVInDegrees=265.0, Latin1InDegrees=40.0,
               Latin2InDegrees=0.0, DxInMetres=20000, DyInMetres=20000, scanningMode=0x40))
projected("projection_polar_south.grib2", 20,
          dict(shapeOfTheEarth=6, Nx=4, Ny=3, latitudeOfFirstGridPointInDegrees=-60.0,
               longitudeOfFirstGridPointInDegrees=120.0, LaDInDegrees=-71.0, orientationOfTheGridInDegrees=140.0,
               DxInMetres=50000, DyInMetres=50000, projectionCentreFlag=128, scanningMode=0x40))
projected("projection_mercator.grib2", 10,
          dict(shapeOfTheEarth=6, Ni=4, Nj=3, latitudeOfFirstGridPointInDegrees=-10.0,
               longitudeOfFirstGridPointInDegrees=170.0, latitudeOfLastGridPointInDegrees=-9.0,
               longitudeOfLastGridPointInDegrees=200.0, LaDInDegrees=20.0, DiInMetres=50000, DjInMetres=50000,
               scanningMode=0x40))
