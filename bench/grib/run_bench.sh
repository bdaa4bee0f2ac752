#!/bin/sh
# Builds the inputs once (ecCodes) and runs the GRIB benchmarks:
#   bench/grib/run_bench.sh BUILD_DIR      (a -DTESSOR_BENCH=ON Release build)
set -e
build=${1:-build-bench}
here=$(dirname "$0")
data="$build/bench-data/grib"
mkdir -p "$data"
/usr/bin/python3 "$here/make_bench_data.py" "$data" 150 50
GRIB_BENCH_DIR="$data" "$build/bench/grib/bench_grib"
/usr/bin/python3 "$here/bench_tools.py" "$build/tools/grib-tools" "$data"
