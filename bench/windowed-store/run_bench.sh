#!/usr/bin/env bash
# Windowed products (2 m temperature max, min and range over F001-F048,
# 24 h QPF, run-max 10 m wind) from 48 stored hours, against cdo on the same
# planes in NetCDF: timmax + timmin of the temperature, timsum of the last 24
# hours of APCP and timmax of the wind. Our time includes reading and
# decoding the stored hours; cdo's its NetCDF reads and writes.
#   run_bench.sh BUILD_DIR [NX NY]
set -euo pipefail
build=$1
nx=${2:-1799}
ny=${3:-1059}
tool=$build/bench/windowed-store/windowed_store_bench
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/raw"
"$tool" write "$work/store" "$work/raw" "$nx" "$ny"
/usr/bin/python3 - "$work/raw" "$nx" "$ny" <<'PY'
import os, sys
import numpy as np, netCDF4
d, nx, ny = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
for name in ("temperature_2m", "apcp_1h", "wind_speed_10m_max_1h"):
    a = np.memmap(os.path.join(d, name + ".f32"), dtype="<f4", mode="r").reshape(48, ny, nx)
    with netCDF4.Dataset(os.path.join(d, name + ".nc"), "w", format="NETCDF4_CLASSIC") as nc:
        nc.createDimension("time", None); nc.createDimension("y", ny); nc.createDimension("x", nx)
        t = nc.createVariable("time", "f8", ("time",)); t.units = "hours since 2024-05-01 12:00:00"
        t[:] = np.arange(1, 49)
        v = nc.createVariable("v", "f4", ("time", "y", "x"))
        for h in range(48):
            v[h] = a[h]
PY
sync
ours=$("$tool" run "$work/store" | sed -n 's/^ours_s=//p')
start=$(date +%s.%N)
cdo -s timmax "$work/raw/temperature_2m.nc" "$work/tmax.nc"
cdo -s timmin "$work/raw/temperature_2m.nc" "$work/tmin.nc"
cdo -s timsum -seltimestep,25/48 "$work/raw/apcp_1h.nc" "$work/qpf.nc"
cdo -s timmax "$work/raw/wind_speed_10m_max_1h.nc" "$work/wind.nc"
end=$(date +%s.%N)
peer=$(echo "$end - $start" | bc -l)
echo "grid=${nx}x${ny} ours_s=$ours cdo_s=$peer ratio=$(echo "$ours / $peer" | bc -l | cut -c1-6)"
