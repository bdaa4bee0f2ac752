#!/usr/bin/python3
"""Timed static field builds of liblandbase against gdalwarp.

  bench_landbase.py LIBRARY.so [--cells N] [--planes Z] [--repeat R] [--work DIR]

A Lambert grid of N x N cells at 3 km (halo 3) over synthetic 30-second DUV
GEOG datasets. The peer is the sum of `gdalwarp -multi -wo
NUM_THREADS=ALL_CPUS` runs on GeoTIFF mosaics of the same data: terrain
`-r average`, categories `-r mode`, monthly and deep-soil fields
`-r bilinear`. Cases: a land domain, a water-heavy domain, and 4 caller
threads building 4 grids against one build.
"""
import argparse
import ctypes as C
import json
import os
import subprocess
import tempfile
import threading
import time

import numpy as np
import pyproj
from osgeo import gdal

ap = argparse.ArgumentParser()
ap.add_argument("lib")
ap.add_argument("--cells", type=int, default=600)
ap.add_argument("--planes", type=int, default=12)
ap.add_argument("--repeat", type=int, default=2)
ap.add_argument("--work", default=None)
args = ap.parse_args()

lib = C.CDLL(args.lib)
u64p = C.POINTER(C.c_uint64)
lib.nimbra_static_grid_new.restype = C.c_int32
lib.nimbra_static_grid_new.argtypes = [C.c_char_p, C.c_size_t, u64p]
lib.nimbra_static_build_fields.restype = C.c_int32
lib.nimbra_static_build_fields.argtypes = [C.c_uint64, C.c_char_p, C.c_size_t, C.c_uint32, u64p]
lib.nimbra_static_fieldset_free.restype = None
lib.nimbra_static_fieldset_free.argtypes = [C.c_uint64]
lib.nimbra_static_last_error.restype = C.c_int64
lib.nimbra_static_last_error.argtypes = [C.POINTER(C.c_uint8), C.c_size_t]

DX = 1.0 / 120.0
HALO = 3
N = args.cells
CENTRES = [(40.0, -97.0), (36.0, -97.0), (34.0, -90.0), (42.0, -104.0)]


def grid_spec(lat, lon):
    return {"kind": "lambert", "ref_lat": lat, "ref_lon": lon, "truelat1": 30.0, "truelat2": 60.0,
            "stand_lon": -97.0, "dx": 3000.0, "dy": 3000.0, "e_we": N + 1, "e_sn": N + 1,
            "known_x": (N + 1) / 2.0, "known_y": (N + 1) / 2.0, "moad_cen_lat": lat, "moad_cen_lon": lon}


PROJ = "+proj=lcc +lat_1=30 +lat_2=60 +lat_0=30 +lon_0=-97 +R=6370000 +units=m +no_defs"


def padded_extent(s):
    p = pyproj.Proj(PROJ)
    x0, y0 = p(s["ref_lon"], s["ref_lat"])
    lo = 0.5 - HALO
    hi = N + 0.5 + HALO
    return (x0 + (lo - s["known_x"]) * 3000, y0 + (lo - s["known_y"]) * 3000,
            x0 + (hi - s["known_x"]) * 3000, y0 + (hi - s["known_y"]) * 3000)


def source_box():
    p = pyproj.Proj(PROJ)
    lats, lons = [], []
    for lat, lon in CENTRES:
        xa, ya, xb, yb = padded_extent(grid_spec(lat, lon))
        for x in np.linspace(xa, xb, 50):
            for y in (ya, yb):
                lo, la = p(x, y, inverse=True)
                lons.append(lo)
                lats.append(la)
        for y in np.linspace(ya, yb, 50):
            for x in (xa, xb):
                lo, la = p(x, y, inverse=True)
                lons.append(lo)
                lats.append(la)
    return (np.floor(min(lats)) - 1, np.ceil(max(lats)) + 1, np.floor(min(lons)) - 1, np.ceil(max(lons)) + 1)


def make_data(root, water_heavy):
    lat0, lat1, lon0, lon1 = source_box()
    tile = 1200
    nx = int(round((lon1 - lon0) / DX))
    ny = int(round((lat1 - lat0) / DX))
    nx = (nx + tile - 1) // tile * tile
    ny = (ny + tile - 1) // tile * tile
    px, py = np.meshgrid(np.arange(nx, dtype=np.float64), np.arange(ny, dtype=np.float64))
    lon = lon0 + (px + 0.5) * DX
    lat = lat0 + (py + 0.5) * DX
    rng = np.random.default_rng(7)
    sets = {}
    terrain = (800 + 600 * np.sin(lon * 0.35) * np.cos(lat * 0.5) + rng.normal(0, 20, lon.shape)).astype(np.int16)
    sets["terrain"] = (terrain[None], dict(wordsize=2, signed=True, type="continuous"), "average")
    lu = ((px // 37 + py // 41) % 20 + 1).astype(np.uint8)
    if water_heavy:
        lu = np.where(np.sin(lon * 0.9) + np.cos(lat * 0.8) > -1.2, 17, lu).astype(np.uint8)
    else:
        lu = np.where((np.sin(lon * 0.9) + np.cos(lat * 0.8)) > 1.6, 17, lu).astype(np.uint8)
    sets["landuse"] = (lu[None], dict(wordsize=1, type="categorical", category_min=1, category_max=21,
                                      iswater=17, islake=21), "mode")
    st = ((px // 23 + py // 29) % 16 + 1).astype(np.uint8)
    sets["soil_top"] = (st[None], dict(wordsize=1, type="categorical", category_min=1, category_max=16), "mode")
    sets["soil_bottom"] = (st[::-1][None].copy(), dict(wordsize=1, type="categorical", category_min=1,
                                                        category_max=16), "mode")
    base = (50 + 40 * np.sin(lon * 0.2)).astype(np.uint8)
    monthly = np.stack([(base + 3 * m).astype(np.uint8) for m in range(args.planes)])
    sets["greenfrac"] = (monthly, dict(wordsize=1, type="continuous", scale_factor=0.01), "bilinear")
    sets["lai"] = (monthly // 10, dict(wordsize=1, type="continuous", scale_factor=0.1), "bilinear")
    sets["albedo"] = (monthly // 4, dict(wordsize=1, type="continuous"), "bilinear")
    sets["snow_albedo"] = ((base // 2)[None], dict(wordsize=1, type="continuous"), "bilinear")
    sets["soil_temperature"] = ((28000 + 10 * lat).astype(np.int16)[None], dict(wordsize=2, signed=True,
                                                                                type="continuous",
                                                                                scale_factor=0.01), "bilinear")
    paths, tiffs = {}, {}
    for key, (arr, meta, method) in sets.items():
        folder = os.path.join(root, key)
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "index"), "w") as f:
            for k, v in meta.items():
                f.write(f"{k}={v}\n")
            f.write(f"projection=regular_ll\ndx={DX!r}\ndy={DX!r}\nknown_x=1.0\nknown_y=1.0\n"
                    f"known_lat={lat0 + DX / 2!r}\nknown_lon={lon0 + DX / 2!r}\ntile_x={tile}\ntile_y={tile}\n"
                    f"tile_z={arr.shape[0]}\nendian=big\n")
        dt = arr.dtype.newbyteorder(">")
        for y0 in range(0, ny, tile):
            for x0 in range(0, nx, tile):
                name = "%05d-%05d.%05d-%05d" % (x0 + 1, x0 + tile, y0 + 1, y0 + tile)
                arr[:, y0:y0 + tile, x0:x0 + tile].astype(dt).tofile(os.path.join(folder, name))
        tif = os.path.join(root, key + ".tif")
        gtype = {np.dtype(np.uint8): gdal.GDT_Byte, np.dtype(np.int16): gdal.GDT_Int16}[arr.dtype]
        ds = gdal.GetDriverByName("GTiff").Create(tif, nx, ny, arr.shape[0], gtype,
                                                  ["TILED=YES", "BLOCKXSIZE=512", "BLOCKYSIZE=512"])
        ds.SetGeoTransform((lon0, DX, 0, lat0 + ny * DX, 0, -DX))
        ds.SetProjection("EPSG:4326")
        for b in range(arr.shape[0]):
            ds.GetRasterBand(b + 1).WriteArray(arr[b][::-1])
        ds = None
        paths[key] = folder
        tiffs[key] = (tif, method)
    return paths, tiffs


def last_error():
    n = lib.nimbra_static_last_error(None, 0)
    buf = (C.c_uint8 * max(n, 1))()
    lib.nimbra_static_last_error(buf, n)
    return bytes(buf[:n]).decode()


def new_grid(s):
    text = json.dumps(s).encode()
    h = C.c_uint64()
    assert lib.nimbra_static_grid_new(text, len(text), C.byref(h)) == 0, last_error()
    return h.value


def build(grid, paths):
    text = json.dumps(paths).encode()
    h = C.c_uint64()
    rc = lib.nimbra_static_build_fields(grid, text, len(text), HALO, C.byref(h))
    assert rc == 0, last_error()
    lib.nimbra_static_fieldset_free(h.value)


def best(fn, repeat):
    times = []
    for _ in range(repeat):
        t0 = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t0)
    return min(times)


def gdal_runs(tiffs, s, out):
    xa, ya, xb, yb = padded_extent(s)
    out = os.path.join(out, "warped")
    os.makedirs(out, exist_ok=True)
    for key, (tif, method) in tiffs.items():
        subprocess.run(["gdalwarp", "-q", "-overwrite", "-multi", "-wo", "NUM_THREADS=ALL_CPUS", "-r", method,
                        "-t_srs", PROJ, "-te", repr(xa), repr(ya), repr(xb), repr(yb),
                        "-ts", str(N + 2 * HALO), str(N + 2 * HALO), tif, os.path.join(out, key + ".tif")],
                       check=True)


def case(name, root, water_heavy):
    t0 = time.perf_counter()
    paths, tiffs = make_data(root, water_heavy)
    print(f"{name}: data made in {time.perf_counter() - t0:.1f} s", flush=True)
    s = grid_spec(*CENTRES[0])
    g = new_grid(s)
    ours = best(lambda: build(g, paths), args.repeat)
    print(f"{name}: build_fields {ours:.2f} s", flush=True)
    peer = best(lambda: gdal_runs(tiffs, s, root), args.repeat)
    print(f"{name}: build_fields {ours:.2f} s, gdalwarp sum {peer:.2f} s, ratio {ours / peer:.2f} (goal <= 1.5)")
    return paths


def threads_case(paths):
    grids = [new_grid(grid_spec(*c)) for c in CENTRES]
    one = best(lambda: build(grids[0], paths), args.repeat)

    def four():
        ts = [threading.Thread(target=build, args=(g, paths)) for g in grids]
        for t in ts:
            t.start()
        for t in ts:
            t.join()

    t4 = best(four, args.repeat)
    print(f"4 threads x 4 grids: {t4:.2f} s vs one build {one:.2f} s; rate {4 * one / t4:.2f}x one build (goal >= 3)")


def main():
    with tempfile.TemporaryDirectory(dir=args.work) as land, tempfile.TemporaryDirectory(dir=args.work) as water:
        paths = case("land domain", land, False)
        threads_case(paths)
        case("water-heavy domain", water, True)


main()
