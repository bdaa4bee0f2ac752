#!/bin/sh
# Times nimbra_mapped_engine against its peers on the same inputs, best of
# three runs each, and prints the ratio (ours / peer).
#   inventory of 2,000 GRIB2 records (plain and bzip2)  vs  grib_ls -j
#   input digest of a 2 GB file                         vs  sha256sum
# Usage: run_bench.sh BUILD_DIR
set -eu
build=$1
here=$(cd "$(dirname "$0")" && pwd)
data=$build/bench/mapped-engine/data
engine=$build/components/mapped-engine/nimbra_mapped_engine
hash=$build/bench/mapped-engine/bench_mapped_engine_hash
/usr/bin/python3 "$here/make_bench_data.py" "$data"

best() {
  # best wall-clock seconds of three runs of "$@"
  b=""
  for _ in 1 2 3; do
    s=$(date +%s.%N)
    "$@" >/dev/null 2>&1
    e=$(date +%s.%N)
    t=$(echo "$e - $s" | bc -l)
    if [ -z "$b" ] || [ "$(echo "$t < $b" | bc -l)" = 1 ]; then b=$t; fi
  done
  echo "$b"
}

report() {
  ratio=$(echo "$2 / $3" | bc -l)
  printf '%-34s ours %.3f s  peer %.3f s  ratio %.3f\n' "$1" "$2" "$3" "$ratio"
}

for f in records2000.grib2 records2000.grib2.bz2; do
  printf '%s\n' "$data/$f" > "$data/list-$f.txt"
  ours=$(best "$engine" inventory --input-list "$data/list-$f.txt")
  if [ "${f%.bz2}" != "$f" ]; then
    peer=$(best sh -c "bzip2 -dc '$data/$f' > '$data/peer.grib2' && grib_ls -j '$data/peer.grib2'")
  else
    peer=$(best grib_ls -j "$data/$f")
  fi
  report "inventory $f" "$ours" "$peer"
done
ours=$(best "$hash" "$data/hash2g.bin")
peer=$(best sha256sum "$data/hash2g.bin")
report "digest 2 GB" "$ours" "$peer"
