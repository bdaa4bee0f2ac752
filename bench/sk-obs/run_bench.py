#!/usr/bin/python3
"""Benchmarks of the observation tools, each against its peer in the same run:

  run_bench.py SK_MRMS OBS_STANDIN DATA_DIR [--case listing|verify] [--repeat N]

listing: a bucket of 100,000 MRMS objects over two UTC days (50,000 keys and
  50 pages of 1,000 per day) served by obs-standin over TLS;
  `sk_mrms list` over the two-day window against botocore's ListObjectsV2
  paginator (unsigned, endpoint_url at the stand-in) walking the same two
  prefixes. Target: ratio <= 0.5.
verify: a 220 MB observation grid pack written after the documented layout;
  `sk_mrms verify --pack` against `sha256sum` of the same file (both with the
  file in the page cache). Target: ratio <= 1.3.
Prints the median wall time of each side, the ratio and the load average.
"""
import argparse
import hashlib
import json
import os
import statistics
import struct
import subprocess
import sys
import time

P = "MergedReflectivityQCComposite_00.50"
BUCKET = "noaa-mrms-pds"
DAYS = ("20240501", "20240502")


def timed(cmd, env=None):
    start = time.perf_counter()
    subprocess.run(cmd, check=True, env=env, stdout=subprocess.DEVNULL)
    return time.perf_counter() - start


def median_of(fn, repeat):
    fn()  # warm-up
    return statistics.median(fn() for _ in range(repeat))


def report(name, ours, peer, peer_name, target):
    ratio = ours / peer
    load = os.getloadavg()
    print(f"{name}: sk_mrms {ours:.3f} s, {peer_name} {peer:.3f} s, ratio {ratio:.2f} (target <= {target}); "
          f"load {load[0]:.1f} {load[1]:.1f} {load[2]:.1f} on {os.cpu_count()} cpus", flush=True)


def make_bucket(root):
    marker = os.path.join(root, ".complete")
    if os.path.exists(marker):
        return
    for day in DAYS:
        d = os.path.join(root, BUCKET, "CONUS", P, day)
        os.makedirs(d, exist_ok=True)
        for i in range(50000):
            # 50,000 distinct valid times in a day: every second from 00:00:00.
            hms = f"{i // 3600:02d}{i // 60 % 60:02d}{i % 60:02d}"
            with open(os.path.join(d, f"MRMS_{P}_{day}-{hms}.grib2.gz"), "wb") as f:
                f.write(b"x" * (i % 7 + 1))
    open(marker, "w").close()


def bench_listing(sk_mrms, standin, data, repeat):
    root = os.path.join(data, "root")
    make_bucket(root)
    work = os.path.join(data, "standin")
    os.makedirs(work, exist_ok=True)
    server = subprocess.Popen([standin, "--root", root, "--work", work, "--log", os.devnull],
                              stdout=subprocess.PIPE, text=True)
    try:
        lines = [server.stdout.readline().split() for _ in range(3)]
        endpoint, ca = lines[1][1], lines[2][1]
        env = dict(os.environ, NIMBRA_OBS_S3_ENDPOINT=endpoint, NIMBRA_HTTPS_CA_FILE=ca)
        for v in ("ALL_PROXY", "all_proxy", "HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy"):
            env.pop(v, None)
        ours_cmd = [sk_mrms, "list", "--start", "2024-05-01T00:00:00", "--end", "2024-05-02T23:59:59"]
        out = subprocess.run(ours_cmd, check=True, env=env, capture_output=True, text=True).stdout
        matched = json.loads(out)["matched_frames"]
        peer_cmd = [sys.executable, "-c", PEER, endpoint, ca, BUCKET] + [f"CONUS/{P}/{d}/" for d in DAYS]
        listed = int(subprocess.run(peer_cmd, check=True, capture_output=True, text=True).stdout)
        if matched != 100000 or listed != 100000:
            sys.exit(f"listing: sk_mrms matched {matched}, botocore listed {listed}; expected 100000")
        ours = median_of(lambda: timed(ours_cmd, env), repeat)
        peer = median_of(lambda: timed(peer_cmd), repeat)
        report("listing (100,000 keys, 100 pages)", ours, peer, "botocore paginator", 0.5)
    finally:
        server.kill()
        server.wait()


PEER = """
import sys
import botocore.session
from botocore import UNSIGNED
from botocore.config import Config
endpoint, ca, bucket = sys.argv[1:4]
client = botocore.session.get_session().create_client(
    "s3", region_name="us-east-1", endpoint_url=endpoint, verify=ca, config=Config(signature_version=UNSIGNED))
n = 0
for prefix in sys.argv[4:]:
    for page in client.get_paginator("list_objects_v2").paginate(Bucket=bucket, Prefix=prefix):
        n += len(page.get("Contents", []))
print(n)
"""


def make_pack(path, megabytes):
    if os.path.exists(path):
        return
    ny, nx = 1000, megabytes * 1000 * 1000 // 9 // 1000
    values = os.urandom(8 * nx * ny)
    valid = bytes(nx * ny)
    payload = values + valid
    meta = {"schema": "nimbra-obs.obs-grid.v1", "status": "READY", "quantity": "composite_reflectivity",
            "units": "dBZ", "valid_time": "2024-05-01T12:00:38",
            "provenance": {"source": "mrms", "product": P, "uri": "/x", "sha256": "0" * 64,
                           "fetched_at": "2024-05-01T12:05:00", "is_stub": False, "stub_reason": ""},
            "grid": {"kind": "regular_latlon", "nx": nx, "ny": ny, "source_nx": 7000, "source_ny": 3500,
                     "i_start": 0, "j_start": 0},
            "sentinels": {"no_coverage_ceiling_dbz": -900.0, "no_echo_ceiling_dbz": -90.0,
                          "no_echo_value_dbz": -35.0, "masked_fill_dbz": -35.0, "no_coverage_cells": 0,
                          "no_echo_cells": 0, "echo_cells": nx * ny, "masked_cells": 0, "observed_fraction": 1.0},
            "value_min_dbz": -35.0, "value_max_dbz": 60.0,
            "arrays": {"valid": {"dtype": "<u1", "shape": [ny, nx], "offset": len(values), "bytes": len(valid)},
                       "values": {"dtype": "<f8", "shape": [ny, nx], "offset": 0, "bytes": len(values)}},
            "payload_bytes": len(payload), "content_sha256": hashlib.sha256(payload).hexdigest()}
    text = json.dumps(meta, separators=(",", ":")).encode()
    with open(path + ".part", "wb") as f:
        f.write(struct.pack("<8sIIQ40x", b"NMBROBS1", 1, len(text), len(payload)) + text + payload)
    os.replace(path + ".part", path)


def bench_verify(sk_mrms, data, repeat):
    path = os.path.join(data, "grid-220MB.pack")
    make_pack(path, 220)
    size = os.path.getsize(path)
    ours = median_of(lambda: timed([sk_mrms, "verify", "--pack", path]), repeat)
    peer = median_of(lambda: timed(["sha256sum", path]), repeat)
    report(f"verify ({size / 1e6:.0f} MB pack)", ours, peer, "sha256sum", 1.3)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("sk_mrms")
    ap.add_argument("standin")
    ap.add_argument("data")
    ap.add_argument("--case", choices=["listing", "verify"])
    ap.add_argument("--repeat", type=int, default=5)
    a = ap.parse_args()
    os.makedirs(a.data, exist_ok=True)
    if a.case in (None, "listing"):
        bench_listing(os.path.abspath(a.sk_mrms), os.path.abspath(a.standin), a.data, a.repeat)
    if a.case in (None, "verify"):
        bench_verify(os.path.abspath(a.sk_mrms), a.data, a.repeat)


main()
