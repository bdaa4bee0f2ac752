#!/usr/bin/env bash
# Windowed products of a synthetic 1799 x 1059 Lambert run: one thread and
# THREADS threads, against matplotlib + cartopy drawing as many maps.
# Usage: bench/products-windowed/run_bench.sh BUILD_DIR [THREADS]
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
read -r one rss count < <("$build/bench/products-windowed/bench_products_windowed" "$work/one" 1)
read -r all rss_all _ < <("$build/bench/products-windowed/bench_products_windowed" "$work/all" "$threads")
ne="$basemap/natural_earth_10m"
theirs=$(/usr/bin/python3 "$here/bench_cartopy_windowed.py" "$work/py" "$ne/ne_10m_coastline.shp" \
  "$ne/ne_10m_admin_1_states_provinces_lines.shp" "$count")
/usr/bin/python3 - "$one" "$all" "$theirs" "$threads" "$rss" "$rss_all" "$count" <<'PY'
import sys
one, all_, theirs, threads = float(sys.argv[1]), float(sys.argv[2]), float(sys.argv[3]), int(sys.argv[4])
print(f"{sys.argv[7]} windowed products: ours 1 thread {one:.2f} s, {threads} threads {all_:.2f} s "
      f"(speedup {one / all_:.2f}), matplotlib+cartopy {theirs:.2f} s; ratio {one / theirs:.2f}; "
      f"peak RSS {sys.argv[5]} / {sys.argv[6]} MiB")
PY
