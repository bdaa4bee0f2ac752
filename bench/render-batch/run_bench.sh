#!/usr/bin/env bash
# Render phase of sk_reruraro for ten products over every hour of a stored WRF
# run (1200 x 900 PNGs) on 1 and on 4 render threads, against matplotlib +
# cartopy drawing ten products per hour of the same grid with the same
# shapefiles. Prints seconds per map, the ratios, peak memory and the load.
# Usage: bench/render-batch/run_bench.sh BUILD_DIR [NX NY]
set -euo pipefail
build="${1:-build}"
nx="${2:-400}"
ny="${3:-300}"
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
basemap="$build/basemap"
bash "$root/scripts/make-basemap" "$basemap" >/dev/null
export SKARVEL_BASEMAP_DIR="$basemap"
tool="$build/components/sk-reruraro/sk_reruraro"
products="2m_temperature,2m_dewpoint,2m_relative_humidity,mslp_10m_winds,10m_wind_speed_and_direction"
products+=",500mb_height_winds,850mb_temperature_height_winds,precipitable_water,composite_reflectivity"
products+=",700mb_rh_height_winds"
echo "machine: $(nproc) CPUs, load $(cut -d' ' -f1-3 /proc/loadavg); grid ${nx} x ${ny}"
/usr/bin/python3 "$root/samples/make_samples.py" wrf_bench "$work" "$nx" "$ny" >/dev/null
wrf="$work/wrfout_d01_small.nc"
# Prints "render_ms rendered peak_kib"; the render time is the tool's own
# (the import is not counted), the peak memory covers the whole run.
render() {
  SKARVEL_BATCH_RENDER_THREADS="$1" /usr/bin/time -f "PEAK %M" "$tool" "$wrf" --store-root "$work/S$1" \
    --out-dir "$work/o$1" --products "$products" 2>&1 |
    awk '/^FINISHED/ { split($2, r, "="); split($5, e, "="); ms = e[2]; n = r[2] } /^PEAK/ { kib = $2 }
         END { print ms, n, kib }'
}
read -r one_ms rendered one_kib < <(render 1)
read -r four_ms _ four_kib < <(render 4)
mkdir -p "$work/py"
ne="$basemap/natural_earth_10m"
read -r theirs drawn < <(/usr/bin/python3 "$here/bench_cartopy_products.py" "$wrf" "$work/py" \
  "$ne/ne_10m_coastline.shp" "$ne/ne_10m_admin_1_states_provinces_lines.shp")
/usr/bin/python3 - "$one_ms" "$four_ms" "$rendered" "$theirs" "$drawn" "$one_kib" "$four_kib" <<'PY'
import sys
one, four = float(sys.argv[1]) / 1000, float(sys.argv[2]) / 1000
n, theirs, drawn = int(sys.argv[3]), float(sys.argv[4]), int(sys.argv[5])
peer = theirs / drawn
print(f"ours: {n} maps, 1 thread {one / n:.3f} s/map, 4 threads {four / n:.3f} s/map "
      f"(peak {int(sys.argv[6]) / 1024:.0f} / {int(sys.argv[7]) / 1024:.0f} MiB)")
print(f"matplotlib+cartopy: {drawn} maps, {peer:.3f} s/map")
print(f"ratio per map: 1 thread {one / n / peer:.2f} (goal <= 0.40), 4 threads {four / n / peer:.2f} (goal <= 0.30)")
PY
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
