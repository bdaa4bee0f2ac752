#!/usr/bin/python3
"""The landbase high-resolution path against GDAL.

  bench_highres.py LIBRARY.so READ_TOOL [--size S] [--tile T] [--soil P] [--repeat R] [--work DIR]
                   [--only read,terrain,soil]

read     an S x S Float32 GeoTIFF (deflate, predictor 3, 256 x 256 tiles)
         read whole by READ_TOOL against GDAL's ReadAsArray (dataset
         reopened for every run); target ratio <= 1.2.
terrain  four T x T elevation tiles (2 x 2, 9 arc-seconds) onto a 1000 x 1000
         Lambert grid of 1 km with nimbra_static_highres_terrain (halo 3, one
         smoothing pass; the tiles are handed over as one mosaic file)
         against `gdalwarp -r average -multi -wo NUM_THREADS=ALL_CPUS` of
         the four tiles onto the same widened grid; target ratio <= 1.5.
soil     peak resident memory of a child process running
         nimbra_static_highres_overrides with the 15 default SoilGrids
         rasters of P x P pixels, against the bytes of their values.
"""
import argparse
import ctypes as C
import hashlib
import json
import os
import subprocess
import sys
import tempfile
import time

import numpy as np
import pyproj
from osgeo import gdal

gdal.UseExceptions()

ap = argparse.ArgumentParser()
ap.add_argument("lib")
ap.add_argument("read_tool")
ap.add_argument("--size", type=int, default=20000)
ap.add_argument("--tile", type=int, default=3600)
ap.add_argument("--soil", type=int, default=2000)
ap.add_argument("--repeat", type=int, default=2)
ap.add_argument("--work", default=None)
ap.add_argument("--only", default="read,terrain,soil")
ap.add_argument("--soil-child", default=None, help=argparse.SUPPRESS)
args = ap.parse_args()


def best(fn, repeat):
    times = []
    for _ in range(repeat):
        t0 = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t0)
    return min(times)


def geotiff(path, arr_rows, rows, cols, west, north, res, opts=("COMPRESS=DEFLATE", "TILED=YES")):
    """Writes a Float32 EPSG:4326 GeoTIFF in row bands produced by arr_rows(r0, r1)."""
    ds = gdal.GetDriverByName("GTiff").Create(path, cols, rows, 1, gdal.GDT_Float32, list(opts))
    ds.SetGeoTransform([west, res, 0, north, 0, -res])
    ds.SetProjection("EPSG:4326")
    band = ds.GetRasterBand(1)
    step = 1024
    for r0 in range(0, rows, step):
        r1 = min(rows, r0 + step)
        band.WriteArray(arr_rows(r0, r1).astype(np.float32), 0, r0)
    ds = None
    return path


def smooth_rows(cols, seed):
    rng = np.random.default_rng(seed)

    def rows_of(r0, r1):
        y = np.arange(r0, r1, dtype=np.float64)[:, None]
        x = np.arange(cols, dtype=np.float64)[None, :]
        return 800 + 500 * np.sin(x * 0.001) * np.cos(y * 0.0013) + rng.normal(0, 3, (r1 - r0, cols))
    return rows_of


def bench_read(root):
    path = os.path.join(root, "big.tif")
    t0 = time.perf_counter()
    geotiff(path, smooth_rows(args.size, 1), args.size, args.size, -10.0, 10.0, 1e-3,
            ("COMPRESS=DEFLATE", "PREDICTOR=3", "TILED=YES", "BIGTIFF=IF_SAFER"))
    print(f"read: {args.size}^2 file made in {time.perf_counter() - t0:.1f} s "
          f"({os.path.getsize(path) / 2**20:.0f} MiB)", flush=True)

    def gdal_read():
        ds = gdal.Open(path)
        a = ds.GetRasterBand(1).ReadAsArray()
        assert a.shape == (args.size, args.size)
        ds = None

    peer = best(gdal_read, args.repeat)
    out = subprocess.run([args.read_tool, path, str(args.repeat)], capture_output=True, text=True, check=True)
    ours = float(out.stdout.split()[0])
    print(f"read: ours {ours:.2f} s, GDAL ReadAsArray {peer:.2f} s, ratio {ours / peer:.2f} (target <= 1.2)",
          flush=True)
    os.remove(path)


PROJ = "+proj=lcc +lat_1=30 +lat_2=60 +lat_0=30 +lon_0=-100 +R=6370000 +units=m +no_defs"


def bench_terrain(root, lib):
    res = 1.0 / 400.0
    t = args.tile
    tiles = []
    t0 = time.perf_counter()
    for i, north in enumerate([49.0, 49.0 - t * res]):
        for j, west in enumerate([-109.0, -109.0 + t * res]):
            tiles.append(geotiff(os.path.join(root, f"dem{i}{j}.tif"), smooth_rows(t, 10 * i + j), t, t, west,
                                 north, res, ("COMPRESS=DEFLATE", "PREDICTOR=3", "TILED=YES")))
    mosaic = os.path.join(root, "dem.vrt")
    subprocess.run(["gdalbuildvrt", "-q", mosaic] + tiles, check=True)
    one = os.path.join(root, "dem.tif")
    subprocess.run(["gdal_translate", "-q", "-co", "COMPRESS=DEFLATE", "-co", "PREDICTOR=3", "-co", "TILED=YES",
                    "-co", "BIGTIFF=IF_SAFER", mosaic, one], check=True)
    print(f"terrain: tiles made in {time.perf_counter() - t0:.1f} s", flush=True)

    n, halo = 1000, 3
    spec = {"kind": "lambert", "ref_lat": 40.0, "ref_lon": -100.0, "truelat1": 30.0, "truelat2": 60.0,
            "stand_lon": -100.0, "dx": 1000.0, "dy": 1000.0, "e_we": n + 1, "e_sn": n + 1,
            "known_x": (n + 1) / 2.0, "known_y": (n + 1) / 2.0, "moad_cen_lat": 40.0, "moad_cen_lon": -100.0}
    req = json.dumps({"grid_spec": spec, "halo": halo, "smooth_passes": 1,
                      "terrain": {"path": one, "sha256": hashlib.sha256(open(one, "rb").read()).hexdigest()}})
    text = req.encode()

    def ours():
        h = C.c_uint64()
        rc = lib.nimbra_static_highres_terrain(0, text, len(text), C.byref(h))
        assert rc == 0, last_error(lib)
        lib.nimbra_static_fieldset_free(h.value)

    p = pyproj.Proj(PROJ)
    x0, y0 = p(-100.0, 40.0)
    lo, hi = 0.5 - halo, n + 0.5 + halo
    xa, ya = x0 + (lo - spec["known_x"]) * 1000, y0 + (lo - spec["known_y"]) * 1000
    xb, yb = x0 + (hi - spec["known_x"]) * 1000, y0 + (hi - spec["known_y"]) * 1000
    out = os.path.join(root, "warped.tif")

    def peer():
        subprocess.run(["gdalwarp", "-q", "-overwrite", "-multi", "-wo", "NUM_THREADS=ALL_CPUS", "-r", "average",
                        "-t_srs", PROJ, "-te", repr(xa), repr(ya), repr(xb), repr(yb),
                        "-ts", str(n + 2 * halo), str(n + 2 * halo)] + tiles + [out], check=True)

    a = best(ours, args.repeat)
    b = best(peer, args.repeat)
    print(f"terrain: highres_terrain {a:.2f} s (includes hashing the mosaic), gdalwarp -r average {b:.2f} s, "
          f"ratio {a / b:.2f} (target <= 1.5)", flush=True)


def soil_child(root):
    """Runs one overrides request in this process and prints its peak RSS."""
    lib = load(args.lib)
    req = json.load(open(os.path.join(root, "request.json")))
    text = json.dumps(req).encode()
    h = C.c_uint64()
    t0 = time.perf_counter()
    rc = lib.nimbra_static_highres_overrides(0, text, len(text), C.byref(h))
    assert rc == 0, last_error(lib)
    took = time.perf_counter() - t0
    # VmHWM belongs to this program's own address space; ru_maxrss would
    # carry the parent's peak over from before the exec.
    hwm = next(line.split()[1] for line in open("/proc/self/status") if line.startswith("VmHWM:"))
    print(hwm, took)


def bench_soil(root):
    p = args.soil
    res = 8.0 / p
    west, north = -104.0, 44.0

    def bound(path):
        return {"path": path, "sha256": hashlib.sha256(open(path, "rb").read()).hexdigest()}

    sources = {}
    for comp, value in [("sand", 40.0), ("silt", 35.0), ("clay", 25.0)]:
        for depth in ["0-5cm", "5-15cm", "15-30cm", "30-60cm", "60-100cm"]:
            rows_of = smooth_rows(p, len(sources))
            path = geotiff(os.path.join(root, f"{comp}_{depth}.tif"),
                           lambda r0, r1, v=value, f=rows_of: v + (f(r0, r1) - 800) * 0.005, p, p, west, north, res)
            sources[f"{comp}_{depth}"] = bound(path)
    dem = geotiff(os.path.join(root, "sdem.tif"), smooth_rows(1000, 99), 1000, 1000, west, north, 8.0 / 1000)
    lc = os.path.join(root, "slc.tif")
    ds = gdal.GetDriverByName("GTiff").Create(lc, 2000, 2000, 1, gdal.GDT_Byte, ["COMPRESS=DEFLATE", "TILED=YES"])
    ds.SetGeoTransform([west, 8.0 / 2000, 0, north, 0, -8.0 / 2000])
    ds.SetProjection("EPSG:4326")
    ds.GetRasterBand(1).WriteArray(np.full((2000, 2000), 10, np.uint8))
    ds = None
    n = 200
    spec = {"kind": "lambert", "ref_lat": 40.0, "ref_lon": -100.0, "truelat1": 30.0, "truelat2": 60.0,
            "stand_lon": -100.0, "dx": 3000.0, "dy": 3000.0, "e_we": n + 1, "e_sn": n + 1,
            "known_x": (n + 1) / 2.0, "known_y": (n + 1) / 2.0, "moad_cen_lat": 40.0, "moad_cen_lon": -100.0}
    req = {"grid_spec": spec, "terrain": bound(dem), "landcover": bound(lc), "landcover_mapping": [[10, 7]],
           "soil_sources": sources}
    json.dump(req, open(os.path.join(root, "request.json"), "w"))
    out = subprocess.run([sys.executable, __file__, args.lib, args.read_tool, "--soil-child", root],
                         capture_output=True, text=True, check=True)
    kib, took = out.stdout.split()
    values = 15 * p * p * 8
    print(f"soil: 15 rasters of {p}^2, overrides in {float(took):.2f} s, peak RSS {int(kib) / 1024:.0f} MiB "
          f"for {values / 2**20:.0f} MiB of raster values (ratio {int(kib) * 1024 / values:.2f})", flush=True)


def load(path):
    lib = C.CDLL(path)
    u64p = C.POINTER(C.c_uint64)
    for name in ("nimbra_static_highres_terrain", "nimbra_static_highres_overrides"):
        fn = getattr(lib, name)
        fn.restype = C.c_int32
        fn.argtypes = [C.c_uint64, C.c_char_p, C.c_size_t, u64p]
    lib.nimbra_static_fieldset_free.restype = None
    lib.nimbra_static_fieldset_free.argtypes = [C.c_uint64]
    lib.nimbra_static_last_error.restype = C.c_int64
    lib.nimbra_static_last_error.argtypes = [C.POINTER(C.c_uint8), C.c_size_t]
    return lib


def last_error(lib):
    n = lib.nimbra_static_last_error(None, 0)
    buf = (C.c_uint8 * max(n, 1))()
    lib.nimbra_static_last_error(buf, n)
    return bytes(buf[:n]).decode()


def main():
    if args.soil_child:
        soil_child(args.soil_child)
        return
    only = set(args.only.split(","))
    with tempfile.TemporaryDirectory(dir=args.work) as root:
        if "read" in only:
            bench_read(root)
        if "terrain" in only:
            bench_terrain(root, load(args.lib))
        if "soil" in only:
            bench_soil(root)


if __name__ == "__main__":
    main()
