#!/bin/sh
# Makes the synthetic wrfouts (once; nx x ny x nz and 100 x 100 x nz), runs
# wrf_diag_bench on one CPU and on all of them, prints the speedup per step
# and checks that both runs computed the same values, times the 3-D CAPE row
# on the small grid, then times NCL's wrf_cape_2d and wrf_cape_3d (single
# threaded CPU seconds) on both grids:
#   bench/wrf-diag/run_bench.sh BUILD_DIR [nx ny nz]
# BUILD_DIR is an optimised (Release or RelWithDebInfo) -DTESSOR_BENCH=ON build.
set -eu
build=${1:-build-bench}
nx=${2:-400}
ny=${3:-400}
nz=${4:-50}
here=$(cd "$(dirname "$0")" && pwd)
data="$build/bench-data/wrf-diag"
mkdir -p "$data"
wrf="$data/wrf_bench_${nx}x${ny}x${nz}.nc"
[ -f "$wrf" ] || /usr/bin/python3 "$here/make_bench_wrfout.py" "$wrf" "$nx" "$ny" "$nz"
small="$data/wrf_bench_100x100x${nz}.nc"
[ -f "$small" ] || /usr/bin/python3 "$here/make_bench_wrfout.py" "$small" 100 100 "$nz"
tool="$build/bench/wrf-diag/wrf_diag_bench"
# Columns: label, wall seconds ($3), CPU seconds ($6), result digest ($9).
speedup() {
  awk 'NR == FNR { if ($2 == "wall") { one[$1] = $3; sum[$1] = $9 } next }
       $1 == "grid" { avail = $NF }
       ($2 == "wall") && ($1 in one) {
         same = ($9 == sum[$1]) ? "" : "  RESULTS DIFFER"
         printf "%-22s speedup %6.2fx  CPUs busy %5.2f of %s available%s\n", $1, one[$1] / $3, $6 / $3, avail, same }' "$1" "$2"
}
echo "== one CPU"
taskset -c 0 "$tool" "$wrf" | tee "$data/one.txt"
echo "== all CPUs"
"$tool" "$wrf" | tee "$data/all.txt"
echo "== one CPU seconds / all CPUs seconds; CPU seconds / wall seconds of the all-CPU run"
speedup "$data/one.txt" "$data/all.txt"
echo "== 3-D CAPE (parcel of every level, single-threaded by design), ${small##*/}"
"$tool" "$small" cape3d sbcape
if command -v ncl > /dev/null; then
  echo "== NCL wrf_cape_2d and wrf_cape_3d, whole grid"
  ncl -Q "in=\"$wrf\"" "$here/ncl_cape.ncl"
  echo "== NCL wrf_cape_2d and wrf_cape_3d, ${small##*/}"
  ncl -Q "in=\"$small\"" "$here/ncl_cape.ncl"
fi
