#!/bin/sh
# Builds the inputs once, then runs the C++ benchmark and the netCDF4-python
# timings on the same files. Usage: run_bench.sh BUILD_DIR [DATA_DIR]
set -e
build=$1
dir=${2:-/tmp/tessor-bench-netcdf}
here=$(dirname "$0")
/usr/bin/python3 "$here/make_bench_files.py" "$dir"
cat "$dir/classic.nc" "$dir/nc4.nc" > /dev/null  # warm the page cache
TESSOR_BENCH_NETCDF_DIR=$dir "$build/bench/netcdf/bench_netcdf"
/usr/bin/python3 "$here/reference_times.py" "$dir"
