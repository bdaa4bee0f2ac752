#!/usr/bin/python3
"""Writes the seeds of the land-data fuzz target: small GeoTIFFs written by
GDAL (strips and tiles; deflate, LZW with predictor, uncompressed; several
sample types, a nodata value, a projected CRS), and GEOG datasets packed as
the target reads them (the index, a NUL byte, the tile at the origin),
written by make_geog.py.

usage: make_seeds.py   (writes next to this script)
"""
import os
import sys
import tempfile

import numpy as np
from osgeo import gdal, osr

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
import make_geog  # noqa: E402

gdal.UseExceptions()


def tiff(name, dtype, options, epsg=4326, nodata=None, size=(6, 5)):
    w, h = size
    drv = gdal.GetDriverByName("GTiff")
    ds = drv.Create(os.path.join(HERE, name), w, h, 1, dtype, options=options)
    ds.SetGeoTransform((10.0, 0.5, 0.0, 50.0, 0.0, -0.5))
    srs = osr.SpatialReference()
    srs.ImportFromEPSG(epsg)
    ds.SetProjection(srs.ExportToWkt())
    band = ds.GetRasterBand(1)
    if nodata is not None:
        band.SetNoDataValue(nodata)
    band.WriteArray((np.arange(w * h).reshape(h, w) % 97).astype("f8"))
    ds = None


tiff("strip_u8.tif", gdal.GDT_Byte, [])
tiff("tiled_deflate_f32.tif", gdal.GDT_Float32, ["TILED=YES", "BLOCKXSIZE=16", "BLOCKYSIZE=16", "COMPRESS=DEFLATE"],
     nodata=-9999.0)
tiff("lzw_pred_i16.tif", gdal.GDT_Int16, ["COMPRESS=LZW", "PREDICTOR=2"], epsg=32633)
tiff("bigtiff_u16.tif", gdal.GDT_UInt16, ["BIGTIFF=YES", "COMPRESS=LZW"], nodata=0)

for name, kw in {"geog_u1.bin": dict(wordsize=1), "geog_i2_halo.bin": dict(wordsize=2, signed=True, tile_bdr=1),
                 "geog_top_bottom.bin": dict(wordsize=1, row_order="top_bottom", categorical=True)}.items():
    with tempfile.TemporaryDirectory() as folder:
        make_geog.write_dataset(folder, lambda p, px, py: (px + 4 * py) % 50, 4, 4, dx=0.5, dy=0.5,
                                known_lat=40.0, known_lon=10.0, tile_x=4, tile_y=4, **kw)
        with open(os.path.join(folder, "index"), "rb") as f:
            index = f.read()
        with open(os.path.join(folder, "00001-00004.00001-00004"), "rb") as f:
            tile = f.read()
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(index + b"\0" + tile)

# Regression seed: a little-endian TIFF whose ImageDescription tag has no
# value at all (count 0), beside a 1 x 1 byte image.
import struct  # noqa: E402

entries = [(256, 3, 1, 1), (257, 3, 1, 1), (258, 3, 1, 8), (259, 3, 1, 1), (270, 2, 0, 0), (273, 4, 1, 8 + 2 + 8 * 12 + 4),
           (277, 3, 1, 1), (279, 4, 1, 1)]
ifd = struct.pack("<H", len(entries)) + b"".join(struct.pack("<HHII", *e) for e in entries) + struct.pack("<I", 0)
with open(os.path.join(HERE, "zero_count_tag.tif"), "wb") as f:
    f.write(b"II*\0" + struct.pack("<I", 8) + ifd + b"\x2a")
