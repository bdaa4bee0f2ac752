#!/usr/bin/python3
"""Writes ABI-like Level 2 cloud granules with netCDF4-python.

  make_granules.py OUTDIR                 the committed test fixtures
  make_granules.py --trio OUTDIR NX NY    one full COD/CPS/ACTP scan of NX x NY
                                          pixels (benchmarks, end-to-end tests)
  make_granules.py --fill OUTDIR NX NY    the same scan with no value written:
                                          every pixel and flag reads as its fill
                                          value, in a few tens of kilobytes

Every granule is NetCDF-4: the primary variable and "DQF" chunked with
deflate and shuffle, scaled integers with scale_factor, add_offset,
_FillValue and valid_range, the fixed-grid axes "x" and "y" (int16 scan
angles), and "goes_imager_projection" with the GOES-East projection. The
values are pseudo-random from a fixed seed and include fill, out-of-range
and flagged pixels.
"""
import os
import sys

import netCDF4
import numpy as np

# Fixed-grid axes of the CONUS sector: 2 km (COD, CPS, ACTP) and 10 km
# (ACHA, CTP) pixels, as the product user guide lays them out.
GRID_2KM = dict(x_scale=5.6e-05, x_offset=-0.101332, y_scale=-5.6e-05, y_offset=0.128212)
GRID_10KM = dict(x_scale=2.8e-04, x_offset=-0.101220, y_scale=-2.8e-04, y_offset=0.128100)
# Full disk, 2 km.
GRID_FULL_DISK = dict(x_scale=5.6e-05, x_offset=-0.151844, y_scale=-5.6e-05, y_offset=0.151844)

PROJECTION = dict(perspective_point_height=35786023.0, semi_major_axis=6378137.0, semi_minor_axis=6356752.31414,
                  longitude_of_projection_origin=-75.0, sweep_angle_axis="x")

SCAN = "s20262161801171_e20262161803544_c20262161804337"

# product: (file-name id, primary variable, dtype, scale, offset, fill, valid range, DQF dtype, DQF fill)
PRODUCTS = {
    "COD": ("CODC", "COD", "u2", 0.00244163, 0.0, 65535, (0, 65530), "u2", 65535),
    "CPS": ("CPSC", "CPS", "i2", 0.00152602, 50.0, -1, (0, 32767), "u2", 65535),
    "ACTP": ("ACTPC", "Phase", "u1", None, None, 255, (0, 5), "u1", 255),
    "ACHA": ("ACHAC", "HT", "u2", 0.3052037, 0.0, 65535, (0, 65530), "u1", 255),
    "CTP": ("CTPC", "PRES", "u2", 0.01678, 0.0, 65535, (0, 65530), "u1", 255),
}


def granule_name(product, scan=SCAN, satellite="G19", sector=None):
    pid = PRODUCTS[product][0] if sector is None else PRODUCTS[product][0][:-1] + sector
    return "OR_ABI-L2-{}-M6_{}_{}.nc".format(pid, satellite, scan)


def write_axis(ds, name, n, scale, offset, start):
    v = ds.createVariable(name, "i2", (name,))
    v.scale_factor = np.float64(scale)
    v.add_offset = np.float64(offset)
    v.units = "rad"
    v.set_auto_maskandscale(False)
    v[:] = np.arange(start, start + n, dtype=np.int16)


def write_projection(ds, projection):
    p = ds.createVariable("goes_imager_projection", "i4")
    for k, value in projection.items():
        setattr(p, k, value)


def primary_values(product, shape, rng):
    _, _, dtype, _, _, fill, (lo, hi), _, _ = PRODUCTS[product]
    if product == "ACTP":
        raw = rng.integers(0, 6, size=shape).astype(np.uint8)
        flat = raw.reshape(-1)
        flat[::17] = 255  # fill
        flat[5::23] = 7   # out of the valid range
        return raw
    raw = rng.integers(lo, hi + 1, size=shape).astype(dtype)
    flat = raw.reshape(-1)
    flat[::19] = fill
    if dtype == "i2":
        flat[3::29] = -5  # below the valid range
    else:
        flat[3::29] = hi + 2  # above the valid range
    return raw


def dqf_values(product, shape, rng):
    dtype, fill = PRODUCTS[product][7], PRODUCTS[product][8]
    if dtype == "u2":
        # DCOMP bit words: clear, thin 256, thick 512, snow 8, twilight 16,
        # glint 64, combinations, and fill.
        choices = np.array([0, 0, 0, 256, 512, 8, 16, 64, 7, 88, 264, 1], dtype=np.uint16)
    else:
        choices = np.array([0, 0, 0, 0, 1, 2, 3], dtype=np.uint8)
    raw = choices[rng.integers(0, len(choices), size=shape)].astype(dtype)
    raw.reshape(-1)[7::31] = fill
    return raw


def as_signed_words(dtype, values):
    """Unsigned words stored in the signed type of their width, as the
    provider writes them beside _Unsigned = "true"."""
    signed = np.dtype(dtype).str.replace("u", "i")
    return np.asarray(values, dtype=dtype).view(signed)


def write_granule(path, product, nx, ny, grid, rng, x_start=0, y_start=0, projection=PROJECTION, chunks=(8, 10),
                  primary=None, edit=None, fill_only=False, signed_words=False):
    name, var, dtype, scale, offset, fill, (lo, hi), dqf_dtype, dqf_fill = PRODUCTS[product]
    # With signed_words an unsigned product is stored the provider's way:
    # signed words of the same width marked _Unsigned = "true", with the
    # fill value and the valid range as words of that signed type.
    words = (lambda dt, v: as_signed_words(dt, v)) if signed_words else (lambda dt, v: np.asarray(v, dtype=dt))
    stored = (lambda dt: np.dtype(dt).str.replace("u", "i")) if signed_words else (lambda dt: dt)
    ds = netCDF4.Dataset(path, "w", format="NETCDF4")
    ds.createDimension("y", ny)
    ds.createDimension("x", nx)
    write_axis(ds, "y", ny, grid["y_scale"], grid["y_offset"], y_start)
    write_axis(ds, "x", nx, grid["x_scale"], grid["x_offset"], x_start)
    cy, cx = min(chunks[0], max(ny, 1)), min(chunks[1], max(nx, 1))
    v = ds.createVariable(var, stored(dtype), ("y", "x"), zlib=True, complevel=1, shuffle=True, chunksizes=(cy, cx),
                          fill_value=words(dtype, fill))
    if signed_words and np.dtype(dtype).kind == "u":
        v._Unsigned = "true"
    if scale is not None:
        v.scale_factor = np.float64(scale)
        v.add_offset = np.float64(offset)
    v.valid_range = words(dtype, [lo, hi])
    v.units = {"COD": "1", "CPS": "micron", "ACTP": "1", "ACHA": "m", "CTP": "hPa"}[product]
    v.grid_mapping = "goes_imager_projection"
    v.set_auto_maskandscale(False)
    if not fill_only:
        v[:] = words(dtype, primary if primary is not None else primary_values(product, (ny, nx), rng))
    q = ds.createVariable("DQF", stored(dqf_dtype), ("y", "x"), zlib=True, complevel=1, shuffle=True,
                          chunksizes=(cy, cx), fill_value=words(dqf_dtype, dqf_fill))
    if signed_words:
        q._Unsigned = "true"
    q.valid_range = words(dqf_dtype, [0, 65534 if dqf_dtype == "u2" else 6])
    q.units = "1"
    q.set_auto_maskandscale(False)
    if not fill_only:
        q[:] = words(dqf_dtype, dqf_values(product, (ny, nx), rng))
    write_projection(ds, projection)
    ds.dataset_name = os.path.basename(path)
    ds.platform_ID = "G19"
    if edit:
        edit(ds)
    ds.close()


def committed(out):
    rng = np.random.default_rng(65)
    os.makedirs(out, exist_ok=True)
    # One CONUS scan: the trio on a 40 x 24 cut of the 2 km grid, ACHA and
    # CTP on an 8 x 5 cut of the 10 km grid.
    for p in ("COD", "CPS", "ACTP"):
        write_granule(os.path.join(out, granule_name(p)), p, 40, 24, GRID_2KM, rng, x_start=1230, y_start=700)
    for p in ("ACHA", "CTP"):
        write_granule(os.path.join(out, granule_name(p)), p, 8, 5, GRID_10KM, rng, x_start=246, y_start=140)

    def variant(folder, product, **kw):
        d = os.path.join(out, folder)
        os.makedirs(d, exist_ok=True)
        write_granule(os.path.join(d, granule_name(product)), product, 40, 24, GRID_2KM, rng, x_start=1230,
                      y_start=700, **kw)

    variant("sweep_y", "COD", projection=dict(PROJECTION, sweep_angle_axis=" Y "))

    def text_scale(ds):
        ds["COD"].scale_factor = "0.5"
        del ds["COD"].add_offset
        ds["COD"].setncattr("valid_range", np.array([7], dtype="u2"))

    variant("text_scale", "COD", edit=text_scale)

    def text_axis_of_projection(ds):
        ds["goes_imager_projection"].semi_major_axis = "6378137"

    variant("text_projection", "COD", edit=text_axis_of_projection)

    def no_projection(ds):
        ds.renameVariable("goes_imager_projection", "projection")

    variant("no_projection", "COD", edit=no_projection)

    # A COD granule whose x axis differs from the trio's at index 7.
    def shifted_x(ds):
        ds["x"].set_auto_maskandscale(False)
        x = ds["x"][:]
        x[7] += 1
        ds["x"][:] = x

    variant("x_index7", "COD", edit=shifted_x)

    # ACHA and CTP on the trio's 2 km grid (the full disk at 2 km is one).
    variant("same_grid", "ACHA")
    variant("same_grid", "CTP")

    # COD as a [1, y, x] variable.
    d = os.path.join(out, "three_d")
    os.makedirs(d, exist_ok=True)
    ds = netCDF4.Dataset(os.path.join(d, granule_name("COD")), "w", format="NETCDF4")
    ds.createDimension("t", 1)
    ds.createDimension("y", 24)
    ds.createDimension("x", 40)
    write_axis(ds, "y", 24, GRID_2KM["y_scale"], GRID_2KM["y_offset"], 700)
    write_axis(ds, "x", 40, GRID_2KM["x_scale"], GRID_2KM["x_offset"], 1230)
    v = ds.createVariable("COD", "u2", ("t", "y", "x"), zlib=True, chunksizes=(1, 8, 10))
    v[:] = np.arange(960, dtype=np.uint16).reshape(1, 24, 40)
    write_projection(ds, PROJECTION)
    ds.close()

    # The trio and the 10 km pair as the provider stores them: unsigned
    # words in signed types marked _Unsigned = "true" (CPS is signed and
    # stays so; its DQF is marked).
    d = os.path.join(out, "signed_words")
    os.makedirs(d, exist_ok=True)
    for p in ("COD", "CPS", "ACTP"):
        write_granule(os.path.join(d, granule_name(p)), p, 40, 24, GRID_2KM, rng, x_start=1230, y_start=700,
                      signed_words=True)
    for p in ("ACHA", "CTP"):
        write_granule(os.path.join(d, granule_name(p)), p, 8, 5, GRID_10KM, rng, x_start=246, y_start=140,
                      signed_words=True)

    def axes_only(folder, nx, x_written):
        """A COD granule of its axes and projection only; x has nx entries, written or not."""
        d = os.path.join(out, folder)
        os.makedirs(d, exist_ok=True)
        ds = netCDF4.Dataset(os.path.join(d, granule_name("COD")), "w", format="NETCDF4")
        ds.createDimension("y", 24)
        ds.createDimension("x", nx)
        write_axis(ds, "y", 24, GRID_2KM["y_scale"], GRID_2KM["y_offset"], 700)
        if x_written:
            write_axis(ds, "x", nx, GRID_2KM["x_scale"], GRID_2KM["x_offset"], 0)
        else:
            ds.createVariable("x", "i2", ("x",), zlib=True, chunksizes=(4096,))
        write_projection(ds, PROJECTION)
        ds.close()

    # An x axis longer than any ABI grid's (its values never written).
    axes_only("long_axis", 70000, False)
    # An empty x axis.
    axes_only("empty_axis", 0, True)


def trio(out, nx, ny, fill_only=False):
    """A full scan of nx x ny pixels on the full-disk grid (226 x 226 chunks)."""
    rng = np.random.default_rng(2026)
    os.makedirs(out, exist_ok=True)
    paths = []
    for p in ("COD", "CPS", "ACTP"):
        path = os.path.join(out, granule_name(p, sector="F"))
        write_granule(path, p, nx, ny, GRID_FULL_DISK, rng, chunks=(226, 226), fill_only=fill_only)
        paths.append(path)
    return paths


def main(argv):
    if len(argv) == 5 and argv[1] in ("--trio", "--fill"):
        for p in trio(argv[2], int(argv[3]), int(argv[4]), fill_only=argv[1] == "--fill"):
            print(p)
        return 0
    if len(argv) == 2:
        committed(argv[1])
        return 0
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
