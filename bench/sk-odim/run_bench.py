#!/usr/bin/python3
"""sk_odim benchmarks.
    run_bench.py SK_ODIM DATA_DIR [REPEATS]

Case pack: an h5py PVOL of 15 sweeps x 6 moments (360 rays x 1000 bins; u1
and u2 payloads, chunked + deflate) under `sk_odim pack --file` against an
h5py + numpy peer that reads the same datasets, calibrates them (raw * gain +
offset in f64 to f32; censor codes 1 undetect, 4 nodata, 5 where the two are
one value, NaN at every censored gate), writes the planes with `tofile` and
hashes the volume file's bytes and the planes with hashlib. Target: ours /
peer <= 1.0. sk_odim also publishes the pack durably (temporary file, fsync,
rename) and reads it back; the peer's `tofile` is not flushed to the disk.
Case volumes: `sk_odim volumes --dir` over 200 small files against an h5py
walk reading the same attributes. Target: ours / peer <= 0.5.
Ours and the peer run in turn, REPEATS times each (default 3); the best wall
time of each counts.
"""
import os
import subprocess
import sys
import time

import h5py
import numpy as np

sk, data = sys.argv[1], sys.argv[2]
repeats = int(sys.argv[3]) if len(sys.argv) > 3 else 3
os.makedirs(data, exist_ok=True)
QUANTITIES = [("DBZH", "u1"), ("VRADH", "u2"), ("ZDR", "u1"), ("RHOHV", "u1"), ("PHIDP", "u2"), ("WRADH", "u1")]


def write_volume(path, sweeps, nrays, nbins, seed):
    rng = np.random.default_rng(seed)
    with h5py.File(path, "w") as f:
        f.create_group("what").attrs.update({"object": np.bytes_("PVOL"), "source": np.bytes_("NOD:fibench"),
                                             "date": np.bytes_("20260101"), "time": np.bytes_("%06d" % (seed % 60))})
        f.create_group("where").attrs.update({"lat": 60.0, "lon": 25.0, "height": 100.0})
        f.create_group("how").attrs["wavelength"] = 5.3
        for n in range(1, sweeps + 1):
            d = f.create_group(f"dataset{n}")
            d.create_group("where").attrs.update({"elangle": 0.5 * n, "nrays": nrays, "nbins": nbins,
                                                  "rscale": 250.0, "rstart": 0.0})
            d.create_group("how").attrs.update({"NI": 30.0, "highprf": 1000.0, "lowprf": 750.0})
            for m, (q, dt) in enumerate(QUANTITIES, 1):
                g = d.create_group(f"data{m}")
                g.create_group("what").attrs.update({"quantity": np.bytes_(q), "gain": 0.5, "offset": -32.0,
                                                     "nodata": 255.0 if dt == "u1" else 65535.0, "undetect": 0.0})
                top = 256 if dt == "u1" else 65536
                g.create_dataset("data", data=rng.integers(0, top, size=(nrays, nbins), dtype=dt),
                                 chunks=(min(90, nrays), min(250, nbins)), compression="gzip", compression_opts=6)


def timed(cmd):
    # What the previous command left for the disk is written out first,
    # untimed: neither side pays for the other's writeback (the peer leaves
    # its 162 MB unflushed, which sk_odim's fsync would otherwise wait behind).
    os.sync()
    t = time.monotonic()
    p = subprocess.run(cmd, capture_output=True, text=True)
    elapsed = time.monotonic() - t
    if p.returncode != 0:
        sys.exit(f"{cmd} failed: {p.stderr[-2000:]}")
    return elapsed


def best_pair(ours_cmd, peer_cmd):
    """Runs the two commands in turn, REPEATS times each, interleaved so that
    both see the same machine; the best wall time of each counts."""
    ours, peer = [], []
    for _ in range(repeats):
        ours.append(timed(ours_cmd))
        peer.append(timed(peer_cmd))
    return min(ours), min(peer)


PACK_PEER = r'''
import hashlib, sys
import h5py, numpy as np
path, out = sys.argv[1], sys.argv[2]
h = hashlib.sha256()
with h5py.File(path, "r") as f, open(out, "wb") as o:
    h.update(open(path, "rb").read())
    for ds in sorted((k for k in f if k.startswith("dataset")), key=lambda k: int(k[7:])):
        for m in sorted((k for k in f[ds] if k.startswith("data")), key=lambda k: int(k[4:])):
            w = f[ds][m]["what"].attrs
            raw = f[ds][m]["data"][()].astype(np.float64)
            codes = np.zeros(raw.shape, np.uint8)
            codes[raw == w["undetect"]] = 1
            codes[raw == w["nodata"]] = 4 if w["nodata"] != w["undetect"] else 5
            v = (raw * w["gain"] + w["offset"]).astype(np.float32)
            v[codes != 0] = np.nan
            v.tofile(o)
            codes.tofile(o)
            h.update(v.tobytes())
            h.update(codes.tobytes())
print(h.hexdigest())
'''

WALK_PEER = r'''
import os, sys
import h5py
d = sys.argv[1]
out = []
for name in sorted(os.listdir(d)):
    with h5py.File(os.path.join(d, name), "r") as f:
        w = f["what"].attrs
        rec = [w["object"], w["source"], w["date"], w["time"]] + [f["where"].attrs[k] for k in ("lat", "lon", "height")]
        for ds in (k for k in f if k.startswith("dataset")):
            rec += [f[ds]["where"].attrs[k] for k in ("elangle", "nrays", "nbins", "rscale")]
            rec += [f[ds]["how"].attrs[k] for k in ("NI", "highprf", "lowprf")]
            rec += [f[ds][m]["what"].attrs["quantity"] for m in f[ds] if m.startswith("data")]
        out.append(rec)
print(len(out))
'''

volume = os.path.join(data, "pvol15.h5")
if not os.path.exists(volume):
    write_volume(volume, 15, 360, 1000, 7)
many = os.path.join(data, "many")
if not os.path.isdir(many):
    os.makedirs(many)
    for i in range(200):
        write_volume(os.path.join(many, f"v{i:03d}.h5"), 2, 36, 20, i)

pack = os.path.join(data, "bench.pack")
print("load before:", os.getloadavg())
ours, peer = best_pair([sk, "pack", "--file", volume, "--out", pack],
                       ["/usr/bin/python3", "-c", PACK_PEER, volume, os.path.join(data, "peer.bin")])
print(f"pack: sk_odim {ours:.3f} s, h5py+numpy {peer:.3f} s, ratio {ours / peer:.2f} (target <= 1.0)")
ours, peer = best_pair([sk, "volumes", "--dir", many], ["/usr/bin/python3", "-c", WALK_PEER, many])
print(f"volumes: sk_odim {ours:.3f} s, h5py walk {peer:.3f} s, ratio {ours / peer:.2f} (target <= 0.5)")
print("load after:", os.getloadavg())
