#!/usr/bin/python3
"""The GeoTIFF reader against GDAL.

Writes GeoTIFFs with gdal_translate (through osgeo.gdal.Translate) over
compression x predictor x tiles/strips (short last strip) x BigTIFF x byte
order, every sample type at 300x301, and EPSG:4326, EPSG:5070, a custom
Albers WKT and PixelIsPoint; reads each with landbase_geotiff_dump and
compares values, transform, no-data and CRS exactly with ReadAsArray,
GetGeoTransform and GetNoDataValue. Compression 32946 is a deflate copy
with its Compression tag rewritten.
"""
import os
import struct
import subprocess
import sys
import tempfile

import numpy as np
from osgeo import gdal, osr

gdal.UseExceptions()
DUMP = sys.argv[1]
W, H = 300, 301

GDAL_TYPES = {
    "Byte": (gdal.GDT_Byte, np.uint8),
    "UInt16": (gdal.GDT_UInt16, np.uint16),
    "Int16": (gdal.GDT_Int16, np.int16),
    "Int32": (gdal.GDT_Int32, np.int32),
    "Float32": (gdal.GDT_Float32, np.float32),
    "Float64": (gdal.GDT_Float64, np.float64),
}

CUSTOM_ALBERS = (
    'PROJCS["custom albers",GEOGCS["NAD83",DATUM["North_American_Datum_1983",'
    'SPHEROID["GRS 1980",6378137,298.257222101]],PRIMEM["Greenwich",0],'
    'UNIT["degree",0.0174532925199433]],PROJECTION["Albers_Conic_Equal_Area"],'
    'PARAMETER["latitude_of_center",40],PARAMETER["longitude_of_center",-154],'
    'PARAMETER["standard_parallel_1",55],PARAMETER["standard_parallel_2",65],'
    'PARAMETER["false_easting",1000],PARAMETER["false_northing",-2500],UNIT["metre",1]]'
)


def source(name, dtype, crs, pixel_is_point=False, nodata=None):
    gdt, npt = GDAL_TYPES[dtype]
    rng = np.random.default_rng(abs(hash((name, dtype))) % (2**32))
    if npt in (np.float32, np.float64):
        # Smooth field plus noise so the predictors have something to do.
        yy, xx = np.mgrid[0:H, 0:W]
        a = (np.sin(xx / 17.0) * 300 + yy * 0.25 + rng.normal(0, 0.01, (H, W))).astype(npt)
        a[5, 7] = np.nan
        a[100, 200] = -9999
    else:
        info = np.iinfo(npt)
        a = rng.integers(info.min, info.max, size=(H, W), endpoint=True, dtype=npt)
        a[:50, :] = (np.arange(W) % 7).astype(npt)  # runs for LZW
    ds = gdal.GetDriverByName("MEM").Create("", W, H, 1, gdt)
    ds.GetRasterBand(1).WriteArray(a)
    if nodata is not None:
        ds.GetRasterBand(1).SetNoDataValue(nodata)
    if crs == "EPSG:4326":
        ds.SetGeoTransform([-10.5, 0.01, 0.0, 60.25, 0.0, -0.02])
    else:
        ds.SetGeoTransform([-2356095.0, 30.0, 0.0, 3172605.0, 0.0, -30.0])
    srs = osr.SpatialReference()
    if crs.startswith("EPSG:"):
        srs.ImportFromEPSG(int(crs[5:]))
    else:
        srs.ImportFromWkt(crs)
    ds.SetProjection(srs.ExportToWkt())
    if pixel_is_point:
        ds.SetMetadataItem("AREA_OR_POINT", "Point")
    return ds


def rewrite_compression(path, value):
    """Rewrites the Compression tag of a classic little-endian TIFF in place."""
    with open(path, "r+b") as f:
        data = bytearray(f.read())
        assert data[:4] == b"II*\x00"
        ifd = struct.unpack_from("<I", data, 4)[0]
        n = struct.unpack_from("<H", data, ifd)[0]
        for i in range(n):
            e = ifd + 2 + 12 * i
            tag, typ = struct.unpack_from("<HH", data, e)
            if tag == 259:
                assert typ == 3
                struct.pack_into("<H", data, e + 8, value)
                f.seek(0)
                f.write(data)
                return
    raise AssertionError("no Compression tag")


def dump_all(entries):
    """Reads every (path, window, out) entry with one run of the dump program;
    what each read gave, or raises with the reader's refusal."""
    list_path = os.path.join(os.path.dirname(entries[0][0]), "dump-list.txt")
    with open(list_path, "w") as f:
        for path, window, out in entries:
            f.write(" ".join([path, out] + ([str(v) for v in window] if window else [])) + "\n")
    p = subprocess.run([DUMP, "--list", list_path], capture_output=True, text=True)
    if p.returncode != 0:
        raise AssertionError(f"dump program failed ({p.returncode}): {p.stdout}{p.stderr}")
    return [read_dump(path, out) for path, _, out in entries]


def read_dump(path, out):
    if os.path.exists(out + ".refused"):
        raise AssertionError(f"{path}: reader refused: {open(out + '.refused').read()}")
    raw = open(out, "rb").read()
    w, h = struct.unpack_from("<QQ", raw, 0)
    gt = struct.unpack_from("<6d", raw, 16)
    has = raw[64]
    nd = struct.unpack_from("<d", raw, 65)[0]
    kind = raw[73]
    alb = struct.unpack_from("<6d", raw, 74)
    n = struct.unpack_from("<Q", raw, 122)[0]
    vals = np.frombuffer(raw, dtype="<f8", count=n, offset=130)
    return dict(w=w, h=h, gt=gt, nodata=nd if has else None, kind=kind, albers=alb, values=vals)


def same_values(ours, ref):
    with np.errstate(invalid="ignore"):
        ref = ref.astype(np.float64).ravel()
    both_nan = np.isnan(ours) & np.isnan(ref)
    return bool(np.all((ours == ref) | both_nan))


failures = []
pending = []


def check(path, want_kind, want_albers=None, window=None):
    """Queues a comparison; compare_all() runs the reader once over all."""
    pending.append((path, want_kind, want_albers, window))


def compare_all():
    entries = [(path, window, f"{path}.{i}.bin") for i, (path, _, _, window) in enumerate(pending)]
    for (path, want_kind, want_albers, window), got in zip(pending, dump_all(entries)):
        compare(path, want_kind, want_albers, window, got)
    return len(pending)


def compare(path, want_kind, want_albers, window, got):
    ds = gdal.Open(path)
    band = ds.GetRasterBand(1)
    ref = band.ReadAsArray(*window) if window else band.ReadAsArray()
    name = os.path.basename(path) + (f" window {window}" if window else "")
    if (got["w"], got["h"]) != (ds.RasterXSize, ds.RasterYSize):
        failures.append(f"{name}: size {got['w']}x{got['h']}")
    a, b, c, d, e, f = got["gt"]  # ours is [a, b, c, d, e, f]; GDAL's [c, a, b, f, d, e]
    if (c, a, b, f, d, e) != tuple(ds.GetGeoTransform()):
        failures.append(f"{name}: transform {got['gt']} != {ds.GetGeoTransform()}")
    gnd = band.GetNoDataValue()
    ond = got["nodata"]
    if not ((gnd is None and ond is None) or (gnd is not None and ond is not None and
                                              (gnd == ond or (np.isnan(gnd) and np.isnan(ond))))):
        failures.append(f"{name}: nodata {ond} != {gnd}")
    if got["kind"] != want_kind:
        failures.append(f"{name}: crs kind {got['kind']} != {want_kind}")
    if want_albers is not None and tuple(got["albers"]) != tuple(want_albers):
        failures.append(f"{name}: albers {got['albers']} != {want_albers}")
    if not same_values(got["values"], ref):
        failures.append(f"{name}: values differ")


GEOGRAPHIC, ALBERS = 0, 3


def main():
    with tempfile.TemporaryDirectory(prefix="landbase-geotiff-") as tmp:
        return run(tmp)


def run(tmp):
    # Structure matrix on three sample types.
    for dtype in ("Byte", "Int16", "Float32"):
        nodata = {"Byte": None, "Int16": -9999, "Float32": float("nan")}[dtype]
        src = source("matrix", dtype, "EPSG:4326", nodata=nodata)
        preds = [1, 2] + ([3] if dtype == "Float32" else [])
        for comp in ("NONE", "LZW", "DEFLATE"):
            for pred in (preds if comp != "NONE" else [1]):
                for tiled in (False, True):
                    for big in (False, True):
                        for endian in ("LITTLE", "BIG"):
                            opts = [f"COMPRESS={comp}", f"BIGTIFF={'YES' if big else 'NO'}",
                                    f"ENDIANNESS={endian}"]
                            if pred != 1:
                                opts.append(f"PREDICTOR={pred}")
                            if tiled:
                                opts += ["TILED=YES", "BLOCKXSIZE=128", "BLOCKYSIZE=64"]
                            else:
                                opts.append("BLOCKYSIZE=8")  # 301 rows: a short last strip
                            path = os.path.join(
                                tmp, f"{dtype}-{comp}-p{pred}-{'t' if tiled else 's'}-{'big' if big else 'cl'}-{endian}.tif")
                            gdal.Translate(path, src, creationOptions=opts)
                            check(path, GEOGRAPHIC)
    # Every sample type, deflate, and 32946 copies.
    for dtype in GDAL_TYPES:
        src = source("types", dtype, "EPSG:4326")
        for pred in ([1, 2, 3] if dtype.startswith("Float") else [1, 2]):
            path = os.path.join(tmp, f"type-{dtype}-p{pred}.tif")
            opts = ["COMPRESS=DEFLATE", "TILED=YES"] + ([f"PREDICTOR={pred}"] if pred != 1 else [])
            gdal.Translate(path, src, creationOptions=opts)
            check(path, GEOGRAPHIC)
        # 32946 reads like 8; GDAL decodes both.
        path = os.path.join(tmp, f"type-{dtype}-32946.tif")
        gdal.Translate(path, src, creationOptions=["COMPRESS=DEFLATE"])
        rewrite_compression(path, 32946)
        check(path, GEOGRAPHIC)
    # Windows over tiles and strips.
    src = source("window", "Float64", "EPSG:4326")
    for tiled in (False, True):
        path = os.path.join(tmp, f"window-{tiled}.tif")
        opts = ["COMPRESS=LZW", "PREDICTOR=3"] + (["TILED=YES"] if tiled else ["BLOCKYSIZE=7"])
        gdal.Translate(path, src, creationOptions=opts)
        for win in ((250, 250, 20, 20), (0, 0, 300, 1), (299, 0, 1, 301), (17, 33, 101, 55)):
            check(path, GEOGRAPHIC, window=win)
    # Coordinate systems.
    path = os.path.join(tmp, "epsg5070.tif")
    gdal.Translate(path, source("crs", "Int16", "EPSG:5070", nodata=-32768))
    check(path, ALBERS, (29.5, 45.5, 23.0, -96.0, 0.0, 0.0))
    path = os.path.join(tmp, "custom-albers.tif")
    gdal.Translate(path, source("crs", "Float32", CUSTOM_ALBERS))
    check(path, ALBERS, (55.0, 65.0, 40.0, -154.0, 1000.0, -2500.0))
    path = os.path.join(tmp, "pixel-is-point.tif")
    gdal.Translate(path, source("crs", "UInt16", "EPSG:4326", pixel_is_point=True))
    check(path, GEOGRAPHIC)
    md = gdal.Open(path).GetMetadataItem("AREA_OR_POINT")
    if md != "Point":
        failures.append(f"pixel-is-point fixture carries AREA_OR_POINT={md}")

    count = compare_all()
    for f in failures:
        print("FAIL", f)
    print(f"{count} GeoTIFF reads compared with GDAL, {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
