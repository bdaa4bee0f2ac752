#!/usr/bin/env bash
# Direct products of a synthetic 1799 x 1059 Lambert hour: one thread and
# THREADS threads, against matplotlib + cartopy drawing as many products.
# Usage: bench/products-direct/run_bench.sh BUILD_DIR [THREADS]
set -euo pipefail
build="${1:-build}"
threads="${2:-$(nproc)}"
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
basemap="$build/assets/basemap"
bash "$root/scripts/make-basemap" "$basemap"
export SKARVEL_BASEMAP_DIR="$basemap"
slugs="2m_temperature 2m_dewpoint 2m_relative_humidity 10m_wind composite_reflectivity mslp_10m_winds
500mb_height_winds 700mb_height_winds 850mb_height_winds 250mb_height_winds"
n=$(echo $slugs | wc -w)
echo "machine: $(nproc) CPUs, load $(cut -d' ' -f1-3 /proc/loadavg)"
mkdir -p "$work/one" "$work/all" "$work/py"
read -r one frames rss count < <("$build/bench/products-direct/bench_products_direct" "$work/one" 1 $slugs)
read -r all _ rss_all _ < <("$build/bench/products-direct/bench_products_direct" "$work/all" "$threads" $slugs)
ne="$basemap/natural_earth_10m"
theirs=$(/usr/bin/python3 "$here/bench_cartopy_products.py" "$work/py" "$ne/ne_10m_coastline.shp" \
  "$ne/ne_10m_admin_1_states_provinces_lines.shp" "$n")
/usr/bin/python3 - "$one" "$all" "$theirs" "$threads" "$frames" "$rss" "$rss_all" "$count" <<'PY'
import sys
one, all_, theirs, threads = float(sys.argv[1]), float(sys.argv[2]), float(sys.argv[3]), int(sys.argv[4])
print(f"{sys.argv[8]} products: ours 1 thread {one:.2f} s, {threads} threads {all_:.2f} s "
      f"(speedup {one / all_:.2f}), matplotlib+cartopy {theirs:.2f} s; ratio {one / theirs:.2f}; "
      f"frames built {sys.argv[5]}; peak RSS {sys.argv[6]} / {sys.argv[7]} MiB")
PY
