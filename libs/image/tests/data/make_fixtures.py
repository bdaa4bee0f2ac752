#!/usr/bin/python3
"""Writes the small PNG fixtures of the decoder tests and, beside each, the
RGBA8 bytes Pillow decodes it to ("<name>.rgba"). The PNG streams are written
by hand with zlib so that interlaced, palette, grey and 16-bit forms exist
whatever Pillow's writer supports."""
import struct, zlib
from PIL import Image
import io

def chunk(tag, data):
    return struct.pack(">I", len(data)) + tag + data + struct.pack(">I", zlib.crc32(tag + data) & 0xffffffff)

def png(w, h, depth, ctype, raw, interlace=0, extra=b""):
    ihdr = struct.pack(">IIBBBBB", w, h, depth, ctype, 0, 0, interlace)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + extra +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))

def rows(w, h, bpp_bits, sample):
    """Filter-0 rows of packed samples; sample(x, y) gives a list of ints."""
    out = bytearray()
    for y in range(h):
        out.append(0)
        bits = []
        for x in range(w):
            bits.extend(sample(x, y))
        out += pack(bits, bpp_bits)
    return bytes(out)

def pack(values, depth):
    if depth == 8:
        return bytes(values)
    if depth == 16:
        return b"".join(struct.pack(">H", v) for v in values)
    out = bytearray()
    per = 8 // depth
    for i in range(0, len(values), per):
        b = 0
        group = values[i:i + per]
        for j, v in enumerate(group):
            b |= v << (8 - depth * (j + 1))
        out.append(b)
    return bytes(out)

ADAM7 = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]

def interlaced(w, h, depth, sample):
    out = bytearray()
    for x0, y0, dx, dy in ADAM7:
        xs = list(range(x0, w, dx))
        ys = list(range(y0, h, dy))
        if not xs or not ys:
            continue
        for y in ys:
            out.append(0)
            vals = []
            for x in xs:
                vals.extend(sample(x, y))
            out += pack(vals, depth)
    return bytes(out)

def save(name, data):
    open(name + ".png", "wb").write(data)
    im = Image.open(io.BytesIO(data)).convert("RGBA")
    open(name + ".rgba", "wb").write(im.tobytes())

W, H = 13, 11
rgba = lambda x, y: [(x * 19) & 255, (y * 23) & 255, (x * y * 7) & 255, (x * 11 + y * 5) & 255]
rgb = lambda x, y: rgba(x, y)[:3]
save("rgba8_interlaced", png(W, H, 8, 6, interlaced(W, H, 8, rgba), interlace=1))
save("rgb8", png(W, H, 8, 2, rows(W, H, 8, rgb)))
palette = b"".join(bytes([i * 60 % 256, 255 - i * 40, i * 17]) for i in range(4))
save("palette2", png(W, H, 2, 3, rows(W, H, 2, lambda x, y: [(x + y) % 4]),
                     extra=chunk(b"PLTE", palette) + chunk(b"tRNS", bytes([255, 128, 0, 255]))))
save("gray4", png(W, H, 4, 0, rows(W, H, 4, lambda x, y: [(x + 2 * y) % 16])))
save("gray_alpha16", png(W, H, 16, 4, rows(W, H, 16, lambda x, y: [x * 5000, 65535 - y * 4000])))
save("rgba16_interlaced", png(W, H, 16, 6, interlaced(W, H, 16, lambda x, y: [v * 257 + 3 for v in rgba(x, y)]),
                             interlace=1))
