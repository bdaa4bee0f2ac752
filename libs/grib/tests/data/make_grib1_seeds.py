#!/usr/bin/python3
"""Builds GRIB1 fuzz seeds by hand (ecCodes will not write inconsistent
messages).

Outputs (in this directory):
  fuzz_grib1_grid_beyond_message.grib1
      A message of about a hundred bytes whose grid description declares
      10000 x 10000 points (the 100M sanity limit) and whose 8-bit data
      section, without a bit map, holds 4 values. A reader refuses it before
      allocating values or coordinates for the whole grid.
  grib1_constant_beyond_message.grib1
      87 bytes: a 9984 x 10000 grid whose data section declares no bits per
      value (a constant field) but carries 4 stray bytes, which no grid of
      that size can account for exactly.
  grib1_complex_beyond_message.grib1
      The same grid with a complex-packing data section of 4 bytes, which
      ends within the header (octets 12-21) of second-order packing.
  grib1_bitmap_beyond_message.grib1
      The same grid with a bit map of 64 present points and an 8-bit data
      section holding 4 values.
  Each is refused before coordinates are built for its grid.
Run: /usr/bin/python3 make_grib1_seeds.py
"""
import os

HERE = os.path.dirname(os.path.abspath(__file__))


def u(v, n):
    return v.to_bytes(n, "big")


def s24(v):
    return u(0x800000 | -v if v < 0 else v, 3)


def pds(has_bms):
    p = bytearray(28)
    p[0:3] = u(28, 3)
    p[3], p[4], p[5], p[6] = 2, 7, 96, 255
    p[7] = 0x80 | (0x40 if has_bms else 0)
    p[8], p[9] = 11, 100
    p[10:12] = u(500, 2)
    p[12], p[13], p[14], p[15] = 24, 5, 1, 12
    p[24] = 21
    return bytes(p)


def latlon_gds(ni, nj):
    g = bytearray(u(32, 3) + bytes([0, 255, 0]) + u(ni, 2) + u(nj, 2) + s24(0) + s24(0) + bytes([0x80]) +
                  s24(-(nj - 1)) + s24(ni - 1) + u(1, 2) + u(1, 2) + bytes([0]))
    g += bytes(32 - len(g))
    return bytes(g)


def bds(bits, payload, flags=0):
    return u(11 + len(payload), 3) + bytes([flags]) + u(0, 2) + u(0, 4) + bytes([bits]) + bytes(payload)


def bms(bitmap):
    return u(6 + len(bitmap), 3) + bytes([0]) + u(0, 2) + bytes(bitmap)


def message(sections):
    body = b"".join(sections)
    return b"GRIB" + u(len(body) + 12, 3) + bytes([1]) + body + b"7777"


def main():
    without_bitmap = message([pds(False), latlon_gds(10000, 10000), bds(8, [1, 2, 3, 4])])
    with open(os.path.join(HERE, "fuzz_grib1_grid_beyond_message.grib1"), "wb") as f:
        f.write(without_bitmap)
    grid = latlon_gds(9984, 10000)
    for name, sections in {
            "grib1_constant_beyond_message.grib1": [pds(False), grid, bds(0, [1, 2, 3, 4])],
            "grib1_complex_beyond_message.grib1": [pds(False), grid, bds(8, [1, 2, 3, 4], flags=0x40)],
            "grib1_bitmap_beyond_message.grib1": [pds(True), grid, bms([0xFF] * 8), bds(8, [1, 2, 3, 4])]}.items():
        with open(os.path.join(HERE, name), "wb") as f:
            f.write(message(sections))


if __name__ == "__main__":
    main()
