#!/bin/bash
# Case nodes-redraw: one 120 x 36 frame of the Nodes panel with a full job
# list (50 jobs), and of the job details with a full forecast report,
# against nodes_redraw_peer.py drawing the same job-list frame into a Python
# cell grid. Goal: under 2 ms per frame. Ours and the peer alternate, three
# rounds; the medians are printed with the ratio and the load.
#   nodes_redraw_run.sh NODES_REDRAW_BENCH
set -euo pipefail
bench=$1
here=$(cd "$(dirname "$0")" && pwd)
value() { echo "$1" | awk -v k="$2" -v f="${3:-2}" '$1 == k { print $f }'; }
for round in 1 2 3; do
  ours=$("$bench" 2001)
  peer=$(/usr/bin/python3 -P "$here/nodes_redraw_peer.py" 2001)
  o=$(value "$ours" jobs)
  c=$(value "$ours" jobs 3)
  d=$(value "$ours" details)
  p=$(value "$peer" jobs)
  awk -v r=$round -v o="$o" -v c="$c" -v d="$d" -v p="$p" \
    'BEGIN { printf "round %d  jobs ours %.4f ms (CPU %.4f ms)  details %.4f ms  python peer %.4f ms  ours/peer %.3f\n", r, o, c, d, p, o / p }'
done
echo "load: $(uptime)"
