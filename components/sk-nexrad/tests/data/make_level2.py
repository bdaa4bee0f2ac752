#!/usr/bin/python3
"""WSR-88D Level II (Archive II) volumes for the tests and the benchmark.

The layout follows the public NEXRAD Interface Control Document for the
Archive II/User (RDA/RPG ICD 2620010 and 2620002, "Message 31"):

Volume header (24 bytes, big-endian)
  0-8    tape name "AR2V0006." (the magic; "ARCH" on old tapes)
  9-11   extension number "001"
  12-15  modified Julian date, u32 (1970-01-01 is day 1); the day count
         fits the low half
  16-19  milliseconds after midnight UTC, u32
  20-23  ICAO radar identifier

LDM compressed records follow: a 4-byte signed big-endian control word
(the byte count of the record; some writers make the last one negative)
and a bzip2 stream. The first record holds the metadata messages, each a
fixed 2432-byte record; every later record holds up to 120 Message 31
radials. A volume may also be stored as one plain message stream (no
control words, nothing compressed).

Message record: a 12-byte channel terminal manager prefix (zeros), then the
16-byte message header: size in halfwords (u16, counted from the message
header), redundant channel (u8), type (u8), sequence number (u16), Julian
date (u16), milliseconds (u32), segment count (u16), segment number (u16).
Records of types other than 31 are always 2432 bytes long.

Message 31 header (32 bytes): radar id (4), collection time (u32 ms),
Julian date (u16), azimuth number (u16), azimuth angle (f32), compression
indicator (u8), spare (u8), radial length (u16, the whole radial), azimuth
resolution spacing code (u8: 1 = 0.5 degree, 2 = 1 degree), radial status
(u8), elevation number (u8), cut sector number (u8), elevation angle (f32),
radial spot blanking (u8), azimuth indexing mode (u8), data block count
(u16); then one u32 pointer per data block, counted from the header.

Data blocks start with a type byte ("R" constant, "D" moment) and a
three-character name:
  VOL (44 bytes, version 1.0; 52 from version 3.0): LRTUP u16, major u8,
      minor u8, latitude f32, longitude f32, site height i16 (m MSL),
      feedhorn height u16 (m above ground), calibration constant f32,
      horizontal and vertical transmitter power f32, ZDR calibration f32,
      initial differential phase f32, volume coverage pattern u16,
      processing status u16
  ELV (12 bytes): LRTUP u16, atmospheric attenuation i16, calibration f32
  RAD (20 bytes; 28 with the two calibration constants): LRTUP u16,
      unambiguous range i16 (0.1 km), noise level h and v f32, Nyquist
      velocity u16 (0.01 m/s), spare u16
  moment (REF, VEL, SW, ZDR, PHI, RHO, CFP, ...): reserved u32, gate count
      u16, range to the first gate u16 (m), gate spacing u16 (m), threshold
      u16, SNR threshold i16, control flags u8, word size u8 (8 or 16),
      scale f32, offset f32, then the gate words (big-endian for 16 bits).
      A raw word of 0 is below threshold, 1 range folded; any other word r
      stands for (r - offset) / scale.

Usage:
  make_level2.py fixtures DIR      the committed fixture set (and .npz values)
  make_level2.py build SPEC DIR    every volume of a JSON manifest {name: spec}
  make_level2.py bench DIR         the ~120 MB benchmark volume
A spec is a dict of overrides of DEFAULT (see volume_bytes). Each built
volume NAME is written as DIR/NAME; with "values": true also DIR/NAME.npz,
the raw words, scales and offsets, angles and Nyquist values it encoded.
"""
import bz2
import copy
import gzip
import json
import os
import struct
import sys

import numpy as np

# Moment defaults: word size, scale, offset (the values real volumes carry).
MOMENTS = {
    "REF": (8, 2.0, 66.0),
    "VEL": (8, 2.0, 129.0),
    "SW": (8, 2.0, 129.0),
    "ZDR": (8, 16.0, 128.0),
    "PHI": (16, 2.8361, 2.0),
    "RHO": (8, 300.0, -60.5),
    "KDP": (16, 20.0, 43.0),
    "CFP": (8, 1.0, 8.0),
}

DEFAULT = {
    "magic": "AR2V0006.",
    "extension": "001",
    "station": "KTLX",
    "volume_date": 19498,  # 2023-05-20 (day 1 is 1970-01-01)
    "volume_time_ms": 72012000,  # 20:00:12
    "layout": "ldm",  # or "plain"
    "gzip": None,  # None, "plain", "double", "multi", "cut"
    "records_per_block": 120,
    "meta_types": [15, 13, 18, 3, 5, 2],
    "meta_size": 1210,
    "site": {"lat": 35.3331, "lon": -97.2778, "height": 370, "feedhorn": 20, "version": [1, 0], "lrtup": None},
    "sweeps": [
        {"elevation_number": 1, "elevation_deg": 0.5, "radials": 6,
         "moments": [{"name": "REF", "gates": 40}, {"name": "VEL", "gates": 30}]},
    ],
    "radial_overrides": {},  # global radial index (string) -> overrides
    "negative_lengths": False,  # every control word negative
    "raw_blocks": [],  # LDM block indexes stored uncompressed
    "corrupt_blocks": [],  # LDM block indexes whose bzip2 data is damaged
    "block_padding": 0,  # bytes after each bzip2 stream inside its block
    "empty_block_at": None,  # a zero-length block inserted before this index
    "trailing": "",  # hex bytes after the last block
    "cut": 0,  # bytes cut off the end of the volume
    "meta_after": False,  # plain layout: the metadata records after the radials
    "seed": 7,
}


def f32(x):
    return struct.pack(">f", float(x))


def moment_raw(rng, radials, gates, word, pattern):
    """Raw gate words: a smooth field with a little noise inside echo regions,
    below threshold (0) outside them and a few range-folded gates (1); or
    an explicit list of words for every radial."""
    if isinstance(pattern, list):
        row = np.array(pattern, dtype=np.uint32)
        return np.tile(row, (radials, 1))
    top = (1 << word) - 1
    r = np.arange(radials)[:, None]
    g = np.arange(gates)[None, :]
    base = (np.sin(r / 7.0) * np.cos(g / 11.0) + 1.0) * 0.45 * top + 2
    raw = np.clip(base.astype(np.int64) + rng.integers(-1, 2, size=(radials, gates)), 2, top)
    echo = np.sin(r / 23.0 + 0.3) * np.cos(g / 37.0) > -0.1
    raw = np.where(echo, raw, 0)
    raw[rng.random((radials, gates)) < 0.02] = 1
    return raw.astype(np.uint32)


def vol_block(site, over):
    s = dict(site)
    s.update(over or {})
    major, minor = s["version"]
    natural = 52 if major >= 3 else 44
    lrtup = s.get("lrtup") or natural
    body = b"RVOL" + struct.pack(">HBB", lrtup, major, minor)
    body += f32(s["lat"]) + f32(s["lon"]) + struct.pack(">hH", s["height"], s["feedhorn"])
    body += f32(-43.0) + f32(750.0) + f32(750.0) + f32(0.3) + f32(60.0) + struct.pack(">HH", 212, 0)
    return body + b"\0" * (natural - len(body))


def elv_block(over):
    o = over or {}
    return b"RELV" + struct.pack(">Hh", o.get("lrtup", 12), -12) + f32(-43.5)


def rad_block(nyquist_raw, over):
    o = over or {}
    lrtup = o.get("lrtup", 20)
    body = b"RRAD" + struct.pack(">Hh", lrtup, 1170) + f32(-77.5) + f32(-77.8)
    body += struct.pack(">HH", o.get("nyquist_raw", nyquist_raw), 0)
    if lrtup == 28:
        body += f32(-43.0) + f32(-43.2)
    return body


def moment_block(m, raw_row):
    word = m["word"]
    gates = m.get("declared_gates", m["gates"])
    body = struct.pack(">c3sIHHHHhBB", m.get("type", "D").encode("latin-1"), m["name"].ljust(3).encode("latin-1")[:3],
                       0, gates, m["first"], m["size"], 16, 20, m.get("control", 0), word)
    body += f32(m["scale"]) + f32(m["offset"])
    if word == 16:
        body += raw_row.astype(">u2").tobytes()
    elif word == 8:
        body += raw_row.astype(np.uint8).tobytes()
    else:
        body += raw_row.astype(np.uint8).tobytes()
    return body


def message_header(size_halfwords, mtype, date, ms, seq):
    return b"\0" * 12 + struct.pack(">HBBHHIHH", size_halfwords & 0xFFFF, 0, mtype, seq & 0xFFFF, date, ms, 1, 1)


def metadata_record(mtype, size, date, ms, seq):
    rec = message_header(size, mtype, date, ms, seq)
    return rec + b"\0" * (2432 - len(rec))


def radial_record(spec, sweep, radial_index, ri, moments, raws, nyquist, over, seq):
    """One Message 31 record; `over` holds the fault overrides of this radial."""
    o = over or {}
    status = o.get("status", ri["status"])
    blocks = []
    names = []
    site_over = o.get("vol")
    if "VOL" not in o.get("drop_blocks", []):
        blocks.append(vol_block(spec["site"], site_over))
        names.append("VOL")
    if "ELV" not in o.get("drop_blocks", []):
        blocks.append(elv_block(o.get("elv")))
        names.append("ELV")
    if "RAD" not in o.get("drop_blocks", []):
        blocks.append(rad_block(nyquist, o.get("rad")))
        names.append("RAD")
    for m, raw in zip(moments, raws):
        mm = dict(m)
        mm.update(o.get("moment", {}).get(m["name"], {}))
        row = raw[radial_index]
        if "raw" in mm:
            row = np.array(mm["raw"], dtype=np.uint32)
        blocks.append(moment_block(mm, row))
        names.append(m["name"])
    for extra in o.get("extra_blocks", []):
        blocks.append(bytes.fromhex(extra))
        names.append("extra")
    n = len(blocks) + o.get("zero_pointers", 0)
    header_len = 32 + 4 * n
    pointers = []
    at = header_len
    for b in blocks:
        pointers.append(at)
        at += len(b)
    pointers += [0] * o.get("zero_pointers", 0)
    for k, v in o.get("pointers", {}).items():
        pointers[int(k)] = v
    radial_len = at
    body = b"".join(blocks)
    header = struct.pack(">4sIHHfBBHBBBBfBBH", spec["station"].encode("latin-1")[:4].ljust(4), spec["volume_time_ms"],
                         spec["volume_date"], radial_index + 1, ri["azimuth"], o.get("compression", 0), 0,
                         o.get("radial_length", radial_len + o.get("radial_length_delta", 0)) & 0xFFFF,
                         o.get("spacing_code", sweep.get("spacing_code", 1)), status,
                         o.get("elevation_number", sweep["elevation_number"]), o.get("cut_sector", sweep.get("cut_sector", 1)),
                         ri["elevation"], 0, 0, n)
    data = header + struct.pack(">%dI" % n, *pointers) + body
    if len(data) % 2:
        data += b"\0"
    size = o.get("msg_size", (16 + len(data)) // 2 + o.get("msg_size_delta", 0))
    record = message_header(size, o.get("type", 31), spec["volume_date"], spec["volume_time_ms"], seq) + data
    return record, pointers


def build_records(spec):
    """The metadata records and the radial records, and the values encoded."""
    rng = np.random.default_rng(spec["seed"])
    meta = [metadata_record(t, spec["meta_size"], spec["volume_date"], spec["volume_time_ms"], i)
            for i, t in enumerate(spec["meta_types"])]
    radials = []
    values = {}
    global_index = 0
    nsweeps = len(spec["sweeps"])
    for si, sweep in enumerate(spec["sweeps"]):
        count = sweep["radials"]
        moments = []
        for m in sweep.get("moments", []):
            word, scale, offset = MOMENTS.get(m["name"].strip(), (8, 2.0, 66.0))
            full = {"word": word, "scale": scale, "offset": offset, "first": 2125, "size": 250}
            full.update(m)
            moments.append(full)
        raws = [moment_raw(rng, count, m["gates"], m["word"] if m["word"] in (8, 16) else 8, m.get("pattern"))
                for m in moments]
        spacing = 0.5 if sweep.get("spacing_code", 1) == 1 else 1.0
        az0 = sweep.get("azimuth_start", 0.25)
        nyq = sweep.get("nyquist", 26.5)
        nyq_list = nyq if isinstance(nyq, list) else [nyq] * count
        azimuths = np.array([(az0 + i * spacing) % 360.0 for i in range(count)], dtype=np.float32)
        elevs = np.array(sweep.get("elevations", [sweep["elevation_deg"]] * count), dtype=np.float32)
        statuses = sweep.get("statuses")
        if statuses is None:
            first = 3 if si == 0 else 0
            last = 4 if si == nsweeps - 1 else 2
            statuses = [first] + [1] * max(0, count - 2) + ([last] if count > 1 else [])
        for i in range(count):
            ri = {"azimuth": float(azimuths[i]), "elevation": float(elevs[i]), "status": statuses[i]}
            over = spec["radial_overrides"].get(str(global_index))
            nyq_raw = int(round(nyq_list[i] * 100))
            radials.append(radial_record(spec, sweep, i, ri, moments, raws, nyq_raw, over, global_index + 1))
            global_index += 1
        values[f"s{si}_azimuth"] = azimuths
        values[f"s{si}_elevation"] = elevs
        values[f"s{si}_nyquist"] = np.array([round(v * 100) for v in nyq_list], dtype=np.uint16)
        for m, raw in zip(moments, raws):
            key = f"s{si}_{m['name'].strip()}"
            values[key + "_raw"] = raw
            values[key + "_geom"] = np.array([m["gates"], m["first"], m["size"]], dtype=np.uint32)
            values[key + "_scale"] = np.array([m["scale"], m["offset"]], dtype=np.float32)
    return meta, radials, values


def volume_header(spec):
    head = (spec["magic"].encode("latin-1") + spec["extension"].encode("latin-1"))[:12].ljust(12, b"\0")
    station = spec["station"].encode("latin-1") if isinstance(spec["station"], str) else bytes(spec["station"])
    return head + struct.pack(">HHI", 0, spec["volume_date"], spec["volume_time_ms"]) + station[:4].ljust(4, b" ")


def damage(stream):
    """Flips bytes in the middle of a bzip2 stream so it fails its checks."""
    b = bytearray(stream)
    mid = len(b) // 2
    for k in range(mid, min(len(b), mid + 16)):
        b[k] ^= 0x5A
    return bytes(b)


def volume_bytes(spec):
    """The volume file's bytes for a full spec (DEFAULT merged), the values
    it encoded and its layout: the message stream's length, each radial
    record's offset in the stream with its blocks' offsets, and each LDM
    block's data offset and length in the file."""
    meta, records, values = build_records(spec)
    radials = [r for r, _ in records]
    head = volume_header(spec)
    ordered = radials + meta if spec.get("meta_after") else meta + radials
    layout = {"radials": [], "blocks": [], "ldm": []}
    at = len(head) + (0 if spec.get("meta_after") else sum(len(m) for m in meta))
    for record, pointers in records:
        h = at + 28
        layout["radials"].append(at)
        layout["blocks"].append([h + p if p else 0 for p in pointers])
        at += len(record)
    layout["stream_bytes"] = len(head) + sum(len(r) for r in ordered)
    if spec["layout"] == "plain":
        body = head + b"".join(ordered)
    else:
        per = spec["records_per_block"]
        payloads = [b"".join(meta)] if meta else []
        payloads += [b"".join(radials[i:i + per]) for i in range(0, len(radials), per)]
        blocks = []
        for i, p in enumerate(payloads):
            data = p if i in spec["raw_blocks"] else bz2.compress(p, 9)
            if i in spec["corrupt_blocks"]:
                data = damage(data)
            if i not in spec["raw_blocks"]:
                data += b"\xA5" * spec["block_padding"]
            blocks.append(data)
        if spec["empty_block_at"] is not None:
            blocks.insert(spec["empty_block_at"], b"")
        body = head
        for data in blocks:
            n = -len(data) if spec["negative_lengths"] and data else len(data)
            body += struct.pack(">i", n)
            layout["ldm"].append([len(body), len(data)])
            body += data
        body += bytes.fromhex(spec["trailing"])
    if spec["cut"]:
        body = body[: len(body) - spec["cut"]]
    z = spec["gzip"]
    if z == "plain":
        body = gzip.compress(body, 6, mtime=0)
    elif z == "double":
        body = gzip.compress(gzip.compress(body, 6, mtime=0), 6, mtime=0)
    elif z == "multi":
        third = len(body) // 3
        body = gzip.compress(body[:third], 6, mtime=0) + gzip.compress(body[third:], 6, mtime=0)
    elif z == "cut":
        body = gzip.compress(body, 6, mtime=0)[:-9]
    return body, values, layout


def merged(over):
    spec = copy.deepcopy(DEFAULT)
    for k, v in over.items():
        if k == "site":
            spec["site"].update(v)
        else:
            spec[k] = v
    return spec


def write_volume(directory, name, over):
    spec = merged(over)
    data, values, layout = volume_bytes(spec)
    with open(os.path.join(directory, name), "wb") as f:
        f.write(data)
    if over.get("layout_json", True):
        with open(os.path.join(directory, name + ".layout.json"), "w") as f:
            json.dump(layout, f)
    if over.get("values"):
        np.savez(os.path.join(directory, name + ".npz"), **values)


def all_moments(gates=24):
    return [{"name": "REF", "gates": gates + 8}, {"name": "VEL", "gates": gates}, {"name": "SW", "gates": gates},
            {"name": "ZDR", "gates": gates}, {"name": "PHI", "gates": gates}, {"name": "RHO", "gates": gates},
            {"name": "KDP", "gates": gates}, {"name": "CFP", "gates": 8}]


# The committed fixtures: small volumes that decode, in every framing.
FIXTURES = {
    # Three sweeps: all seven moments (8 and 16 bits) and a CFP block to drop,
    # a split-cut REF/VEL pair, and a sweep above the default 20-degree limit.
    "ktlx_small.ar2v": {
        "values": True, "records_per_block": 5,
        "sweeps": [
            {"elevation_number": 1, "elevation_deg": 0.48339844, "radials": 8, "moments": all_moments(),
             "nyquist": [26.5, 26.5, 0.0, 26.5, 26.5, 26.5, 26.5, 26.5]},
            {"elevation_number": 2, "elevation_deg": 1.3183594, "radials": 6, "spacing_code": 2,
             "moments": [{"name": "VEL", "gates": 20}, {"name": "REF", "gates": 30, "first": 2000, "size": 1000}],
             "nyquist": [26.5, 26.4, 26.5, 26.5, 26.5, 26.5]},
            {"elevation_number": 3, "elevation_deg": 21.4, "radials": 4, "moments": [{"name": "REF", "gates": 12}]},
        ],
    },
}


def fixtures(directory):
    os.makedirs(directory, exist_ok=True)
    for name, over in FIXTURES.items():
        write_volume(directory, name, dict(over, layout_json=False))
    base = dict(FIXTURES["ktlx_small.ar2v"], layout_json=False, values=False)
    write_volume(directory, "ktlx_small_plain.ar2v", dict(base, layout="plain"))
    write_volume(directory, "ktlx_small.ar2v.gz", dict(base, gzip="plain"))


def bench(directory):
    """14 sweeps of 720 radials, six moments each, in 100 LDM blocks: about
    120 MB of message stream."""
    os.makedirs(directory, exist_ok=True)
    six = [{"name": "REF", "gates": 1832}, {"name": "VEL", "gates": 1192}, {"name": "SW", "gates": 1192},
           {"name": "ZDR", "gates": 1832}, {"name": "PHI", "gates": 1832}, {"name": "RHO", "gates": 1832}]
    angles = [0.5, 0.9, 1.3, 1.8, 2.4, 3.1, 4.0, 5.1, 6.4, 8.0, 10.0, 12.5, 15.6, 19.5]
    sweeps = [{"elevation_number": i + 1, "elevation_deg": a, "radials": 720, "moments": six}
              for i, a in enumerate(angles)]
    write_volume(directory, "bench.ar2v",
                 {"sweeps": sweeps, "records_per_block": 102, "values": False, "layout_json": False})


def main(argv):
    if len(argv) == 3 and argv[1] == "fixtures":
        fixtures(argv[2])
    elif len(argv) == 4 and argv[1] == "build":
        with open(argv[2]) as f:
            manifest = json.load(f)
        os.makedirs(argv[3], exist_ok=True)
        for name, over in manifest.items():
            write_volume(argv[3], name, over)
    elif len(argv) == 3 and argv[1] == "bench":
        bench(argv[2])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
