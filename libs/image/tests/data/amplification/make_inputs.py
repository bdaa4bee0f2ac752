#!/usr/bin/python3
"""Writes small PNGs that declare large images but hold one row of pixels:
the decoders must fail at the first missing row, not after allocating the
whole image.

  rgba_8192x8192_one_row.png   8-bit RGBA, 256 MiB declared
  gray16_8192x8192_one_row.png 16-bit grey, 128 MiB declared

usage: make_inputs.py   (writes next to this script)
"""
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def png(name, width, height, depth, colour, row_bytes):
    ihdr = struct.pack(">IIBBBBB", width, height, depth, colour, 0, 0, 0)
    one_row = zlib.compress(b"\0" + bytes(row_bytes))
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", one_row) + chunk(b"IEND", b""))


png("rgba_8192x8192_one_row.png", 8192, 8192, 8, 6, 8192 * 4)
png("gray16_8192x8192_one_row.png", 8192, 8192, 16, 0, 8192 * 2)
