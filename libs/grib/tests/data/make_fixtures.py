#!/usr/bin/python3
"""Builds the GRIB decoder's differential fixtures with ecCodes.

Every message is written by ecCodes from its sample templates; the expected
values and coordinates are what ecCodes itself decodes from the same bytes.

Outputs (in this directory):
  cases.tsv            name, kind, file   (kind: values2, values1, grid2, coords1)
  NAME.grib2/.grib1    the message
  NAME.f64             expected values, little-endian f64, NaN where missing
  NAME.lat.f64/.lon.f64  expected GRIB1 coordinates
  NAME.keys.txt        expected GRIB2 grid fields, "field value" per line
Run: /usr/bin/python3 make_fixtures.py
"""
import os

import eccodes as ec
import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
SAMPLES = "/usr/share/eccodes/samples/"
cases = []


def sample(name):
    with open(SAMPLES + name, "rb") as f:
        return ec.codes_grib_new_from_file(f)


def field(ni, nj, seed, lo=220.0, hi=310.0, noise=0.3):
    rng = np.random.default_rng(seed)
    y, x = np.mgrid[0:nj, 0:ni]
    base = np.sin(x / 3.0) * np.cos(y / 4.0)
    v = lo + (hi - lo) * (0.5 + 0.45 * base) + rng.normal(0, noise, (nj, ni))
    return v.ravel()


def reread(msg):
    return ec.codes_new_from_message(msg)


def save_values(name, msg):
    h = reread(msg)
    vals = np.array(ec.codes_get_values(h), dtype="<f8")
    if ec.codes_get(h, "bitmapPresent"):
        vals[vals == ec.codes_get_double(h, "missingValue")] = np.nan
    vals.astype("<f8").tofile(os.path.join(HERE, name + ".f64"))
    ec.codes_release(h)


def write(name, ext, msg):
    with open(os.path.join(HERE, name + ext), "wb") as f:
        f.write(msg)


def g2_values(name, packing, bits=None, decimal=None, bitmap=False, const=False, mask01=False, ni=20, nj=12,
              seed=1, noise=0.3):
    h = sample("GRIB2.tmpl")
    ec.codes_set(h, "Ni", ni)
    ec.codes_set(h, "Nj", nj)
    vals = field(ni, nj, seed, noise=noise)
    if noise == 0:
        # ecCodes' PNG writer sizes its buffer for well-compressible data only.
        vals = np.linspace(-5, 50, ni * nj)
    if mask01:
        vals = (vals > 265).astype(float)
    if bitmap:
        ec.codes_set(h, "bitmapPresent", 1)
        ec.codes_set(h, "missingValue", 9999)
        vals = vals.copy()
        vals[::7] = 9999
        vals[5:9] = 9999
    ec.codes_set_values(h, vals)
    if decimal is not None:
        # ecCodes applies a decimal precision to simple packing only; other
        # packings keep it when the field is repacked.
        ec.codes_set(h, "changeDecimalPrecision", decimal)
        ec.codes_set_values(h, vals)
        ec.codes_set(h, "packingType", packing)
        msg = ec.codes_get_message(h)
        ec.codes_release(h)
        write(name, ".grib2", msg)
        save_values(name, msg)
        cases.append((name, "values2", name + ".grib2"))
        return
    ec.codes_set(h, "packingType", packing)
    if bits is not None:
        ec.codes_set(h, "bitsPerValue", bits)
    if const:
        vals = np.full(ni * nj, 273.15)
    ec.codes_set_values(h, vals)
    msg = ec.codes_get_message(h)
    ec.codes_release(h)
    write(name, ".grib2", msg)
    save_values(name, msg)
    cases.append((name, "values2", name + ".grib2"))


def g2_zero_tail(name, bits):
    """A CCSDS field whose last values are all zero (precipitation-like): the
    encoder ends the stream with a zero-block run to the end of the segment."""
    ni, nj = 36, 19
    h = sample("GRIB2.tmpl")
    ec.codes_set(h, "Ni", ni)
    ec.codes_set(h, "Nj", nj)
    vals = np.zeros(ni * nj)
    wet = field(ni, 8, 3, lo=0.0, hi=40.0)
    vals[:wet.size] = (wet > 20).astype(float) if bits == 1 else wet
    ec.codes_set_values(h, vals)
    ec.codes_set(h, "packingType", "grid_ccsds")
    ec.codes_set(h, "bitsPerValue", bits)
    ec.codes_set_values(h, vals)
    msg = ec.codes_get_message(h)
    ec.codes_release(h)
    write(name, ".grib2", msg)
    save_values(name, msg)
    cases.append((name, "values2", name + ".grib2"))


def png_bytes(ints, width, height, depth, colour=0):
    """A PNG image of unsigned samples: grey at depth 1, 2, 4, 8 or 16 bits."""
    import struct
    import zlib

    def chunk(kind, data):
        c = struct.pack(">I", len(data)) + kind + data
        return c + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    rows = b""
    per_byte = 8 // depth if depth < 8 else 0
    for r in range(height):
        line = ints[r * width:(r + 1) * width]
        rows += b"\x00"
        if depth == 16:
            rows += b"".join(struct.pack(">H", int(v)) for v in line)
        elif depth == 8:
            rows += bytes(int(v) for v in line)
        else:
            packed = bytearray((width + per_byte - 1) // per_byte)
            for i, v in enumerate(line):
                packed[i // per_byte] |= int(v) << (8 - depth * (i % per_byte + 1))
            rows += bytes(packed)
    ihdr = struct.pack(">IIBBBBB", width, height, depth, colour, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b"")


def g2_png_depth(name, depth):
    """An ecCodes PNG message whose image is replaced by one of another grey
    depth (ecCodes writes only 16, 24 and 32 bits); expected values follow the
    simple scaling of its Section 5."""
    import struct
    with open(os.path.join(HERE, "png_b16.grib2"), "rb") as f:
        msg = bytearray(f.read())
    pos = 16
    sections = {}
    while msg[pos:pos + 4] != b"7777":
        length = int.from_bytes(msg[pos:pos + 4], "big")
        sections[msg[pos + 4]] = (pos, length)
        pos += length
    s5, _ = sections[5]
    s7, len7 = sections[7]
    width = int.from_bytes(msg[sections[3][0] + 30:sections[3][0] + 34], "big")
    height = int.from_bytes(msg[sections[3][0] + 34:sections[3][0] + 38], "big")
    rng = np.random.default_rng(depth)
    ints = rng.integers(0, 2 ** depth, width * height)
    msg[s5 + 19] = depth
    r = struct.unpack(">f", bytes(msg[s5 + 11:s5 + 15]))[0]
    e = int.from_bytes(msg[s5 + 15:s5 + 17], "big")
    e = -(e & 0x7FFF) if e & 0x8000 else e
    d = int.from_bytes(msg[s5 + 17:s5 + 19], "big")
    d = -(d & 0x7FFF) if d & 0x8000 else d
    image = png_bytes(ints, width, height, depth)
    new7 = struct.pack(">I", 5 + len(image)) + b"\x07" + image
    out = bytes(msg[:s7]) + new7 + b"7777"
    out = out[:8] + struct.pack(">Q", len(out)) + out[16:]
    write(name, ".grib2", out)
    vals = (ints.astype(np.float64) * np.ldexp(1.0, e) + np.float64(r)) * (10.0 ** -d)
    vals.astype("<f8").tofile(os.path.join(HERE, name + ".f64"))
    cases.append((name, "values2", name + ".grib2"))


def g2_grid(name, template, keys, sets):
    h = sample("GRIB2.tmpl")
    ec.codes_set(h, "gridDefinitionTemplateNumber", template)
    for k, v in sets:
        ec.codes_set(h, k, v)
    n = ec.codes_get(h, "numberOfDataPoints")
    ec.codes_set_values(h, field(1, n, 3))
    msg = ec.codes_get_message(h)
    write(name, ".grib2", msg)
    h2 = reread(msg)
    with open(os.path.join(HERE, name + ".keys.txt"), "w") as f:
        for ours, theirs in keys:
            f.write("%s %r\n" % (ours, float(ec.codes_get_double(h2, theirs))))
    ec.codes_release(h)
    ec.codes_release(h2)
    save_values(name, msg)
    cases.append((name, "grid2", name + ".grib2"))


def g1(name, tmpl, sets, bitmap=False, coords=True, seed=5):
    h = sample(tmpl)
    for k, v in sets:
        ec.codes_set(h, k, v)
    n = ec.codes_get(h, "numberOfDataPoints")
    vals = field(1, n, seed)
    if bitmap:
        ec.codes_set(h, "bitmapPresent", 1)
        ec.codes_set(h, "missingValue", 9999)
        vals[::5] = 9999
    ec.codes_set(h, "bitsPerValue", 14)
    ec.codes_set_values(h, vals)
    msg = ec.codes_get_message(h)
    ec.codes_release(h)
    write(name, ".grib1", msg)
    save_values(name, msg)
    cases.append((name, "values1", name + ".grib1"))
    if coords:
        h2 = reread(msg)
        lats = np.array(ec.codes_get_array(h2, "latitudes"), dtype="<f8")
        lons = np.array(ec.codes_get_array(h2, "longitudes"), dtype="<f8")
        lats.tofile(os.path.join(HERE, name + ".lat.f64"))
        lons.tofile(os.path.join(HERE, name + ".lon.f64"))
        ec.codes_release(h2)
        cases.append((name, "coords1", name + ".grib1"))


def main():
    # Every packing ecCodes writes, over bits per value, decimal scaling,
    # bitmaps and constant fields.
    for b in (1, 2, 3, 5, 8, 11, 12, 16, 17, 24, 25, 31, 32):
        g2_values("simple_b%d" % b, "grid_simple", bits=b, mask01=(b == 1))
    g2_values("simple_d2", "grid_simple", decimal=2)
    g2_values("simple_dm1", "grid_simple", decimal=-1)
    g2_values("simple_bitmap", "grid_simple", bits=16, bitmap=True)
    g2_values("simple_const", "grid_simple", const=True)
    for b in (4, 8, 12, 16, 24):
        g2_values("complex_b%d" % b, "grid_complex", bits=b)
        g2_values("spatial_b%d" % b, "grid_complex_spatial_differencing", bits=b)
    g2_values("complex_d1", "grid_complex", decimal=1)
    g2_values("spatial_d2", "grid_complex_spatial_differencing", decimal=2)
    g2_values("jpeg_d2", "grid_jpeg", decimal=2)
    g2_values("complex_bitmap", "grid_complex", bits=12, bitmap=True)
    g2_values("spatial_bitmap", "grid_complex_spatial_differencing", bits=12, bitmap=True)
    g2_values("spatial_const", "grid_complex_spatial_differencing", const=True)
    for b in (8, 12, 16, 24):
        g2_values("jpeg_b%d" % b, "grid_jpeg", bits=b)
    g2_values("jpeg_bitmap", "grid_jpeg", bits=16, bitmap=True)
    g2_values("jpeg_const", "grid_jpeg", const=True)
    for b in (1, 2, 3, 4, 8, 12, 16, 24, 32):
        g2_values("ccsds_b%d" % b, "grid_ccsds", bits=b, mask01=(b == 1))
    g2_values("ccsds_d2", "grid_ccsds", decimal=2)
    g2_values("ccsds_bitmap", "grid_ccsds", bits=16, bitmap=True)
    g2_values("ccsds_const", "grid_ccsds", const=True)
    g2_values("ccsds_large", "grid_ccsds", bits=13, ni=90, nj=40, seed=9)
    for b in (1, 4, 8, 12):
        g2_zero_tail("ccsds_zero_tail_b%d" % b, b)
    g2_values("ieee_32", "grid_ieee", bits=32)
    g2_values("ieee_64", "grid_ieee", bits=64)
    g2_values("ieee_bitmap", "grid_ieee", bits=32, bitmap=True)
    for b in (16, 24, 32):
        g2_values("png_b%d" % b, "grid_png", bits=b, ni=40, nj=20, noise=0.0)
    g2_values("png_bitmap", "grid_png", bits=16, bitmap=True, ni=40, nj=20, noise=0.0)
    for depth in (1, 2, 4, 8):
        g2_png_depth("png_grey%d" % depth, depth)
    # ecCodes' own sample fields: spherical harmonics with complex packing
    # and an unpacked subset; reduced Gaussian grids (constant, JPEG 2000).
    for name, sample_name in (("spectral_complex", "sh_ml_grib2.tmpl"), ("reduced_gg", "reduced_gg_pl_32_grib2.tmpl"),
                              ("reduced_gg_jpeg", "reduced_gg_sfc_jpeg_grib2.tmpl")):
        with open(SAMPLES + sample_name, "rb") as f:
            msg = f.read()
        write(name, ".grib2", msg)
        save_values(name, msg)
        cases.append((name, "values2", name + ".grib2"))
    g2_values("log_b8", "grid_simple_log_preprocessing", bits=8)
    g2_values("log_b16", "grid_simple_log_preprocessing", bits=16)

    # Grid templates: the fields a reader fills, as ecCodes reports them.
    common = [("nx", "Ni"), ("ny", "Nj"), ("lat1", "latitudeOfFirstGridPointInDegrees"),
              ("lon1", "longitudeOfFirstGridPointInDegrees")]
    g2_grid("grid_latlon", 0,
            common + [("lat2", "latitudeOfLastGridPointInDegrees"), ("lon2", "longitudeOfLastGridPointInDegrees"),
                      ("dx", "iDirectionIncrementInDegrees"), ("dy", "jDirectionIncrementInDegrees"),
                      ("scan_mode", "scanningMode")],
            [("Ni", 9), ("Nj", 7), ("latitudeOfFirstGridPointInDegrees", 60.25),
             ("longitudeOfFirstGridPointInDegrees", 350.5), ("latitudeOfLastGridPointInDegrees", 57.25),
             ("longitudeOfLastGridPointInDegrees", 354.5), ("iDirectionIncrementInDegrees", 0.5),
             ("jDirectionIncrementInDegrees", 0.5)])
    g2_grid("grid_rotated", 1,
            common + [("south_pole_lat", "latitudeOfSouthernPoleInDegrees"),
                      ("south_pole_lon", "longitudeOfSouthernPoleInDegrees"),
                      ("rotation_angle", "angleOfRotationInDegrees")],
            [("Ni", 8), ("Nj", 6), ("latitudeOfSouthernPoleInDegrees", -35.5),
             ("longitudeOfSouthernPoleInDegrees", 15.25), ("latitudeOfFirstGridPointInDegrees", -5.5)])
    g2_grid("grid_mercator", 10,
            common + [("lad", "LaDInDegrees"), ("lat2", "latitudeOfLastGridPointInDegrees"),
                      ("lon2", "longitudeOfLastGridPointInDegrees"), ("dx", "DiInMetres"), ("dy", "DjInMetres")],
            [("Ni", 8), ("Nj", 5), ("LaDInDegrees", 20.0), ("latitudeOfFirstGridPointInDegrees", 10.125),
             ("longitudeOfFirstGridPointInDegrees", 250.5), ("DiInMetres", 12000.5), ("DjInMetres", 11000.25)])
    g2_grid("grid_polar", 20,
            [("nx", "Nx"), ("ny", "Ny"), ("lat1", "latitudeOfFirstGridPointInDegrees"),
             ("lon1", "longitudeOfFirstGridPointInDegrees"), ("lad", "LaDInDegrees"),
             ("lov", "orientationOfTheGridInDegrees"), ("dx", "DxInMetres"), ("dy", "DyInMetres"),
             ("projection_centre", "projectionCentreFlag")],
            [("Nx", 7), ("Ny", 6), ("latitudeOfFirstGridPointInDegrees", 35.5),
             ("longitudeOfFirstGridPointInDegrees", 240.25), ("orientationOfTheGridInDegrees", 255.0),
             ("DxInMetres", 25000.0), ("DyInMetres", 24000.0)])
    g2_grid("grid_lambert", 30,
            [("nx", "Nx"), ("ny", "Ny"), ("lat1", "latitudeOfFirstGridPointInDegrees"),
             ("lon1", "longitudeOfFirstGridPointInDegrees"), ("lad", "LaDInDegrees"), ("lov", "LoVInDegrees"),
             ("dx", "DxInMetres"), ("dy", "DyInMetres"), ("latin1", "Latin1InDegrees"),
             ("latin2", "Latin2InDegrees"), ("south_pole_lat", "latitudeOfSouthernPoleInDegrees"),
             ("south_pole_lon", "longitudeOfSouthernPoleInDegrees")],
            [("Nx", 9), ("Ny", 5), ("latitudeOfFirstGridPointInDegrees", 21.138123),
             ("longitudeOfFirstGridPointInDegrees", 237.280472), ("LoVInDegrees", 262.5),
             ("LaDInDegrees", 38.5), ("Latin1InDegrees", 38.5), ("Latin2InDegrees", 38.5),
             ("DxInMetres", 3000.0), ("DyInMetres", 3000.0)])
    g2_grid("grid_gaussian", 40,
            common + [("lat2", "latitudeOfLastGridPointInDegrees"), ("lon2", "longitudeOfLastGridPointInDegrees"),
                      ("dx", "iDirectionIncrementInDegrees"), ("gaussian_parallels", "N")],
            [("Ni", 16), ("Nj", 8), ("N", 4), ("latitudeOfFirstGridPointInDegrees", 70.0),
             ("latitudeOfLastGridPointInDegrees", -70.0), ("iDirectionIncrementInDegrees", 22.5),
             ("longitudeOfLastGridPointInDegrees", 337.5)])

    # GRIB1: values with and without bitmaps, and grid coordinates.
    gl = ec.codes_get_gaussian_latitudes(16)
    g1("g1_latlon", "GRIB1.tmpl",
       [("Ni", 12), ("Nj", 9), ("latitudeOfFirstGridPointInDegrees", 60.0), ("longitudeOfFirstGridPointInDegrees", -10.0),
        ("latitudeOfLastGridPointInDegrees", 52.0), ("longitudeOfLastGridPointInDegrees", 12.0),
        ("iDirectionIncrementInDegrees", 2.0), ("jDirectionIncrementInDegrees", 1.0)])
    g1("g1_latlon_bitmap", "GRIB1.tmpl",
       [("Ni", 12), ("Nj", 9), ("latitudeOfFirstGridPointInDegrees", 60.0), ("longitudeOfFirstGridPointInDegrees", -10.0),
        ("latitudeOfLastGridPointInDegrees", 52.0), ("longitudeOfLastGridPointInDegrees", 12.0),
        ("iDirectionIncrementInDegrees", 2.0), ("jDirectionIncrementInDegrees", 1.0)], bitmap=True)
    g1("g1_latlon_d2", "GRIB1.tmpl",
       [("Ni", 10), ("Nj", 5), ("decimalScaleFactor", 2), ("latitudeOfFirstGridPointInDegrees", 40.0),
        ("longitudeOfFirstGridPointInDegrees", 0.0), ("latitudeOfLastGridPointInDegrees", 44.0),
        ("longitudeOfLastGridPointInDegrees", 9.0), ("iDirectionIncrementInDegrees", 1.0),
        ("jDirectionIncrementInDegrees", 1.0), ("jScansPositively", 1)])
    g1("g1_gaussian", "regular_gg_sfc_grib1.tmpl",
       [("N", 16), ("Ni", 16), ("Nj", 10), ("latitudeOfFirstGridPointInDegrees", round(gl[2], 3)),
        ("latitudeOfLastGridPointInDegrees", round(gl[11], 3)), ("longitudeOfFirstGridPointInDegrees", 0.0),
        ("longitudeOfLastGridPointInDegrees", 337.5), ("iDirectionIncrementInDegrees", 22.5)])
    g1("g1_polar", "polar_stereographic_sfc_grib1.tmpl", [])
    g1("g1_lambert", "GRIB1.tmpl",
       [("dataRepresentationType", 3), ("Nx", 12), ("Ny", 9), ("latitudeOfFirstGridPointInDegrees", 21.0),
        ("longitudeOfFirstGridPointInDegrees", -120.0), ("LoVInDegrees", -95.0), ("Latin1InDegrees", 25.0),
        ("Latin2InDegrees", 35.0), ("DxInMetres", 40000), ("DyInMetres", 40000), ("jScansPositively", 1)])
    g1("g1_polar_bitmap", "polar_stereographic_sfc_grib1.tmpl", [], bitmap=True, coords=False)
    # A 1/12-degree grid: Di and Dj are stored rounded to 83 millidegrees,
    # the endpoints and the point count give the step.
    g1("g1_latlon_twelfth", "GRIB1.tmpl",
       [("Ni", 1201), ("Nj", 2), ("latitudeOfFirstGridPointInDegrees", 10.0),
        ("longitudeOfFirstGridPointInDegrees", 0.0), ("latitudeOfLastGridPointInDegrees", 9.917),
        ("longitudeOfLastGridPointInDegrees", 100.0), ("iDirectionIncrementInDegrees", 1 / 12),
        ("jDirectionIncrementInDegrees", 1 / 12)])

    with open(os.path.join(HERE, "cases.tsv"), "w") as f:
        for c in cases:
            f.write("\t".join(c) + "\n")


if __name__ == "__main__":
    main()
