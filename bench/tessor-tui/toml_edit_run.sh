#!/bin/bash
# Case toml-edit against python3-tomlkit: a 1 MB configuration with 300
# [[domain]] tables and comments; parse + one value replacement + print, and
# parse + removal of 10 domains + print. Goal: at least 20 times faster than
# tomlkit and under 50 ms each; one editor keystroke with redraw on the 1 MiB
# draft under 5 ms.
#   toml_edit_run.sh TOML_EDIT_BENCH DATA_DIR
set -euo pipefail
bench=$1
data=$2
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$data"
/usr/bin/python3 "$here/toml_edit_make.py" "$data/config.toml"
ours=$("$bench" "$data/config.toml" 21 "$data/ours")
theirs=$(/usr/bin/python3 "$here/toml_edit_peer.py" "$data/config.toml" 5 "$data/tomlkit")
# The replacement gives the same bytes; the removal the same data.
cmp -s "$data/ours.replace.toml" "$data/tomlkit.replace.toml" || { echo "replacement differs from tomlkit" >&2; exit 1; }
/usr/bin/python3 -c 'import sys, tomllib; a, b = (tomllib.load(open(p, "rb")) for p in sys.argv[1:]); sys.exit(a != b)' \
  "$data/ours.remove.toml" "$data/tomlkit.remove.toml" || { echo "removal data differ from tomlkit" >&2; exit 1; }
value() { echo "$1" | awk -v k="$2" -v f="${3:-2}" '$1 == k { print $f }'; }
echo "config: $(value "$ours" draft_bytes) bytes, 300 [[domain]] tables"
for op in replace remove; do
  o=$(value "$ours" $op)
  c=$(value "$ours" $op 3)
  t=$(value "$theirs" $op)
  awk -v op=$op -v o="$o" -v c="$c" -v t="$t" \
    'BEGIN { printf "%-8s ours %7.2f ms (CPU %6.2f ms)   tomlkit %9.2f ms   ratio %6.1fx\n", op, o, c, t, t / o }'
done
echo "keystroke + redraw (120 x 40) on the draft: $(value "$ours" keystroke) ms (CPU $(value "$ours" keystroke 3) ms)"
echo "load: $(uptime)"
