#!/bin/bash
# Case local-job-load against a Python reference: a finished "go" run of the
# runtime stand-in with 2 MB of events (10k lines); 1,000 uncached loads and
# 1,000 snapshots. Goal: loads at least 5 times faster than the reference
# and under 5 ms each; a snapshot under 2 ms, also for a run-plan job with a
# plan of just under 4 MiB.
#   local_job_load_run.sh LOCAL_JOB_LOAD_BENCH DATA_DIR
set -euo pipefail
bench=$1
# The stand-in worker runs in the job's own folder: the data folder is named
# absolutely so that its scenario is found from there.
data=$(realpath -m "$2")
here=$(cd "$(dirname "$0")" && pwd)
stubs=$(cd "$here/../../tools/tessor-tui/tests/stubs" && pwd)
rm -rf "$data"
mkdir -p "$data"
/usr/bin/python3 "$here/local_job_load_make.py" "$data"
ours=$(PYTHONPATH="$stubs" TESSOR_NIMBRA_SCENARIO="$data/scenario.json" "$bench" "$data" 1000)
job=$(echo "$ours" | awk '$1 == "job" { print $2 }')
theirs=$(/usr/bin/python3 "$here/local_job_load_peer.py" "$job" 50)
value() { echo "$1" | awk -v k="$2" -v f="${3:-2}" '$1 == k { print $f }'; }
echo "events: $(value "$ours" events) bytes"
awk -v o="$(value "$ours" load)" -v c="$(value "$ours" load 3)" -v t="$(value "$theirs" load)" \
  'BEGIN { printf "load      ours %6.3f ms (CPU %6.3f ms)   python %8.3f ms   ratio %6.1fx\n", o, c, t, t / o }'
awk -v o="$(value "$ours" snapshot)" -v c="$(value "$ours" snapshot 3)" \
  'BEGIN { printf "snapshot  ours %6.3f ms (CPU %6.3f ms)   uncached\n", o, c }'
awk -v o="$(value "$ours" cached)" -v c="$(value "$ours" cached 3)" \
  'BEGIN { printf "snapshot  ours %6.3f ms (CPU %6.3f ms)   progress from the 500 ms cache\n", o, c }'
echo "plan: $(value "$ours" plan) bytes (run-plan job)"
awk -v o="$(value "$ours" plan_load)" -v c="$(value "$ours" plan_load 3)" \
  'BEGIN { printf "load      ours %6.3f ms (CPU %6.3f ms)   run-plan, uncached\n", o, c }'
awk -v o="$(value "$ours" plan_reload)" -v c="$(value "$ours" plan_reload 3)" \
  'BEGIN { printf "load      ours %6.3f ms (CPU %6.3f ms)   run-plan, plan facts kept (the cache'"'"'s reloads)\n", o, c }'
awk -v o="$(value "$ours" plan_snapshot)" -v c="$(value "$ours" plan_snapshot 3)" \
  'BEGIN { printf "snapshot  ours %6.3f ms (CPU %6.3f ms)   run-plan, uncached\n", o, c }'
awk -v o="$(value "$ours" plan_cached)" -v c="$(value "$ours" plan_cached 3)" \
  'BEGIN { printf "snapshot  ours %6.3f ms (CPU %6.3f ms)   run-plan, progress from the 500 ms cache\n", o, c }'
echo "load: $(uptime)"
