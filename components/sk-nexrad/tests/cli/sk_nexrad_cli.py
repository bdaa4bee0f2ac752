#!/usr/bin/python3
"""sk_nexrad list, fetch, live-list and live-fetch end to end against the S3
stand-in over TLS:

  sk_nexrad_cli.py SK_NEXRAD OBS_STANDIN WORKDIR [--update-goldens]

Builds the buckets of tests/data/make_nexrad_buckets.py, starts obs-standin
on them and points NIMBRA_OBS_S3_ENDPOINT and NIMBRA_HTTPS_CA_FILE at it.
The archive roster of `list` is compared with what botocore's
ListObjectsV2 paginator lists from the same stand-in; fetched files with
the stand-in's files and sha256sum; assembled live volumes with the unsplit
volumes and with their decoded packs. The records are compared with the
golden files of tests/data/golden (observed_at and clock_skew_seconds,
which follow the machine's clock, are blanked). Exits 1 after printing
every failed case; WORKDIR is removed when all pass.
"""
import calendar
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import time

import botocore.config
import botocore.session
from botocore import UNSIGNED

SK, STANDIN, WORK = (os.path.abspath(a) for a in sys.argv[1:4])
UPDATE = "--update-goldens" in sys.argv[4:]
HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.join(HERE, "..", "data")
GOLDEN = os.path.join(DATA, "golden")
ARCHIVE = "unidata-nexrad-level2"
CHUNKS = "unidata-nexrad-level2-chunks"
# The Date header the stand-in sends for the live commands: 2024-06-01 12:10:00 UTC.
NOW = calendar.timegm((2024, 6, 1, 12, 10, 0, 0, 0, 0))
failures = []


def check(name, got, want):
    if got != want:
        failures.append(f"{name}:\n  got  {got!r}\n  want {want!r}")


shutil.rmtree(WORK, ignore_errors=True)
os.makedirs(WORK)
root = os.path.join(WORK, "root")
subprocess.run(["/usr/bin/python3", os.path.join(DATA, "make_nexrad_buckets.py"), root], check=True)
standin = subprocess.Popen([STANDIN, "--root", root, "--work", os.path.join(WORK, "standin")], stdout=subprocess.PIPE,
                           text=True)
lines = [standin.stdout.readline().strip() for _ in range(3)]
endpoint, ca_file = lines[1].split()[1], lines[2].split()[1]
env = dict(os.environ, NIMBRA_OBS_S3_ENDPOINT=endpoint, NIMBRA_HTTPS_CA_FILE=ca_file)
for v in ("ALL_PROXY", "all_proxy", "HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy"):
    env.pop(v, None)


def run(*args, faults=None):
    e = dict(env)
    if faults:
        e["NIMBRA_OBS_S3_ENDPOINT"] = endpoint + "/fault/" + faults
    p = subprocess.run([SK, *args], capture_output=True, text=True, env=e, cwd=WORK)
    return p.returncode, p.stdout, p.stderr


def record(*args, faults=None):
    rc, out, err = run(*args, faults=faults)
    if rc != 0 or err or not out.endswith("}\n"):
        failures.append(f"{args}: exit {rc}, stderr {err!r}")
        return None, out
    return json.loads(out), out


def golden(name, text):
    """Compares a record's text, its clock-dependent values blanked, with a golden file."""
    text = re.sub(r'("observed_at": )"[^"]*"', r'\1"-"', text) if name.startswith(("list", "fetch")) else text
    text = re.sub(r'("clock_skew_seconds": )[-0-9.e]+', r'\1"-"', text)
    path = os.path.join(GOLDEN, name + ".json")
    if UPDATE:
        os.makedirs(GOLDEN, exist_ok=True)
        with open(path, "w") as f:
            f.write(text)
        return
    with open(path) as f:
        want = f.read()
    if text != want:
        failures.append(f"golden {name}: the record differs from {path}:\n{text}")


def read(path):
    with open(path, "rb") as f:
        return f.read()


# The archive roster as botocore lists it: the site's volume keys of every
# UTC day the window touches, named SITE + YYYYMMDD_HHMMSS + _Vnn (+ .gz),
# whose time lies inside the window.
s3 = botocore.session.get_session().create_client(
    "s3", region_name="us-east-1", endpoint_url=endpoint, verify=ca_file,
    config=botocore.config.Config(signature_version=UNSIGNED, s3={"addressing_style": "path"}))
VOLUME_NAME = re.compile(r"^(K[A-Z0-9]{3})(\d{8})_(\d{6})_V(\d\d)(\.gz)?$")


def boto_roster(site, start, end):
    rows = []
    day = start - start % 86400
    while day <= end:
        y, m, d = time.gmtime(day)[:3]
        pages = s3.get_paginator("list_objects_v2").paginate(Bucket=ARCHIVE, Prefix=f"{y:04d}/{m:02d}/{d:02d}/{site}/")
        for page in pages:
            for obj in page.get("Contents", []):
                name = obj["Key"].rsplit("/", 1)[1]
                hit = VOLUME_NAME.match(name)
                if not hit or hit[1] != site:
                    continue
                try:
                    t = calendar.timegm(time.strptime(hit[2] + hit[3], "%Y%m%d%H%M%S"))
                except ValueError:
                    continue
                if start <= t <= end:
                    rows.append((t, obj["Key"], obj["Size"], obj["LastModified"].strftime("%Y-%m-%dT%H:%M:%S.000Z")))
        day += 86400
    return [r[1:] for r in sorted(rows, key=lambda r: (r[0], r[1]))]


def iso(t):
    return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(t))


try:
    # ---------------------------------------------------------------- list
    windows = [
        ("2024-05-19T23:00:00Z", "2024-05-21T00:01:12Z"),  # three days, both ends inclusive
        ("2024-05-20T00:04:13Z", "2024-05-20T20:00:12Z"),  # one day, start just past a volume
        ("2024-02-28T12:00:00Z", "2024-03-01T00:00:00Z"),  # over the leap day
        ("2024-12-31T23:00:00Z", "2025-01-01T01:00:00Z"),  # over the year end
    ]
    for start, end in windows:
        r, _ = record("list", "--site", "KTLX", "--start", start, "--end", end)
        if r is None:
            continue
        a = calendar.timegm(time.strptime(start, "%Y-%m-%dT%H:%M:%SZ"))
        b = calendar.timegm(time.strptime(end, "%Y-%m-%dT%H:%M:%SZ"))
        want = boto_roster("KTLX", a, b)
        check(f"list {start} roster", [(v["key"], v["size_bytes"], v["last_modified"]) for v in r["volumes"]], want)
        check(f"list {start} counts", (r["status"], r["matched_volumes"], r["total_bytes"]),
              ("READY" if want else "EMPTY", len(want), sum(w[1] for w in want)))
    check("list at least one window has volumes", bool(boto_roster("KTLX", 1716159600, 1716249672)), True)
    _, out = record("list", "--site", " ktlx ", "--start", "20240519T230000", "--end", "2024-05-21T00:01:12Z",
                    "--limit", "3")
    golden("list", out)
    _, out = record("list", "--site", "KTLX", "--start", "2024-05-22T00:00:00Z", "--end", "2024-05-22T23:59:59Z")
    golden("list-empty", out)
    # 2023 holds 365 days: 2023-01-01 .. 2024-02-05 touches 401 of them.
    rc, out, err = run("list", "--site", "KTLX", "--start", "2023-01-01T00:00:00Z", "--end", "2024-02-05T23:59:59Z")
    check("list 401 days", (rc, err, json.loads(out)["status"] if rc == 0 else None), (0, "", "EMPTY"))
    check("list 402 days", run("list", "--site", "KTLX", "--start", "2023-01-01T00:00:00Z",
                               "--end", "2024-02-06T00:00:00Z"),
          (1, "", "sk_nexrad: time window touches 402 UTC days; at most 401 are listed\n"))
    check("list forbidden", run("list", "--site", "KTLX", "--start", "20240520T000000", "--end", "20240520T000000",
                                faults="status-403"),
          (1, "", f"sk_nexrad: s3://{ARCHIVE}/ answered HTTP 403 to an anonymous ListObjectsV2 for \"2024/05/20/KTLX/\". "
                  "The bucket is not granting s3:ListBucket without credentials, so no site, window or retry will "
                  "change the answer. Try --bucket noaa-nexrad-level2, or supply credentials out of band. (On "
                  "2026-07-30 noaa-nexrad-level2 refused anonymous list *and* get, and unidata-nexrad-level2 served "
                  "both, which is why the default is what it is.)\n"))

    # --------------------------------------------------------------- fetch
    fetch_args = ["fetch", "--site", "KTLX", "--start", "2024-05-19T23:00:00Z", "--end", "2024-05-20T20:00:12Z",
                  "--out", "out"]
    r, out = record(*fetch_args)
    golden("fetch", out)
    if r:
        check("fetch cache_dir", r["cache_dir"], "out/.cache")
        for f in r["files"]:
            stand = os.path.join(root, ARCHIVE, *f["key"].split("/"))
            cache = os.path.join(WORK, f["cache_path"])
            check(f"fetch {f['key']} cache path",
                  f["cache_path"], "out/.cache/nexrad/" + ARCHIVE + "/" + f["key"])
            check(f"fetch {f['key']} cache bytes", read(cache) == read(stand), True)
            check(f"fetch {f['key']} published name", f["path"], "out/" + f["key"].rsplit("/", 1)[1])
            check(f"fetch {f['key']} published bytes", read(os.path.join(WORK, f["path"])) == read(stand), True)
            digest = subprocess.run(["sha256sum", stand], capture_output=True, text=True, check=True).stdout.split()[0]
            check(f"fetch {f['key']} sha256", f["sha256"], digest)
            check(f"fetch {f['key']} bytes", f["bytes"], os.path.getsize(stand))
        check("fetch first run", (r["cache_hits"], [f["cache_hit"] for f in r["files"]]), (0, [False] * 4))
        leftovers = [n for d, _, names in os.walk(os.path.join(WORK, "out")) for n in names if ".tmp" in n]
        check("fetch leaves no temporaries", leftovers, [])
        # The gzipped object stays gzipped, in the cache and in the copy, and decodes.
        rc, _, err = run("decode", "--volume", "out/KTLX20240520_000412_V06.gz", "--out", "gz.pack")
        check("fetched gzip volume decodes", (rc, err), (0, ""))
    r, out = record(*fetch_args)
    golden("fetch-cached", out)
    if r:
        check("fetch second run", (r["cache_hits"], [f["cache_hit"] for f in r["files"]]), (4, [True] * 4))
        # A cache file of the listed length but wrong bytes counts as a hit;
        # --no-cache never reads it and replaces it with the object.
        spoiled = os.path.join(WORK, r["files"][0]["cache_path"])
        size = os.path.getsize(spoiled)
        os.remove(spoiled)  # a new file: the published copy keeps its bytes
        with open(spoiled, "wb") as f:
            f.write(b"x" * size)
    r, _ = record(*fetch_args, "--no-cache")
    if r:
        check("fetch --no-cache", (r["cache_hits"], [f["cache_hit"] for f in r["files"]]), (0, [False] * 4))
        stand = os.path.join(root, ARCHIVE, *r["files"][0]["key"].split("/"))
        check("fetch --no-cache refreshes the cache", read(os.path.join(WORK, r["files"][0]["cache_path"])) ==
              read(stand), True)
    check("fetch missing object",
          run("fetch", "--site", "KTLX", "--start", "20240520T200012", "--end", "20240520T200012", "--cache", "c404",
              faults="status-404"),
          (1, "", f"sk_nexrad: s3://{ARCHIVE}/ answered HTTP 404 to a ListObjectsV2 for \"2024/05/20/KTLX/\"\n"))

    # ----------------------------------------------------------- live-list
    date = f"date-{NOW}"
    r, out = record("live-list", "--site", "KTLX", "--volumes", "2", faults=date)
    golden("live-list", out)
    if r:
        check("live-list lag", [v["lag_seconds"] for v in r["volumes"]], [156.0, 636.0, 936.0])
        check("live-list admissible", (r["matched_volumes"], r["admissible_volumes"]), (3, 2))
    r, out = record("live-list", "--site", "KAMA", faults=date)
    if r:
        check("live-list wrapped ids", (r["volume_id_runs"], [v["volume_id"] for v in r["volumes"]]),
              ([[0, 2], [998, 999]], [2]))
    # A volume still being collected is listed, but not admissible without --allow-partial.
    r, out = record("live-list", "--site", "KFWS", "--volume-id", "11", faults=date)
    golden("live-list-empty", out)
    check("live-list no volume directory", run("live-list", "--site", "KDDC", faults=date),
          (1, "", f"sk_nexrad: s3://{CHUNKS}/KDDC/ holds no real-time volume directories. Either KDDC is not "
                  "publishing to the chunk feed or the site id is not one this feed carries\n"))

    # ---------------------------------------------------------- live-fetch
    r, out = record("live-fetch", "--site", "KTLX", "--out", "live", "--cache", "lc", faults=date)
    golden("live-fetch", out)
    name = "KTLX20240601_120314_V06"
    check("live-fetch assembled bytes", read(os.path.join(WORK, "live", name)) == read(os.path.join(root, "volumes",
                                                                                                      name)), True)
    for label, path in (("assembled", os.path.join("live", name)), ("unsplit", os.path.join(root, "volumes", name))):
        rc, _, err = run("decode", "--volume", path, "--out", label + ".pack")
        check(f"decode {label}", (rc, err), (0, ""))
    check("live-fetch decodes to the unsplit volume's pack", read(os.path.join(WORK, "assembled.pack")) ==
          read(os.path.join(WORK, "unsplit.pack")), True)
    r, _ = record("live-fetch", "--site", "KTLX", "--out", "live", "--cache", "lc", faults=date)
    if r:
        check("live-fetch chunk cache hits", r["chunk_cache_hits"], 25)
    # --no-cache downloads every chunk again and still stores each of them.
    r, _ = record("live-fetch", "--site", "KTLX", "--no-cache", "--cache", "lnc", faults=date)
    if r:
        check("live-fetch --no-cache hits", r["chunk_cache_hits"], 0)
        chunk_dir = os.path.join(WORK, "lnc", "nexrad", CHUNKS, "KTLX", "585")
        check("live-fetch --no-cache stores its chunks", sorted(os.listdir(chunk_dir)),
              sorted(os.listdir(os.path.join(root, CHUNKS, "KTLX", "585")) + [name]))

    # A volume still being collected: refused, then published under its partial name.
    rc, out, err = run("live-fetch", "--site", "KFWS", "--volume-id", "11", "--out", "live", "--cache", "lc",
                       faults=date)
    check("live-fetch partial refused", (rc, os.path.exists(os.path.join(WORK, "live", "KFWS20240601_120500_V06"))),
          (1, False))
    r, out = record("live-fetch", "--site", "KFWS", "--volume-id", "11", "--allow-partial", "--out", "live",
                    "--cache", "lc", faults=date)
    golden("live-fetch-partial", out)
    partial = "KFWS20240601_120500_V06_P004"
    check("live-fetch partial bytes", read(os.path.join(WORK, "live", partial)) ==
          read(os.path.join(root, "volumes", partial)), True)
    rc, out, err = run("live-fetch", "--site", "KFWS", "--volume-id", "11", "--allow-partial", "--min-chunks", "5",
                       "--out", "live", "--cache", "lc", faults=date)
    check("live-fetch under --min-chunks", rc, 1)
    rc, out, err = run("live-fetch", "--site", "KINX", "--volume-id", "7", "--allow-partial", "--out", "live",
                       "--cache", "lc", faults=date)
    golden("live-fetch-gap", f"exit {rc}\n{out}{err}")
finally:
    standin.kill()
    standin.wait()

if failures:
    print("\n".join(failures))
    sys.exit(1)
shutil.rmtree(WORK, ignore_errors=True)
print("all cases passed")
