#!/usr/bin/python3
"""Great-circle oracle for section paths: pyproj.Geod on a 6371 km sphere.

Writes path_oracle.txt: per path a line "PATH lat1 lon1 lat2 lon2 n length_km az12"
followed by n interior points "lat lon" from Geod.npts (the ends excluded).
"""
import pyproj

geod = pyproj.Geod(a=6371000.0, f=0.0)
paths = [
    ("mid-latitude", 35.0, -100.0, 42.5, -88.0),
    ("antimeridian", 50.0, 170.0, 45.0, -165.0),
    ("meridional", 10.0, 20.0, 60.0, 20.0),
    ("equatorial", 0.0, -30.0, 0.0, 40.0),
    ("near-polar", 84.0, -60.0, 86.0, 100.0),
]
with open("path_oracle.txt", "w") as out:
    for name, la1, lo1, la2, lo2 in paths:
        n = 9
        az12, _, dist = geod.inv(lo1, la1, lo2, la2)
        pts = geod.npts(lo1, la1, lo2, la2, n)
        out.write(f"PATH {la1!r} {lo1!r} {la2!r} {lo2!r} {n} {dist / 1000.0!r} {az12 % 360.0!r}\n")
        for lo, la in pts:
            out.write(f"{la!r} {lo!r}\n")
