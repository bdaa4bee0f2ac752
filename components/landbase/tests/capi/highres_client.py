#!/usr/bin/python3
"""The runtime stand-in for the high-resolution exports: GeoTIFFs written
with GDAL, results checked against gdalbuildvrt + gdal_translate, GDAL's own
reads and pyproj.

usage: highres_client.py path/to/liblandbase.so
"""
import ctypes as C
import hashlib
import json
import math
import os
import re
import subprocess
import sys
import tempfile

import numpy as np
import pyproj
from osgeo import gdal, osr

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import ctypes_client as cc  # noqa: E402  (loads the library named by argv[1])

gdal.UseExceptions()
lib, check, last_error, spec = cc.lib, cc.check, cc.last_error, cc.spec

GDAL_TYPES = {"u8": gdal.GDT_Byte, "u16": gdal.GDT_UInt16, "f32": gdal.GDT_Float32, "f64": gdal.GDT_Float64}


# ---------------------------------------------------------------- helpers
def geotiff(path, arr, west, north, res, epsg=4326, dtype="f32", nodata=None):
    rows, cols = arr.shape
    ds = gdal.GetDriverByName("GTiff").Create(path, cols, rows, 1, GDAL_TYPES[dtype],
                                              ["COMPRESS=DEFLATE", "TILED=YES"])
    ds.SetGeoTransform([west, res, 0, north, 0, -res])
    srs = osr.SpatialReference()
    srs.ImportFromEPSG(epsg)
    ds.SetProjection(srs.ExportToWkt())
    band = ds.GetRasterBand(1)
    if nodata is not None:
        band.SetNoDataValue(nodata)
    band.WriteArray(arr)
    ds = None
    return path


def bound(path, **kw):
    d = {"path": path, "sha256": hashlib.sha256(open(path, "rb").read()).hexdigest()}
    d.update(kw)
    return d


def lonlat_grid(west, north, rows, cols, res):
    lon = west + (np.arange(cols) + 0.5) * res
    lat = north - (np.arange(rows) + 0.5) * res
    return np.meshgrid(lon, lat)


def text_of(req):
    if isinstance(req, bytes):
        return req
    return json.dumps(req).encode()


def derive(req, cap=4096):
    text = text_of(req)
    buf = (C.c_uint8 * max(cap, 1))()
    n = lib.nimbra_static_highres_derive_window(text, len(text), buf if cap else None, cap)
    return n, (bytes(buf[:min(n, cap)]).decode() if n > 0 else None)


def resample(req, out=True):
    text = text_of(req)
    h = C.c_uint64(0)
    rc = lib.nimbra_static_highres_resample(text, len(text), C.byref(h) if out else None)
    return rc, h.value


def overrides(req, grid=0, out=True):
    text = text_of(req)
    h = C.c_uint64(0)
    rc = lib.nimbra_static_highres_overrides(grid, text, len(text), C.byref(h) if out else None)
    return rc, h.value


def merge(base, over, req, out=True):
    text = text_of(req)
    h = C.c_uint64(0)
    rc = lib.nimbra_static_highres_merge(base, over, text, len(text), C.byref(h) if out else None)
    return rc, h.value


def audit(h, cap=4096):
    buf = (C.c_uint8 * cap)()
    n = lib.nimbra_static_highres_audit_json(h, buf, cap)
    return bytes(buf[:min(n, cap)]).decode() if n >= 0 else None


def field_names(h):
    out = []
    for i in range(lib.nimbra_static_fieldset_len(h)):
        n = lib.nimbra_static_fieldset_name(h, i, None, 0)
        buf = (C.c_uint8 * n)()
        lib.nimbra_static_fieldset_name(h, i, buf, n)
        out.append(bytes(buf).decode())
    return out


def fieldset_new(fields):
    entries, data = [], []
    for name, arr in fields.items():
        a = np.asarray(arr, dtype=np.float64)
        if a.ndim == 2:
            a = a[None]
        entries.append({"name": name, "planes": a.shape[0], "ny": a.shape[1], "nx": a.shape[2]})
        data.extend(a.ravel().tolist())
    text = json.dumps({"fields": entries}).encode()
    buf = (C.c_double * max(len(data), 1))(*data)
    h = C.c_uint64(0)
    assert lib.nimbra_static_highres_fieldset_new(text, len(text), buf, len(data), C.byref(h)) == 0, last_error()
    return h.value


def read(path):
    ds = gdal.Open(path)
    band = ds.GetRasterBand(1)
    return band.ReadAsArray(), ds.GetGeoTransform(), band.GetNoDataValue(), ds


# ---------------------------------------------------------------- derived windows
def test_derive_terrain(root):
    """Two overlapping tiles with a gap, against gdalbuildvrt + gdal_translate -projwin."""
    a = (np.arange(40 * 40).reshape(40, 40) + 1000).astype(np.float32)
    a[20:25, 30:35] = -9999  # under tile b: b's values show through
    a[6:8, 10:12] = -9999    # nothing under it: holes
    b = (np.arange(48 * 48).reshape(48, 48) * 0.5 + 2000).astype(np.float32)
    ta = geotiff(os.path.join(root, "a.tif"), a, -10.0, 50.0, 0.125, nodata=-9999)
    tb = geotiff(os.path.join(root, "b.tif"), b, -7.0, 48.0, 0.125)
    vrt = os.path.join(root, "m.vrt")
    # The VRT's last source wins; the mosaic's first tile wins.
    subprocess.run(["gdalbuildvrt", "-q", "-srcnodata", "-9999", "-vrtnodata", "-9999", vrt, tb, ta], check=True)
    bounds = [-9.0, 43.0, -2.0, 49.5]
    ref_path = os.path.join(root, "ref.tif")
    subprocess.run(["gdal_translate", "-q", "-projwin", "-9", "49.5", "-2", "43", vrt, ref_path], check=True)
    ref, ref_gt, _, _ = read(ref_path)

    out = os.path.join(root, "tw.tif")
    n, rep = derive({"kind": "terrain-window", "tiles": [ta, tb], "bounds": bounds, "out_path": out,
                     "resolution_deg": 1.0, "sea_level_fill": 7.0})
    check(n > 0, "terrain-window: " + last_error())
    if n > 0:
        got, gt, nodata, _ = read(out)
        check(got.shape == ref.shape and np.array_equal(got, ref), "terrain-window values = gdal_translate -projwin")
        check(gt == ref_gt, "terrain-window transform %r %r" % (gt, ref_gt))
        check(nodata == -9999, "terrain-window nodata %r" % nodata)
        holes = int((ref == -9999).sum())
        check(holes == 4 + 16 * 16 + 24 * 12, "hole count %d" % holes)
        check(rep == '{"hole_pixels":%d,"nodata":-9999.0,"output_shape":[52,56],"total_pixels":2912}' % holes,
              "terrain-window report " + rep)
    # Capacity 0 and a short buffer: the full length, the window written.
    os.remove(out)
    n0, _ = derive({"kind": "terrain-window", "tiles": [ta, tb], "bounds": bounds, "out_path": out}, cap=0)
    check(n0 == n and os.path.exists(out), "capacity 0 still derives")
    n5, part = derive({"kind": "terrain-window", "tiles": [ta, tb], "bounds": bounds, "out_path": out}, cap=5)
    check(n5 == n and part == '{"hol', "truncated report %r" % part)
    # A first tile without nodata makes the report's nodata null.
    n, rep = derive({"kind": "terrain-window", "tiles": [tb, ta], "bounds": bounds, "out_path": out})
    check(n > 0 and json.loads(rep)["nodata"] is None, "first tile decides the nodata: %r" % rep)

    # Global window at half the tile resolution, holes and source_nodata filled.
    ref2_path = os.path.join(root, "ref2.tif")
    subprocess.run(["gdal_translate", "-q", "-projwin", "-9", "49.5", "-2", "43", "-tr", "0.0625", "0.0625",
                    "-r", "near", vrt, ref2_path], check=True)
    ref2, ref2_gt, _, _ = read(ref2_path)
    filled = (ref2 == -9999) | (ref2 == 2000)
    ref2 = np.where(filled, np.float32(-5), ref2)
    gout = os.path.join(root, "gw.tif")
    n, rep = derive({"kind": "global-terrain-window", "tiles": [ta, tb], "bounds": bounds, "out_path": gout,
                     "resolution_deg": 0.0625, "sea_level_fill": -5.0, "source_nodata": 2000.0})
    check(n > 0, "global-terrain-window: " + last_error())
    if n > 0:
        got, gt, nodata, _ = read(gout)
        check(np.array_equal(got, ref2), "global window values = gdal_translate -tr -r near")
        check(gt == ref2_gt and nodata is None, "global window transform %r nodata %r" % (gt, nodata))
        want = {"output_resolution_deg": 0.0625, "output_shape": [104, 112],
                "resampling": "nearest (latitude-banded source resolutions)", "sea_level_fill_m": -5.0,
                "sea_level_filled_pixels": int(filled.sum()), "source_nodata": 2000.0, "total_pixels": 104 * 112}
        check(json.loads(rep) == want and list(json.loads(rep)) == sorted(want), "global report " + rep)
    n, rep = derive({"kind": "global-terrain-window", "tiles": [ta], "bounds": [-6.0, 46.0, -5.99, 46.01],
                     "out_path": gout})
    r = json.loads(rep) if n > 0 else {}
    check(r.get("output_resolution_deg") == 0.0002777777777777778 and r.get("output_shape") == [36, 36] and
          r.get("sea_level_fill_m") == 0.0 and r.get("sea_level_filled_pixels") == 0 and
          r.get("source_nodata", 1) is None, "global defaults %r" % rep)

    bad = [
        ({"kind": "Terrain-window", "tiles": [ta], "bounds": bounds, "out_path": out},
         'unknown derive-window kind "Terrain-window" (terrain-window, global-terrain-window, landcover-window)'),
        ({"kind": "terrain-window", "tiles": [], "out_path": out},
         'derive kind "terrain-window" requires bounds [w, s, e, n]'),
        ({"kind": "global-terrain-window", "tiles": [], "bounds": bounds, "out_path": out},
         "terrain window derivation requires >= 1 tile"),
        ({"kind": "landcover-window", "bounds_lonlat": [1, 2, 3, 4], "out_path": out},
         "landcover-window requires a source raster"),
        ({"kind": "landcover-window", "source": ta, "out_path": out}, "landcover-window requires bounds_lonlat"),
        ({"kind": "terrain-window", "tiles": [ta], "bounds": [-9, 43, -9, 49.5], "out_path": out},
         "mosaic bounds [-9.0, 43.0, -9.0, 49.5] at resolution 0.125x0.125 yield an empty grid"),
        ({"kind": "terrain-window", "tiles": [ta, os.path.join(root, "none.tif")], "bounds": bounds,
          "out_path": out}, None),
        ({"kind": "terrain-window", "tiles": [ta], "bounds": bounds,
          "out_path": os.path.join(ta, "under_a_file.tif")}, "I/O failure: Not a directory (os error 20)"),
        # The window is created in a folder that is there; none is made.
        ({"kind": "terrain-window", "tiles": [ta], "bounds": bounds,
          "out_path": os.path.join(root, "nodir", "tw.tif")}, "I/O failure: No such file or directory (os error 2)"),
    ]
    for req, want in bad:
        n, _ = derive(req)
        check(n == -1 and (want is None or last_error() == want), "derive refusal %r: %s" % (want, last_error()))
    check(not os.path.exists(os.path.join(root, "nodir")), "a refused window makes no folder")
    for text, prefix in [(b"", "highres derive JSON: "), (b'{"kind": "terrain-window"}', "highres derive JSON: "),
                         (b'{"kind": "terrain-window", "bounds": [1, 2, 3], "out_path": "x"}',
                          "highres derive JSON: "),
                         (b'{"kind": "terrain-window", "tiles": null, "out_path": "x"}', "highres derive JSON: ")]:
        n = lib.nimbra_static_highres_derive_window(text, len(text), None, 0)
        check(n == -1 and last_error().startswith(prefix), "derive JSON %r: %s" % (text, last_error()))
    n = lib.nimbra_static_highres_derive_window(b"\xff\xfe", 2, None, 0)
    check(n == -1 and last_error() == "highres request pointer/UTF-8 invalid", "derive utf-8")
    n = lib.nimbra_static_highres_derive_window(None, 0, None, 0)
    check(n == -1 and last_error().startswith("highres derive JSON: "), "derive empty " + last_error())
    arr = json.dumps(["terrain-window", [ta, tb], None, bounds, None, None, None, None, None, out]).encode()
    n = lib.nimbra_static_highres_derive_window(arr, len(arr), None, 0)
    check(n > 0, "derive array form: " + last_error())


def landcover_window_oracle(crs_from, crs_to, bounds, margin_x, margin_y, gt):
    """The window of a footprint computed with pyproj."""
    b0, b1, b2, b3 = bounds
    t = pyproj.Transformer.from_crs(crs_from, crs_to, always_xy=True)
    xs, ys = [], []
    for i in range(41):
        for j in range(41):
            x, y = t.transform(b2 + j * (b3 - b2) / 40, b0 + i * (b1 - b0) / 40)
            if math.isfinite(x) and math.isfinite(y):
                xs.append(x)
                ys.append(y)
    x0, px, _, y0, _, py = gt
    c = (min(xs) - margin_x - x0) / px
    u = (max(xs) - min(xs) + 2 * margin_x) / px
    r = (max(ys) + margin_y - y0) / py
    v = -(max(ys) - min(ys) + 2 * margin_y) / py
    col0, row0 = math.floor(c), math.floor(r)
    return [col0, row0, math.ceil(c - col0 + u), math.ceil(r - row0 + v)]


def test_derive_landcover(root):
    rows, cols = 700, 800
    rr, cc_ = np.meshgrid(np.arange(rows), np.arange(cols), indexing="ij")
    codes = ((rr * 7 + cc_ * 3) % 250).astype(np.uint8)
    codes[100:110, 300:310] = 255
    src = geotiff(os.path.join(root, "lc5070.tif"), codes, -400000.0, 2100000.0, 1000.0, epsg=5070, dtype="u8",
                  nodata=255)
    out = os.path.join(root, "lcw.tif")
    bounds = [37.0, 39.0, -98.0, -95.0]
    n, rep = derive({"kind": "landcover-window", "source": src, "bounds_lonlat": bounds, "out_path": out})
    check(n > 0, "landcover-window: " + last_error())
    if n > 0:
        r = json.loads(rep)
        want = landcover_window_oracle("EPSG:4269", "EPSG:5070", bounds, 2000.0, 2000.0,
                                       gdal.Open(src).GetGeoTransform())
        check(r["window"] == want, "landcover window %r, pyproj %r" % (r["window"], want))
        check(r["nodata"] == 255.0 and r["output_shape"] == [want[3], want[2]], "landcover report " + rep)
        got, gt, nodata, ds = read(out)
        c0, r0, w, h = r["window"]
        src_ds = gdal.Open(src)
        check(np.array_equal(got, src_ds.GetRasterBand(1).ReadAsArray(c0, r0, w, h)),
              "landcover window pixels = the source's window")
        sgt = src_ds.GetGeoTransform()
        check(gt == (sgt[0] + c0 * sgt[1], sgt[1], 0.0, sgt[3] + r0 * sgt[5], 0.0, sgt[5]) and nodata == 255,
              "landcover window transform %r" % (gt,))
        proj4 = osr.SpatialReference(wkt=ds.GetProjection()).ExportToProj4()
        check("+proj=aea" in proj4 and "+lat_1=29.5" in proj4 and "+lon_0=-96" in proj4, "window CRS " + proj4)
        ref = os.path.join(root, "lc_ref.tif")
        subprocess.run(["gdal_translate", "-q", "-srcwin", str(c0), str(r0), str(w), str(h), src, ref], check=True)
        check(np.array_equal(got, read(ref)[0]), "landcover window = gdal_translate -srcwin")

    part = os.path.join(root, "part.tif")
    n, _ = derive({"kind": "landcover-window", "source": src, "bounds_lonlat": [37, 39, -98, -90],
                   "out_path": part})
    check(n == -2 and re.fullmatch(
        r"footprint \[37, 39\] x \[-98, -90\] is only partially covered by the land-cover raster " + re.escape(src) +
        r"; the source window would be truncated from \d+x\d+ to \d+x\d+ pixels", last_error()) is not None
        and not os.path.exists(part), "partial footprint: " + last_error())
    n, _ = derive({"kind": "landcover-window", "source": src, "bounds_lonlat": [10.5, 12, -98, -95],
                   "out_path": part})
    check(n == -2 and last_error() == "footprint [10.5, 12] x [-98, -95] lies outside the land-cover raster "
          "extent of " + src, "outside footprint: " + last_error())

    # On a longitude/latitude raster the 2000 m margin is taken in degrees
    # of the footprint's latitude, not as 2000 degrees.
    geo = np.tile((np.arange(1000) % 200).astype(np.uint8), (1000, 1))
    gsrc = geotiff(os.path.join(root, "lc4326.tif"), geo, -100.0, 45.0, 0.01, dtype="u8")
    n, rep = derive({"kind": "landcover-window", "source": gsrc, "bounds_lonlat": [39, 38, -96, -95],
                     "out_path": out})
    check(n > 0, "geographic landcover-window: " + last_error())
    if n > 0:
        my = 2000.0 / 111320.0
        mx = my / math.cos(math.radians(39))
        want = landcover_window_oracle("EPSG:4326", "EPSG:4326", [39, 38, -96, -95], mx, my,
                                       gdal.Open(gsrc).GetGeoTransform())
        r = json.loads(rep)
        check(r["window"] == want and r["nodata"] is None, "geographic window %r want %r" % (r["window"], want))
        got, _, nodata, _ = read(out)
        check(np.array_equal(got, geo[want[1]:want[1] + want[3], want[0]:want[0] + want[2]]) and nodata is None,
              "geographic window pixels")
    # Codes that an 8-bit window cannot hold are refused, not clamped.
    wide = np.full((50, 50), 12, dtype=np.uint16)
    wide[20, 20] = 300
    wsrc = geotiff(os.path.join(root, "lc16.tif"), wide, -100.0, 45.0, 0.1, dtype="u16")
    n, _ = derive({"kind": "landcover-window", "source": wsrc, "bounds_lonlat": [41, 43, -98, -96],
                   "margin_m": 0, "out_path": out})
    check(n == -1 and last_error() == "land-cover raster " + wsrc + " holds the value 300, which an 8-bit "
          "land-cover window cannot store", "wide codes: " + last_error())
    nocrs = os.path.join(root, "nocrs.tif")
    ds = gdal.GetDriverByName("GTiff").Create(nocrs, 4, 4, 1, gdal.GDT_Byte)
    ds.SetGeoTransform([0, 1, 0, 4, 0, -1])
    ds = None
    n, _ = derive({"kind": "landcover-window", "source": nocrs, "bounds_lonlat": [1, 2, 1, 2], "out_path": out})
    check(n == -1 and last_error() == "raster " + nocrs + " has no CRS and declares no crs_override",
          "no crs: " + last_error())


# ---------------------------------------------------------------- resample
GRID = spec("lambert", e_we=15, e_sn=12, known_x=7.5, known_y=6.0, dx=12000.0, dy=12000.0, ref_lat=40.0,
            ref_lon=-100.0, stand_lon=-100.0)


def read_fs(h, name):
    return cc.read_field(h, name)


def test_resample(root):
    lon, lat = lonlat_grid(-103.0, 43.0, 600, 600, 0.01)
    smooth = geotiff(os.path.join(root, "smooth.tif"), 3 * lon + 5 * lat + 1000, -103.0, 43.0, 0.01, dtype="f64")
    clat, clon = cc.cell_centres(GRID)
    truth = 3 * clon + 5 * clat + 1000
    res = {}
    for method in [None, "average", "bilinear", "nearest"]:
        req = {"kind": "continuous", "grid_spec": GRID, "source": bound(smooth)}
        if method:
            req["method"] = method
        rc, h = resample(req)
        check(rc == 0, "continuous %s: %s" % (method, last_error()))
        if rc == 0:
            res[method] = read_fs(h, "VALUES")[0]
            check(field_names(h) == ["VALUES"] and audit(h) == "{}", "continuous result")
    if len(res) == 4:
        check(np.array_equal(res[None], res["average"]), "average is the default")
        check(np.abs(res["average"] - truth).max() < 0.05, "average vs pyproj %g" % np.abs(res["average"] - truth).max())
        check(np.abs(res["bilinear"] - truth).max() < 1e-3, "bilinear vs pyproj %g" % np.abs(res["bilinear"] - truth).max())
        # Nearest: the pixel under the cell centre, away from pixel edges.
        fc, fr = (clon + 103.0) / 0.01, (43.0 - clat) / 0.01
        exact = 3 * (-103.0 + (np.floor(fc) + 0.5) * 0.01) + 5 * (43.0 - (np.floor(fr) + 0.5) * 0.01) + 1000
        away = (np.abs(fc - np.round(fc)) > 0.01) & (np.abs(fr - np.round(fr)) > 0.01)
        check(away.sum() > 100 and np.abs(res["nearest"] - exact)[away].max() < 1e-9, "nearest vs pyproj")

    # Mapped categories: codes 11 west of -100, 40 east of it.
    codes = np.where(lon < -100.0, 11, 40).astype(np.uint8)
    lc = geotiff(os.path.join(root, "lc.tif"), codes, -103.0, 43.0, 0.01, dtype="u8")
    rc, h = resample({"kind": "mapped-categories", "grid_spec": GRID, "source": bound(lc),
                      "mapping": [[11, 1], [40, 3], [40, 2]], "method": "whatever"})
    check(rc == 0, "mapped: " + last_error())
    if rc == 0:
        f = read_fs(h, "FRACTIONS")
        check(f.shape == (16, 11, 14) and audit(h) == "{}", "mapped shape %r" % (f.shape,))
        check(np.allclose(f.sum(axis=0), 1.0) and np.all(f[2:] == 0), "mapped fractions sum to 1")
        check(np.all(f[0][clon < -100.2] == 1) and np.all(f[1][clon > -99.8] == 1), "mapped sides vs pyproj")
    rc, _ = resample({"kind": "mapped-categories", "grid_spec": GRID, "source": bound(lc), "mapping": [[11, 1]]})
    check(rc == -1 and last_error() == "raster " + lc + " contains unmapped categories [40]", "unmapped " + last_error())

    # Soil categories from one depth.
    def soil(name, value, nodata_block=False):
        arr = np.full((120, 120), value, dtype=np.float32)
        if nodata_block:
            arr[:30, :30] = -1  # outside the grid
        return bound(geotiff(os.path.join(root, name), arr, -103.0, 43.0, 0.05, nodata=-1 if nodata_block else None))
    sources = {"sand_0-5cm": soil("sa.tif", 52, True), "silt_0-5cm": soil("si.tif", 28), "clay_0-5cm": soil("cl.tif", 20)}
    base = {"kind": "soil-categories", "grid_spec": GRID, "soil_sources": sources, "depth_weights": [["0-5cm", 1.0]]}
    rc, h = resample(base)
    check(rc == 0, "soil: " + last_error())
    if rc == 0:
        f = read_fs(h, "FRACTIONS")
        check(f.shape == (16, 11, 14) and np.all(f[5] == 1) and np.all(f[:5] == 0) and np.all(f[6:] == 0),
              "soil class 6 everywhere")
        check(audit(h) == '{"raw_component_total_percent_max":100.0,"raw_component_total_percent_min":100.0,'
              '"valid_source_pixels":%d}' % (120 * 120 - 900), "soil audit " + str(audit(h)))
    none = dict(sources, **{"sand_0-5cm": soil("sa0.tif", -1, True)})
    rc, h = resample(dict(base, soil_sources=none))
    check(rc == 0 and np.all(np.isnan(read_fs(h, "FRACTIONS"))) and audit(h) ==
          '{"raw_component_total_percent_max":null,"raw_component_total_percent_min":null,"valid_source_pixels":0}',
          "soil without valid pixels: %s %s" % (last_error(), audit(h) if rc == 0 else ""))
    clayey = dict(sources, **{"sand_0-5cm": soil("sa2.tif", 20), "silt_0-5cm": soil("si2.tif", 40),
                              "clay_0-5cm": soil("cl2.tif", 40)})
    rc, _ = resample(dict(base, soil_sources=clayey, category_count=10))
    check(rc == -1 and last_error() == "mapped category 11 is outside 1..10", "soil K: " + last_error())
    shifted = dict(sources, **{"clay_0-5cm": bound(geotiff(os.path.join(root, "cl3.tif"),
                                                           np.full((120, 120), 20, np.float32), -103.05, 43.0, 0.05))})
    rc, _ = resample(dict(base, soil_sources=shifted))
    check(rc == -1 and last_error() == "SoilGrids source rasters are not co-registered", "soil grids " + last_error())

    missing_file = {"kind": "continuous", "grid_spec": GRID, "source": {"path": os.path.join(root, "gone.tif"),
                                                                        "sha256": "0" * 64}}
    bad = [
        (dict(base, kind="Continuous"),
         'unknown resample kind "Continuous" (continuous, mapped-categories, soil-categories)'),
        ({"kind": "continuous", "grid_spec": GRID, "source": bound(smooth), "method": "Bilinear"},
         'unsupported continuous resampling method "Bilinear"'),
        ({"kind": "continuous", "grid_spec": GRID, "source": None}, "continuous resampling requires a source raster"),
        ({"kind": "mapped-categories", "grid_spec": GRID}, "mapped-category resampling requires a source raster"),
        (dict(base, depth_weights=[]), "soil-categories requires depth_weights"),
        (dict(base, soil_sources={k: v for k, v in sources.items() if k != "silt_0-5cm"}),
         "missing SoilGrids sources: [('silt', '0-5cm')]"),
    ]
    for req, want in bad:
        rc, _ = resample(req)
        check(rc == -1 and last_error() == want, "resample refusal %r: %s" % (want, last_error()))
    rc, _ = resample(missing_file, out=False)
    check(rc == -1 and last_error().startswith("high-resolution raster missing: "), "missing before out: " + last_error())
    rc, _ = resample({"kind": "continuous", "grid_spec": GRID, "source": bound(smooth)}, out=False)
    check(rc == -1 and last_error() == "out_handle is null", "resample out null")
    rc, _ = resample(b"")
    check(rc == -1 and last_error() == "highres resample JSON: EOF while parsing a value at line 1 column 0",
          "resample empty: " + last_error())
    rc, h = resample(json.dumps(["continuous", GRID, bound(smooth)]).encode())
    check(rc == 0 and np.array_equal(read_fs(h, "VALUES")[0], res.get(None)), "resample array form " + last_error())
    # Calls from several threads at once give the serial result.
    import threading
    seen = []

    def worker():
        rc, h = resample({"kind": "continuous", "grid_spec": GRID, "source": bound(smooth), "method": "bilinear"})
        seen.append(read_fs(h, "VALUES")[0] if rc == 0 else None)
    threads = [threading.Thread(target=worker) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    check(len(seen) == 4 and all(v is not None and np.array_equal(v, res.get("bilinear")) for v in seen),
          "concurrent resamples")
    b = bound(smooth)
    for spec_form in ([b["path"], b["sha256"]], [b["path"], b["sha256"], None, "EPSG:4326"],
                      [b["path"], b["sha256"], os.path.getsize(smooth), None, None, 1.0]):
        rc, h = resample({"kind": "continuous", "grid_spec": GRID, "source": spec_form})
        check(rc == 0 and np.array_equal(read_fs(h, "VALUES")[0], res.get(None)),
              "raster spec of %d values: %s" % (len(spec_form), last_error()))
    rc, _ = resample({"kind": "continuous", "grid_spec": GRID, "source": [b["path"]]})
    check(rc == -1 and last_error().startswith("highres resample JSON: invalid length 1, expected struct "
                                               "BoundRasterSpec with 6 elements"), "raster spec of 1 value")
    rc, _ = resample({"kind": "continuous", "grid_spec": GRID, "source": dict(b, crs_override="EPSG:3857")})
    check(rc == -1 and last_error().startswith('crs_override "EPSG:3857" is not in the raster substrate'),
          "unknown crs_override: " + last_error())
    rc, _ = resample({"kind": "continuous", "grid_spec": GRID, "source": dict(b, expected_bytes=5)})
    check(rc == -1 and last_error() == "high-resolution raster size mismatch for %s: expected 5, observed %d"
          % (smooth, os.path.getsize(smooth)), "size mismatch: " + last_error())


# ---------------------------------------------------------------- overrides and merge
def override_inputs(root):
    lon, lat = lonlat_grid(-104.0, 44.0, 400, 400, 0.02)
    terrain = geotiff(os.path.join(root, "dem.tif"), 500 + 10 * lat, -104.0, 44.0, 0.02)
    lon, lat = lonlat_grid(-104.0, 44.0, 800, 800, 0.01)
    water = (lat > 40.1) & (lon < -100.3)
    lc = geotiff(os.path.join(root, "olc.tif"), np.where(water, 210, 10).astype(np.uint8), -104.0, 44.0, 0.01,
                 dtype="u8")
    lon, lat = lonlat_grid(-104.0, 44.0, 160, 160, 0.05)
    hole = (lat < 39.8) & (lon > -99.5)
    sources = {}
    for comp, value in [("sand", 52), ("silt", 28), ("clay", 20)]:
        for depth in ["0-5cm", "5-15cm", "15-30cm", "30-60cm", "60-100cm"]:
            arr = np.full((160, 160), value, dtype=np.float32)
            if comp == "sand" and depth == "0-5cm":
                arr[hole] = -32768
            path = geotiff(os.path.join(root, "%s_%s.tif" % (comp, depth)), arr, -104.0, 44.0, 0.05,
                           nodata=-32768)
            sources["%s_%s" % (comp, depth)] = bound(path)
    req = {"grid_spec": GRID, "terrain": bound(terrain), "landcover": bound(lc),
           "landcover_mapping": [[10, 7], [210, 17]], "soil_sources": sources}
    return req, int(hole.sum())


def test_overrides_and_merge(root):
    req, hole = override_inputs(root)
    ny, nx = GRID["e_sn"] - 1, GRID["e_we"] - 1
    rc, _ = overrides(req)
    m = re.fullmatch(r"SoilGrids top_0_30cm lacks coverage over (\d+) target land cells and no SOILCTOP fallback "
                     r"was supplied", last_error())
    check(rc == -1 and m is not None, "soil hole without fallback: " + last_error())
    uncovered = int(m.group(1)) if m else -1

    fb = np.zeros((16, ny, nx))
    fb[2] = 1.0
    fallback = fieldset_new({"SOILCTOP": fb})
    rc, ov = overrides(dict(req, soil_fallback_handle=fallback))
    check(rc == 0, "overrides: " + last_error())
    if rc != 0:
        return
    check(field_names(ov) == ["HGT_M", "LANDMASK", "LANDUSEF", "LU_INDEX", "SCB_DOM", "SCT_DOM", "SOILCBOT",
                              "SOILCTOP"], "override names %r" % field_names(ov))
    a = json.loads(audit(ov))
    check(audit(ov).startswith('{"halo_cells":3,"soil":{"bottom_30_100cm":{"fallback_land_cells":0,'
                               '"raw_component_total_percent_max":100.0,"raw_component_total_percent_min":100.0,'
                               '"valid_source_pixels":25600},"top_0_30cm":{"fallback_land_cells":'),
          "overrides audit " + audit(ov))
    top = a["soil"]["top_0_30cm"]
    check(top["fallback_land_cells"] == uncovered > 0 and top["valid_source_pixels"] == 25600 - hole,
          "top layer audit %r" % top)
    luf, mask = read_fs(ov, "LANDUSEF"), read_fs(ov, "LANDMASK")[0]
    lu, stop, sbot = read_fs(ov, "LU_INDEX")[0], read_fs(ov, "SOILCTOP"), read_fs(ov, "SOILCBOT")
    sct, scb = read_fs(ov, "SCT_DOM")[0], read_fs(ov, "SCB_DOM")[0]
    clat, clon = cc.cell_centres(GRID)
    check(luf.shape == (21, ny, nx) and np.allclose(luf.sum(axis=0), 1.0), "LANDUSEF sums")
    check(np.array_equal(mask, np.where(luf[16] >= 0.5, 0.0, 1.0)), "LANDMASK from the water fraction")
    check(np.array_equal(lu, np.where(mask == 0, 17.0, 7.0)), "LU_INDEX")
    wet = (clat > 40.2) & (clon < -100.45)
    dry = (clat < 40.0) | (clon > -100.15)
    check(wet.sum() > 3 and np.all(mask[wet] == 0) and np.all(mask[dry] == 1), "water patch vs pyproj centres")
    for s in (stop, sbot):
        check(np.all(s[13][mask == 0] == 1) and np.all(s.sum(axis=0)[mask == 0] == 1), "water soil is category 14")
        check(np.allclose(s.sum(axis=0)[mask == 1], 1.0), "land soil sums to 1")
    check(np.all(scb[mask == 1] == 6) and np.all(sbot[5][mask == 1] == 1), "bottom layer class 6")
    check(int((sct == 3).sum()) == uncovered and np.all(sct[(mask == 1) & (sct != 3)] == 6), "fallback cells")
    # HGT_M is the terrain override of the same grid.
    treq = json.dumps({"grid_spec": GRID, "terrain": req["terrain"]}).encode()
    th = C.c_uint64(0)
    check(lib.nimbra_static_highres_terrain(0, treq, len(treq), C.byref(th)) == 0 and
          np.array_equal(read_fs(th.value, "HGT_M"), read_fs(ov, "HGT_M")), "HGT_M = highres_terrain")
    check(np.abs(read_fs(ov, "HGT_M")[0] - (500 + 10 * clat)).max() < 2.0, "HGT_M vs pyproj centres")
    for halo, want in [(None, None), (3, None), (1 << 62, "halo of 4611686018427387904 cells is too large")]:
        treq = json.dumps({"grid_spec": GRID, "terrain": req["terrain"], "halo": halo}).encode()
        t2 = C.c_uint64(0)
        rc = lib.nimbra_static_highres_terrain(0, treq, len(treq), C.byref(t2))
        if want is None:
            check(rc == 0 and np.array_equal(read_fs(t2.value, "HGT_M"), read_fs(th.value, "HGT_M")),
                  "terrain halo %r: %s" % (halo, last_error()))
        else:
            check(rc == -1 and last_error() == want, "terrain halo refusal: " + last_error())
    rc, _ = overrides(dict(req, halo=1 << 62))
    check(rc == -1 and last_error() == "halo of 4611686018427387904 cells is too large", "overrides halo")

    # Halo 0 leaves the category fields alone; no depth layers, no soil.
    rc, h0 = overrides(dict(req, halo=0, depth_weights=[]))
    check(rc == 0 and audit(h0) == '{"halo_cells":0,"soil":{}}' and
          field_names(h0) == ["HGT_M", "LANDMASK", "LANDUSEF", "LU_INDEX"] and
          np.array_equal(read_fs(h0, "LANDUSEF"), luf), "halo 0, no soil: " + last_error())
    rc, hn = overrides(dict(req, halo=None, depth_weights=[]))
    check(rc == 0 and audit(hn) == '{"halo_cells":3,"soil":{}}', "halo null")
    grid_h, _ = cc.grid_new(GRID)
    rc, hg = overrides(dict(req, grid_spec=None, depth_weights=[]), grid=grid_h)
    check(rc == 0 and np.array_equal(read_fs(hg, "LANDUSEF"), luf), "registered grid")

    # A fallback cell summing to 0 cannot be normalised: still uncovered.
    zero = fieldset_new({"SOILCTOP": np.zeros((16, ny, nx))})
    wrong = fieldset_new({"SOILCTOP": np.zeros((16, ny + 1, nx))})
    flat = fieldset_new({"SOILCTOP": np.zeros((ny, nx))})
    lc_path = req["landcover"]["path"]
    odd = dict(req["soil_sources"], **{"silt_5-15cm": req["terrain"]})
    bad = [
        (dict(req, soil_fallback_handle=zero),
         "SoilGrids top_0_30cm lacks coverage over %d target land cells and no SOILCTOP fallback was supplied"
         % uncovered),
        (dict(req, soil_fallback_handle=999999),
         "SoilGrids top_0_30cm lacks coverage over %d target land cells and no SOILCTOP fallback was supplied"
         % uncovered),
        (dict(req, soil_fallback_handle=wrong),
         "SOILCTOP fallback shape (16, %d, %d) differs from (16, %d, %d)" % (ny + 1, nx, ny, nx)),
        (dict(req, soil_fallback_handle=flat), "SOILCTOP fallback is not a category stack"),
        (dict(req, landcover_mapping=[[10, 7]]), "raster " + lc_path + " contains unmapped categories [210]"),
        (dict(req, landcover_mapping=[[10, 7], [210, 65553]]),
         "raster " + lc_path + " maps code 210 to category 65553, outside -32768..32767"),
        (dict(req, iswater=22), "category 22 is outside the 21-plane land-use stack"),
        (dict(req, soil_sources={}), "missing SoilGrids sources: [('sand', '0-5cm')]"),
        (dict(req, soil_sources=odd), "SoilGrids source rasters are not co-registered"),
        (dict(req, grid_spec=None), "highres request carries no grid_spec and no grid handle"),
        (dict(req, landcover=dict(req["landcover"], sha256="f" * 64)), None),
    ]
    for r, want in bad:
        rc, _ = overrides(r)
        check(rc == -1 and (want is None or last_error() == want), "overrides refusal %r: %s" % (want, last_error()))
    check(last_error().startswith("high-resolution raster hash mismatch for " + lc_path), "hash " + last_error())
    rc, _ = overrides(dict(req, grid_spec=None), grid=424242)
    check(rc == -1 and last_error() == "unknown grid handle 424242", "unknown grid")
    rc, _ = overrides({k: v for k, v in req.items() if k != "landcover"})
    check(rc == -1 and re.fullmatch(r"highres overrides JSON: missing field `landcover` at line 1 column \d+",
                                    last_error()) is not None, "missing landcover " + last_error())
    rc, _ = overrides(json.dumps([GRID, None, 1]).encode())
    check(rc == -1 and last_error().startswith("highres overrides JSON: invalid length 3, expected struct "
                                               "OverridesRequest with 11 elements"), "short array " + last_error())
    rc, _ = overrides(dict(req, depth_weights=[]), out=False)
    check(rc == -1 and last_error() == "out_handle is null", "overrides out null")
    rc, _ = overrides(b"")
    check(rc == -1 and last_error().startswith("highres overrides JSON: "), "overrides empty")

    # Merge the overrides into a baseline.
    m = ny * nx
    base_mask = np.ones((ny, nx))
    base_mask[:, :3] = 0
    baseline = {
        "HGT_M": np.full((ny, nx), 300.0), "LANDUSEF": np.full((21, ny, nx), 1 / 21),
        "LANDMASK": base_mask, "LU_INDEX": np.ones((ny, nx)), "SOILCTOP": np.full((16, ny, nx), 1 / 16),
        "SCT_DOM": np.ones((ny, nx)), "SOILCBOT": np.full((16, ny, nx), 1 / 16), "SCB_DOM": np.ones((ny, nx)),
        "GREENFRAC": np.full((12, ny, nx), 0.4), "LAI12M": np.full((12, ny, nx), 2.0),
        "ALBEDO12M": np.full((12, ny, nx), 17.0), "SNOALB": np.full((ny, nx), 55.0),
        "SOILTEMP": np.where(base_mask > 0.5, 285.0, 0.0)}
    bh = fieldset_new(baseline)
    rc, mh = merge(bh, ov, {"mode": "all"})
    check(rc == 0, "merge all: " + last_error())
    if rc == 0:
        new_land = mask > 0.5
        old_land = base_mask > 0.5
        want = {"newly_land_nearest_climatology_fallback_cells": int((new_land & ~old_land).sum()),
                "newly_water_masked_cells": int((old_land & ~new_land).sum()),
                "unchanged_land_water_cells": int((old_land == new_land).sum()),
                "deep_soil_water_masked_cells": int((~new_land).sum())}
        text = audit(mh)
        check(json.loads(text) == want and list(json.loads(text)) == list(want), "merge audit " + text)
        tmn = read_fs(mh, "TMN")[0]
        hgt = read_fs(mh, "HGT_M")[0]
        check(np.allclose(tmn[new_land], 285.0 - 0.0065 * hgt[new_land]) and np.all(tmn[~new_land] == 0),
              "merged TMN")
        check(np.array_equal(read_fs(mh, "SOILCTOP"), stop), "override fields taken over")
        lib.nimbra_static_fieldset_free(mh)
        check(audit(mh) == text, "audit outlives the field set")
        short = (C.c_uint8 * 10)()
        check(lib.nimbra_static_highres_audit_json(mh, short, 10) == len(text) and bytes(short) == text[:10].encode(),
              "audit capacity 10")
        lib.nimbra_static_highres_audit_drop(mh)
        check(audit(mh) is None and last_error() == "no audit recorded for fieldset %d" % mh, "audit dropped")
        lib.nimbra_static_highres_audit_drop(mh)
    rc, tm = merge(bh, th.value, {"mode": "terrain"})
    check(rc == 0 and audit(tm) == '{"terrain_cells_changed":%d,"land_water_cells_unchanged":%d,'
          '"newly_land_nearest_climatology_fallback_cells":0,"newly_water_masked_cells":0}' % (m, m),
          "terrain merge: %s %s" % (last_error(), audit(tm) if rc == 0 else ""))
    rc, _ = merge(bh, th.value, {"mode": "all"})
    check(rc == -1 and last_error() == "high-resolution overrides missing ['LANDMASK', 'LANDUSEF', 'LU_INDEX', "
          "'SCB_DOM', 'SCT_DOM', 'SOILCBOT', 'SOILCTOP']", "all with terrain only: " + last_error())
    cases = [
        ((bh, ov, {"mode": "Terrain"}), "unknown merge mode Terrain (terrain|all)"),
        ((bh, ov, ["ALL"]), "unknown merge mode ALL (terrain|all)"),
        ((777777, ov, {"mode": "x"}), "unknown fieldset handle 777777"),
        ((bh, 888888, {"mode": "all"}), "unknown fieldset handle 888888"),
        ((bh, fallback, {"mode": "terrain"}), "terrain-only overrides missing ['HGT_M']"),
        ((ov, bh, {"mode": "terrain"}), "baseline static fields missing ['SOILTEMP']"),
    ]
    for args, want in cases:
        rc, _ = merge(*args)
        check(rc == -1 and last_error() == want, "merge refusal %r: %s" % (want, last_error()))
    rc, _ = merge(bh, ov, {})
    check(rc == -1 and re.fullmatch(r"highres merge JSON: missing field `mode` at line 1 column \d+", last_error())
          is not None, "merge without mode " + last_error())
    rc, _ = merge(bh, ov, {"mode": "all"}, out=False)
    check(rc == -1 and last_error() == "out_handle is null", "merge out null")
    rc, same = merge(bh, bh, {"mode": "terrain"})
    check(rc == 0 and json.loads(audit(same))["terrain_cells_changed"] == 0, "same handle on both sides")


def main():
    with tempfile.TemporaryDirectory() as root:
        test_derive_terrain(root)
        test_derive_landcover(root)
        test_resample(root)
        test_overrides_and_merge(root)
    if cc.FAILURES:
        print("%d failure(s)" % len(cc.FAILURES), file=sys.stderr)
        sys.exit(1)
    print("all checks passed")


if __name__ == "__main__":
    main()
