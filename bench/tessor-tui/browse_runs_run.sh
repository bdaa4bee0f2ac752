#!/bin/bash
# Case browse-runs against a Python reference doing the same reads: a local
# Runs listing over 4,096 job folders (50 accepted runs) and the records of
# the 50 runs, each reading a 64 MiB events file whose candidates are its
# last lines (browse_runs_make.py --worst puts them first), warm cache.
# Goal: the whole answer under 1 s.
#   browse_runs_run.sh BROWSE_RUNS_BENCH DATA_DIR
set -euo pipefail
bench=$1
data=$2
here=$(cd "$(dirname "$0")" && pwd)
[ -f "$data/events.jsonl" ] || /usr/bin/python3 "$here/browse_runs_make.py" "$data"
ours=$("$bench" "$data")
peer=$(/usr/bin/python3 "$here/browse_runs_peer.py" "$data")
[ "$ours" = "$peer" ] || { echo "ours '$ours' but reference '$peer'" >&2; exit 1; }
hyperfine -N --warmup 1 --runs 5 --export-json "$data/times.json" \
  -n ours "$bench $data" \
  -n python "/usr/bin/python3 $here/browse_runs_peer.py $data" >/dev/null
/usr/bin/python3 - "$data/times.json" <<'PY'
import json, sys
r = {x["command"]: x for x in json.load(open(sys.argv[1]))["results"]}
o, p = r["ours"], r["python"]
print(f"browse-runs (4,096 folders, 50 runs x 64 MiB events tail): ours {o['median'] * 1e3:.1f} ms (user+sys "
      f"{(o['user'] + o['system']) * 1e3:.1f} ms), python {p['median'] * 1e3:.1f} ms, ratio ours/peer "
      f"{o['median'] / p['median']:.4f}")
PY
echo "load: $(uptime)"
