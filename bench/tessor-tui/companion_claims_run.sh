#!/bin/bash
# Case companion-claims: one claim pass over 0, 1k, 10k and 100k request
# files that are all answered (a response and a claim each), ours against
# companion_claims_peer.py doing the same checks, both timed in process
# (median and p99 of repeated passes, warm cache; ours also shows its first
# pass, before it knows which ids are settled, and passes that list the
# folder every time, as after each change of it). Goal: <= 2 ms at 10k and
# >= 5x faster. Then the p99 of a forced status.json publication (temporary
# file, fsync, rename, folder fsync) on the data folder's file system and
# on /dev/shm (tmpfs), and what the loop pays for it: the hand-over to the
# status writer thread that does the durable write. Goal: <= 20 ms.
#   companion_claims_run.sh COMPANION_CLAIMS_BENCH DATA_DIR
set -euo pipefail
bench=$1
data=$2
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$data"
for n in 0 1000 10000 100000; do
  folder="$data/answered-$n"
  if [ ! -f "$folder/.made" ]; then
    rm -rf "$folder"
    /usr/bin/python3 - "$folder" "$n" <<'PY'
import os, sys
folder, n = sys.argv[1], int(sys.argv[2])
for sub in ("requests", "responses", "claimed"):
    os.makedirs(os.path.join(folder, sub), exist_ok=True)
for i in range(n):
    name = "req-%06d.json" % i
    for sub in ("requests", "responses", "claimed"):
        with open(os.path.join(folder, sub, name), "w") as f:
            f.write("{}")
open(os.path.join(folder, ".made"), "w").close()
PY
  fi
  repeat=200
  [ "$n" -ge 100000 ] && repeat=20
  read -r of om op lm lp <<<"$("$bench" pass "$folder" "$repeat")"
  read -r pm pp <<<"$(/usr/bin/python3 "$here/companion_claims_peer.py" "$folder" "$repeat")"
  /usr/bin/python3 -c "import sys; of,om,op,lm,lp,pm,pp=map(float,sys.argv[2:]); print(f'claim pass over {sys.argv[1]:>6} answered: ours first {of:.3f} ms, then median {om:.3f} ms (p99 {op:.3f}), listing every pass median {lm:.3f} ms (p99 {lp:.3f}); python median {pm:.3f} ms (p99 {pp:.3f}); ratio ours/peer {om/pm if pm else 0:.4f}, listing {lm/pm if pm else 0:.3f}')" "$n" "$of" "$om" "$op" "$lm" "$lp" "$pm" "$pp"
done
for root in "$data/status-root" "/dev/shm/tessor-companion-claims-$$"; do
  read -r sm sp <<<"$("$bench" status "$root" 500)"
  echo "status.json durable write on $(stat -f -c %T "$root"): median $sm ms, p99 $sp ms"
  rm -rf "$root"
  read -r lm lp <<<"$("$bench" loop "$root" 500)"
  echo "status.json publication on the loop (hand-over to the writer thread) on $(stat -f -c %T "$root"): median $lm ms, p99 $lp ms"
  rm -rf "$root"
done
echo "load: $(uptime)"
