#!/bin/sh
# The contour engine against contourpy on a 1799 x 1059 field with NaN holes:
#   bench/render-contour/run_bench.sh BUILD_DIR     (a -DTESSOR_BENCH=ON Release build)
# Prints both timings and the ratios (ours / contourpy; the goal is <= 1.5).
set -e
build=${1:-build-bench}
here=$(dirname "$0")
data="$build/bench-data/render-contour"
mkdir -p "$data"
[ -f "$data/field.bin" ] || /usr/bin/python3 "$here/make_field.py" "$data/field.bin"
ours=$("$build/bench/render-contour/bench_render_contour" "$data/field.bin" 3)
peer=$(/usr/bin/python3 "$here/bench_contourpy.py" "$data/field.bin" 3)
echo "$ours $peer" | awk '{
  printf "render-contour lines:  skarvel %8.1f ms  contourpy %8.1f ms  ratio %.2f\n", $1, $4, $1 / $4;
  printf "render-contour filled: skarvel %8.1f ms  contourpy %8.1f ms  ratio %.2f (first run %.1f ms, ratio %.2f)\n", $2, $5, $2 / $5, $3, $3 / $5 }'
