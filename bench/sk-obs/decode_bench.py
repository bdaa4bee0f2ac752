#!/usr/bin/python3
"""Decode benchmarks of the observation tools against python3-eccodes + numpy, same run, as ratios.

  decode_bench.py SK_MRMS SK_STAGE4 FIXTURE_SCRIPT WORK [--runs N]

Cases (each side a whole process, median of N runs, default 3):
  mrms-decode-complex  `sk_mrms decode` of an ecCodes-made 7000 x 3500 MRMS
                       mosaic packed 5.3 and gzipped, against a peer that
                       gunzips it, reads it with codes_get_values, classifies
                       the values with numpy (float32 compares, -999/-99
                       sentinels), writes the values and the validity bytes
                       with tofile-style writes and digests them with hashlib
  mrms-decode-png      the same mosaic packed 5.41 (PNG)
  stage4-decode        `sk_stage4 decode` of the 1121 x 881 HRAP object (5.3
                       with a bitmap) against the same steps with the Stage IV
                       cleaning rule
Both sides produce the same payload bytes: the bench checks that the peer's
SHA-256 equals the content_sha256 of the pack. The fixtures are made once in
WORK by FIXTURE_SCRIPT (tests/data/make_grib_fixtures.py of sk-obs).
A ratio below 1.0 means the tool is faster than its peer.
"""
import hashlib
import json
import os
import statistics
import subprocess
import sys
import time

MRMS_NAME = "MRMS_MergedReflectivityQCComposite_00.50_20240501-120038.grib2.gz"


def peer_mrms(src, out):
    import gzip

    import eccodes as ec
    import numpy as np
    data = open(src, "rb").read()
    if data[:2] == b"\x1f\x8b":
        data = gzip.decompress(data)
    h = ec.codes_new_from_message(data)
    v = ec.codes_get_values(h).astype(np.float32)
    coverage = np.isfinite(v) & (v > np.float32(-900))
    echo = coverage & (v > np.float32(-90))
    values = np.where(echo, v.astype(np.float64), -35.0)
    with open(out, "wb") as f:
        values.astype("<f8").tofile(f)
        coverage.astype(np.uint8).tofile(f)
    digest = hashlib.sha256(values.astype("<f8").tobytes())
    digest.update(coverage.astype(np.uint8).tobytes())
    print(digest.hexdigest())


def peer_stage4(src, out):
    import eccodes as ec
    import numpy as np
    with open(src, "rb") as f:
        h = ec.codes_new_from_file(f, ec.CODES_PRODUCT_GRIB)
    v = ec.codes_get_values(h)
    v = np.where(v == ec.codes_get(h, "missingValue"), np.nan, v)
    v = np.where((v >= -0.01) & (v < 0), 0.0, v)
    valid = np.isfinite(v) & (v >= 0) & (v <= 2000)
    values = np.where(valid, v, 0.0)
    with open(out, "wb") as f:
        values.astype("<f8").tofile(f)
        valid.astype(np.uint8).tofile(f)
    digest = hashlib.sha256(values.astype("<f8").tobytes())
    digest.update(valid.astype(np.uint8).tobytes())
    print(digest.hexdigest())


def timed(cmd):
    t = time.perf_counter()
    r = subprocess.run(cmd, capture_output=True, text=True)
    elapsed = time.perf_counter() - t
    if r.returncode != 0:
        sys.exit(f"{' '.join(cmd)} failed: {r.stderr}")
    return elapsed, r.stdout


def main():
    if len(sys.argv) >= 2 and sys.argv[1] == "--peer":
        {"mrms": peer_mrms, "stage4": peer_stage4}[sys.argv[2]](sys.argv[3], sys.argv[4])
        return
    args = sys.argv[1:]
    runs = 3
    if "--runs" in args:
        i = args.index("--runs")
        runs = int(args[i + 1])
        del args[i:i + 2]
    sk_mrms, sk_stage4, fixtures, work = args
    os.makedirs(work, exist_ok=True)
    fx = os.path.join(work, "fixtures")
    if not os.path.exists(os.path.join(fx, "bench", "png", MRMS_NAME)):
        subprocess.run(["/usr/bin/python3", fixtures, fx, "--bench"], check=True)
    if not os.path.exists(os.path.join(fx, "stage4", "ST4.2024052112.06h.grib")):
        subprocess.run(["/usr/bin/python3", fixtures, fx], check=True)
    cases = [
        ("mrms-decode-complex", [sk_mrms, "decode", "--file", os.path.join(fx, "bench", "complex", MRMS_NAME)], "mrms",
         os.path.join(fx, "bench", "complex", MRMS_NAME)),
        ("mrms-decode-png", [sk_mrms, "decode", "--file", os.path.join(fx, "bench", "png", MRMS_NAME)], "mrms",
         os.path.join(fx, "bench", "png", MRMS_NAME)),
        ("stage4-decode", [sk_stage4, "decode", "--file", os.path.join(fx, "stage4", "ST4.2024052112.06h.grib")],
         "stage4", os.path.join(fx, "stage4", "ST4.2024052112.06h.grib")),
    ]
    print(f"load average: {os.getloadavg()[0]:.1f} on {os.cpu_count()} cpus; median of {runs} runs")
    print(f"{'case':22} {'tool s':>9} {'peer s':>9} {'ratio':>7}")
    for name, cmd, kind, src in cases:
        pack, peer_out = os.path.join(work, name + ".pack"), os.path.join(work, name + ".peer")
        ours, theirs = [], []
        for _ in range(runs):
            t, record = timed(cmd + ["--out", pack])
            ours.append(t)
            t, digest = timed(["/usr/bin/python3", os.path.abspath(__file__), "--peer", kind, src, peer_out])
            theirs.append(t)
        if json.loads(record)["content_sha256"] != digest.strip():
            sys.exit(f"{name}: the tool's payload and the peer's differ")
        a, b = statistics.median(ours), statistics.median(theirs)
        print(f"{name:22} {a:9.3f} {b:9.3f} {a / b:7.2f}")
        os.remove(pack)
        os.remove(peer_out)


main()
