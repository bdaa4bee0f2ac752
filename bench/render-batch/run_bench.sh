#!/usr/bin/env bash
# Render phase of sk_reruraro for ten products over every hour of a stored WRF
# run (1200 x 900 PNGs) on 1 and on 4 render threads, against matplotlib +
# cartopy drawing ten products per hour of the same grid with the same
# shapefiles, in one process and in four. Then the fixed cost per map: four
# surface products of constant fields, ours on one thread against the peer in
# one process. Every run is held to the CPUs it is reported for (taskset), ours
# and the peer's alike: on the one CPU, one thread draws, encodes and writes
# every map. Prints seconds per map, the ratios, peak
# memory, whether each goal is met, and the load. ROUNDS (default 1) runs the
# six measurements that many times, ours and the peer's in turn, and reports
# the median of each, and of each round's ratio: one run of either side moves
# by a tenth or more on a shared machine.
# Usage: [ROUNDS=N] bench/render-batch/run_bench.sh BUILD_DIR [NX NY]
set -euo pipefail
build="${1:-build}"
nx="${2:-400}"
ny="${3:-300}"
rounds="${ROUNDS:-1}"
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
# The last CPU this process may use, and the last four (all of them on a
# smaller machine).
read -r -a cpus < <(/usr/bin/python3 -c 'import os; print(*sorted(os.sched_getaffinity(0)))')
one_cpu="${cpus[-1]}"
four_cpus=$(IFS=,; echo "${cpus[*]: -4}")
echo "machine: $(nproc) CPUs, load $(cut -d' ' -f1-3 /proc/loadavg); grid ${nx} x ${ny}"
/usr/bin/python3 "$root/samples/make_samples.py" wrf_bench "$work" "$nx" "$ny" >/dev/null
wrf="$work/wrfout_d01_small.nc"
# The same run with constant surface fields, for the fixed cost per map.
/usr/bin/python3 - "$wrf" "$work/constant.nc" <<'PY'
import shutil, sys
import netCDF4
shutil.copyfile(sys.argv[1], sys.argv[2])
with netCDF4.Dataset(sys.argv[2], "a") as ds:
    for name, value in (("T2", 288.0), ("Q2", 0.008), ("U10", 5.0), ("V10", 0.0)):
        ds[name][:] = value
PY
constant_products="2m_temperature,2m_dewpoint,2m_relative_humidity,10m_wind_speed_and_direction"
# render THREADS INPUT PRODUCTS TAG CPUS prints "render_ms rendered peak_kib"; the
# render time is the tool's own (the import is not counted), the peak memory
# covers the whole run.
render() {
  SKARVEL_BATCH_RENDER_THREADS="$1" /usr/bin/time -f "PEAK %M" taskset -c "$5" "$tool" "$2" --store-root "$work/S$4" \
    --out-dir "$work/o$4" --products "$3" 2>&1 |
    awk '/^FINISHED/ { split($2, r, "="); split($5, e, "="); ms = e[2]; n = r[2] } /^PEAK/ { kib = $2 }
         END { print ms, n, kib }'
}
ne="$basemap/natural_earth_10m"
# peer PROCESSES WRFOUT TAG CPUS [constant] prints "seconds maps".
peer() {
  mkdir -p "$work/py$3"
  taskset -c "$4" /usr/bin/python3 "$here/bench_cartopy_products.py" "$2" "$work/py$3" "$ne/ne_10m_coastline.shp" \
    "$ne/ne_10m_admin_1_states_provinces_lines.shp" "$1" ${5:-}
}
# One line per round: ours at 1 and 4 CPUs and constant, then the peer's.
results="$work/rounds.txt"
for ((round = 1; round <= rounds; ++round)); do
  read -r one_ms rendered one_kib < <(render 1 "$wrf" "$products" 1 "$one_cpu")
  read -r four_ms _ four_kib < <(render 4 "$wrf" "$products" 4 "$four_cpus")
  read -r fixed_ms fixed_n _ < <(render 1 "$work/constant.nc" "$constant_products" c "$one_cpu")
  read -r their_one drawn < <(peer 1 "$wrf" 1 "$one_cpu")
  read -r their_four _ < <(peer 4 "$wrf" 4 "$four_cpus")
  read -r their_fixed fixed_drawn < <(peer 1 "$work/constant.nc" c "$one_cpu" constant)
  echo "$one_ms $four_ms $rendered $their_one $their_four $drawn $one_kib $four_kib" \
    "$fixed_ms $fixed_n $their_fixed $fixed_drawn" >>"$results"
  rm -rf "$work"/S* "$work"/o* "$work"/py*
done
/usr/bin/python3 - "$results" <<'PY'
import statistics, sys
rows = [line.split() for line in open(sys.argv[1]) if line.strip()]
# The median of each column over the rounds (counts are the same in each).
a = [str(statistics.median(float(r[i]) for r in rows)) for i in range(len(rows[0]))]
a[2], a[5], a[9], a[11] = rows[0][2], rows[0][5], rows[0][9], rows[0][11]
if len(rows) > 1:
    print(f"medians of {len(rows)} rounds; per round, ours / peer s/map at 1 CPU: "
          + ", ".join(f"{float(r[0]) / 1000 / int(r[2]):.3f} / {float(r[3]) / int(r[5]):.3f}" for r in rows))
    print("per round at 4 CPUs: "
          + ", ".join(f"{float(r[1]) / 1000 / int(r[2]):.3f} / {float(r[4]) / int(r[5]):.3f}" for r in rows))
one, four, n = float(a[0]) / 1000 / int(a[2]), float(a[1]) / 1000 / int(a[2]), int(a[2])
peer_one, peer_four = float(a[3]) / int(a[5]), float(a[4]) / int(a[5])
fixed, peer_fixed = float(a[8]) / 1000 / int(a[9]), float(a[10]) / int(a[11])
print(f"ours: {n} maps, 1 CPU {one:.3f} s/map, 4 CPUs {four:.3f} s/map "
      f"(peak {float(a[6]) / 1024:.0f} / {float(a[7]) / 1024:.0f} MiB)")
print(f"matplotlib+cartopy: {a[5]} maps, 1 CPU {peer_one:.3f} s/map, 4 CPUs {peer_four:.3f} s/map")
# The ratios pair each round's runs, so a drift of the machine's speed between
# rounds does not move them.
ratio_one = statistics.median(float(r[0]) / 1000 / float(r[3]) * int(r[5]) / int(r[2]) for r in rows)
ratio_four = statistics.median(float(r[1]) / 1000 / float(r[4]) * int(r[5]) / int(r[2]) for r in rows)
print(f"ratio per map: 1 CPU {ratio_one:.2f} (goal <= 0.40), 4 CPUs {ratio_four:.2f} (goal <= 0.30)")
print(f"fixed cost per map (constant fields, 1 CPU): ours {fixed:.3f} s over {a[9]} maps (goal <= 0.050), "
      f"peer {peer_fixed:.3f} s")
verdict = lambda ok: "met" if ok else "not met"
print(f"goals: 1 CPU {verdict(ratio_one <= 0.40)}, 4 CPUs {verdict(ratio_four <= 0.30)}, "
      f"fixed cost {verdict(fixed <= 0.050)}")
PY
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
