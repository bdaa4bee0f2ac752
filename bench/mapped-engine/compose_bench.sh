#!/bin/sh
# Times nimbra_mapped_engine compose (a 721 x 1440 GRIB2 primary of 24 frames
# completed with soil and terrain from a global 0.25-degree NetCDF donor)
# against its peer on the same donor: cdo selindexbox of each borrowed field
# to the primary grid, then cdo merge. The primary decode alone (decode of
# the primary mapping without the composition) is timed and reported apart;
# the compared time is compose minus that decode (best of two runs each; the
# primary frames are decoded lazily while the frameset is written, so the
# difference is the cost of the joins and of the borrowed fields' bytes).
# Usage: compose_bench.sh BUILD_DIR
set -eu
build=$1
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
data=$build/bench/mapped-engine/compose-data
engine=$build/components/mapped-engine/nimbra_mapped_engine
/usr/bin/python3 "$here/make_compose_bench_data.py" "$data" "$root"

once() {
  s=$(date +%s.%N)
  "$@" >/dev/null 2>&1
  e=$(date +%s.%N)
  echo "$e - $s" | bc -l
}

best2() {
  a=$(once "$@")
  b=$(once "$@")
  if [ "$(echo "$a < $b" | bc -l)" = 1 ]; then echo "$a"; else echo "$b"; fi
}

# The primary alone: the same mapping with the three borrowed fields copied
# from orography, so that it decodes without a composition.
/usr/bin/python3 - "$data" <<'PY'
import json, sys
d = sys.argv[1]
m = json.load(open(d + "/primary.json"))
for f in ("soil_temperature", "volumetric_soil_moisture", "terrain_height"):
    m["fields"][f] = {"derivation": "o_copy", "source_axes": ["y", "x"], "target_axes": ["y", "x"],
                      "units": {"target": "m"}, "location": "cell_center", "missing": {"kind": "none"}}
open(d + "/primary-alone.json", "w").write(json.dumps(m))
PY
cd "$data"
decode=$(best2 "$engine" decode --mapping primary-alone.json --input-list list.txt --output out-decode)
compose=$(best2 "$engine" compose --mapping primary.json --input-list list.txt --output out-compose \
  --composition composition.json --supplement land_data=donor.nc --provenance land_prov=provenance.json \
  --contributing-mapping land_mapping=donor.json)
test -f out-compose/composition.json
peer=$(once sh -c 'for v in st sm orog; do cdo -O -s selindexbox,1,1440,1,721 -selname,$v donor.nc cut-$v.nc; done;
  cdo -O -s merge cut-st.nc cut-sm.nc cut-orog.nc merged.nc')
ours=$(echo "$compose - $decode" | bc -l)
printf 'primary decode alone %.3f s, compose %.3f s\n' "$decode" "$compose"
printf '%-34s ours %.3f s  peer %.3f s  ratio %.3f\n' "compose joins (minus decode)" "$ours" "$peer" \
  "$(echo "$ours / $peer" | bc -l)"
