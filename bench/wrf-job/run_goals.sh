#!/bin/sh
# Every figure of the WRF processing's speed goals in one run, each as a
# ratio against its peer in the same run with whether its goal is met:
#  - the processing of one 300 x 300 x 79 time against NCL (per thread, and
#    the speed-up from 1 to 6 CPUs, with the hour files of both compared);
#  - the grid CAPE and cape3d against NCL per thread;
#  - the whole job (import and ten products of a 3-time 400 x 300 x 40
#    wrfout) against the numpy + matplotlib script, on 1 and on 6 CPUs;
#  - the parcel outputs against those of an earlier revision, with the
#    tolerance of the lane kernels' outputs (max(0.01 J/kg, 1e-6 relative)
#    in at least 99.99 % of cells, never more than 1 J/kg; heights within
#    0.5 m except counted level-test flips);
#  - the NetCDF-4 dump against ncks -3 -b on 1 and 6 CPUs.
# Each part names the load before it runs (the machine may be shared).
#   bench/wrf-job/run_goals.sh BUILD_DIR [BASE_REV]
# BUILD_DIR is a -DTESSOR_BENCH=ON Release build (make bench); BASE_REV the
# revision whose outputs are the previous ones (default: the last one
# before the AVX2 lane kernels and the shared parcel pass, with the
# missing-value corrections of the lapse rates and the other rows).
set -eu
build=${1:-build-bench}
base=${2:-35c8b705}
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
data="$build/bench-data/wrf-job"
mkdir -p "$data"
part() { echo; echo "=== $1 (load $(cut -d' ' -f1-3 /proc/loadavg))"; }

part "WRF processing of a 300 x 300 x 79 time against NCL"
sh "$root/bench/wrf-process/run_bench.sh" "$build" "$data/process" 300 300 79 | grep -E "^\(|^    |^busy"

part "Grid CAPE and cape3d against NCL"
sh "$root/bench/thermo/run_bench.sh" "$build" | sed -n '/^columns per second/,$p'

part "Whole job against the numpy + matplotlib script"
bash "$root/bench/wrf-job/run_bench.sh" "$build" | grep -v "^round"

part "Parcel outputs against revision $base"
small="$data/wrfout_small_100x75x40.nc"
if [ ! -f "$small" ]; then
  /usr/bin/python3 "$root/samples/make_samples.py" wrf_bench "$data" 100 75 40 1 >/dev/null
  mv "$data/wrfout_d01_small.nc" "$small"
fi
sh "$root/bench/parcel-compare/run_compare.sh" "$build" "$base" "$small" \
  "$build/bench-data/thermo/wrf_bench_120x120x50.nc" ||
  echo "the comparison failed: see the build and configure logs under ${TMPDIR:-/tmp}/parcel-compare-*"

part "NetCDF-4 dump against ncks -3 -b"
SKIP_GRIB=1 SKIP_WRF=1 SKIP_STORE=1 sh "$root/bench/readers/run_bench.sh" "$build" |
  grep -E "dump sk_netcdf (1|6) CPUs|dump ncks -3 -b 1 CPU|dd\)|dump / ncks|value file"
echo
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
