#!/usr/bin/env bash
# One stored WRF hour of an NX x NY grid rendered to every direct product
# (1200 x 900 PNGs) by the batch command line, on one thread and on THREADS
# threads, against matplotlib + cartopy drawing as many panels of the same
# hour. Times are the render pool's own (the import is not counted).
# Usage: bench/batch-render/run_bench.sh BUILD_DIR [NX NY THREADS]
set -euo pipefail
build="${1:-build}"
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
tool="$build/components/sk-reruraro/sk_reruraro"
echo "machine: $(nproc) CPUs, load $(cut -d' ' -f1-3 /proc/loadavg); grid ${nx} x ${ny}"
/usr/bin/python3 "$root/samples/make_samples.py" wrf_bench "$work" "$nx" "$ny" >/dev/null
wrf="$work/wrfout_d01_small.nc"
# Imports once, then renders the stored hour; prints "elapsed_ms rendered".
render() {
  SKARVEL_BATCH_RENDER_THREADS="$1" "$tool" "$wrf" --store-root "$work/S" --out-dir "$work/$2" --products direct \
    2>/dev/null | awk '/^FINISHED/ { split($2, r, "="); split($5, e, "="); print e[2], r[2] }'
}
read -r one_ms rendered < <(render 1 one)
read -r all_ms _ < <(render "$threads" all)
mkdir -p "$work/py"
ne="$basemap/natural_earth_10m"
theirs=$(/usr/bin/python3 "$here/bench_cartopy_batch.py" "$wrf" "$work/py" "$ne/ne_10m_coastline.shp" \
  "$ne/ne_10m_admin_1_states_provinces_lines.shp" "$rendered")
/usr/bin/python3 - "$one_ms" "$all_ms" "$theirs" "$threads" "$rendered" <<'PY'
import sys
one, all_, theirs, threads, n = (float(sys.argv[1]) / 1000, float(sys.argv[2]) / 1000, float(sys.argv[3]),
                                 int(sys.argv[4]), int(sys.argv[5]))
print(f"{n} panels: ours 1 thread {one:.2f} s ({one / n:.3f} s/panel), {threads} threads {all_:.2f} s "
      f"(speedup {one / all_:.2f}); matplotlib+cartopy {theirs:.2f} s ({theirs / n:.3f} s/panel); "
      f"ratio per panel {one / theirs:.2f}")
PY
