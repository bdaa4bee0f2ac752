#!/usr/bin/env bash
# The whole job of a user with one WRF run: sk_reruraro imports a wrfout of
# HOURS times (400 x 300 x 40 and 3 by default) into a fresh store and
# renders ten products for every time, against a numpy + matplotlib/cartopy
# script that reads the same file, computes its ten fields and draws them
# (as many maps, 1200 x 900). Whole processes, ours and the peer's in turn,
# ROUNDS times (default 3), on 1 CPU and on 6 CPUs (the peer spread over 6
# processes, ours on its own pools), each held to its CPUs (taskset). Prints
# each run, the median of the paired ratios with the goals (at most 2x the
# script on 1 CPU, at most 1x on 6 CPUs) and whether they are met, the
# store's hour files of the 1-CPU and 6-CPU runs compared byte for byte, and
# the load before and after (the machine may be shared).
# Usage: [ROUNDS=N] bench/wrf-job/run_bench.sh BUILD_DIR [NX NY NZ HOURS]
set -euo pipefail
build="${1:-build-bench}"
nx="${2:-400}"
ny="${3:-300}"
nz="${4:-40}"
hours="${5:-3}"
rounds="${ROUNDS:-3}"
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
basemap="$build/assets/basemap"
bash "$root/scripts/make-basemap" "$basemap" >/dev/null
export SKARVEL_BASEMAP_DIR="$basemap"
tool="$build/components/sk-reruraro/sk_reruraro"
products="2m_temperature,2m_dewpoint,2m_relative_humidity,mslp_10m_winds,10m_wind_speed_and_direction"
products+=",500mb_height_winds,850mb_temperature_height_winds,precipitable_water,composite_reflectivity"
products+=",700mb_rh_height_winds"
read -r -a cpus < <(/usr/bin/python3 -c 'import os; print(*sorted(os.sched_getaffinity(0)))')
one_cpu="${cpus[-1]}"
six_cpus=$(IFS=,; echo "${cpus[*]: -6}")
echo "machine: $(nproc) CPUs, load $(cut -d' ' -f1-3 /proc/loadavg); grid ${nx} x ${ny} x ${nz}, ${hours} times"
/usr/bin/python3 "$root/samples/make_samples.py" wrf_bench "$work" "$nx" "$ny" "$nz" "$hours" >/dev/null
wrf="$work/wrfout_d01_small.nc"
cat "$wrf" >/dev/null
ne="$basemap/natural_earth_10m"

# ours TAG CPUS prints "wall user sys maps"; the store and maps of the run
# stay in $work/S$TAG and $work/o$TAG.
ours() {
  rm -rf "$work/S$1" "$work/o$1"
  /usr/bin/time -f "TIME %e %U %S" taskset -c "$2" "$tool" "$wrf" --store-root "$work/S$1" --out-dir "$work/o$1" \
    --products "$products" 2>&1 | awk '/^FINISHED/ { split($2, r, "="); n = r[2] } /^TIME/ { t = $2 " " $3 " " $4 }
      END { print t, n }'
}
# peer TAG CPUS PROCESSES prints "wall user sys maps".
peer() {
  rm -rf "$work/py$1" && mkdir -p "$work/py$1"
  /usr/bin/time -f "TIME %e %U %S" taskset -c "$2" /usr/bin/python3 "$root/bench/render-batch/bench_cartopy_products.py" \
    "$wrf" "$work/py$1" "$ne/ne_10m_coastline.shp" "$ne/ne_10m_admin_1_states_provinces_lines.shp" "$3" 2>&1 |
    awk '/^TIME/ { t = $2 " " $3 " " $4 } NF == 2 && $1 ~ /^[0-9.]+$/ { n = $2 } END { print t, n }'
}
results="$work/rounds.txt"
for ((round = 1; round <= rounds; ++round)); do
  read -r o1 ou1 os1 on1 < <(ours 1 "$one_cpu")
  read -r p1 pu1 ps1 pn1 < <(peer 1 "$one_cpu" 1)
  read -r o6 ou6 os6 on6 < <(ours 6 "$six_cpus")
  read -r p6 pu6 ps6 pn6 < <(peer 6 "$six_cpus" 6)
  echo "round $round: 1 CPU ours ${o1} s (${on1} maps) script ${p1} s (${pn1} maps); 6 CPUs ours ${o6} s" \
    "(busy $(awk -v w="$o6" -v u="$ou6" -v s="$os6" 'BEGIN { printf "%.1f", (u + s) / w }')) script ${p6} s"
  echo "$o1 $p1 $o6 $p6 $on1 $pn1 $on6 $pn6" >>"$results"
done
/usr/bin/python3 - "$results" "$work/S1" "$work/S6" <<'PY'
import hashlib
import os
import statistics
import sys

rows = [[float(x) for x in line.split()] for line in open(sys.argv[1]) if line.strip()]


def hour_digests(root):
    out = {}
    for base, _, files in os.walk(root):
        for f in files:
            if f.endswith((".sks", ".skg")):
                with open(os.path.join(base, f), "rb") as h:
                    out[os.path.relpath(os.path.join(base, f), root)] = hashlib.sha256(h.read()).hexdigest()
    return out


one = statistics.median(r[0] / r[1] for r in rows)
six = statistics.median(r[2] / r[3] for r in rows)
maps_ok = all(r[4] == r[5] == r[6] == r[7] for r in rows)
print(f"medians of {len(rows)} rounds: ours 1 CPU {statistics.median(r[0] for r in rows):.2f} s, "
      f"script {statistics.median(r[1] for r in rows):.2f} s; ours 6 CPUs {statistics.median(r[2] for r in rows):.2f} s, "
      f"script {statistics.median(r[3] for r in rows):.2f} s; the same number of maps: {'yes' if maps_ok else 'NO'}")
verdict = lambda ok: "met" if ok else "not met"
print(f"whole job / numpy + matplotlib script: 1 CPU {one:.2f}x (goal <= 2.0, {verdict(one <= 2.0)}), "
      f"6 CPUs {six:.2f}x (goal <= 1.0, {verdict(six <= 1.0)})")
a, b = hour_digests(sys.argv[2]), hour_digests(sys.argv[3])
same = bool(a) and a == b
print(f"store hour files on 1 CPU and on 6 CPUs: {'identical' if same else 'DIFFERENT'} ({len(a)} files)")
PY
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
