#!/bin/sh
# The parcel kernels against NCL in one run, on one synthetic wrfout
# (bench/wrf-diag/make_bench_wrfout.py, made once):
#  - columns per second per thread of the most-unstable, surface-based and
#    mixed-layer CAPE grids (the thermodynamics library's and the WRF
#    diagnostics' stacks), of the three-parcel entraining CAPE and of cape3d,
#    against NCL's rip_cape_2d, wrf_cape_2d and wrf_cape_3d (one thread, CPU
#    seconds) on the same file, both held to one CPU and alternated, the
#    medians of ROUNDS rounds (default 7: one grid takes a fifth of a second,
#    and single rounds swing by a third on a shared machine), with the goals
#    (the grid CAPE at most 1.5x and cape3d at most 2x NCL's time per
#    thread), whether they are met, and each round's ratio;
#  - the speed-up of the most-unstable grid on pools of 1, 2, 4 and 8
#    threads, and of the WRF CAPE stack and effective inflow layer on 1, 2, 4
#    and 8 of the CPUs this run may use (taskset; the first of them), with
#    the same bits everywhere;
#  - the load of the machine before and after (it may be shared).
#   bench/thermo/run_bench.sh BUILD_DIR [nx ny nz]
# BUILD_DIR is a -DTESSOR_BENCH=ON Release build.
set -eu
build=${1:-build-bench}
nx=${2:-120}
ny=${3:-120}
nz=${4:-50}
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
data="$build/bench-data/thermo"
mkdir -p "$data"
wrf="$data/wrf_bench_${nx}x${ny}x${nz}.nc"
[ -f "$wrf" ] || /usr/bin/python3 "$root/bench/wrf-diag/make_bench_wrfout.py" "$wrf" "$nx" "$ny" "$nz"
cat "$wrf" > /dev/null
echo "load before: $(cat /proc/loadavg)" | tee "$data/load.txt"
"$build/bench/thermo/cape_grid_bench" "$wrf" | tee "$data/ours.txt"
# Per thread: ours and NCL held to the same CPU (the last this run may use)
# and alternated, ROUNDS rounds each; the figures are the medians.
cpu=$(/usr/bin/python3 -c 'import os; print(sorted(os.sched_getaffinity(0))[-1])')
rounds=${ROUNDS:-7}
round=1
while [ "$round" -le "$rounds" ]; do
  taskset -c "$cpu" "$build/bench/thermo/cape_grid_bench" "$wrf" > "$data/ours.$round.txt"
  taskset -c "$cpu" ncl -Q "in=\"$wrf\"" "$here/ncl_cape_grids.ncl" | sed 's/^(0)\t//' > "$data/ncl.$round.txt"
  round=$((round + 1))
done
echo "$cpu $rounds" > "$data/rounds.txt"
: > "$data/cpus.txt"
# The first k CPUs of those this run may use (none when it has fewer).
first_cpus() {
  /usr/bin/python3 -c 'import os, sys; c = sorted(os.sched_getaffinity(0)); k = int(sys.argv[1]); print(",".join(map(str, c[:k])) if len(c) >= k else "")' "$1"
}
for k in 1 2 4 8; do
  cpus=$(first_cpus "$k")
  if [ -z "$cpus" ]; then
    echo "(fewer than $k CPUs to run on: no run on $k CPUs)"
    continue
  fi
  echo "== $k CPUs" >> "$data/cpus.txt"
  taskset -c "$cpus" "$build/bench/wrf-diag/wrf_diag_bench" "$wrf" sbcape effective_inflow >> "$data/cpus.txt"
done
echo "load after: $(cat /proc/loadavg)" | tee -a "$data/load.txt"

/usr/bin/python3 - "$data" <<'PY'
import os
import sys

d = sys.argv[1]
def read_ours(name):
    out = {}
    for line in open(os.path.join(d, name)):
        w = line.split()
        if len(w) >= 7 and w[1] == "columns":
            out[w[0]] = (int(w[2]), float(w[4]), float(w[6]))
    return out
def read_ncl(name):
    out = {}
    for line in open(os.path.join(d, name)):
        w = line.split()
        if len(w) == 3 and w[1] == "seconds":
            out[w[0]] = float(w[2])
    return out
def median(xs):
    xs = sorted(xs)
    m = len(xs) // 2
    return xs[m] if len(xs) % 2 else (xs[m - 1] + xs[m]) / 2
# The scaling lines come from the run on every CPU; the per-thread figures
# from the medians of the pinned, alternated rounds.
scaling = read_ours("ours.txt")
cpu, rounds = (int(x) for x in open(os.path.join(d, "rounds.txt")).read().split())
ours_rounds = [read_ours(f"ours.{r}.txt") for r in range(1, rounds + 1)]
ncl_rounds = [read_ncl(f"ncl.{r}.txt") for r in range(1, rounds + 1)]
ours = {k: (v[0], median([o[k][1] for o in ours_rounds if k in o]), median([o[k][2] for o in ours_rounds if k in o]))
        for k, v in ours_rounds[0].items()}
ncl = {k: median([n[k] for n in ncl_rounds if k in n]) for k in ncl_rounds[0]}
print()
print(f"columns per second per thread (CPU seconds of one thread; medians of {rounds} alternated rounds of ours "
      f"and NCL on CPU {cpu}), and our time over NCL's:")
peers = {"mu": ("ncl_rip_cape_2d", "ncl_wrf_cape_2d"), "sb": ("ncl_wrf_cape_2d",), "ml": ("ncl_wrf_cape_2d",)}
for name in ("calcora_mu", "calcora_sb", "calcora_ml", "wrf_mu", "wrf_sb", "wrf_ml", "ecape_3_parcels", "cape3d"):
    if name not in ours:
        continue
    n, wall, cpu = ours[name]
    line = f"  {name:18s} {n / cpu:9.0f} columns/s"
    kind = name.split("_")[-1]
    for peer in (("ncl_wrf_cape_3d",) if name == "cape3d" else peers.get(kind, ()) if name != "ecape_3_parcels" else ()):
        if peer in ncl:
            line += f" | {peer} {n / ncl[peer]:9.0f} columns/s, ours/NCL {cpu / ncl[peer]:5.2f}x"
    print(line)
verdict = lambda ok: "met" if ok else "not met"
goals = [("calcora_mu", "ncl_rip_cape_2d", 1.5), ("calcora_sb", "ncl_wrf_cape_2d", 1.5),
         ("calcora_ml", "ncl_wrf_cape_2d", 1.5), ("cape3d", "ncl_wrf_cape_3d", 2.0)]
for name, peer, goal in goals:
    if name in ours and peer in ncl:
        r = ours[name][2] / ncl[peer]
        each = " ".join(f"{o[name][2] / n[peer]:.2f}" for o, n in zip(ours_rounds, ncl_rounds) if name in o and peer in n)
        print(f"  goal {name} / {peer} per thread <= {goal}: {r:.2f}x, {verdict(r <= goal)} (rounds {each})")
print()
print("speed-up of the most-unstable grid CAPE over pool widths (wall seconds):")
base = scaling.get("scaling_mu_1")
for k in (1, 2, 4, 8):
    r = scaling.get(f"scaling_mu_{k}")
    if base and r:
        print(f"  {k} threads: {base[1] / r[1]:5.2f}x, CPU seconds {r[2]:.3f}")
print("speed-up of the WRF rows over CPUs (taskset; wall seconds, CPUs kept busy):")
runs, cur = {}, None
for line in open(os.path.join(d, "cpus.txt")):
    w = line.split()
    if line.startswith("=="):
        cur = int(w[1])
    elif len(w) >= 6 and w[1] == "wall":
        runs.setdefault(w[0], {})[cur] = (float(w[2]), float(w[5]), w[-1] if "sha256" in w else "")
for row, by in runs.items():
    if row in ("inputs", "total") or 1 not in by:
        continue
    same = len({v[2] for v in by.values()}) == 1
    cells = ", ".join(f"{k}: {by[1][0] / v[0]:4.2f}x ({v[1] / v[0]:.1f} busy)" for k, v in sorted(by.items()))
    print(f"  {row:18s} {cells}; same bits on every count: {'yes' if same else 'NO'}")
print("  goal: at least 0.8 x CPUs on an idle machine")
print(open(os.path.join(d, "load.txt")).read().strip())
PY
