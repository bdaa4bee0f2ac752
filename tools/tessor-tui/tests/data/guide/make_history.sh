#!/bin/sh
# Makes the history discovery fixtures: one small WRF-like history file in
# each netCDF format ncgen writes, and a text file with a history name.
set -eu
cd "$(dirname "$0")"
cdl=$(mktemp)
trap 'rm -f "$cdl"' EXIT
cat > "$cdl" <<'CDL'
netcdf wrfout {
dimensions:
  Time = UNLIMITED ;
  west_east = 2 ;
variables:
  float T2(Time, west_east) ;
data:
  T2 = 280, 281 ;
}
CDL
ncgen -k classic -o wrfout_classic "$cdl"
ncgen -k "64-bit offset" -o wrfout_offset64 "$cdl"
ncgen -k cdf5 -o wrfout_cdf5 "$cdl"
ncgen -k netCDF-4 -o wrfout_netcdf4 "$cdl"
printf 'not a history file\n' > wrfout_x
