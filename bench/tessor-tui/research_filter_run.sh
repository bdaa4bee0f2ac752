#!/bin/bash
# Case research-filter: one keystroke of the research filter at the root
# (the 12 families, each matched with its whole subtree text) over the
# built-in catalogue. Ours composes and lower-cases the subtree texts once,
# on first use (shown apart), then matches each keystroke against them; the
# peer is research_filter_peer.py, the same rule in Python over the same
# JSON, composing the texts on every keystroke as the rule is written, and
# once more with its texts cached. Runs alternate, several rounds; the row
# counts after each keystroke must agree. Goal: <= 5 ms per keystroke and
# >= 10x faster than the Python rule.
#   research_filter_run.sh RESEARCH_FILTER_BENCH DATA_DIR
set -euo pipefail
bench=$1
data=$2
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$data"
"$bench" documents "$data"
query="supercell hail"
for round in 1 2 3; do
  read -r index ours cpu counts_ours <<<"$("$bench" keys "$query" 200)"
  read -r peer counts_peer <<<"$(/usr/bin/python3 "$here/research_filter_peer.py" "$data/catalogue.json" "$data/descriptors.json" "$query" 5)"
  read -r cached counts_cached <<<"$(/usr/bin/python3 "$here/research_filter_peer.py" "$data/catalogue.json" "$data/descriptors.json" "$query" 20 cached)"
  [ "$counts_ours" = "$counts_peer" ] && [ "$counts_ours" = "$counts_cached" ] ||
    { echo "row counts differ: ours [$counts_ours] python [$counts_peer] cached [$counts_cached]" >&2; exit 1; }
  awk -v r=$round -v i="$index" -v o="$ours" -v c="$cpu" -v p="$peer" -v k="$cached" 'BEGIN {
    printf "round %d: keystroke ours %.4f ms (CPU %.4f ms; first use builds the index in %.2f ms)   python rule %.2f ms   ratio %.0fx   python cached %.3f ms   ratio %.1fx\n", r, o, c, i, p, p / o, k, k / o }'
done
echo "rows after each keystroke of \"$query\": $counts_ours"
echo "load: $(uptime)"
