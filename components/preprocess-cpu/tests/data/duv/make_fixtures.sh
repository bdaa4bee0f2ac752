#!/usr/bin/env bash
# Builds the Fortran writer (Debian gfortran, big-endian unformatted I/O)
# and writes the DUV intermediate fixtures into this directory.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
gfortran -O0 -fconvert=big-endian -J "$work" -o "$work/write_duv" "$here/write_duv.f90"
cd "$here"
"$work/write_duv"
ls -l "$here"/*.duv
