#!/usr/bin/python3
"""Times nimbra_mapped_engine's decode of the hybrid NetCDF-4 set (721 x 1440,
4 times x (4 fields x 20 hybrid levels + 6 surface fields), zlib level 1,
hydrostatic height and full-level pressure derived) against peer_decode.py
(netCDF4-python + numpy doing the same unpacking, stacking, integration,
writing and hashing).

- Paired runs (engine and peer back to back, order alternating), the
  median of each; prints the ratio engine / peer (goal <= 0.5).
- The two stream digests must agree (checked on the first pair).
- Peak RSS of each (/usr/bin/time -v).
- The engine's median at 1, 2, 4 and 8 worker threads and the speed-up
  against 1, for the whole run and for its NetCDF decoding (the time
  between the "decode_netcdf" and "assemble" progress lines), with the
  peak RSS at each.
- The load average before and after, since the machine may be shared.

numpy's AVX-512 logarithm is not the C library's (it differs in the last
bit for many arguments), so the peer runs with those numpy kernels turned
off: its logarithm is then glibc's, as the engine's is, and the streams
are bit-identical.

Usage: run_bench.py BUILD_DIR [WORK_DIR] [RUNS]   (WORK_DIR on tmpfs)
"""
import json
import os
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
NUMPY_LIBM = {"NPY_DISABLE_CPU_FEATURES": "AVX512F AVX512CD AVX512_SKX AVX512_CLX AVX512_CNL AVX512_ICL"}


def load():
    return " ".join(open("/proc/loadavg").read().split()[:3])


def run(cmd, env=None):
    """Wall seconds and peak RSS (KiB) of one run, and the seconds between
    its "decode_netcdf" and "assemble" progress lines (the NetCDF decoding,
    None for the peer); fails loudly."""
    full_env = dict(os.environ, **(env or {}))
    start = time.perf_counter()
    p = subprocess.Popen(["/usr/bin/time", "-v"] + cmd, env=full_env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                         text=True)
    stamps, lines = {}, []
    for line in p.stdout:
        lines.append(line)
        for event in ("decode_netcdf", "assemble"):
            if f'"event":"{event}"' in line:
                stamps.setdefault(event, time.perf_counter())
    stderr = p.stderr.read()
    p.wait()
    wall = time.perf_counter() - start
    if p.returncode != 0:
        sys.exit(f"failed ({p.returncode}): {' '.join(cmd)}\n{''.join(lines)[-2000:]}\n{stderr[-4000:]}")
    rss = next(int(line.split(":")[1]) for line in stderr.splitlines()
               if line.strip().startswith("Maximum resident set size"))
    phase = stamps["assemble"] - stamps["decode_netcdf"] if len(stamps) == 2 else None
    return wall, rss, phase


def main(build, work="/dev/shm/tessor-bench-mapped-netcdf", runs="5"):
    runs = int(runs)
    engine = os.path.join(build, "components/mapped-engine/nimbra_mapped_engine")
    subprocess.run(["/usr/bin/python3", os.path.join(HERE, "make_bench_data.py"), work], check=True)
    mapping, nc, inputs = (os.path.join(work, n) for n in ("mapping.json", "hybrid.nc", "list.txt"))
    ours_out, peer_out = os.path.join(work, "ours"), os.path.join(work, "peer")
    print(f"== machine: {os.cpu_count()} CPUs, load average {load()}")
    print(f"== input: {os.path.getsize(nc) / 2**20:.0f} MiB NetCDF-4; {runs} paired runs, medians")

    def ours(threads=None):
        shutil.rmtree(ours_out, ignore_errors=True)
        env = {"NIMBRA_MAPPED_ENGINE_THREADS": str(threads)} if threads else None
        r = run([engine, "decode", "--mapping", mapping, "--input-list", inputs, "--output", ours_out], env)
        return r

    def peer():
        shutil.rmtree(peer_out, ignore_errors=True)
        return run(["/usr/bin/python3", os.path.join(HERE, "peer_decode.py"), mapping, nc, peer_out], NUMPY_LIBM)

    def stream_sha(folder):
        return json.load(open(os.path.join(folder, "frames.json")))["stream"]["sha256"]

    ours_t, ours_phase, peer_t, ours_rss, peer_rss = [], [], [], 0, 0
    for i in range(runs):
        pair = [("ours", ours), ("peer", peer)] if i % 2 == 0 else [("peer", peer), ("ours", ours)]
        for name, fn in pair:
            wall, rss, phase = fn()
            if name == "ours":
                ours_t.append(wall)
                ours_phase.append(phase)
                ours_rss = max(ours_rss, rss)
                if i == 0:
                    ours_sha = stream_sha(ours_out)
                shutil.rmtree(ours_out, ignore_errors=True)
            else:
                peer_t.append(wall)
                peer_rss = max(peer_rss, rss)
                if i == 0:
                    peer_sha = stream_sha(peer_out)
                shutil.rmtree(peer_out, ignore_errors=True)
        if i == 0 and ours_sha != peer_sha:
            sys.exit(f"stream digests differ: engine {ours_sha}, peer {peer_sha}")
    mo, mp = statistics.median(ours_t), statistics.median(peer_t)
    print(f"stream digests agree: {ours_sha}")
    print(f"decode (default threads)  ours {mo:.2f} s  peer {mp:.2f} s  ratio {mo / mp:.3f}  (goal <= 0.5)  "
          f"load {load()}")
    print(f"peak RSS                  ours {ours_rss / 1024:.0f} MiB  peer {peer_rss / 1024:.0f} MiB")
    print(f"NetCDF decoding (ours)    {statistics.median(ours_phase):.2f} s of the run")
    base = base_phase = None
    for threads in (1, 2, 4, 8):
        times, phases, rss = [], [], 0
        for _ in range(max(1, runs // 2)):
            wall, peak, phase = ours(threads)
            times.append(wall)
            phases.append(phase)
            rss = max(rss, peak)
            shutil.rmtree(ours_out, ignore_errors=True)
        m, mph = statistics.median(times), statistics.median(phases)
        base, base_phase = base or m, base_phase or mph
        print(f"ours at {threads} thread(s)     {m:.2f} s  speed-up {base / m:.2f}  ratio to peer {m / mp:.3f}  "
              f"NetCDF decoding {mph:.2f} s (speed-up {base_phase / mph:.2f})  peak RSS {rss / 1024:.0f} MiB  "
              f"load {load()}")


if __name__ == "__main__":
    main(*sys.argv[1:])
