#!/usr/bin/python3
"""Builds the GRIB2 tools' fixtures with ecCodes, numpy and scipy.

Mesh records on grid template 3.101 (Section 3 of 35 octets), fields on the
same mesh, a regional target, and the expected stencils (four nearest cells
by scipy.spatial.cKDTree on unit vectors) and remapped values. For the
lister, a file of messages of every packing with the expected metadata rows.
Run: /usr/bin/python3 make_fixtures.py
"""
import os
import struct

import eccodes as ec
import numpy as np
from scipy.spatial import cKDTree

HERE = os.path.dirname(os.path.abspath(__file__))
GRIB_DATA = os.path.join(HERE, "..", "..", "..", "..", "libs", "grib", "tests", "data")
CELLS = 5000
CENTRE = 98
UUID = "0123456789abcdef0123456789abcdef"


def mesh_message(values, discipline, category, number, level_type=1, level=None, packing="grid_ieee",
                 hour=12, step=0, unit=1, ptype=2, pdt=0, uuid=UUID, centre=CENTRE):
    with open("/usr/share/eccodes/samples/GRIB2.tmpl", "rb") as f:
        h = ec.codes_grib_new_from_file(f)
    ec.codes_set(h, "centre", centre)
    ec.codes_set(h, "dataDate", 20240501)
    ec.codes_set(h, "dataTime", hour * 100)
    ec.codes_set(h, "typeOfProcessedData", ptype)
    ec.codes_set(h, "gridDefinitionTemplateNumber", 101)
    ec.codes_set(h, "numberOfDataPoints", len(values))
    ec.codes_set(h, "numberOfValues", len(values))
    ec.codes_set(h, "numberOfGridUsed", 7)
    ec.codes_set(h, "numberOfGridInReference", 1)
    ec.codes_set_string(h, "uuidOfHGrid", uuid)
    if pdt != 0:
        ec.codes_set(h, "productDefinitionTemplateNumber", pdt)
    ec.codes_set(h, "discipline", discipline)
    ec.codes_set(h, "parameterCategory", category)
    ec.codes_set(h, "parameterNumber", number)
    ec.codes_set(h, "typeOfFirstFixedSurface", level_type)
    if level is not None:
        ec.codes_set(h, "scaleFactorOfFirstFixedSurface", 0)
        ec.codes_set(h, "scaledValueOfFirstFixedSurface", level)
    ec.codes_set(h, "indicatorOfUnitOfTimeRange", unit)
    ec.codes_set(h, "forecastTime", step)
    ec.codes_set(h, "packingType", packing)
    if packing == "grid_ieee":
        ec.codes_set(h, "precision", 1)
    else:
        ec.codes_set(h, "bitsPerValue", 16)
    ec.codes_set_values(h, values)
    msg = ec.codes_get_message(h)
    ec.codes_release(h)
    return msg


def decoded(msg):
    h = ec.codes_new_from_message(msg)
    v = np.array(ec.codes_get_values(h), dtype=np.float64)
    ec.codes_release(h)
    return v


def write(name, data):
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(data)


def unit_vectors(lat, lon):
    phi = lat * 0.017453292519943295
    lam = lon * 0.017453292519943295
    return np.stack([np.cos(phi) * np.cos(lam), np.cos(phi) * np.sin(lam), np.sin(phi)], axis=1)


def mesh():
    rng = np.random.default_rng(2024)
    lat = rng.uniform(37.0, 48.0, CELLS)
    lon = rng.uniform(-8.0, 8.0, CELLS)
    land = np.clip((lon - 2.0) / 4.0 + 0.5, 0.0, 1.0)
    land[lat > 44] = 0.0
    m_lat = mesh_message(lat, 0, 191, 1)
    m_lon = mesh_message(lon, 0, 191, 2)
    m_land = mesh_message(land, 2, 0, 0)
    write("mesh_lat.grib2", m_lat)
    write("mesh_lon.grib2", m_lon)
    write("mesh_land.grib2", m_land)
    return decoded(m_lat), decoded(m_lon), decoded(m_land)


def stencils(lat, lon, land, west, south, dx, dy, nx, ny):
    pts = unit_vectors(lat, lon)
    tree = cKDTree(pts)
    jj, ii = np.mgrid[0:ny, 0:nx]
    tlat = jj.ravel() * dy + south
    l = np.fmod(ii.ravel() * dx + west + 180.0, 360.0)
    l[l < 0] += 360.0
    tlon = l - 180.0
    q = unit_vectors(tlat, tlon)
    _, idx = tree.query(q, k=4)
    d = q[:, None, :] - pts[idx]
    d2 = (d[..., 0] * d[..., 0] + d[..., 1] * d[..., 1]) + d[..., 2] * d[..., 2]
    order = np.argsort(d2, axis=1, kind="stable")
    idx = np.take_along_axis(idx, order, 1)
    d2 = np.take_along_axis(d2, order, 1)
    inv = 1.0 / d2
    s = ((inv[:, 1] + inv[:, 0]) + inv[:, 2]) + inv[:, 3]
    w = inv / s[:, None]
    mask = np.zeros(len(q), dtype=np.uint8)
    for k in range(4):
        mask |= ((land[idx[:, k]] >= 0.5).astype(np.uint8) << k)
    out = bytearray()
    for t in range(len(q)):
        out += struct.pack("<4I", *idx[t]) + struct.pack("<4d", *w[t]) + bytes([mask[t]])
    write("expected_stencils.bin", bytes(out))
    return idx, w, mask


def fields(idx, w, mask):
    rng = np.random.default_rng(7)
    t2 = 280.0 + rng.normal(0, 3, CELLS)
    soil = 285.0 + rng.normal(0, 2, CELLS)
    ice = rng.uniform(0, 1, CELLS)
    t850 = 270.0 + rng.normal(0, 2, CELLS)
    jobs = [
        ("t2.grib2", mesh_message(t2, 0, 0, 0, 103, 2, packing="grid_simple", step=3), "0\t0\t0\t103\t2\t255\t0",
         "idw4", 10800),
        ("t2_surface.grib2", mesh_message(t2, 0, 0, 0, 103, 2, packing="grid_simple", step=3), "0\t0\t0\t103\t2\t255\t0",
         "surface-idw4", 10800),
        ("soil.grib2", mesh_message(soil, 2, 0, 2, 106, 0, packing="grid_simple"), "2\t0\t2\t106\t0\t255\t0",
         "soil-nearest", 0),
        ("ice.grib2", mesh_message(ice, 10, 2, 0, 1, None, packing="grid_simple"), "10\t2\t0\t1\t0\t255\t0",
         "seaice-nearest", 0),
        ("t850.grib2", mesh_message(t850, 0, 0, 0, 100, 85000, packing="grid_simple", step=1, unit=1),
         "0\t0\t0\t100\t85000\t255\t0", "nearest", 3600),
    ]
    rows = []
    for name, msg, selector, method, lead in jobs:
        write(name, msg)
        v = decoded(msg)
        vals = v[idx]
        if method in ("idw4", "surface-idw4"):
            use = w > 0
            if method == "surface-idw4":
                cls = (mask[:, None] >> np.arange(4)) & 1
                use &= cls == (mask[:, None] & 1)
            num = np.zeros(len(w))
            den = np.zeros(len(w))
            for k in range(4):
                num = num + np.where(use[:, k], vals[:, k] * w[:, k], 0.0)
                den = den + np.where(use[:, k], w[:, k], 0.0)
            out = num / den
        elif method == "nearest":
            out = vals[:, 0]
        elif method == "soil-nearest":
            out = np.where(mask & 1, vals[:, 0], np.nan)
        else:
            out = np.where(mask & 1, 0.0, vals[:, 0])
        out.astype("<f8").tofile(os.path.join(HERE, name.replace(".grib2", ".expected.f64")))
        rows.append((name, selector, method, lead))
    with open(os.path.join(HERE, "jobs.txt"), "w") as f:
        for name, selector, method, lead in rows:
            f.write("%s\t%s\t%s\t%d\n" % (name, selector, method, lead))


def fmt_float(x):
    if np.isnan(x):
        return "NaN"
    return np.format_float_positional(x, unique=True, trim="-")


def satellite_message():
    """Template 4.31 (satellite product, one band): its Section 4 is 25
    octets, shorter than the time and surface fields of template 4.0."""
    h = ec.codes_grib_new_from_samples("GRIB2")
    ec.codes_set(h, "discipline", 3)
    ec.codes_set(h, "productDefinitionTemplateNumber", 31)
    ec.codes_set(h, "NB", 1)
    ec.codes_set(h, "parameterCategory", 1)
    ec.codes_set(h, "parameterNumber", 2)
    ec.codes_set(h, "Ni", 4)
    ec.codes_set(h, "Nj", 3)
    ec.codes_set(h, "longitudeOfLastGridPointInDegrees", 3.0)
    ec.codes_set(h, "latitudeOfLastGridPointInDegrees", 58.0)
    ec.codes_set(h, "bitsPerValue", 12)
    ec.codes_set_values(h, 200.0 + np.arange(12) * 2.5)
    msg = ec.codes_get_message(h)
    ec.codes_release(h)
    return msg


def reduced_message():
    """A reduced Gaussian grid (N2, rows of 4, 8, 8 and 4 points): Ni is
    missing (all ones)."""
    h = ec.codes_grib_new_from_samples("reduced_gg_pl_32_grib2")
    ec.codes_set(h, "N", 2)
    ec.codes_set(h, "Nj", 4)
    ec.codes_set_long_array(h, "pl", [4, 8, 8, 4])
    ec.codes_set(h, "latitudeOfFirstGridPointInDegrees", 59.444)
    ec.codes_set(h, "latitudeOfLastGridPointInDegrees", -59.444)
    ec.codes_set(h, "longitudeOfLastGridPointInDegrees", 315.0)
    ec.codes_set_values(h, 270.0 + np.arange(24))
    msg = ec.codes_get_message(h)
    ec.codes_release(h)
    return msg


def lister_input():
    """One file holding messages of every packing, a satellite product and a
    reduced grid, and the expected rows."""
    names = ["simple_b12", "simple_bitmap", "simple_const", "complex_b12", "spatial_b16", "spatial_bitmap",
             "jpeg_b16", "jpeg_bitmap", "ccsds_b12", "ccsds_b1", "ieee_32", "ieee_64", "png_b16", "log_b16",
             "grid_lambert", "grid_polar", "satellite", "reduced"]
    made = {"satellite": satellite_message, "reduced": reduced_message}
    blob = b""
    rows = []
    for i, n in enumerate(names):
        if n in made:
            msg = made[n]()
        else:
            with open(os.path.join(GRIB_DATA, n + ".grib2"), "rb") as f:
                msg = f.read()
        blob += msg
        h = ec.codes_new_from_message(msg)
        g = lambda k: ec.codes_get(h, k, ktype=int)
        vals = np.array(ec.codes_get_values(h))
        if g("bitmapPresent"):
            vals[vals == ec.codes_get_double(h, "missingValue")] = np.nan
        fin = np.isfinite(vals)

        def level(kind):
            if not ec.codes_is_defined(h, "scaleFactorOf%sFixedSurface" % kind):
                return 0.0
            f = ec.codes_get(h, "scaleFactorOf%sFixedSurface" % kind, ktype=int)
            v = ec.codes_get(h, "scaledValueOf%sFixedSurface" % kind, ktype=int)
            if ec.codes_is_missing(h, "scaleFactorOf%sFixedSurface" % kind) and \
                    ec.codes_is_missing(h, "scaledValueOf%sFixedSurface" % kind):
                return 0.0
            return v / 10.0 ** f

        # Templates without surfaces (4.31) list them as absent: 0 and 255.
        first = g("typeOfFirstFixedSurface") if ec.codes_is_defined(h, "typeOfFirstFixedSurface") else 0
        second = g("typeOfSecondFixedSurface") if ec.codes_is_defined(h, "typeOfSecondFixedSurface") else 255
        grid = g("gridDefinitionTemplateNumber")
        nx_key, ny_key = ("Nx", "Ny") if grid in (20, 30) else ("Ni", "Nj")
        # A missing count (the reduced grid's Ni) is shown as "-".
        nx = "-" if ec.codes_is_missing(h, nx_key) else g(nx_key)
        ny = "-" if ec.codes_is_missing(h, ny_key) else g(ny_key)
        rows.append("\t".join(str(x) for x in [
            i, g("discipline"), g("parameterCategory"), g("parameterNumber"), g("centre"), g("subCentre"),
            g("tablesVersion"), g("localTablesVersion"), first, fmt_float(level("First")),
            second, fmt_float(level("Second") if second != 255 else 0.0), "-",
            g("productDefinitionTemplateNumber"), g("dataRepresentationTemplateNumber"), nx, ny,
            "0x%02x" % g("scanningMode"), "true" if g("bitmapPresent") else "false", len(vals), int(fin.sum()),
            int((~fin).sum()), fmt_float(vals[fin].min()) if fin.any() else "NaN",
            fmt_float(vals[fin].max()) if fin.any() else "NaN", "field-%04d.f64le" % i]))
        vals.astype("<f8").tofile(os.path.join(HERE, "lister_%02d.f64" % i))
        ec.codes_release(h)
    write("lister_input.grib2", blob)
    with open(os.path.join(HERE, "lister_expected.tsv"), "w") as f:
        f.write("\n".join(rows) + "\n")


def main():
    lat, lon, land = mesh()
    with open(os.path.join(HERE, "target.txt"), "w") as f:
        f.write("-5 40\n0.25 0.25\n41 21\n")
    idx, w, mask = stencils(lat, lon, land, -5.0, 40.0, 0.25, 0.25, 41, 21)
    fields(idx, w, mask)
    lister_input()


if __name__ == "__main__":
    main()
