#!/usr/bin/python3
"""Messages written by ecCodes and what ecCodes reads from them, for eccodes_cases_test.cpp.

  /usr/bin/python3 eccodes_cases.py GROUP OUTDIR

Writes NAME.grib (one message) and NAME.values.f64 (ecCodes' values,
little-endian float64) for every case of the group (for a field of 0 bits
per value its count and its value in hexadecimal instead, as two further
fields of its line), NAME.coords.f64 (its
"latitudes" then its "longitudes") where the case asks for coordinates, and
OUTDIR/cases.tsv with one line per case: NAME, then the group's fields.
Exits 77 when ecCodes (python3-eccodes) is not installed.

Groups:
  reduced   ecCodes' quasi-regular samples (GRIB1 reduced Gaussian N32 to
            N640, gg_sfc, reduced_ll_sfc; GRIB2 reduced_ll_sfc and reduced
            Gaussian), as shipped (constant) and with a packed field; one
            GRIB2 reduced Gaussian grid with a pl list of 1-octet entries.
            Fields: EDITION, COORDS (1 when coordinates are written).
  constant  constant and packed GRIB1 fields on regular, polar stereographic,
            rotated and Mercator grids. Fields: EDITION, GRID.
  second    GRIB1 fields with second-order packing. Fields: EDITION.
  ccsds     template 5.42 for every options mask ecCodes writes and a table
            of widths. Fields: BITS, MASK.
  spectral  ecCodes' spherical-harmonics samples with template 5.50 (simple
            packing). Fields: BITS.
"""
import os
import sys

try:
    import eccodes as ec
    import numpy as np
except ImportError:
    sys.exit(77)

GROUP, OUT = sys.argv[1], sys.argv[2]
LINES = []


def field(n, seed):
    i = np.arange(n, dtype=float)
    return 250.0 + 30.0 * np.sin(i / (17.0 + seed)) + 5.0 * np.cos(i / 3.0 + seed)


def save(name, h, coords, *fields):
    with open(os.path.join(OUT, name + ".grib"), "wb") as f:
        ec.codes_write(h, f)
    # Read back from the bytes written, as any reader meets them.
    r = ec.codes_new_from_message(ec.codes_get_message(h))
    try:
        values = np.asarray(ec.codes_get_values(r), dtype="<f8")
        if ec.codes_get(r, "bitsPerValue") == 0:
            # A constant field: its count and its one value (exact, in hex).
            assert np.all(values == values[0])
            fields = fields + (values.size, float(values[0]).hex())
        else:
            values.tofile(os.path.join(OUT, name + ".values.f64"))
        if coords:
            lat = np.asarray(ec.codes_get_array(r, "latitudes"), dtype="<f8")
            lon = np.asarray(ec.codes_get_array(r, "longitudes"), dtype="<f8")
            with open(os.path.join(OUT, name + ".coords.f64"), "wb") as f:
                f.write(lat.tobytes() + lon.tobytes())
    finally:
        ec.codes_release(r)
    LINES.append("\t".join([name] + [str(v) for v in fields]))


def from_sample(sample):
    return ec.codes_grib_new_from_samples(sample)


def packed(h, bits, seed=1):
    n = ec.codes_get(h, "numberOfDataPoints")
    ec.codes_set(h, "bitsPerValue", bits)
    ec.codes_set_values(h, field(n, seed))


def reduced():
    g1 = ["reduced_gg_pl_%d_grib1" % n for n in (32, 48, 64, 80, 96, 128, 160, 200, 256, 320, 400, 512, 640)]
    g1 += ["reduced_gg_pl_grib1", "reduced_gg_sfc_grib1", "reduced_gg_ml_grib1", "gg_sfc_grib1",
           "reduced_ll_sfc_grib1"]
    g2 = ["reduced_ll_sfc_grib2", "reduced_gg_pl_32_grib2"]
    for edition, samples in ((1, g1), (2, g2)):
        for sample in samples:
            h = from_sample(sample)
            save(sample, h, False, edition, 0)
            packed(h, 12)
            save(sample + "_packed", h, True, edition, 1)
            ec.codes_release(h)
    # The pl list in 1-octet entries (Section 3 octet 11 = 1).
    h = from_sample("reduced_gg_pl_32_grib2")
    ec.codes_set(h, "numberOfOctectsForNumberOfPoints", 1)
    packed(h, 16, seed=2)
    save("reduced_gg_pl_32_grib2_pl1", h, True, 2, 1)
    ec.codes_release(h)


def constant():
    for sample, grid in (("regular_ll_sfc_grib1", "latlon"), ("regular_gg_sfc_grib1", "gaussian"),
                         ("polar_stereographic_sfc_grib1", "polar"), ("rotated_ll_sfc_grib1", "rotated"),
                         ("rotated_gg_sfc_grib1", "rotated")):
        h = from_sample(sample)
        ec.codes_set_values(h, np.full(ec.codes_get(h, "numberOfDataPoints"), 273.5))
        save(sample + "_constant", h, False, 1, grid)
        packed(h, 12)
        save(sample + "_packed", h, False, 1, grid)
        ec.codes_release(h)
    h = from_sample("regular_ll_sfc_grib1")
    ec.codes_set(h, "dataRepresentationType", 1)
    ec.codes_set_values(h, np.full(ec.codes_get(h, "numberOfDataPoints"), 273.5))
    save("mercator_constant", h, False, 1, "mercator")
    ec.codes_release(h)


def second():
    for sample in ("regular_ll_sfc_grib1", "regular_gg_sfc_grib1", "reduced_gg_pl_32_grib1"):
        h = from_sample(sample)
        packed(h, 12)
        ec.codes_set(h, "packingType", "grid_second_order")
        save(sample + "_second_order", h, True, 1)
        ec.codes_release(h)


def ccsds():
    ni, nj = 31, 16
    vals = -10.0 + 50.0 * np.sin(np.arange(ni * nj) / 7.0)
    for bits in (2, 3, 4, 5, 8, 9, 12, 16, 17, 20, 24, 25, 32):
        for mask in range(256):
            h = from_sample("GRIB2")
            try:
                ec.codes_set(h, "Ni", ni)
                ec.codes_set(h, "Nj", nj)
                ec.codes_set(h, "packingType", "grid_ccsds")
                ec.codes_set(h, "bitsPerValue", bits)
                ec.codes_set(h, "ccsdsFlags", mask)
                ec.codes_set_values(h, vals)
                # Masks ecCodes cannot write or read back are no case.
                r = ec.codes_new_from_message(ec.codes_get_message(h))
                ec.codes_get_values(r)
                ec.codes_release(r)
            except ec.CodesInternalError:
                ec.codes_release(h)
                continue
            save("ccsds_b%d_m%d" % (bits, mask), h, False, bits, mask)
            ec.codes_release(h)


def spectral():
    for sample in ("sh_ml_grib2", "sh_sfc_grib2", "sh_pl_grib2"):
        for bits in (8, 12, 16, 24):
            h = from_sample(sample)
            coefficients = ec.codes_get_values(h)
            ec.codes_set(h, "packingType", "spectral_simple")
            ec.codes_set(h, "bitsPerValue", bits)
            ec.codes_set_values(h, coefficients)
            save("%s_simple_b%d" % (sample, bits), h, False, bits)
            ec.codes_release(h)


{"reduced": reduced, "constant": constant, "second": second, "ccsds": ccsds, "spectral": spectral}[GROUP]()
with open(os.path.join(OUT, "cases.tsv"), "w") as f:
    f.write("".join(line + "\n" for line in LINES))
