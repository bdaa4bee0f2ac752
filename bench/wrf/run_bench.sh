#!/bin/sh
# Makes the ~500 MB NetCDF-4 file once, warms the page cache, then times
# morvent and netCDF4-python reading every 3-D variable of one time.
# Usage: run_bench.sh BUILD_DIR [DATA_DIR]
set -e
build=$1
dir=${2:-/tmp/tessor-bench-wrf}
here=$(dirname "$0")
mkdir -p "$dir"
file=$dir/wrfout_nc4.nc
[ -f "$file" ] || /usr/bin/python3 "$here/make_bench_file.py" "$file"
cat "$file" > /dev/null
"$build/bench/wrf/wrf_read_bench" "$file" 5
/usr/bin/python3 "$here/reference_time.py" "$file" 5
