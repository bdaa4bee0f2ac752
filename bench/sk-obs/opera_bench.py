#!/usr/bin/python3
"""OPERA benchmarks of sk_opera against h5py + numpy + pyproj, same run, as ratios.

  opera_bench.py SK_OPERA LAEA_BENCH FIXTURE_SCRIPT WORK [--runs N]

Cases (median of N runs, default 3):
  opera-decode  `sk_opera decode --bbox 0,45,15,55` of an h5py-made u8
                deflate-chunked 3800 x 4400 frame, against a peer process that
                reads the dataset with h5py, places every cell centre with
                pyproj.Transformer (the crop is the bounding rows and columns
                of the centres inside the box), classifies the crop with numpy
                (nodata 255 -> -35 and validity 0, undetect 0 -> -35), writes
                values and validity with tofile and digests them with hashlib
  laea          the inverse projection alone on the 16.7 M cell centres, one
                thread: LAEA_BENCH against Transformer.transform on the same
                points (OMP/proj threads pinned to 1), both timed in-process
Both decode sides produce the same payload: the bench checks that the peer's
SHA-256 equals the pack's content_sha256. A ratio below 1.0 means sk_opera is
faster than its peer.
"""
import hashlib
import json
import os
import statistics
import subprocess
import sys
import time

NAME = "OPERA@20260812T1905@0@DBZH.h5"
BOX = (0.0, 45.0, 15.0, 55.0)


def centres(f):
    import numpy as np
    import pyproj
    where = f["where"].attrs
    projdef = where["projdef"]
    projdef = projdef.decode() if isinstance(projdef, bytes) else str(projdef)
    nx, ny = int(where["xsize"]), int(where["ysize"])
    xs, ys = float(where["xscale"]), float(where["yscale"])
    t = pyproj.Transformer.from_crs(pyproj.CRS.from_proj4(projdef), "EPSG:4326", always_xy=True)
    x = np.broadcast_to((np.arange(nx) + 0.5) * xs, (ny, nx))
    y = np.broadcast_to(-(np.arange(ny) + 0.5)[:, None] * ys, (ny, nx))
    return t.transform(x, y)


def peer_decode(src, out):
    import h5py
    import numpy as np
    with h5py.File(src, "r") as f:
        raw = f["dataset1/data1/data"][...]
        what = f["dataset1/data1/what"].attrs
        gain, offset = float(what["gain"]), float(what["offset"])
        nodata, undetect = float(what["nodata"]), float(what["undetect"])
        lon, lat = centres(f)
    w, s, e, n = BOX
    inside = (lat >= s) & (lat <= n) & (lon >= w) & (lon <= e)
    rows, cols = np.flatnonzero(inside.any(axis=1)), np.flatnonzero(inside.any(axis=0))
    r = raw[rows[0]:rows[-1] + 1, cols[0]:cols[-1] + 1].astype(np.float64)
    no_cov = ~np.isfinite(r) | (np.abs(r - nodata) < 0.5)
    no_echo = ~no_cov & (np.abs(r - undetect) < 0.5)
    values = np.where(no_cov | no_echo, -35.0, r * gain + offset)
    valid = (~no_cov).astype(np.uint8)
    with open(out, "wb") as f:
        values.astype("<f8").tofile(f)
        valid.tofile(f)
    digest = hashlib.sha256(values.astype("<f8").tobytes())
    digest.update(valid.tobytes())
    print(digest.hexdigest())


def peer_laea():
    import numpy as np
    import pyproj
    t = pyproj.Transformer.from_crs(pyproj.CRS.from_proj4(
        "+proj=laea +lat_0=55 +lon_0=10 +x_0=1950000 +y_0=-2100000 +ellps=WGS84"), "EPSG:4326", always_xy=True)
    x = np.ascontiguousarray(np.broadcast_to((np.arange(3800) + 0.5) * 1000.0, (4400, 3800)))
    y = np.ascontiguousarray(np.broadcast_to(-(np.arange(4400) + 0.5)[:, None] * 1000.0, (4400, 3800)))
    t0 = time.perf_counter()
    lon, lat = t.transform(x, y)
    print(f"{time.perf_counter() - t0:.6f} {float(np.sum(lat) + np.sum(lon)):.6f}")


def timed(cmd, env=None):
    t = time.perf_counter()
    r = subprocess.run(cmd, capture_output=True, text=True, env=env)
    elapsed = time.perf_counter() - t
    if r.returncode != 0:
        sys.exit(f"{' '.join(cmd)} failed: {r.stderr}")
    return elapsed, r.stdout


def main():
    if len(sys.argv) >= 2 and sys.argv[1] == "--peer":
        if sys.argv[2] == "decode":
            peer_decode(sys.argv[3], sys.argv[4])
        else:
            peer_laea()
        return
    args = sys.argv[1:]
    runs = 3
    if "--runs" in args:
        i = args.index("--runs")
        runs = int(args[i + 1])
        del args[i:i + 2]
    sk_opera, laea_bench, fixtures, work = args
    os.makedirs(work, exist_ok=True)
    src = os.path.join(work, NAME)
    if not os.path.exists(src):
        subprocess.run(["/usr/bin/python3", fixtures, work, "--bench"], check=True)
    one = dict(os.environ, OMP_NUM_THREADS="1", OPENBLAS_NUM_THREADS="1", PROJ_NETWORK="OFF")
    print(f"load average: {os.getloadavg()[0]:.1f} on {os.cpu_count()} cpus; median of {runs} runs")
    print(f"{'case':14} {'tool s':>9} {'peer s':>9} {'ratio':>7}")
    pack, peer_out = os.path.join(work, "decode.pack"), os.path.join(work, "decode.peer")
    ours, theirs = [], []
    for _ in range(runs):
        t, record = timed([sk_opera, "decode", "--file", src, "--bbox", ",".join(map(str, BOX)), "--out", pack])
        ours.append(t)
        t, digest = timed(["/usr/bin/python3", os.path.abspath(__file__), "--peer", "decode", src, peer_out], one)
        theirs.append(t)
    if json.loads(record)["content_sha256"] != digest.strip():
        sys.exit("opera-decode: the tool's payload and the peer's differ")
    a, b = statistics.median(ours), statistics.median(theirs)
    print(f"{'opera-decode':14} {a:9.3f} {b:9.3f} {a / b:7.2f}")
    os.remove(pack)
    os.remove(peer_out)
    ours, theirs = [], []
    for _ in range(runs):
        ours.append(float(timed([laea_bench])[1].split()[0]))
        theirs.append(float(timed(["/usr/bin/python3", os.path.abspath(__file__), "--peer", "laea"], one)[1].split()[0]))
    a, b = statistics.median(ours), statistics.median(theirs)
    print(f"{'laea':14} {a:9.3f} {b:9.3f} {a / b:7.2f}")


main()
