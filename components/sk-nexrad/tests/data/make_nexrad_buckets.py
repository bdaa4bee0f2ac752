#!/usr/bin/python3
"""Buckets for the S3 stand-in (libs/net/testing/obs-standin), made from
make_level2.py volumes.

  make_nexrad_buckets.py ROOT     writes ROOT/<bucket>/<key> files and
                                  ROOT/manifest.json (what was written)

Archive mirror bucket unidata-nexrad-level2, keys YYYY/MM/DD/SITE/NAME: KTLX
volumes on 2024-05-19 .. 2024-05-21 (one gzipped, two sharing a time), and
objects that are not KTLX volume names (_MDM, another site, a lower-case
site, a partial-volume name, a bad date). A leap day and a year end hold one
volume each.

Real-time chunk bucket unidata-nexrad-level2-chunks, keys
SITE/VOLUME/YYYYMMDD-HHMMSS-NNN-K: a volume is split at its LDM records,
chunk 1 (S) being the 24-byte volume header and the metadata record, the
last (E) the last record, so the chunks joined again are the volume.
  KTLX  ids 583, 584, 585: complete volumes, 585 the newest (25 chunks,
        2024-06-01 12:03:14); 584 also holds chunks of an older counter cycle
  KFWS  ids 10, 11: 11 is still being collected (no E chunk), 10 complete
  KAMA  ids 0, 1, 2, 998, 999: the counter has wrapped; 2 is the newest
  KINX  id 7: a gap after chunk 3 and a stray second start
  KDDC  objects but no volume directory
The unsplit volumes are written beside the buckets as ROOT/volumes/NAME.

LastModified is each file's modification time: chunk N of a volume started
at T is stamped T + 10 N seconds, an archive volume its valid time + 300 s.
"""
import calendar
import gzip
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import make_level2  # noqa: E402

ARCHIVE = "unidata-nexrad-level2"
CHUNKS = "unidata-nexrad-level2-chunks"


def unix(text):
    """Seconds of a YYYYMMDDHHMMSS UTC text."""
    return calendar.timegm((int(text[0:4]), int(text[4:6]), int(text[6:8]), int(text[8:10]), int(text[10:12]),
                            int(text[12:14]), 0, 0, 0))


def volume(station, stamp, seed, radials=(8, 6, 4), per_block=3):
    """A small LDM volume of `station` starting at stamp (YYYYMMDDHHMMSS)."""
    t = unix(stamp)
    sweeps = [{"elevation_number": i + 1, "elevation_deg": 0.5 + i, "radials": n,
               "moments": [{"name": "REF", "gates": 40}, {"name": "VEL", "gates": 30}]}
              for i, n in enumerate(radials)]
    spec = make_level2.merged({"station": station, "volume_date": t // 86400 + 1,
                               "volume_time_ms": (t % 86400) * 1000, "seed": seed, "sweeps": sweeps,
                               "records_per_block": per_block})
    data, _, layout = make_level2.volume_bytes(spec)
    return data, layout


def split_chunks(data, layout):
    """The volume cut at its LDM records: header + first record, then one record each."""
    starts = [offset - 4 for offset, _ in layout["ldm"]]
    bounds = starts[1:] + [len(data)]
    return [data[0:bounds[0]]] + [data[a:b] for a, b in zip(bounds, bounds[1:])]


def put(root, bucket, key, data, mtime):
    path = os.path.join(root, bucket, *key.split("/"))
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    os.utime(path, (mtime, mtime))


def put_chunks(root, site, vid, stamp, chunks, kinds=None, sequences=None):
    """Writes chunks as SITE/VID/DATE-TIME-NNN-K; returns their keys."""
    t = unix(stamp)
    kinds = kinds or ["S"] + ["I"] * (len(chunks) - 2) + ["E"]
    sequences = sequences or list(range(1, len(chunks) + 1))
    keys = []
    for data, kind, seq in zip(chunks, kinds, sequences):
        key = f"{site}/{vid}/{stamp[:8]}-{stamp[8:]}-{seq:03d}-{kind}"
        put(root, CHUNKS, key, data, t + 10 * seq)
        keys.append(key)
    return keys


def build(root):
    os.makedirs(root, exist_ok=True)
    volumes_dir = os.path.join(root, "volumes")
    os.makedirs(volumes_dir, exist_ok=True)
    manifest = {"archive": {}, "chunks": {}}

    # ---------------------------------------------------------------- archive
    archive = [
        ("2024/05/19/KTLX/KTLX20240519_235512_V06", "KTLX", "20240519235512", 1, False),
        ("2024/05/20/KTLX/KTLX20240520_000412_V06.gz", "KTLX", "20240520000412", 2, True),
        ("2024/05/20/KTLX/KTLX20240520_200012_V06", "KTLX", "20240520200012", 3, False),
        ("2024/05/20/KTLX/KTLX20240520_200012_V07", "KTLX", "20240520200012", 4, False),
        ("2024/05/20/KTLX/KTLX20240520_201012_V06", "KTLX", "20240520201012", 5, False),
        ("2024/05/21/KTLX/KTLX20240521_000112_V06", "KTLX", "20240521000112", 6, False),
        ("2024/02/29/KTLX/KTLX20240229_120000_V06", "KTLX", "20240229120000", 7, False),
        ("2024/12/31/KTLX/KTLX20241231_235900_V06", "KTLX", "20241231235900", 8, False),
    ]
    for key, station, stamp, seed, gz in archive:
        data, _ = volume(station, stamp, seed)
        if gz:
            data = gzip.compress(data, 6, mtime=0)
        put(root, ARCHIVE, key, data, unix(stamp) + 300)
        manifest["archive"][key] = len(data)
    others = {
        "2024/05/20/KTLX/KTLX20240520_200012_V06_MDM": b"metadata side file",
        "2024/05/20/KTLX/KFWS20240520_202012_V06": b"another radar",
        "2024/05/20/KTLX/ktlx20240520_202012_V06": b"lower-case site",
        "2024/05/20/KTLX/KTLX20240520_202012_V06_P007": b"partial volume name",
        "2024/05/20/KTLX/KTLX20240230_202012_V06": b"no such date",
        "2024/05/20/KTLX/KTLX20240520_202012.gz": b"no format",
        "2024/05/20/KFWS/KFWS20240520_200000_V06": b"another site's day",
    }
    for key, data in others.items():
        put(root, ARCHIVE, key, data, unix("20240520210000"))
        manifest["archive"][key] = len(data)

    # ---------------------------------------------------------------- chunks
    def chunked(site, vid, stamp, seed, radials=(8, 6, 4), per_block=3, name=None, **kw):
        data, layout = volume(site, stamp, seed, radials, per_block)
        parts = split_chunks(data, layout)
        assert b"".join(parts) == data
        keys = put_chunks(root, site, vid, stamp, parts, **kw)
        if name:
            with open(os.path.join(volumes_dir, name), "wb") as f:
                f.write(data)
        manifest["chunks"][f"{site}/{vid}/{stamp}"] = {"keys": keys, "bytes": len(data)}
        return parts

    # KTLX: 585 is the newest, 25 chunks (one radial record each).
    chunked("KTLX", 585, "20240601120314", 11, radials=(10, 8, 6), per_block=1, name="KTLX20240601_120314_V06")
    chunked("KTLX", 584, "20240601115814", 12, name="KTLX20240601_115814_V06")
    chunked("KTLX", 584, "20240530115814", 13)  # an older cycle of the same counter value
    chunked("KTLX", 583, "20240601115314", 14, name="KTLX20240601_115314_V06")
    # KFWS: 11 is still being collected, 10 is complete.
    parts = chunked("KFWS", 10, "20240601120000", 21, name="KFWS20240601_120000_V06")
    data, layout = volume("KFWS", "20240601120500", 22)
    running = split_chunks(data, layout)[:4]
    keys = put_chunks(root, "KFWS", 11, "20240601120500", running, kinds=["S", "I", "I", "I"])
    with open(os.path.join(volumes_dir, "KFWS20240601_120500_V06_P004"), "wb") as f:
        f.write(b"".join(running))
    manifest["chunks"]["KFWS/11/20240601120500"] = {"keys": keys, "bytes": sum(len(p) for p in running)}
    # KAMA: the counter wrapped from 999 to 0.
    for vid, stamp, seed in [(998, "20240601114000", 31), (999, "20240601114500", 32), (0, "20240601115000", 33),
                             (1, "20240601115500", 34), (2, "20240601120000", 35)]:
        chunked("KAMA", vid, stamp, seed)
    # KINX: chunks 1-3, then 5 (a gap) and a stray second start at 6.
    data, layout = volume("KINX", "20240601120000", 41)
    parts = split_chunks(data, layout)
    keys = put_chunks(root, "KINX", 7, "20240601120000", parts[:3] + parts[4:6], kinds=["S", "I", "I", "I", "S"],
                      sequences=[1, 2, 3, 5, 6])
    manifest["chunks"]["KINX/7/20240601120000"] = {"keys": keys, "bytes": sum(len(p) for p in parts[:3])}
    # KDDC: objects, but no volume directory.
    put(root, CHUNKS, "KDDC/README", b"not a volume directory", unix("20240601120000"))
    put(root, CHUNKS, "KDDC/x1/20240601-120000-001-S", b"AR2V0006.", unix("20240601120000"))

    with open(os.path.join(root, "manifest.json"), "w") as f:
        json.dump(manifest, f, indent=1, sort_keys=True)


def main(argv):
    if len(argv) != 2:
        sys.exit(__doc__)
    build(argv[1])


if __name__ == "__main__":
    main(sys.argv)
