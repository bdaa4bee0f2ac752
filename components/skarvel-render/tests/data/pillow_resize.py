#!/usr/bin/python3
"""Resizes a raw RGBA image with Pillow's Lanczos filter:
pillow_resize.py IN W H OUT_W OUT_H OUT (raw RGBA bytes in and out)."""
import sys

from PIL import Image

src, w, h, ow, oh, dst = sys.argv[1], *map(int, sys.argv[2:6]), sys.argv[6]
with open(src, "rb") as f:
    im = Image.frombytes("RGBA", (w, h), f.read())
with open(dst, "wb") as f:
    f.write(im.resize((ow, oh), Image.LANCZOS).tobytes())
