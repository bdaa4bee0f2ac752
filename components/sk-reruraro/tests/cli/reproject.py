#!/usr/bin/python3
"""Lays the bundled WRF sample's grid on another WRF map projection, as WPS
lays a domain: the grid keeps its size, the spacing and centre are given,
and XLAT/XLONG (mass and staggered points), the map factors and the
rotation planes come from pyproj on WRF's 6,370,000 m sphere.

    reproject.py SRC DST mercator|polar [DX] [CEN_LAT CEN_LON]

prints the projected ranges of the mass points. The end-to-end tests import
lay_domain from here."""
import shutil
import sys

import netCDF4
import numpy as np
import pyproj

R = 6370000.0
# Name, MAP_PROJ, PROJ string, centre latitude and longitude, spacing in m,
# TRUELAT1, STAND_LON.
DOMAINS = {
    "mercator": (3, f"+proj=merc +lat_ts=0 +lon_0=-89 +R={R}", 25.0, -89.0, 3000.0, 0.0, -89.0),
    "polar": (2, f"+proj=stere +lat_0=90 +lat_ts=60 +lon_0=-150 +R={R}", 58.0, -172.0, 40000.0, 60.0, -150.0),
}


def lay_domain(src, dst, map_proj, proj4, cen_lat, cen_lon, dx, truelat1, stand_lon, keep_rotation=True):
    """Writes DST and returns the mass points' latitudes and longitudes
    (pyproj, double precision). Without keep_rotation the file loses
    SINALPHA and COSALPHA (renamed out of the way), as some producers write
    Mercator and latitude-longitude files."""
    shutil.copy(src, dst)
    proj = pyproj.Proj(proj4)
    with netCDF4.Dataset(dst, "a") as ds:
        nx, ny = len(ds.dimensions["west_east"]), len(ds.dimensions["south_north"])
        cx, cy = proj(cen_lon, cen_lat)

        def lonlat(xs, ys):
            xx, yy = np.meshgrid(xs, ys)
            lon, lat = proj(xx, yy, inverse=True)
            return lat, lon

        xm, ym = cx + (np.arange(nx) - (nx - 1) / 2) * dx, cy + (np.arange(ny) - (ny - 1) / 2) * dx
        xs, ys = cx + (np.arange(nx + 1) - nx / 2) * dx, cy + (np.arange(ny + 1) - ny / 2) * dx
        planes = {"": lonlat(xm, ym), "_U": lonlat(xs, ym), "_V": lonlat(xm, ys)}
        for suffix, (lat, lon) in planes.items():
            for name, a in (("XLAT" + suffix, lat), ("XLONG" + suffix, lon)):
                if name in ds.variables:
                    v = ds.variables[name]
                    v[:] = np.broadcast_to(a.astype("f4"), v.shape)
        lat, lon = planes[""]
        factor = np.asarray(proj.get_factors(lon, lat).parallel_scale)
        for name in ("MAPFAC_M", "MAPFAC_MX", "MAPFAC_MY"):
            if name in ds.variables:
                ds.variables[name][:] = np.broadcast_to(factor.astype("f4"), ds.variables[name].shape)
        # WRF's rotation: the grid's north against true north, zero on a
        # Mercator grid, the longitude's distance from STAND_LON on a polar one.
        alpha = np.zeros_like(lat) if map_proj == 3 else np.radians(((lon - stand_lon) + 180) % 360 - 180)
        ds.variables["SINALPHA"][:] = np.broadcast_to(-np.sin(alpha).astype("f4"), ds.variables["SINALPHA"].shape)
        ds.variables["COSALPHA"][:] = np.broadcast_to(np.cos(alpha).astype("f4"), ds.variables["COSALPHA"].shape)
        if not keep_rotation:
            ds.renameVariable("SINALPHA", "SINALPHA_REMOVED")
            ds.renameVariable("COSALPHA", "COSALPHA_REMOVED")
        for k, v in (("MAP_PROJ", np.int32(map_proj)), ("CEN_LAT", np.float32(cen_lat)),
                     ("CEN_LON", np.float32(cen_lon)), ("MOAD_CEN_LAT", np.float32(cen_lat)),
                     ("STAND_LON", np.float32(stand_lon)), ("TRUELAT1", np.float32(truelat1)),
                     ("TRUELAT2", np.float32(90.0 if map_proj == 2 else 0.0)), ("DX", np.float32(dx)),
                     ("DY", np.float32(dx))):
            ds.setncattr(k, v)
        ds.MAP_PROJ_CHAR = "Mercator" if map_proj == 3 else "Polar Stereographic"
        return np.asarray(lat, float), np.asarray(lon, float)


def main():
    src, dst, kind = sys.argv[1:4]
    map_proj, proj4, cen_lat, cen_lon, dx, truelat1, stand_lon = DOMAINS[kind]
    if len(sys.argv) > 4:
        dx = float(sys.argv[4])
    if len(sys.argv) > 6:
        cen_lat, cen_lon = float(sys.argv[5]), float(sys.argv[6])
    lat, lon = lay_domain(src, dst, map_proj, proj4, cen_lat, cen_lon, dx, truelat1, stand_lon)
    x, y = pyproj.Proj(proj4)(lon, lat)
    print(kind, "x range", x.min(), x.max(), "y range", y.min(), y.max())


if __name__ == "__main__":
    main()
