#!/bin/sh
# Makes the archive once, warms the page cache, then times the import's
# PlaneSource and netCDF4-python reading every 2-D plane of it.
# Usage: run_bench.sh BUILD_DIR [DATA_DIR] [PLANES]
set -e
build=$1
dir=${2:-/tmp/tessor-bench-sk-reruraro}
planes=${3:-300}
here=$(dirname "$0")
mkdir -p "$dir"
file=$dir/archive_${planes}.nc
[ -f "$file" ] || /usr/bin/python3 "$here/make_bench_file.py" "$file" "$planes"
cat "$file" > /dev/null
"$build/bench/sk-reruraro/plane_read_bench" "$file" 3
/usr/bin/python3 "$here/reference_time.py" "$file" 3
