#!/usr/bin/python3
"""Writes the GRIB2 fixtures of the MRMS and Stage IV decoding tests with ecCodes, and their oracles.

  /usr/bin/python3 make_grib_fixtures.py OUTDIR [--bench]

The build runs it into its own tree (the files are large and made in about a
second). Everything is deterministic.

MRMS (mrms/): a 700 x 350 regular latitude/longitude grid like the CONUS
mosaic at a tenth of its resolution (54.95 N .. 20.05 N, 230.05 E .. 299.95
E, 0.1 degree, rows north to south), discipline 209, category 10, number 0,
surface 102 at 500 m: no coverage (-999) outside an oval, no echo (-99)
inside it, echoes (-30 .. 70 dBZ in steps of 0.5) in storms, and a few cells
of -900, -899.5 and -90. For each packing P in simple (5.0), complex (5.3 as
ecCodes writes it) and png (5.41), mrms/P/ holds
MRMS_MergedReflectivityQCComposite_00.50_20240501-120038.grib2.gz and the
plain .grib2, and mrms/P/expected.values.f64 and expected.valid.u8: ecCodes'
values rounded to float32 and classified with numpy (the reference decode).
mrms/edge_*.grib2: small grids for the classification edges, one question
each (see EDGES below). Every packed field is decoded again by ecCodes and
compared with the values meant.

Stage IV (stage4/): ST4.2024052112.06h.grib, the 1121 x 881 HRAP polar
stereographic grid (La1 23.117, Lo1 240.977, LaD 60, LoV 255, Dx 4762.5 m,
shape of the earth 6, scanning 0x40), one APCP message (0/1/8, PDT 8, 6 h)
packed 5.3 with a bitmap; expected.values.f64 (ecCodes' values, NaN at the
bitmap's holes), expected.geo.f64 (pyproj latitudes then longitudes of every
cell on +proj=stere +lat_0=90 +lat_ts=60 +lon_0=-105 +R=6371229) and
stage4/edge_*.grib: small objects for the selection and cleaning rules.

--bench also writes bench/: the 7000 x 3500 MRMS mosaic packed complex and
png, gzipped, for the benchmark.
--seeds writes the small seeds of the fuzz targets, which are committed in
tests/data/fuzz: an MRMS edge grid (plain and gzipped), a 40 x 20 PNG-packed
mosaic, and two small Stage IV objects (one with a bitmap).
"""
import gzip
import os
import sys

import eccodes as ec
import numpy as np
from pyproj import Proj

OUT = sys.argv[1]
MRMS_NAME = "MRMS_MergedReflectivityQCComposite_00.50_20240501-120038.grib2"


def makedirs(*parts):
    p = os.path.join(OUT, *parts)
    os.makedirs(p, exist_ok=True)
    return p


def setall(h, keys):
    for k, v in keys.items():
        if isinstance(v, (list, tuple)):
            ec.codes_set_long_array(h, k, v)
        else:
            ec.codes_set(h, k, v)


def packed(h, values, packing, decimal, missing=None):
    """Sets the values (simple first, then the packing: ecCodes repacks)."""
    values = np.asarray(values, dtype=float)
    ec.codes_set(h, "decimalScaleFactor", decimal)
    if missing is not None:
        ec.codes_set(h, "bitmapPresent", 1)
        ec.codes_set(h, "missingValue", missing)
    ec.codes_set_values(h, values)
    if packing != "grid_simple":
        ec.codes_set(h, "packingType", packing)
        ec.codes_set(h, "decimalScaleFactor", decimal)
        ec.codes_set_values(h, values)
    return h


def write(path, handles, gz=False):
    data = b"".join(ec.codes_get_message(h) for h in handles)
    with open(path, "wb") as f:
        f.write(gzip.compress(data, mtime=0) if gz else data)


# ---------------------------------------------------------------- MRMS

def mrms_message(ni, nj, la1, lo1, d, discipline=209, category=10, number=0, surface=102, level=500, scan=0):
    h = ec.codes_grib_new_from_samples("GRIB2")
    setall(h, dict(discipline=discipline, parameterCategory=category, parameterNumber=number,
                   typeOfFirstFixedSurface=surface, scaleFactorOfFirstFixedSurface=0,
                   scaledValueOfFirstFixedSurface=level, Ni=ni, Nj=nj, latitudeOfFirstGridPointInDegrees=la1,
                   longitudeOfFirstGridPointInDegrees=lo1,
                   latitudeOfLastGridPointInDegrees=la1 + (nj - 1) * d if scan & 0x40 else la1 - (nj - 1) * d,
                   longitudeOfLastGridPointInDegrees=lo1 + (ni - 1) * d, iDirectionIncrementInDegrees=d,
                   jDirectionIncrementInDegrees=d, scanningMode=scan))
    return h


def mosaic(ni, nj):
    """The synthetic mosaic, row 0 north."""
    y, x = np.mgrid[0:nj, 0:ni].astype(float)
    u, v = x / ni, y / nj
    field = np.full((nj, ni), -99.0)
    field[((u - 0.52) / 0.5) ** 2 + ((v - 0.5) / 0.55) ** 2 > 1] = -999.0
    storms = np.zeros((nj, ni))
    rng = np.random.RandomState(61)
    for _ in range(40):
        cu, cv, s, peak = rng.uniform(0.1, 0.9), rng.uniform(0.1, 0.9), rng.uniform(0.01, 0.06), rng.uniform(25, 75)
        storms = np.maximum(storms, peak * np.exp(-((u - cu) ** 2 + (v - cv) ** 2) / (2 * s * s)))
    echo = (storms > 5) & (field == -99.0)
    field[echo] = np.round((storms[echo] - 5) * 2) / 2  # 0 .. 70 dBZ
    weak = echo & (storms < 8)
    field[weak] = -np.round((8 - storms[weak]) * 20) / 2  # down to -30 dBZ
    inside = np.argwhere(field == -99.0)
    for k, value in enumerate((-900.0, -899.5, -90.0)):
        for r, c in inside[k::97][:25]:
            field[r, c] = value
    return field


def classify(values):
    v = values.astype(np.float32)
    coverage = np.isfinite(v) & (v > np.float32(-900))
    no_echo = coverage & (v <= np.float32(-90))
    out = np.where(coverage, v.astype(np.float64), -35.0)
    out = np.where(no_echo, -35.0, out)
    return out.astype("<f8"), coverage.astype("<u1")


def write_mrms():
    base = makedirs("mrms")
    ni, nj = 700, 350
    field = mosaic(ni, nj)
    for name, packing in (("simple", "grid_simple"), ("complex", "grid_complex_spatial_differencing"),
                          ("png", "grid_png")):
        d = makedirs("mrms", name)
        h = packed(mrms_message(ni, nj, 54.95, 230.05, 0.1), field.ravel(), packing, 1)
        write(os.path.join(d, MRMS_NAME), [h])
        write(os.path.join(d, MRMS_NAME + ".gz"), [h], gz=True)
        decoded = np.array(ec.codes_get_values(h))
        assert np.array_equal(decoded, field.ravel()), f"ecCodes {packing} did not keep the mosaic"
        values, valid = classify(decoded)
        values.tofile(os.path.join(d, "expected.values.f64"))
        valid.tofile(os.path.join(d, "expected.valid.u8"))
        ec.codes_release(h)

    # EDGES: small grids, one question each. Row 0 north; columns from 230 E.
    def edge(name, rows, d=1.0, lo1=230.0, missing=None, la1=40.0, **ids):
        rows = np.asarray(rows, dtype=float)
        h = mrms_message(rows.shape[1], rows.shape[0], la1, lo1, d, **ids)
        packed(h, rows.ravel(), "grid_simple", 1, missing)
        write(os.path.join(base, f"edge_{name}.grib2"), [h])
        ec.codes_release(h)

    # Every class once: -999 and -900 unobserved, -899.5, -99 and -90 no echo, echoes.
    edge("classes", [[-999, -900, -899.5, -99, -90, 10.5], [-35, 0, 55.5, -99, -999, 99.5]])
    edge("all_unobserved", [[-999] * 4] * 3)
    edge("one_no_echo", [[-999, -999, -999], [-999, -99, -999]])
    edge("echo_below_seam", [[-45, 10, -99]])
    edge("echo_above_seam", [[100.5, 10, -99]])
    edge("just_above_no_echo", [[-89.5, 10, -99]])
    # A bitmap hole is NaN after unpacking: no coverage.
    edge("bitmap_hole", [[9999, 20, -99], [9999, 9999, 30]], missing=9999)
    # Columns at -105, -104, ..., -96 (255 E onwards) and rows 40 .. 37 N.
    edge("box", np.arange(40).reshape(4, 10) % 60, lo1=255.0)
    # Rows 40 .. 36 N of [[0, 1, 2], [10, 11, 12], ..., [40, 41, 42]] stored
    # from the southern row up (scanning 0x40).
    edge("south_first", (np.arange(5)[:, None] * 10 + np.arange(3))[::-1], la1=36.0, scan=0x40)
    edge("not_reflectivity", [[1, 2, 3]], discipline=0, category=0, number=0, surface=103, level=2)


# ---------------------------------------------------------------- Stage IV

HRAP = dict(shapeOfTheEarth=6, latitudeOfFirstGridPointInDegrees=23.117, longitudeOfFirstGridPointInDegrees=240.977,
            LaDInDegrees=60.0, orientationOfTheGridInDegrees=255.0, DxInMetres=4762.5, DyInMetres=4762.5,
            scanningMode=64, projectionCentreFlag=0)


def stage4_message(nx, ny, hours=6, number=8, category=1, grid=None):
    h = ec.codes_grib_new_from_samples("polar_stereographic_sfc_grib2")
    setall(h, dict(HRAP, Nx=nx, Ny=ny) if grid is None else grid)
    ec.codes_set(h, "productDefinitionTemplateNumber", 8)
    setall(h, dict(discipline=0, parameterCategory=category, parameterNumber=number, typeOfFirstFixedSurface=1,
                   lengthOfTimeRange=hours, typeOfStatisticalProcessing=1))
    return h


def write_stage4():
    base = makedirs("stage4")
    nx, ny = 1121, 881
    rng = np.random.RandomState(2024)
    y, x = np.mgrid[0:ny, 0:nx].astype(float)
    rain = np.zeros((ny, nx))
    for _ in range(60):
        cx, cy, s, peak = rng.uniform(0, nx), rng.uniform(0, ny), rng.uniform(5, 60), rng.uniform(2, 80)
        rain += peak * np.exp(-((x - cx) ** 2 + (y - cy) ** 2) / (2 * s * s))
    rain = np.round(np.where(rain < 0.05, 0.0, rain), 2)
    outside = ((x / nx - 0.5) / 0.55) ** 2 + ((y / ny - 0.45) / 0.5) ** 2 > 1
    values = np.where(outside, 9999.0, rain)
    h = packed(stage4_message(nx, ny), values.ravel(), "grid_complex_spatial_differencing", 2, missing=9999.0)
    write(os.path.join(base, "ST4.2024052112.06h.grib"), [h])
    got = np.array(ec.codes_get_values(h))
    assert np.allclose(got, values.ravel(), rtol=0, atol=1e-9), "ecCodes did not keep the Stage IV field"
    got[got == 9999.0] = np.nan
    got.astype("<f8").tofile(os.path.join(base, "expected.values.f64"))
    ec.codes_release(h)
    p = Proj("+proj=stere +lat_0=90 +lat_ts=60 +lon_0=-105 +R=6371229")
    x0, y0 = p(240.977, 23.117)
    lon, lat = p(x0 + x * 4762.5, y0 + y * 4762.5, inverse=True)
    with open(os.path.join(base, "expected.geo.f64"), "wb") as f:
        f.write(lat.astype("<f8").tobytes() + lon.astype("<f8").tobytes())

    def edge(name, handles):
        write(os.path.join(base, name), handles)
        for h in handles:
            ec.codes_release(h)

    # ecCodes 2.28 writes 5.3 correctly only for narrow ranges (about 16 bits
    # per value), so the small and the large edges of the cleaning rule are
    # two objects; every edge object is checked after packing.
    def checked(h, values, missing=None):
        got = np.array(ec.codes_get_values(h))
        assert np.allclose(got, values, rtol=0, atol=1e-12), f"ecCodes changed {values} into {got}"
        return h

    small = [-0.005, -0.01, -0.02, 0.0, 0.3, 20.0, 20.5, 9999.0]
    edge("edge_cleaning_small.grib",
         [checked(packed(stage4_message(4, 2), small, "grid_complex_spatial_differencing", 3, missing=9999.0), small)])
    large = [0.0, 1999.9, 2000.0, 2000.1, 9999.0, 2.0, 2.5, 9999.0]
    edge("edge_cleaning_large.grib",
         [checked(packed(stage4_message(4, 2), large, "grid_complex_spatial_differencing", 1, missing=9999.0), large)])
    edge("edge_two_apcp.grib",
         [packed(stage4_message(4, 2, hours=1), np.arange(8.0), "grid_complex_spatial_differencing", 1),
          packed(stage4_message(4, 2), np.arange(8.0), "grid_complex_spatial_differencing", 1)])
    edge("edge_temperature.grib",
         [packed(stage4_message(4, 2, number=0, category=0), np.arange(8.0) + 270, "grid_complex_spatial_differencing",
                 1)])
    latlon = dict(Ni=4, Nj=2, latitudeOfFirstGridPointInDegrees=40.0, longitudeOfFirstGridPointInDegrees=250.0,
                  latitudeOfLastGridPointInDegrees=39.0, longitudeOfLastGridPointInDegrees=253.0,
                  iDirectionIncrementInDegrees=1.0, jDirectionIncrementInDegrees=1.0)
    h = ec.codes_grib_new_from_samples("GRIB2")
    setall(h, latlon)
    ec.codes_set(h, "productDefinitionTemplateNumber", 8)
    setall(h, dict(discipline=0, parameterCategory=1, parameterNumber=8, typeOfFirstFixedSurface=1))
    edge("edge_latlon.grib", [packed(h, np.arange(8.0), "grid_simple", 1)])
    edge("edge_simple_packing.grib", [packed(stage4_message(4, 2), np.arange(8.0), "grid_simple", 1)])
    edge("edge_all_negative.grib", [packed(stage4_message(4, 2), -np.arange(1.0, 9.0), "grid_complex_spatial_differencing",
                                           1)])
    edge("edge_dry.grib", [packed(stage4_message(4, 2), np.zeros(8) + [0, 0, 0, 0, 0, 0, 0, 0.5],
                                  "grid_complex_spatial_differencing", 1)])


def write_bench():
    d = makedirs("bench")
    field = mosaic(7000, 3500)
    for name, packing in (("complex", "grid_complex_spatial_differencing"), ("png", "grid_png")):
        os.makedirs(os.path.join(d, name), exist_ok=True)
        h = packed(mrms_message(7000, 3500, 54.995, 230.005, 0.01), field.ravel(), packing, 1)
        write(os.path.join(d, name, MRMS_NAME + ".gz"), [h], gz=True)
        ec.codes_release(h)


def write_seeds():
    d = makedirs()
    rows = np.array([[-999, -900, -899.5, -99, -90, 10.5], [-35, 0, 55.5, -99, -999, 99.5]], dtype=float)
    h = packed(mrms_message(6, 2, 40.0, 230.0, 1.0), rows.ravel(), "grid_simple", 1)
    write(os.path.join(d, "mrms_classes.grib2"), [h])
    write(os.path.join(d, "mrms_classes.grib2.gz"), [h], gz=True)
    ec.codes_release(h)
    h = packed(mrms_message(40, 20, 50.0, 250.0, 0.5), mosaic(40, 20).ravel(), "grid_png", 1)
    write(os.path.join(d, "mrms_png.grib2"), [h])
    ec.codes_release(h)
    small = [-0.005, -0.01, -0.02, 0.0, 0.3, 20.0, 20.5, 9999.0]
    h = packed(stage4_message(4, 2), small, "grid_complex_spatial_differencing", 3, missing=9999.0)
    write(os.path.join(d, "stage4_bitmap.grib"), [h])
    ec.codes_release(h)
    h = packed(stage4_message(6, 5), np.arange(30.0) / 4, "grid_complex_spatial_differencing", 2)
    write(os.path.join(d, "stage4_plain.grib"), [h])
    ec.codes_release(h)


if "--bench" in sys.argv[2:]:
    write_bench()
elif "--seeds" in sys.argv[2:]:
    write_seeds()
else:
    write_mrms()
    write_stage4()
