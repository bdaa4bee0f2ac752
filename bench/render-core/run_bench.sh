#!/bin/sh
# Runs the render core and its peers on the same canvas and points and
# prints the ratios.
# usage: run_bench.sh BUILD_DIR WORK_DIR
set -e
build=$1
work=$2
here=$(dirname "$0")
mkdir -p "$work"
"$build/bench/render-core/bench_render_core" "$work" | tee "$work/ours.txt"
/usr/bin/python3 "$here/peers.py" "$work" | tee "$work/peers.txt"
awk '
  FILENAME ~ /ours/ && $1 == "png_encode_Balanced_ms" { ours = $2; ours_bytes = $4 }
  FILENAME ~ /ours/ && $1 == "project_lat_lon_1e6_ms" { proj = $2 }
  FILENAME ~ /peers/ && $1 == "pillow_png_level6_ms" { pil = $2; pil_bytes = $4 }
  FILENAME ~ /peers/ && $1 == "pyproj_transform_1e6_ms" { pyproj = $2 }
  END {
    printf "ratio png_encode balanced/pillow %.2f (size %+.1f%%)\n", ours / pil, 100 * (ours_bytes - pil_bytes) / pil_bytes
    printf "ratio project_lat_lon/pyproj %.2f\n", proj / pyproj
  }' "$work/ours.txt" "$work/peers.txt"
rm -f "$work/canvas_1100x850.rgba" "$work/points.f64" "$work/canvas_balanced.png"
