#!/usr/bin/env bash
# Derived products of a synthetic 1799 x 1059 Lambert hour (29 light, 16
# heavy): one thread and THREADS threads, against matplotlib + cartopy
# drawing as many products; then the heavy store grids in columns per second.
# Usage: bench/products-derived/run_bench.sh BUILD_DIR [THREADS]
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
echo "machine: $(nproc) CPUs, load $(cut -d' ' -f1-3 /proc/loadavg)"
mkdir -p "$work/one" "$work/all" "$work/py"
bin="$build/bench/products-derived/bench_products_derived"
read -r one count rss < <("$bin" render "$work/one" 1)
read -r all _ rss_all < <("$bin" render "$work/all" "$threads")
ne="$basemap/natural_earth_10m"
theirs=$(/usr/bin/python3 "$root/bench/products-direct/bench_cartopy_products.py" "$work/py" \
  "$ne/ne_10m_coastline.shp" "$ne/ne_10m_admin_1_states_provinces_lines.shp" "$count")
read -r heavy_s cols < <("$bin" heavy 200 100)
/usr/bin/python3 - "$one" "$all" "$theirs" "$threads" "$count" "$rss" "$rss_all" "$heavy_s" "$cols" <<'PY'
import sys
one, all_, theirs, threads = float(sys.argv[1]), float(sys.argv[2]), float(sys.argv[3]), int(sys.argv[4])
print(f"{sys.argv[5]} derived products: ours 1 thread {one:.2f} s, {threads} threads {all_:.2f} s "
      f"(speedup {one / all_:.2f}), matplotlib+cartopy {theirs:.2f} s; ratio {one / theirs:.2f}; "
      f"peak RSS {sys.argv[6]} / {sys.argv[7]} MiB")
print(f"heavy store grids: 20000 columns x 37 levels in {float(sys.argv[8]):.2f} s, {sys.argv[9]} columns/s")
PY
