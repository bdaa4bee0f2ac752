#!/usr/bin/python3
"""Small hostile MPAS grid files for the mesh reader tests (NetCDF classic):
  mesh_bad_ids.nc    three cells; vertex ids 0, -3, 99 (out of range) and NaN-free
  mesh_nan.nc        a NaN cell longitude and a NaN vertex latitude
  mesh_no_vertices.nc  no verticesOnCell variable
  mesh_short.nc      latCell one value short of nCells (a second dimension)
"""
import netCDF4
import numpy as np


def grid(path, lat_c, lon_c, lat_v, lon_v, ne, voc, skip=(), ncells=None):
    ds = netCDF4.Dataset(path, "w", format="NETCDF3_CLASSIC")
    n = len(ne) if ncells is None else ncells
    ds.createDimension("nCells", n)
    ds.createDimension("nCellsShort", len(lat_c))
    ds.createDimension("nVertices", len(lat_v))
    ds.createDimension("maxEdges", voc.shape[1])
    cdim = "nCellsShort" if ncells is not None else "nCells"
    for name, dim, v in [("latCell", cdim, lat_c), ("lonCell", "nCells", lon_c), ("latVertex", "nVertices", lat_v),
                         ("lonVertex", "nVertices", lon_v)]:
        ds.createVariable(name, "f8", (dim,))[:] = v
    ds.createVariable("nEdgesOnCell", "i4", ("nCells",))[:] = ne
    if "verticesOnCell" not in skip:
        ds.createVariable("verticesOnCell", "i4", ("nCells", "maxEdges"))[:] = voc
    ds.close()


lat_v = np.radians([0.0, 1.0, 1.0, 0.0, -1.0, -1.0])
lon_v = np.radians([179.5, 179.8, -179.8, -179.5, -179.8, 179.8])
voc = np.array([[1, 2, 3, 4, 5, 6], [1, 0, 2, 0, 3, 0], [1, -3, 99, 2, 3, 0]], dtype=np.int32)
ne = np.array([6, 6, 6], dtype=np.int32)
lat_c = np.radians([0.0, 0.5, -0.5])
lon_c = np.radians([180.0, 179.0, -179.0])
grid("mesh_bad_ids.nc", lat_c, lon_c, lat_v, lon_v, ne, voc)
grid("mesh_nan.nc", lat_c, np.array([np.nan, lon_c[1], lon_c[2]]), np.array([np.nan, *lat_v[1:]]), lon_v, ne, voc)
grid("mesh_no_vertices.nc", lat_c, lon_c, lat_v, lon_v, ne, voc, skip=("verticesOnCell",))
grid("mesh_short.nc", lat_c[:2], lon_c, lat_v, lon_v, ne, voc, ncells=3)
