#!/usr/bin/env bash
# render_map_png (styles 6 and 8) against matplotlib + cartopy on the bundled
# Gulf-coast sample and a 1799 x 1059 Lambert field: seconds per panel and
# their ratio. Usage: bench/render-map/run_bench.sh BUILD_DIR
set -euo pipefail
build="${1:-build-bench}"
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
basemap="$build/assets/basemap"
bash "$root/scripts/make-basemap" "$basemap"
export SKARVEL_BASEMAP_DIR="$basemap"
coast="$basemap/natural_earth_10m/ne_10m_coastline.shp"
/usr/bin/python3 "$here/make_field.py" "$work/conus"
/usr/bin/python3 - "$root/samples/wrf_render.nc" "$work/gulf" <<'PY'
import os, sys, netCDF4, numpy as np
d = netCDF4.Dataset(sys.argv[1]); os.makedirs(sys.argv[2], exist_ok=True)
for name, var in (("lat", "XLAT"), ("lon", "XLONG"), ("t2", "T2")):
    np.asarray(d[var][0], np.float32).tofile(os.path.join(sys.argv[2], name + ".f32"))
PY
echo "machine: $(nproc) CPUs, load $(cut -d' ' -f1-3 /proc/loadavg)"
for case in "gulf 200 150 30 60 -95 30.4" "conus 1799 1059 38.5 38.5 -97.5 38.5"; do
  set -- $case
  name=$1 nx=$2 ny=$3
  theirs=$(/usr/bin/python3 "$here/bench_cartopy.py" "$work/$name" "$nx" "$ny" "$coast" "$work/$name-cartopy.png" $4 $5 $6 $7)
  for style in 6 8; do
    ours=$("$build/bench/render-map/bench_render_map" "$work/$name" "$nx" "$ny" "$style" "$work/$name-$style.png")
    /usr/bin/python3 -c "print(f'$name ${nx}x$ny style $style: ours {float(\"$ours\"):.3f} s, matplotlib+cartopy {float(\"$theirs\"):.3f} s, ratio {float(\"$ours\")/float(\"$theirs\"):.2f}')"
  done
done
