#!/usr/bin/python3
"""Writes small TIFFs that declare far more pixels than their blocks hold:
the GeoTIFF reader must refuse each before it allocates the raster.

  empty_strip.tif      65280 x 8192 bytes in one strip of 0 bytes
  deflate_strip.tif    the same image in one deflate strip of 20 bytes
  missing_tiles.tif    30000 x 30000 bytes in 16 x 16 tiles, four of them present
  garbage_strips.tif   8192 x 8192 float32 in 128 deflate strips that all point
                       at one 2100-byte block of garbage: big enough to decode
                       to a strip, so only decoding finds the fault

usage: make_inputs.py   (writes next to this script)
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def tiff(name, entries, blobs):
    """entries: (tag, type, values); blobs: bytes placed after the directory.
    Values of a tag that do not fit in the entry go after the blobs."""
    width = {3: 2, 4: 4, 12: 8}
    fmt = {3: "H", 4: "I", 12: "d"}
    entries = sorted(entries)
    ifd_size = 2 + 12 * len(entries) + 4
    data_at = 8 + ifd_size
    blob_bytes = b"".join(blobs)
    extra = bytearray()
    extra_at = data_at + len(blob_bytes)
    out = bytearray(b"II*\0" + struct.pack("<I", 8) + struct.pack("<H", len(entries)))
    for tag, typ, values in entries:
        payload = b"".join(struct.pack("<" + fmt[typ], v) for v in values)
        if len(payload) <= 4:
            field = payload.ljust(4, b"\0")
        else:
            field = struct.pack("<I", extra_at + len(extra))
            extra += payload
        out += struct.pack("<HHI", tag, typ, len(values)) + field
    out += struct.pack("<I", 0) + blob_bytes + extra
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(out)
    return data_at


GEO = [(33550, 12, [0.01, 0.01, 0.0]), (33922, 12, [0.0, 0.0, 0.0, -10.0, 50.0, 0.0])]


def strips(name, w, h, bits, fmt_code, compression, rows_per_strip, block, count):
    head = [(256, 4, [w]), (257, 4, [h]), (258, 3, [bits]), (259, 3, [compression]), (277, 3, [1]),
            (278, 4, [rows_per_strip]), (339, 3, [fmt_code])] + GEO
    at = 8 + 2 + 12 * (len(head) + 2) + 4
    tiff(name, head + [(273, 4, [at] * count), (279, 4, [len(block)] * count)], [block])


strips("empty_strip.tif", 65280, 8192, 8, 1, 1, 8192, b"", 1)
strips("deflate_strip.tif", 65280, 8192, 8, 1, 8, 8192, bytes(range(20)), 1)
strips("garbage_strips.tif", 8192, 8192, 32, 3, 8, 64, bytes((i * 37 + 11) % 256 for i in range(2100)), 128)

tiles = [(256, 4, [30000]), (257, 4, [30000]), (258, 3, [8]), (259, 3, [1]), (277, 3, [1]), (322, 3, [16]),
         (323, 3, [16])] + GEO
at = 8 + 2 + 12 * (len(tiles) + 2) + 4
tiff("missing_tiles.tif", tiles + [(324, 4, [at] * 4), (325, 4, [256] * 4)], [bytes(256)])
