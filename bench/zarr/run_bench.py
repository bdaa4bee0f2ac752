#!/usr/bin/python3
"""sk_zarr extract against the zarr-python + numpy + netCDF4 peer.
    run_bench.py SK_ZARR DATA_DIR [RESOLUTION_DEGREES]
24 times x (4 pressure fields + 3 surface fields + humidity) over a
40 x 60 degree box, on stores with time chunks of 1 and 24; sk_zarr on 8 and
on 2 cores (taskset), the peer on 8. Prints wall times, the ratio and peak
RSS (from /usr/bin/time).
"""
import json
import os
import re
import subprocess
import sys
import time

sk, data = sys.argv[1], sys.argv[2]
res = sys.argv[3] if len(sys.argv) > 3 else "0.25"
here = os.path.dirname(os.path.abspath(__file__))
os.makedirs(data, exist_ok=True)
subprocess.run(["/usr/bin/python3", os.path.join(here, "make_bench_store.py"), data, res], check=True)


def timed(cmd, cores):
    full = ["taskset", "-c", f"0-{cores - 1}", "/usr/bin/time", "-v"] + cmd
    t = time.monotonic()
    p = subprocess.run(full, capture_output=True, text=True)
    wall = time.monotonic() - t
    if p.returncode != 0:
        sys.exit(f"{cmd[0]} failed: {p.stderr[-2000:]}")
    rss = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", p.stderr).group(1))
    return wall, rss / 1024


levels = [1, 2, 3, 5, 7, 10, 20, 30, 50, 70, 100, 125, 150, 175, 200, 225, 250, 300, 350, 400, 450, 500, 550, 600,
          650, 700, 750, 775, 800, 825, 850, 875, 900, 925, 950, 975, 1000]
print(f"resolution {res} degrees")
for tchunk in (1, 24):
    store = os.path.join(data, f"tchunk{tchunk}.zarr")
    req = {
        "store": store, "times": [f"2024-01-01T{h:02d}:00:00" for h in range(24)], "area": [20, 340, 60, 40],
        "fields": [{"source": s, "output": s, "units": u, "pressure": p} for s, u, p in [
            ("t", "K", True), ("z", "m2 s-2", True), ("u", "m s-1", True), ("v", "m s-1", True),
            ("t2m", "K", False), ("d2m", "K", False), ("sp", "Pa", False)]],
        "expected_levels_hpa": levels,
        "derived": [{"kind": "specific_humidity_from_dewpoint", "output": "q2m", "units": "kg kg-1",
                     "inputs": ["d2m", "t2m", "sp"]}],
    }
    rpath = os.path.join(data, f"req{tchunk}.json")
    json.dump(req, open(rpath, "w"))
    rows = []
    for name, cmd, cores in [("sk_zarr 8 cores", [sk, "extract", rpath], 8), ("sk_zarr 2 cores", [sk, "extract", rpath], 2),
                             ("peer 8 cores", ["/usr/bin/python3", os.path.join(here, "peer.py"), rpath], 8)]:
        out = os.path.join(data, f"out-{tchunk}.nc")
        if os.path.exists(out):
            os.remove(out)
        wall, rss = timed(cmd + [out], cores)
        rows.append((name, wall, rss))
    peer = rows[2][1]
    print(f"time chunk {tchunk}:")
    for name, wall, rss in rows:
        print(f"  {name:16s} {wall:8.2f} s  ratio {wall / peer:5.2f}  peak RSS {rss:8.1f} MiB")
