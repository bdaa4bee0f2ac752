#!/bin/sh
# Times nimbra_mapped_engine against its peers on the same inputs, best of
# three runs each, and prints the ratio (ours / peer).
#   inventory of 2,000 GRIB2 records (plain and bzip2)  vs  grib_ls -j
#   input digest of a 2 GB file                         vs  sha256sum
#   decode of 200 global 0.25-degree records (plain and bzip2), at 1 and 8
#   threads                                             vs  peer_decode.py
#   (ecCodes + numpy); one run each, the two stream digests must agree, and
#   the engine's peak RSS is printed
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

printf '%s\n' "$data/decode200.grib2" > "$data/list-decode.txt"
printf '%s\n' "$data/decode200.grib2.bz2" > "$data/list-decode-bz2.txt"
once() {
  # wall-clock seconds of one run of "$@"
  s=$(date +%s.%N)
  "$@" >/dev/null 2>&1
  e=$(date +%s.%N)
  echo "$e - $s" | bc -l
}
for kind in decode decode-bz2; do
  input=$data/decode200.grib2
  [ "$kind" = decode-bz2 ] && input=$input.bz2
  rm -rf "$data/peer-$kind"
  peer=$(once /usr/bin/python3 "$here/peer_decode.py" "$data/decode_mapping.json" "$input" "$data/peer-$kind")
  for threads in 1 8; do
    out=$data/out-$kind-$threads
    rm -rf "$out"
    ours=$(once env NIMBRA_MAPPED_ENGINE_THREADS=$threads "$engine" decode --mapping "$data/decode_mapping.json" \
      --input-list "$data/list-$kind.txt" --output "$out")
    report "$kind at $threads thread(s)" "$ours" "$peer"
    ours_sha=$(/usr/bin/python3 -c "import json,sys; print(json.load(open(sys.argv[1]))['stream']['sha256'])" "$out/frames.json")
    peer_sha=$(/usr/bin/python3 -c "import json,sys; print(json.load(open(sys.argv[1]))['sha256'])" "$data/peer-$kind/frames.json")
    [ "$ours_sha" = "$peer_sha" ] || { echo "stream digests differ: $ours_sha $peer_sha"; exit 1; }
    rm -rf "$out"
  done
  rss=$( { /usr/bin/time -f '%M' env NIMBRA_MAPPED_ENGINE_THREADS=8 "$engine" decode --mapping "$data/decode_mapping.json" \
      --input-list "$data/list-$kind.txt" --output "$data/out-rss" >/dev/null; } 2>&1 | tail -1)
  printf '%-34s peak RSS %s KiB\n' "$kind" "$rss"
  rm -rf "$data/out-rss" "$data/peer-$kind"
done
