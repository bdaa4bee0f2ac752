#!/bin/sh
# Compares the parcel outputs of an earlier revision with those of a build of
# this tree:
#   bench/parcel-compare/run_compare.sh BUILD_DIR BASE_REV [WRFOUT...]
# BUILD_DIR is a -DTESSOR_BENCH=ON build of this tree (parcel_outputs built).
# The earlier revision is exported with git archive into a temporary folder,
# given this tree's parcel_outputs.cpp and test grids, and built there (only
# the libraries it needs). Both dump the same inputs: the synthetic grids, the three WRF
# files of the tests, the WRFOUT files given, and the reference soundings;
# compare_parcel_outputs.py prints the figures. The earlier revision's build
# is kept (under TMPDIR, by revision) for the next run; runs at the same time
# take turns at it and write their outputs to folders of their own.
set -eu
build=$1
base=$2
shift 2
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
work=${TMPDIR:-/tmp}/parcel-compare-$(git -C "$root" rev-parse --short "$base")
data="$root/libs/wrf/tests/data"
files="$data/wrf_reference.nc $data/wrf_cdf1.nc $data/wrf_sounding.nc $*"
mkdir -p "$work"
exec 9>"$work/lock"
flock 9
if [ ! -d "$work/src" ]; then
  mkdir -p "$work/src"
  git -C "$root" archive "$base" | tar -x -C "$work/src"
fi
# The tool and the test grids it reads are this tree's, in both builds.
mkdir -p "$work/src/bench/parcel-compare"
cp "$here/parcel_outputs.cpp" "$here/plane_dump.hpp" "$here/CMakeLists.txt" "$work/src/bench/parcel-compare/"
cp "$root/libs/thermo/tests/grids.hpp" "$root/libs/thermo/tests/soundings.hpp" "$work/src/libs/thermo/tests/"
if [ ! -f "$work/build/build.ninja" ]; then
  cmake -S "$work/src" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSOR_BENCH=ON \
    -DTESSOR_COMPONENTS="libs/base;libs/testing;libs/par;libs/json;libs/codec;libs/hdf5;libs/netcdf;libs/thermo;libs/wrf" \
    > "$work/configure.log"
fi
nice ninja -C "$work/build" -j3 parcel_outputs > "$work/build.log"
out=$(mktemp -d "${TMPDIR:-/tmp}/parcel-compare-run.XXXXXX")
trap 'rm -rf "$out"' EXIT
mkdir -p "$out/old" "$out/new"
# shellcheck disable=SC2086
"$work/build/bench/parcel-compare/parcel_outputs" "$out/old" $files
flock -u 9
# shellcheck disable=SC2086
"$build/bench/parcel-compare/parcel_outputs" "$out/new" $files
/usr/bin/python3 "$here/compare_parcel_outputs.py" "$out/old" "$out/new"
