#!/usr/bin/python3
"""The peer of the decode benchmark: a python3 bz2 + numpy reader of Level II
volumes that builds the same planes as `sk_nexrad decode --censor-flags`
(same moments, the same 300 km range and 20 degree elevation limits, the same
plane order) and prints the SHA-256 of their concatenation, which must equal
the pack's content_sha256.

  peer.py VOLUME MOMENTS      (MOMENTS: comma-separated, e.g. REF,VEL)
"""
import bz2
import hashlib
import math
import struct
import sys

import numpy as np

NAMES = {"REF": "REF", "DREF": "REF", "VEL": "VEL", "DVEL": "VEL", "SW": "SW", "DSW": "SW", "ZDR": "ZDR",
         "RHO": "RHO", "CC": "RHO", "KDP": "KDP", "PHI": "PHI", "HCA": "HCA", "HHC": "HCA"}


def message_stream(data):
    if data[:4] not in (b"AR2V", b"ARCH") or len(data) < 31 or data[28:31] != b"BZh":
        return data
    parts = [data[:24]]
    pos = 24
    while pos + 4 <= len(data):
        n = abs(struct.unpack_from(">i", data, pos)[0])
        if pos + 4 + n > len(data):
            break
        block = data[pos + 4:pos + 4 + n]
        parts.append(bz2.BZ2Decompressor().decompress(block) if block[:2] == b"BZ" else block)
        pos += 4 + n
    return b"".join(parts)


def radials(stream):
    o, end = 24, len(stream)
    while o < end - 16 and o + 28 <= end:
        if stream[o + 15] != 31:
            o += 2432
            continue
        size = struct.unpack_from(">H", stream, o + 12)[0]
        h = o + 28
        az, = struct.unpack_from(">f", stream, h + 12)
        status, elev_num = stream[h + 21], stream[h + 22]
        elev, = struct.unpack_from(">f", stream, h + 24)
        n, = struct.unpack_from(">H", stream, h + 30)
        nyq = 0
        moments = []
        for p in struct.unpack_from(">%dI" % n, stream, h + 32):
            if p == 0:
                continue
            b = h + p
            kind = stream[b:b + 1]
            name = stream[b + 1:b + 4].decode("latin-1").strip()
            if kind == b"R" and name == "RAD":
                nyq = struct.unpack_from(">H", stream, b + 16)[0]
            elif kind == b"D" and name in NAMES:
                gates, first, spacing = struct.unpack_from(">HHH", stream, b + 8)
                word = stream[b + 19]
                scale, offset = struct.unpack_from(">ff", stream, b + 20)
                raw = np.frombuffer(stream, dtype=np.uint8 if word == 8 else ">u2", count=gates, offset=b + 28)
                moments.append((NAMES[name], raw, scale, offset, gates, first, spacing))
        yield az, elev, status, elev_num, nyq, moments
        o += 12 + 2 * size


def sweeps(stream):
    group, previous = [], None
    for r in radials(stream):
        if group and (r[2] in (0, 3, 5) or r[3] != previous):
            yield group
            group = []
        previous = r[3]
        group.append(r)
    if group:
        yield group


def planes(path, selection, max_range_km=300.0, max_elevation=20.0):
    out = hashlib.sha256()
    total = 0
    limit = 1000.0 * max_range_km
    for group in sweeps(message_stream(open(path, "rb").read())):
        if not group[0][1] <= max_elevation:
            continue
        order, geometry = [], {}
        for r in group:
            for m in r[5]:
                if m[0] in selection and m[0] not in geometry:
                    order.append(m[0])
                    geometry[m[0]] = m[4:]
        plan = []
        for kind in order:
            gates, first, spacing = geometry[kind]
            if gates == 0 or (spacing and first >= limit):
                continue
            kept = gates if spacing == 0 else min(gates, math.floor((limit - first) / spacing) + 1)
            plan.append((kind, kept))
        if not plan:
            continue
        nyq = np.array([r[4] for r in group], dtype=np.float32) / np.float32(100)
        nyq[nyq <= 0] = np.nan
        arrays = [np.array([r[0] for r in group], dtype="<f4"), np.array([r[1] for r in group], dtype="<f4")]
        if np.isfinite(nyq).any():
            arrays.append(nyq.astype("<f4"))
        for kind, kept in plan:
            values = np.full((len(group), kept), np.nan, dtype="<f4")
            flags = np.full((len(group), kept), 3, dtype=np.uint8)
            for i, r in enumerate(group):
                for m in r[5]:
                    if m[0] == kind:
                        raw = m[1][:kept]
                        v = (raw.astype(np.float32) - np.float32(m[3])) / np.float32(m[2])
                        v[raw < 2] = np.nan
                        values[i] = v
                        flags[i] = np.where(raw == 0, 1, np.where(raw == 1, 2, 0))
                        break
            arrays += [values, flags]
        for a in arrays:
            b = a.tobytes()
            total += len(b)
            out.update(b)
    return out.hexdigest(), total


if __name__ == "__main__":
    digest, size = planes(sys.argv[1], sys.argv[2].split(","))
    print(digest, size)
