#!/bin/bash
# Case case-detail against jq: one 80 x 50 frame of the case browser's
# details on a 2 MB case object (detail text, wrap, frame), against
# `jq . case.json | fold -w 80`. Goal: under 20 ms per frame and at most
# 0.5 x jq's time. "cold" is the first frame after a reply (the detail text
# is built and wrapped once), "warm" every later frame of the same reply.
#   case_detail_run.sh CASE_DETAIL_BENCH DATA_DIR
set -euo pipefail
bench=$1
data=$2
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$data"
/usr/bin/python3 "$here/case_detail_make.py" "$data/case.json"
ours=$("$bench" "$data/case.json" 21 "$data/ours")
peer_ms() {  # median of 7 runs of jq . | fold -w 80, in milliseconds
  for _ in $(seq 1 7); do
    s=$(date +%s%N)
    jq . "$data/case.json" | fold -w 80 >/dev/null
    e=$(date +%s%N)
    echo $(((e - s) / 1000))
  done | sort -n | sed -n 4p | awk '{ printf "%.3f", $1 / 1000 }'
}
jq_ms=$(peer_ms)
value() { echo "$1" | awk -v k="$2" -v f="${3:-2}" '$1 == k { print $f }'; }
echo "case object: $(value "$ours" input_bytes) bytes"
for kind in cold warm; do
  o=$(value "$ours" $kind)
  c=$(value "$ours" $kind 3)
  awk -v k=$kind -v o="$o" -v c="$c" -v t="$jq_ms" \
    'BEGIN { printf "frame %-5s ours %8.2f ms (CPU %8.2f ms)   jq | fold %8.2f ms   ours/jq %6.3f\n", k, o, c, t, o / t }'
done
echo "load: $(uptime)"
