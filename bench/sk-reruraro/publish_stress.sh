#!/bin/sh
# The kill-at-random stress run of the run publisher (200 iterations by
# default) and the strace fault-injection suite, outside the test suite.
# Usage: publish_stress.sh BUILD_DIR [ITERATIONS]
set -e
build=$1
n=${2:-200}
here=$(dirname "$0")
tool=$build/components/sk-reruraro/sk_reruraro_publish_tool
harness=$here/../../components/sk-reruraro/tests/publish/harness.py
/usr/bin/python3 "$harness" "$tool" kill "$n"
/usr/bin/python3 "$harness" "$tool" strace
