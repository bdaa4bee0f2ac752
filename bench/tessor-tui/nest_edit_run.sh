#!/bin/bash
# Case nest-edit against python3-tomlkit: a 1 MB configuration with 300
# [[domain]] tables; nest removal (parse + tree checks + print), then parse of
# that text + Add child + print. Goal: at least 20 times faster than tomlkit
# and the whole edit under 50 ms. "edit_reread" is the same edit with the
# form reading the text after the removal again instead of taking the
# removal's document.
#   nest_edit_run.sh NEST_EDIT_BENCH DATA_DIR
set -euo pipefail
bench=$1
data=$2
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$data"
/usr/bin/python3 "$here/toml_edit_make.py" "$data/config.toml"
ours=$("$bench" "$data/config.toml" 21 "$data/ours")
theirs=$(/usr/bin/python3 "$here/nest_edit_peer.py" "$data/config.toml" 5 "$data/tomlkit")
# Both edits give the same data as tomlkit. The bytes differ in one place:
# the comment lines above a removed [[domain]] header go with that table here,
# while tomlkit keeps them and drops the comment above the next table instead.
same_data='import sys, tomllib; a, b = (tomllib.load(open(p, "rb")) for p in sys.argv[1:]); sys.exit(a != b)'
for op in remove edit; do
  /usr/bin/python3 -c "$same_data" "$data/ours.$op.toml" "$data/tomlkit.$op.toml" ||
    { echo "$op: data differ from tomlkit" >&2; exit 1; }
done
echo "removal: $(diff "$data/ours.remove.toml" "$data/tomlkit.remove.toml" | grep -c '^<' || true) line(s) differ from tomlkit"
value() { echo "$1" | awk -v k="$2" -v f="${3:-2}" '$1 == k { print $f }'; }
echo "config: $(value "$ours" draft_bytes) bytes, 300 [[domain]] tables"
for op in remove edit edit_reread; do
  o=$(value "$ours" $op)
  c=$(value "$ours" $op 3)
  t=$(value "$theirs" "${op%_reread}")
  awk -v op=$op -v o="$o" -v c="$c" -v t="$t" \
    'BEGIN { printf "%-11s ours %7.2f ms (CPU %6.2f ms)   tomlkit %9.2f ms   ratio %6.1fx\n", op, o, c, t, t / o }'
done
echo "load: $(uptime)"
