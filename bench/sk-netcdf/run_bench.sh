#!/bin/sh
# Builds the inputs once and times sk_netcdf against the reference tools:
#   bench/sk-netcdf/run_bench.sh BUILD_DIR [ELEMENTS_IN_MILLIONS]
# dump: a 4-D float32 NetCDF-4 variable (zlib 1, ~1 MB chunks) against
# `ncks -b` and netCDF4-python; inventory: a 2,000-variable file against
# `ncdump -h`.
set -e
build=${1:-build-bench}
millions=${2:-100}
here=$(dirname "$0")
data="$build/bench-data/sk-netcdf"
mkdir -p "$data"
/usr/bin/python3 "$here/make_bench_data.py" "$data" "$millions"
/usr/bin/python3 "$here/bench_tools.py" "$build/components/sk-netcdf/sk_netcdf" "$data"
