#!/bin/sh
# Regenerates the NCL reference fixtures: the synthetic wrfout
# wrf_reference.nc (Debian's python3-netcdf4) and ncl_reference.nc, the
# diagnostics NCL's WRF functions (Debian's ncl-ncarg) compute on it.
set -eu
cd "$(dirname "$0")"
/usr/bin/python3 make_reference_fixtures.py wrf_reference.nc
ncl -Q 'in="wrf_reference.nc"' 'out="ncl_reference.nc"' ncl_reference.ncl
