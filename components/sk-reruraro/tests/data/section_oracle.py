#!/usr/bin/python3
"""Reference answers for the section tests, from pyproj.

  section_oracle.py make PATH   writes a small Lambert conformal wrfout whose
                                field LINF is linear in grid x, y and height
  section_oracle.py fwd         stdin "lat lon azimuth km", stdout "lat lon"
                                (sphere of radius 6371008.8 m)
  section_oracle.py inv         stdin "lat1 lon1 lat2 lon2", stdout "km"
                                (sphere of radius 6371000 m)
  section_oracle.py index       stdin "lat lon", stdout the fractional grid
                                index "i j" of the point in the wrfout of make
"""
import sys

import numpy as np
import pyproj

NX, NY, NZ = 30, 25, 10
DX = 3000.0
TRUELAT1, TRUELAT2, STAND_LON, CEN_LAT, CEN_LON = 30.0, 60.0, -98.0, 38.5, -97.5
A, B, C = 0.75, -0.5, 0.002  # LINF = A i + B j + C height


def lcc():
    return pyproj.Proj(proj="lcc", lat_1=TRUELAT1, lat_2=TRUELAT2, lat_0=CEN_LAT, lon_0=STAND_LON,
                       a=6370000.0, b=6370000.0)


def origin():
    p = lcc()
    cx, cy = p(CEN_LON, CEN_LAT)
    return p, cx - (NX - 1) / 2.0 * DX, cy - (NY - 1) / 2.0 * DX


def make(path):
    import netCDF4
    p, x0, y0 = origin()
    jj, ii = np.meshgrid(np.arange(NY), np.arange(NX), indexing="ij")
    lon, lat = p(x0 + ii * DX, y0 + jj * DX, inverse=True)
    hgt = (300.0 + 4.0 * ii + 6.0 * jj).astype(np.float32)
    ds = netCDF4.Dataset(path, "w", format="NETCDF3_64BIT_OFFSET")
    for name, size in (("Time", None), ("DateStrLen", 19), ("west_east", NX), ("south_north", NY),
                       ("bottom_top", NZ), ("bottom_top_stag", NZ + 1), ("west_east_stag", NX + 1),
                       ("south_north_stag", NY + 1)):
        ds.createDimension(name, size)
    ds.TITLE = " OUTPUT FROM WRF V4.5 MODEL"
    ds.START_DATE = "2024-05-01_12:00:00"
    ds.SIMULATION_START_DATE = "2024-05-01_12:00:00"
    ds.DX = np.float32(DX)
    ds.DY = np.float32(DX)
    ds.MAP_PROJ = np.int32(1)
    ds.TRUELAT1 = np.float32(TRUELAT1)
    ds.TRUELAT2 = np.float32(TRUELAT2)
    ds.STAND_LON = np.float32(STAND_LON)
    ds.CEN_LAT = np.float32(CEN_LAT)
    ds.CEN_LON = np.float32(CEN_LON)
    ds.MOAD_CEN_LAT = np.float32(CEN_LAT)
    times = ds.createVariable("Times", "S1", ("Time", "DateStrLen"))
    times[0, :] = netCDF4.stringtochar(np.array(["2024-05-01_15:00:00"], dtype="S19"))[0]

    def var(name, dims, values, units, stagger=""):
        v = ds.createVariable(name, "f4", dims)
        v.units = units
        v.stagger = stagger
        v.FieldType = np.int32(104)
        v.MemoryOrder = "XYZ" if len(dims) == 4 else "XY "
        v.description = name
        v[:] = values
        return v

    d2 = ("Time", "south_north", "west_east")
    d3 = ("Time", "bottom_top", "south_north", "west_east")
    d3w = ("Time", "bottom_top_stag", "south_north", "west_east")
    var("XLAT", d2, lat[None].astype(np.float32), "degree_north")
    var("XLONG", d2, lon[None].astype(np.float32), "degree_east")
    var("HGT", d2, hgt[None], "m")
    zs = hgt[None, :, :].astype(np.float64) + 1000.0 * np.arange(NZ + 1)[:, None, None]
    phb = (9.81 * zs).astype(np.float32)
    var("PH", d3w, np.zeros((1, NZ + 1, NY, NX), np.float32), "m2 s-2", "Z")
    var("PHB", d3w, phb[None], "m2 s-2", "Z")
    pb = (100000.0 * np.exp(-np.arange(NZ) / 8.0))[:, None, None] * np.ones((NY, NX))
    var("PB", d3, pb[None].astype(np.float32), "Pa")
    var("P", d3, np.zeros((1, NZ, NY, NX), np.float32), "Pa")
    var("T", d3, np.zeros((1, NZ, NY, NX), np.float32), "K")
    var("QVAPOR", d3, np.full((1, NZ, NY, NX), 0.004, np.float32), "kg kg-1")
    zw = phb.astype(np.float64) / 9.80665
    zm = 0.5 * (zw[:-1] + zw[1:])
    linf = A * ii[None] + B * jj[None] + C * zm
    var("LINF", d3, linf[None].astype(np.float32), "")
    ds.close()


def main():
    mode = sys.argv[1]
    if mode == "make":
        make(sys.argv[2])
        return
    out = []
    if mode == "fwd":
        g = pyproj.Geod(a=6371008.8, f=0)
        for line in sys.stdin:
            lat, lon, az, km = map(float, line.split())
            lon2, lat2, _ = g.fwd(lon, lat, az, km * 1000.0)
            out.append("%.15g %.15g" % (lat2, lon2))
    elif mode == "inv":
        g = pyproj.Geod(a=6371000.0, f=0)
        for line in sys.stdin:
            lat1, lon1, lat2, lon2 = map(float, line.split())
            _, _, d = g.inv(lon1, lat1, lon2, lat2)
            out.append("%.15g" % (d / 1000.0))
    elif mode == "index":
        p, x0, y0 = origin()
        for line in sys.stdin:
            lat, lon = map(float, line.split())
            x, y = p(lon, lat)
            out.append("%.15g %.15g" % ((x - x0) / DX, (y - y0) / DX))
    print("\n".join(out))


if __name__ == "__main__":
    main()
