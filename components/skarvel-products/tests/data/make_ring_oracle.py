#!/usr/bin/python3
# Range-ring vertices and city distances on a sphere of radius 6371 km from
# pyproj's geodesic solver (f = 0), for the overlay and city label tests.
# Writes ring_oracle.txt: "ring lat lon radius_km n i lat lon" and
# "dist lat1 lon1 lat2 lon2 km" lines.
import pyproj

g = pyproj.Geod(a=6371000.0, f=0.0)
lines = []
for lat, lon in [(35.2, -97.4), (60.0, 10.0), (0.0, 179.9)]:
    for radius in (50.0, 100.0, 500.0):
        n = 16
        for i in range(n):
            az = i * 360.0 / n
            lo, la, _ = g.fwd(lon, lat, az, radius * 1000.0)
            lines.append(f"ring {lat!r} {lon!r} {radius!r} {n} {i} {la!r} {lo!r}")
pairs = [((35.2, -97.4), (38.84, -97.61)), ((60.0, 10.0), (59.91, 10.75)), ((0.0, 179.9), (0.5, -179.5)),
         ((33.52, -86.80), (47.61, -122.33))]
for (a, b) in pairs:
    _, _, d = g.inv(a[1], a[0], b[1], b[0])
    lines.append(f"dist {a[0]!r} {a[1]!r} {b[0]!r} {b[1]!r} {d / 1000.0!r}")
with open("ring_oracle.txt", "w") as f:
    f.write("\n".join(lines) + "\n")
