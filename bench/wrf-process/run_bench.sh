#!/bin/sh
# One time of a large wrfout (800 x 800 x 79 by default, expanded from the
# bundled consistent sample) processed into the store:
#  (a) the hour write against netCDF4-python (zlib 1) and zarr (zstd 1)
#      writing the same planes and volumes;
#  (b) the whole processing against NCL computing the default products and
#      writing NetCDF, with the peak RSS of both (and of our processing job
#      alone, beside the working set the volume preflight admits): on all
#      CPUs, and per thread: ours held to one CPU against NCL (which runs one
#      thread) held to the same CPU, the two alternated for ROUNDS rounds
#      (default 5: single runs swing by a tenth on a shared machine) and the
#      ratio taken from the medians;
#  (c) the whole processing on 1 CPU against 6 CPUs (taskset, ROUNDS rounds,
#      medians), whose published hour files must be byte-identical (and those
#      of all CPUs).
# Every round's figures are printed.
# The busy CPUs of the whole benchmark program and the load average at the
# end are printed too (the machine may be shared).
# Usage: run_bench.sh BUILD_DIR [DATA_DIR] [NX NY NZ]
set -e
build=$1
dir=${2:-/tmp/tessor-bench-wrf-process}
nx=${3:-800}
ny=${4:-800}
nz=${5:-79}
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
mkdir -p "$dir"
file=$dir/wrfout_d01_${nx}x${ny}x${nz}.nc
[ -f "$file" ] || /usr/bin/python3 "$here/make_bench_wrfout.py" "$root/samples/wrfout_d01_ncl.nc" "$file" "$nx" "$ny" "$nz"
cat "$file" > /dev/null
bench=$build/bench/wrf-process/wrf_process_bench

rounds=${ROUNDS:-5}
/usr/bin/time -f "ours_wall_s %e ours_maxrss_kb %M ours_user_s %U ours_sys_s %S" "$bench" "$file" "$dir/work" "$dir/dump" 2>&1 | tee "$dir/ours.txt"
/usr/bin/python3 "$here/write_peers.py" "$dir/dump" "$nx" "$ny" "$dir/peers" | tee "$dir/peers.txt"
# The last CPU this process may use, and the last six.
cpus=$(/usr/bin/python3 -c 'import os; print(*sorted(os.sched_getaffinity(0)))')
one_cpu=$(echo "$cpus" | awk '{ print $NF }')
six_cpus=$(echo "$cpus" | awk '{ s = ""; for (i = (NF > 6 ? NF - 5 : 1); i <= NF; ++i) s = s (s == "" ? "" : ",") $i; print s }')
# Per thread: ours on one CPU and NCL on the same CPU, alternated; then the
# six-CPU runs. Each round's figures go to their own file.
rm -f "$dir"/one.*.txt "$dir"/ncl.*.txt "$dir"/six.*.txt
rm -rf "$dir"/work1.* "$dir"/work6.*
i=1
while [ "$i" -le "$rounds" ]; do
  taskset -c "$one_cpu" "$bench" "$file" "$dir/work1.$i" "$dir/dump1" --job-only | grep process_ms |
    sed 's/process_ms/one_cpu_process_ms/' > "$dir/one.$i.txt"
  taskset -c "$one_cpu" /usr/bin/time -f "ncl_wall_s %e ncl_maxrss_kb %M" ncl -Q "wrfout=\"$file\"" \
    "out=\"$dir/ncl_out.nc\"" "$here/process_peer.ncl" 2>&1 | grep -E "^ncl_" > "$dir/ncl.$i.txt"
  echo "round $i on CPU $one_cpu: $(cat "$dir/one.$i.txt"); $(cat "$dir/ncl.$i.txt")"
  i=$((i + 1))
done
i=1
while [ "$i" -le "$rounds" ]; do
  taskset -c "$six_cpus" "$bench" "$file" "$dir/work6.$i" "$dir/dump6" --job-only | grep process_ms |
    sed 's/process_ms/six_cpu_process_ms/' > "$dir/six.$i.txt"
  echo "round $i on CPUs $six_cpus: $(cat "$dir/six.$i.txt")"
  i=$((i + 1))
done

/usr/bin/python3 - "$dir" "$nx" "$ny" "$nz" "$rounds" <<'PY'
import hashlib
import os
import sys
d = sys.argv[1]


def hour_digests(root):
    out = {}
    for base, _, files in os.walk(root):
        for f in files:
            if f.endswith((".sks", ".skg")):
                with open(os.path.join(base, f), "rb") as h:
                    out[os.path.relpath(os.path.join(base, f), root)] = hashlib.sha256(h.read()).hexdigest()
    return out


def read(name):
    words = open(f"{d}/{name}").read().split()
    return {words[i]: float(words[i + 1]) for i in range(len(words) - 1) if words[i].endswith(("_ms", "_s", "_kb"))}
def median(values):
    values = sorted(values)
    half = len(values) // 2
    return values[half] if len(values) % 2 else (values[half - 1] + values[half]) / 2


rounds = range(1, int(sys.argv[5]) + 1)
ones = [read(f"one.{i}.txt") for i in rounds]
ncls = [read(f"ncl.{i}.txt") for i in rounds]
sixes = [read(f"six.{i}.txt") for i in rounds]
ours, peers = read("ours.txt"), read("peers.txt")
# NCL runs one thread: its median wall time held to the one CPU serves both
# ratios of (b); its peak RSS is the largest of the rounds.
ncl = {"ncl_wall_s": median(r["ncl_wall_s"] for r in ncls), "ncl_maxrss_kb": max(r["ncl_maxrss_kb"] for r in ncls)}
one = {"one_cpu_process_ms": median(r["one_cpu_process_ms"] for r in ones)}
six = {"six_cpu_process_ms": median(r["six_cpu_process_ms"] for r in sixes)}
verdict = lambda ok: "met" if ok else "not met"
print(f"(a) hour write / netCDF4 zlib 1: {ours['write_ms'] / peers['netcdf4_zlib1_ms']:.2f}x, "
      f"/ zarr zstd 1: {ours['write_ms'] / peers['zarr_zstd1_ms']:.2f}x (goal <= 1.0)")
per_thread = one['one_cpu_process_ms'] / 1000.0 / ncl['ncl_wall_s']
print(f"(b) processing / NCL wall: all CPUs {ours['process_ms'] / 1000.0 / ncl['ncl_wall_s']:.2f}x; per thread "
      f"(ours on 1 CPU) {per_thread:.2f}x (goal <= 1.0, {verdict(per_thread <= 1.0)}); "
      f"peak RSS ours {ours['ours_maxrss_kb'] / 1048576:.2f} GiB, NCL {ncl['ncl_maxrss_kb'] / 1048576:.2f} GiB")
print(f"    per thread, medians of {len(ones)} alternated rounds on one CPU: ours {one['one_cpu_process_ms'] / 1000.0:.2f} s, "
      f"NCL {ncl['ncl_wall_s']:.2f} s; rounds ours "
      + " ".join(f"{r['one_cpu_process_ms'] / 1000.0:.2f}" for r in ones) + " s, NCL "
      + " ".join(f"{r['ncl_wall_s']:.2f}" for r in ncls) + " s")
cells = int(sys.argv[2]) * int(sys.argv[3])
owned = 64 * int(sys.argv[4]) * cells + 760 * cells
print(f"    peak RSS of the processing job alone {ours['job_peak_rss_kb'] / 1048576:.2f} GiB; "
      f"the volume preflight admits {owned / 1073741824:.2f} GiB of known owned bytes for this grid")
speedup6 = one['one_cpu_process_ms'] / six['six_cpu_process_ms']
print(f"(c) speedup 1 CPU -> 6 CPUs: {speedup6:.2f}x (goal >= 4.8, {verdict(speedup6 >= 4.8)}); "
      f"1 CPU -> all {len(os.sched_getaffinity(0))} CPUs: {one['one_cpu_process_ms'] / ours['process_ms']:.2f}x")
print(f"    6 CPUs, median of {len(sixes)} rounds {six['six_cpu_process_ms'] / 1000.0:.2f} s; rounds "
      + " ".join(f"{r['six_cpu_process_ms'] / 1000.0:.2f}" for r in sixes) + " s")
many = hour_digests(f"{d}/work/job")
others = [hour_digests(f"{d}/work1.{i}/job") for i in rounds] + [hour_digests(f"{d}/work6.{i}/job") for i in rounds]
same = bool(many) and all(o == many for o in others)
print(f"    hour files on 1 CPU, 6 CPUs and all CPUs: {'identical' if same else 'DIFFERENT'} ({len(many)} files)")
busy = (ours['ours_user_s'] + ours['ours_sys_s']) / ours['ours_wall_s']
print(f"busy CPUs of the benchmark program {busy:.2f} of {len(os.sched_getaffinity(0))}; "
      f"load average {' '.join(f'{v:.2f}' for v in os.getloadavg())}")
PY
