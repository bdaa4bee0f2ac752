#!/bin/sh
# Runs the rules on the same synthetic hour in C++ and in numpy + scipy, on
# one core each (both sides are single-threaded here). Each side runs twice:
# with the C library's default allocator settings, and with the allocator
# told to keep freed memory (no trimming, no per-array mappings), which takes
# the kernel's page-fault cost of fresh 7.6 MB planes out of both sides.
# usage: run_bench.sh BUILD_DIR WORK_DIR
set -e
build=$1
work=$2
mkdir -p "$work"
here=$(dirname "$0")
keep="glibc.malloc.mmap_threshold=1073741824:glibc.malloc.trim_threshold=4294967295"
echo "== default allocator"
taskset -c 0 "$build/bench/products-rules/products_rules_bench" "$work" 3
taskset -c 0 /usr/bin/python3 "$here/numpy_rules.py" "$work" 3
echo "== allocator keeps freed memory"
GLIBC_TUNABLES=$keep taskset -c 0 "$build/bench/products-rules/products_rules_bench" "$work" 3
GLIBC_TUNABLES=$keep taskset -c 0 /usr/bin/python3 "$here/numpy_rules.py" "$work" 3
rm -rf "$work/planes"
