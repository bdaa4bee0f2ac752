#!/bin/bash
# Case member-hashing against sha256sum: one 4 GiB file of repeated random
# 64 MiB blocks made in DATA_DIR, hashed by member_hashing_bench and by
# sha256sum alternately, three times each; the best run of each counts.
# Goal: ours at least 0.8 x sha256sum's MB/s. The file is deleted on exit,
# whatever happens.
#   member_hashing_run.sh MEMBER_HASHING_BENCH DATA_DIR
set -euo pipefail
bench=$1
data=$2
file=$data/member.bin
size=$((4 * 1024 * 1024 * 1024))
mkdir -p "$data"
trap 'rm -f "$file" "$data/block.bin" "$data/ours.out" "$data/peer.out"' EXIT
avail=$(df --output=avail -B1 "$data" | tail -1)
if [ "$avail" -lt $((size + 2 * 1024 * 1024 * 1024)) ]; then
  echo "member-hashing: $data needs 6 GiB free, has $avail bytes" >&2
  exit 1
fi
head -c $((64 * 1024 * 1024)) /dev/urandom >"$data/block.bin"
: >"$file"
for _ in $(seq 64); do cat "$data/block.bin"; done >>"$file"
rm -f "$data/block.bin"
[ "$(stat -c %s "$file")" -eq "$size" ] || { echo "member-hashing: short scratch file" >&2; exit 1; }

# Wall seconds of one run; the digest line goes to $data/NAME.out.
run() {
  local name=$1
  shift
  local t0 t1
  t0=$(date +%s%N)
  "$@" "$file" >"$data/$name.out"
  t1=$(date +%s%N)
  echo "$(((t1 - t0) / 1000))"
}
best_ours=0
best_peer=0
for i in 1 2 3; do
  us=$(run ours "$bench")
  ps=$(run peer sha256sum)
  cmp -s "$data/ours.out" "$data/peer.out" || {
    echo "member-hashing: digests differ: $(cat "$data/ours.out") vs $(cat "$data/peer.out")" >&2
    exit 1
  }
  echo "run $i: ours $((size / us)) MB/s, sha256sum $((size / ps)) MB/s"
  if [ "$best_ours" -eq 0 ] || [ "$us" -lt "$best_ours" ]; then best_ours=$us; fi
  if [ "$best_peer" -eq 0 ] || [ "$ps" -lt "$best_peer" ]; then best_peer=$ps; fi
done
/usr/bin/python3 - "$size" "$best_ours" "$best_peer" <<'PY'
import sys
size, ours_us, peer_us = (int(x) for x in sys.argv[1:])
ours, peer = size / ours_us, size / peer_us
verdict = "met" if ours >= 0.8 * peer else "NOT met"
print(f"member-hashing (4 GiB, best of 3, alternated): ours {ours:.0f} MB/s ({ours_us / 1e6:.2f} s), "
      f"sha256sum {peer:.0f} MB/s ({peer_us / 1e6:.2f} s), ratio ours/peer {ours / peer:.3f} "
      f"(goal >= 0.8: {verdict})")
PY
echo "load: $(uptime)"
