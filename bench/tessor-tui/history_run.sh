#!/bin/bash
# Case history against find + head: discovery of the 512 WRF history files in
# a tree of 20,000 entries (regular files named wrfout*, first 8 bytes
# inspected) versus `find -type f -name 'wrfout*' -exec head -c 8 {} +` on the
# same tree, both as whole commands, warm cache. Goal: at most 1.5 times
# find + head.
#   history_run.sh HISTORY_BENCH DATA_DIR
set -euo pipefail
bench=$1
data=$2
here=$(cd "$(dirname "$0")" && pwd)
[ -d "$data/tree" ] || /usr/bin/python3 "$here/history_make.py" "$data/tree"
found=$("$bench" "$data/tree" | wc -l)
[ "$found" -eq 512 ] || { echo "found $found history files, expected 512" >&2; exit 1; }
hyperfine -N --warmup 3 --runs 30 --export-json "$data/times.json" \
  -n ours "$bench $data/tree" \
  -n find+head "find $data/tree -type f -name wrfout* -exec head -c 8 {} +" >/dev/null
/usr/bin/python3 - "$data/times.json" <<'PY'
import json, sys
r = {x["command"]: x for x in json.load(open(sys.argv[1]))["results"]}
o, p = r["ours"], r["find+head"]
print(f"history discovery (20,000 entries, 512 files): ours {o['median'] * 1e3:.2f} ms (user+sys "
      f"{(o['user'] + o['system']) * 1e3:.2f} ms), find+head {p['median'] * 1e3:.2f} ms (user+sys "
      f"{(p['user'] + p['system']) * 1e3:.2f} ms), ratio ours/peer {o['median'] / p['median']:.2f}")
PY
echo "load: $(uptime)"
