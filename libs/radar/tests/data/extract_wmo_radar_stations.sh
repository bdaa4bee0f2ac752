#!/bin/sh
# Extracts the WSR-88D radar rows of the ICAO station list that ecCodes ships
# (Debian package libeccodes-data) into wmo_radar_stations.txt. Run from this
# folder. Columns, '|' separated: ICAO id, WMO block, WMO station, name,
# state, country, region, latitude, longitude (DD-MM[-SS] and a hemisphere
# letter), upper-air latitude, longitude, elevation (m), upper-air
# elevation, RBSN flag.
set -eu
src=/usr/share/eccodes/definitions/metar/nsd_cccc.txt
grep -i '^K[A-Z0-9]*|[^|]*|[^|]*|[^|]*nexrad' "$src" >wmo_radar_stations.txt
wc -l wmo_radar_stations.txt
