#!/bin/sh
# Times publishing a staged run against cp -a plus mv of the same tree on the
# same disk, then the share of fsync and renameat2 in a traced publication.
# Usage: run_publish_bench.sh BUILD_DIR [DIR] [HOURS] [NX] [NY]
set -e
build=$1
dir=${2:-/tmp/tessor-bench-publish}
hours=${3:-49}
nx=${4:-1799}
ny=${5:-1059}
bench=$build/bench/sk-reruraro/publish_bench
"$bench" "$dir" "$hours" "$nx" "$ny"
log=$(mktemp)
strace -f -T -qq -o "$log" -e trace=fsync,renameat2,access "$bench" "$dir" "$hours" "$nx" "$ny"
/usr/bin/python3 - "$log" <<'PY'
import re, sys
total = {"fsync": 0.0, "renameat2": 0.0}
count = {"fsync": 0, "renameat2": 0}
inside = False
for line in open(sys.argv[1]):
    if "tessor-publish-bench-begin" in line: inside = True
    if "tessor-publish-bench-end" in line: inside = False
    if not inside: continue
    m = re.search(r"(fsync|renameat2)\(.*<([0-9.]+)>$", line.strip())
    if m:
        total[m.group(1)] += float(m.group(2)); count[m.group(1)] += 1
for k in total:
    print("%s during publish: %d calls, %.3f s" % (k, count[k], total[k]))
PY
rm -f "$log"
