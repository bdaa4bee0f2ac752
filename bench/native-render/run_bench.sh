#!/usr/bin/env bash
# The native store render of one compact viewer frame: an NX x NY WRF hour is
# committed through the process-request tool, then every available viewer
# product is rendered at 1200 x 900 through --render-store-request with 1, 2,
# 4 and THREADS render workers (outputs must be byte-identical), against
# matplotlib + cartopy drawing as many panels of the same hour (linework
# through add_geometries, nothing downloaded). Wall times of whole runs.
# Usage: bench/native-render/run_bench.sh BUILD_DIR [NX NY THREADS]
set -euo pipefail
build="$(cd "${1:-build}" && pwd)"
nx="${2:-1799}"
ny="${3:-1059}"
threads="${4:-8}"
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
basemap="$build/assets/basemap"
bash "$root/scripts/make-basemap" "$basemap"
export SKARVEL_BASEMAP_DIR="$basemap"
echo "machine: $(nproc) CPUs, load $(cut -d' ' -f1-3 /proc/loadavg); grid ${nx} x ${ny}"
/usr/bin/python3 "$root/samples/make_samples.py" wrf_bench "$work" "$nx" "$ny" >/dev/null
ne="$basemap/natural_earth_10m"
/usr/bin/python3 "$here/bench_native.py" "$build/components/sk-reruraro/sk_reruraro_process_tool" \
  "$build/components/sk-reruraro/sk_reruraro" "$work/wrfout_d01_small.nc" "$work" "$threads" \
  "$root/bench/batch-render/bench_cartopy_batch.py" "$ne/ne_10m_coastline.shp" \
  "$ne/ne_10m_admin_1_states_provinces_lines.shp"
