#!/bin/sh
# Runs the store and the Zarr side on the same arrays, on all cores and on one.
# usage: run_bench.sh BUILD_DIR WORK_DIR
set -e
build=$1
work=$2
mkdir -p "$work"
here=$(dirname "$0")
echo "== all cores"
"$build/bench/store/bench_store" "$work"
/usr/bin/python3 "$here/zarr_bench.py" "$work"
echo "== one core (taskset -c 0)"
taskset -c 0 "$build/bench/store/bench_store" "$work"
taskset -c 0 /usr/bin/python3 "$here/zarr_bench.py" "$work"
rm -rf "$work/store" "$work/zarr"
