#!/usr/bin/python3
"""Benchmarks of sk_goes, each against its peer in the same run:

  run_bench.py SK_GOES NAVIGATION_BENCH MAKE_GRANULES DATA_DIR [--case cwp|navigation] [--repeat N]

The data: a full-disk COD/CPS/ACTP trio of 5424 x 5424 pixels written by
netCDF4-python (uint16/int16/uint8 with scale, offset, fill and valid range,
226 x 226 chunks, deflate level 1, shuffle, DQF), made once in DATA_DIR by
make_granules.py --trio.
cwp: `sk_goes cwp` of the trio against peer_cwp.py (netCDF4 mask-and-scale,
  numpy gates and cloud water path, pyproj Transformer navigation, tofile of
  the same nine planes), one thread each; both write to a tmpfs folder that
  is emptied after every run. Target: ratio <= 0.5.
navigation: the whole grid navigated by navigation_bench against pyproj's
  Transformer on the same scan angles, one thread each; reported as our
  throughput over pyproj's. Target: >= 1.
Prints the median wall time of each side, the ratio and the load average.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SCAN = "_G19_s20262161801171_e20262161803544_c20262161804337.nc"
ONE_THREAD = dict(os.environ, OMP_NUM_THREADS="1", OPENBLAS_NUM_THREADS="1", MKL_NUM_THREADS="1",
                  PROJ_NETWORK="OFF")

PEER_NAVIGATION = r"""
import sys, time
import netCDF4, numpy as np, pyproj
with netCDF4.Dataset(sys.argv[1]) as ds:
    x = np.asarray(ds["x"][:], dtype=np.float64)
    y = np.asarray(ds["y"][:], dtype=np.float64)
    p = ds["goes_imager_projection"]
    h, a, b, lon0 = (p.perspective_point_height, p.semi_major_axis, p.semi_minor_axis,
                     p.longitude_of_projection_origin)
t = pyproj.Transformer.from_crs(
    pyproj.CRS.from_proj4(f"+proj=geos +h={h} +a={a} +b={b} +lon_0={lon0} +sweep=x +units=m +no_defs"),
    pyproj.CRS.from_proj4(f"+proj=longlat +a={a} +b={b} +no_defs"), always_xy=True)
xx, yy = np.meshgrid(x * h, y * h)
times = []
for i in range(int(sys.argv[2]) + 1):
    start = time.perf_counter()
    lon, lat = t.transform(xx, yy, errcheck=False)
    if i:
        times.append(time.perf_counter() - start)
times.sort()
print(xx.size, times[len(times) // 2])
"""


def granules(make_granules, data):
    trio = os.path.join(data, "trio")
    marker = os.path.join(trio, ".complete")
    if not os.path.exists(marker):
        shutil.rmtree(trio, ignore_errors=True)
        subprocess.run([sys.executable, make_granules, "--trio", trio, "5424", "5424"], check=True,
                       stdout=subprocess.DEVNULL)
        open(marker, "w").close()
    return [os.path.join(trio, f"OR_ABI-L2-{p}F-M6{SCAN}") for p in ("COD", "CPS", "ACTP")]


def report(name, ours, peer, peer_name, ratio, target):
    load = os.getloadavg()
    print(f"{name}: sk_goes {ours:.3f} s, {peer_name} {peer:.3f} s, ratio {ratio:.2f} ({target}); "
          f"load {load[0]:.1f} {load[1]:.1f} {load[2]:.1f} on {os.cpu_count()} cpus", flush=True)


def bench_cwp(sk_goes, trio, repeat):
    scratch = tempfile.mkdtemp(prefix="sk-goes-bench-", dir="/dev/shm" if os.path.isdir("/dev/shm") else None)
    try:
        def ours():
            out = os.path.join(scratch, "cwp.goespack")
            start = time.perf_counter()
            subprocess.run([sk_goes, "cwp", "--cod", trio[0], "--cps", trio[1], "--actp", trio[2], "--out", out],
                           check=True, stdout=subprocess.DEVNULL, env=ONE_THREAD)
            took = time.perf_counter() - start
            os.remove(out)
            return took

        def peer():
            out = os.path.join(scratch, "peer.bin")
            start = time.perf_counter()
            subprocess.run([sys.executable, os.path.join(HERE, "peer_cwp.py"), *trio, out], check=True,
                           env=ONE_THREAD)
            took = time.perf_counter() - start
            os.remove(out)
            return took

        ours()
        peer()
        # Interleaved, so that both sides see the same load.
        ours_times, peer_times = [], []
        for _ in range(repeat):
            ours_times.append(ours())
            peer_times.append(peer())
        o, p = statistics.median(ours_times), statistics.median(peer_times)
        report("cwp", o, p, "netCDF4+numpy+pyproj", o / p, "target <= 0.5")
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def bench_navigation(nav_bench, trio, repeat):
    ours = subprocess.run([nav_bench, trio[0], str(repeat)], check=True, capture_output=True, text=True,
                          env=ONE_THREAD).stdout.split()
    peer = subprocess.run([sys.executable, "-c", PEER_NAVIGATION, trio[0], str(repeat)], check=True,
                          capture_output=True, text=True, env=ONE_THREAD).stdout.split()
    o, p = float(ours[1]), float(peer[1])
    report("navigation", o, p, "pyproj Transformer", p / o, f"throughput ratio, target >= 1; {ours[0]} pixels")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("sk_goes")
    ap.add_argument("navigation_bench")
    ap.add_argument("make_granules")
    ap.add_argument("data")
    ap.add_argument("--case", choices=["cwp", "navigation"])
    ap.add_argument("--repeat", type=int, default=3)
    a = ap.parse_args()
    os.makedirs(a.data, exist_ok=True)
    trio = granules(a.make_granules, a.data)
    if a.case in (None, "navigation"):
        bench_navigation(a.navigation_bench, trio, a.repeat)
    if a.case in (None, "cwp"):
        bench_cwp(a.sk_goes, trio, a.repeat)


if __name__ == "__main__":
    main()
