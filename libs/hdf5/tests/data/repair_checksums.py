#!/usr/bin/python3
"""Sets right the lookup3 checksums of an HDF5 file's version-2 metadata
headers (superblock versions 2 and 3, object headers, B-tree v2, fixed-array,
extensible-array and fractal-heap headers), so that an input found by the
fuzzing build (which takes every checksum as matching) reaches the same
structures in a build that checks them.

Usage: /usr/bin/python3 repair_checksums.py IN OUT [SIZE_OF_OFFSETS SIZE_OF_LENGTHS]
(the sizes default to those of the superblock, else 8 and 8).
"""
import struct
import sys


def rot(x, k):
    return ((x << k) | (x >> (32 - k))) & 0xFFFFFFFF


def lookup3(data, initval=0):
    """Bob Jenkins' lookup3 hashlittle."""
    length = len(data)
    a = b = c = (0xDEADBEEF + length + initval) & 0xFFFFFFFF
    i = 0
    while length > 12:
        a = (a + struct.unpack_from("<I", data, i)[0]) & 0xFFFFFFFF
        b = (b + struct.unpack_from("<I", data, i + 4)[0]) & 0xFFFFFFFF
        c = (c + struct.unpack_from("<I", data, i + 8)[0]) & 0xFFFFFFFF
        a = (a - c) & 0xFFFFFFFF; a ^= rot(c, 4); c = (c + b) & 0xFFFFFFFF
        b = (b - a) & 0xFFFFFFFF; b ^= rot(a, 6); a = (a + c) & 0xFFFFFFFF
        c = (c - b) & 0xFFFFFFFF; c ^= rot(b, 8); b = (b + a) & 0xFFFFFFFF
        a = (a - c) & 0xFFFFFFFF; a ^= rot(c, 16); c = (c + b) & 0xFFFFFFFF
        b = (b - a) & 0xFFFFFFFF; b ^= rot(a, 19); a = (a + c) & 0xFFFFFFFF
        c = (c - b) & 0xFFFFFFFF; c ^= rot(b, 4); b = (b + a) & 0xFFFFFFFF
        length -= 12
        i += 12
    if length == 0:
        return c
    tail = data[i:i + length] + bytes(12 - length)
    ta, tb, tc = struct.unpack("<III", tail)
    if length > 8:
        c = (c + tc) & 0xFFFFFFFF
    if length > 4:
        b = (b + tb) & 0xFFFFFFFF
    a = (a + ta) & 0xFFFFFFFF
    c ^= b; c = (c - rot(b, 14)) & 0xFFFFFFFF
    a ^= c; a = (a - rot(c, 11)) & 0xFFFFFFFF
    b ^= a; b = (b - rot(a, 25)) & 0xFFFFFFFF
    c ^= b; c = (c - rot(b, 16)) & 0xFFFFFFFF
    a ^= c; a = (a - rot(c, 4)) & 0xFFFFFFFF
    b ^= a; b = (b - rot(a, 14)) & 0xFFFFFFFF
    c ^= b; c = (c - rot(b, 24)) & 0xFFFFFFFF
    return c


def covered_length(buf, p, sig, o, l):
    """Bytes from p that the checksum after the header covers, or None."""
    if sig == b"OHDR":
        if p + 6 > len(buf):
            return None
        flags = buf[p + 5]
        q = p + 6 + (16 if flags & 0x20 else 0) + (4 if flags & 0x10 else 0)
        width = 1 << (flags & 3)
        if q + width > len(buf):
            return None
        size = int.from_bytes(buf[q:q + width], "little")
        return q + width + size - p
    if sig == b"BTHD":
        return 18 + o + l
    if sig == b"FAHD":
        return 8 + l + o
    if sig == b"EAHD":
        return 12 + 6 * l + o
    if sig == b"FRHP":
        if p + 9 > len(buf):
            return None
        filters = int.from_bytes(buf[p + 7:p + 9], "little")
        return 22 + 12 * l + 3 * o + (l + 4 + filters if filters else 0)
    return None


def repair(buf, o=None, l=None):
    buf = bytearray(buf)
    sb = buf.find(b"\x89HDF\r\n\x1a\n")
    if sb >= 0 and sb + 12 <= len(buf) and buf[sb + 8] in (2, 3):
        o = o or buf[sb + 9]
        l = l or buf[sb + 10]
        n = 12 + 4 * buf[sb + 9]
        if sb + n + 4 <= len(buf):
            struct.pack_into("<I", buf, sb + n, lookup3(bytes(buf[sb:sb + n])))
    o = o or 8
    l = l or 8
    for sig in (b"OHDR", b"BTHD", b"FAHD", b"EAHD", b"FRHP"):
        p = buf.find(sig)
        while p >= 0:
            n = covered_length(buf, p, sig, o, l)
            if n is not None and p + n + 4 <= len(buf):
                struct.pack_into("<I", buf, p + n, lookup3(bytes(buf[p:p + n])))
            p = buf.find(sig, p + 4)
    return bytes(buf)


if __name__ == "__main__":
    args = sys.argv[1:]
    sizes = [int(x) for x in args[2:4]] if len(args) >= 4 else [None, None]
    with open(args[0], "rb") as f:
        data = f.read()
    with open(args[1], "wb") as f:
        f.write(repair(data, *sizes))
