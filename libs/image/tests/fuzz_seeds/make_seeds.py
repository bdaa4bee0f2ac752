#!/usr/bin/python3
"""Writes the seeds of the PNG fuzz target with Pillow: RGBA, palette with
transparency, 16-bit and 1-bit grey, grey with alpha, and an interlaced RGB.

usage: make_seeds.py   (writes next to this script)
"""
import os

import numpy as np
from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))


def out(name):
    return os.path.join(HERE, name)


ramp = (np.arange(5 * 7 * 4) % 251).astype("u1")
Image.fromarray(ramp.reshape(5, 7, 4), "RGBA").save(out("rgba.png"))
pal = Image.fromarray((np.arange(35) % 4).astype("u1").reshape(5, 7), "P")
pal.putpalette([0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255])
pal.save(out("palette_trns.png"), transparency=2)
Image.fromarray((np.arange(35) * 1800).astype("u2").reshape(5, 7), "I;16").save(out("gray16.png"))
Image.fromarray((np.arange(35) % 2 == 0).reshape(5, 7)).save(out("gray1.png"))
Image.fromarray(ramp[:70].reshape(5, 7, 2), "LA").save(out("gray_alpha.png"))
# Pillow writes no interlaced PNG: write the Adam7 passes by hand.
import struct
import zlib


def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)


w, h = 9, 9
rgb = (np.arange(w * h * 3) % 256).astype("u1").reshape(h, w, 3)
raw = b""
for x0, y0, dx, dy in [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]:
    sub = rgb[y0::dy, x0::dx]
    if sub.size == 0:
        continue
    for row in sub:
        raw += b"\0" + row.tobytes()
with open(out("interlaced_rgb.png"), "wb") as f:
    f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 1))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))
check = Image.open(out("interlaced_rgb.png"))
assert np.array_equal(np.asarray(check.convert("RGB")), rgb)
