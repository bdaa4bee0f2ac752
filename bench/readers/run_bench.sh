#!/bin/sh
# The reader and store comparisons in one run (a -DTESSOR_BENCH=ON Release
# build): CCSDS and complex packing through grib2_lister against ecCodes
# (CPU, busy CPUs and peak RSS of whole processes), the NetCDF-4 dump
# against ncks and netCDF4-python, the WRF reader on 1, 2, 4 and 8 CPUs, and
# the store's hour write and read against Zarr v2.
#   bench/readers/run_bench.sh BUILD_DIR [WORK_DIR]   (WORK_DIR on tmpfs)
# NC_MILLIONS (default 100) sizes the NetCDF-4 variable; SKIP_GRIB=1,
# SKIP_WRF=1 and SKIP_STORE=1 leave the GRIB, WRF reader and store
# comparisons out.
set -e
build=${1:-build-bench}
work=${2:-/dev/shm/tessor-bench-readers}
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$work"
echo "== storage: $(df -T "$work" | awk 'NR == 2 { print $2 " at " $7 }')"
echo "== machine: $(nproc) CPUs, load average$(uptime | sed 's/.*load average//')"
measure() { /usr/bin/python3 "$here/measure.py" "$@"; }

if [ -z "$SKIP_GRIB" ]; then
echo "== GRIB: 200 complex-packed and 30 CCSDS messages of 1799 x 1059"
[ -f "$work/hrrr_complex.grib2" ] || /usr/bin/python3 "$here/../grib/make_bench_data.py" "$work" 200 1
[ -f "$work/ccsds.grib2" ] || /usr/bin/python3 "$here/make_ccsds.py" "$work/ccsds.grib2" 30
for input in hrrr_complex ccsds; do
  count=$(grib_count "$work/$input.grib2")
  rm -rf "$work/ours" "$work/theirs"
  measure "$input grib2_lister" "$build/tools/grib-tools/grib2_lister" "$work/$input.grib2" "$work/ours" \
    $(seq 0 $((count - 1)))
  measure "$input ecCodes" /usr/bin/python3 "$here/eccodes_fields.py" "$work/$input.grib2" "$work/theirs"
  for f in "$work"/theirs/*.f64le; do cmp -s "$f" "$work/ours/$(basename "$f")" || echo "  differs: $(basename "$f")"; done
done
rm -rf "$work/ours" "$work/theirs"
fi

if [ -x "$build/components/sk-netcdf/sk_netcdf" ]; then
  echo "== NetCDF-4 dump"
  data="$work/sk-netcdf"
  mkdir -p "$data"
  /usr/bin/python3 "$here/../sk-netcdf/make_bench_data.py" "$data" "${NC_MILLIONS:-100}"
  big=$(ls -S "$data"/big4d_*M.nc | head -1)
  rm -rf "$data/out" && mkdir -p "$data/out"
  measure "dump sk_netcdf" "$build/components/sk-netcdf/sk_netcdf" dump "$big" "$data/out" T
  # The dump decodes chunks on every usable CPU; ncks on one. Each run
  # writes into an empty directory (replacing a file costs freeing it). The
  # speedup is the 1-CPU wall time over the n-CPU one.
  one=""
  six=""
  for cpus in 1 2 4 6 8; do
    [ "$cpus" -le "$(nproc)" ] || continue
    rm -rf "$data/out" && mkdir -p "$data/out"
    line=$(measure "dump sk_netcdf ${cpus} CPUs" taskset -c 0-$((cpus - 1)) \
      "$build/components/sk-netcdf/sk_netcdf" dump "$big" "$data/out" T)
    wall=$(echo "$line" | sed 's/.* wall=\([0-9.]*\).*/\1/')
    [ -n "$one" ] || one=$wall
    [ "$cpus" != 6 ] || six=$wall
    echo "$line speedup=$(awk -v a="$one" -v b="$wall" 'BEGIN { printf "%.2f", a / b }')"
  done
  # The value file written in order against filled through a mapping.
  if [ -x "$build/bench/sk-netcdf/dump_output_bench" ]; then
    "$build/bench/sk-netcdf/dump_output_bench" "$big" T "$data/out" 3
  fi
  if command -v ncks > /dev/null; then
    rm -rf "$data/out" && mkdir -p "$data/out"
    measure "dump ncks -3 -b" ncks -O -3 -v T "$big" -b "$data/out/T.bin" "$data/out/o.nc"
    rm -rf "$data/out" && mkdir -p "$data/out"
    line=$(measure "dump ncks -3 -b 1 CPU" taskset -c 0 ncks -O -3 -v T "$big" -b "$data/out/T.bin" \
      "$data/out/o.nc")
    echo "$line"
    # Ours on one and on six CPUs over ncks on one (which is single-threaded);
    # the write of the value file alone (dd of as many bytes) is the floor.
    ncks_wall=$(echo "$line" | sed 's/.* wall=\([0-9.]*\).*/\1/')
    rm -rf "$data/out" && mkdir -p "$data/out"
    bytes=$(/usr/bin/python3 -c "import netCDF4, sys; v = netCDF4.Dataset(sys.argv[1])['T']; print(v.size * 8)" "$big" 2>/dev/null ||
      echo 0)
    dd_line=$(measure "write of the value file alone (dd)" dd if=/dev/zero of="$data/out/z" bs=1M \
      count=$((bytes / 1048576)))
    echo "$dd_line"
    # No dump takes less than that write, so its ratio to ncks is the
    # lowest a dump can reach on this machine; the kernel's cost of a fresh
    # tmpfs page differs a lot between machines.
    dd_wall=$(echo "$dd_line" | sed 's/.* wall=\([0-9.]*\).*/\1/')
    awk -v o="$one" -v s="${six:-0}" -v n="$ncks_wall" -v w="$dd_wall" 'BEGIN {
      printf "dump / ncks -3 -b (1 CPU): ours on 1 CPU %.2fx, on 6 CPUs %.2fx; speedup 1 -> 6 CPUs %.2fx; " \
        "the write of the value file alone %.2fx\n", o / n, (s > 0 ? s / n : 0), (s > 0 ? o / s : 0), w / n }'
  else
    echo "dump ncks: not installed (scripts/install-deps --bench)"
  fi
  rm -rf "$data/out" && mkdir -p "$data/out"
  measure "dump netCDF4-python" /usr/bin/python3 -c "import sys, netCDF4, numpy as np
d = netCDF4.Dataset(sys.argv[1]); np.ma.filled(d.variables['T'][:].astype('f8'), np.nan).tofile(sys.argv[2])" \
    "$big" "$data/out/T.f64"
  rm -rf "$data/out"
fi

if [ -x "$build/bench/wrf/wrf_read_bench" ] && [ -z "$SKIP_WRF" ]; then
  # Every 3-D field of one time, read three times over: netCDF-C's default
  # chunks (8 per field and time) and small chunks (80 to 100 per field and
  # time). The speedup is the 1-CPU wall time over the n-CPU one: of the
  # whole process, and of the reads alone (the sum over the fields of the
  # median time of one field's read, in-process, over five runs), each with
  # its busy CPUs.
  [ -f "$work/wrfout_nc4.nc" ] || /usr/bin/python3 "$here/../wrf/make_bench_file.py" "$work/wrfout_nc4.nc"
  [ -f "$work/wrfout_chunked.nc" ] || /usr/bin/python3 "$here/make_wrf_chunked.py" "$work/wrfout_chunked.nc"
  for input in wrfout_nc4 wrfout_chunked; do
    echo "== WRF reader (NetCDF-4, $input) on 1, 2, 4 and 8 CPUs"
    one=""
    one_reads=""
    for cpus in 1 2 4 8; do
      [ "$cpus" -le "$(nproc)" ] || continue
      # The machine's load just before each run, since other work on it
      # skews the speedup.
      load=$(cut -d' ' -f1 /proc/loadavg)
      line=$(measure "wrf reader $input ${cpus} CPUs" taskset -c 0-$((cpus - 1)) \
        "$build/bench/wrf/wrf_read_bench" "$work/$input.nc" 3)
      wall=$(echo "$line" | sed 's/.* wall=\([0-9.]*\).*/\1/')
      [ -n "$one" ] || one=$wall
      echo "$line speedup=$(awk -v a="$one" -v b="$wall" 'BEGIN { printf "%.2f", a / b }') load_before=$load"
      load=$(cut -d' ' -f1 /proc/loadavg)
      reads=$(taskset -c 0-$((cpus - 1)) "$build/bench/wrf/wrf_read_bench" "$work/$input.nc" 5 | grep '^per-variable:')
      sum=$(echo "$reads" | sed 's/.* sum=\([0-9.]*\).*/\1/')
      busy=$(echo "$reads" | sed 's/.* busy_cpus=\([0-9.]*\).*/\1/')
      [ -n "$one_reads" ] || one_reads=$sum
      echo "wrf reader $input ${cpus} CPUs per-variable reads sum=${sum} busy_cpus=${busy}" \
        "speedup=$(awk -v a="$one_reads" -v b="$sum" 'BEGIN { printf "%.2f", a / b }') load_before=$load"
    done
    # The values read, against netCDF4-python's.
    "$build/bench/wrf/wrf_read_bench" "$work/$input.nc" 1 --digests | awk 'NF == 2 && length($2) == 64' \
      > "$work/wrf_ours.txt"
    /usr/bin/python3 "$here/../wrf/reference_digests.py" "$work/$input.nc" > "$work/wrf_theirs.txt"
    if cmp -s "$work/wrf_ours.txt" "$work/wrf_theirs.txt"; then
      echo "wrf reader $input values: same as netCDF4-python ($(wc -l < "$work/wrf_ours.txt") variables)"
    else
      echo "wrf reader $input values: DIFFER from netCDF4-python"
    fi
    rm -f "$work/wrf_ours.txt" "$work/wrf_theirs.txt"
  done
  echo "== load average after the WRF reader:$(uptime | sed 's/.*load average//')"
fi

if [ -x "$build/bench/store/bench_store" ] && [ -z "$SKIP_STORE" ]; then
  echo "== store hour write and read against Zarr v2 + zstd 1"
  sh "$here/../store/run_bench.sh" "$build" "$work/store-bench"
fi
