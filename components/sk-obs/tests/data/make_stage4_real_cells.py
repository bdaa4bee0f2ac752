#!/usr/bin/python3
"""Reference cell positions of the real Stage IV files, from ecCodes and pyproj:
python3 make_stage4_real_cells.py REALDATA_STAGE4_DIR > stage4_real_cells.txt

For each ST4.*.grib file of the folder (the NCEP HRAP grid, template 3.20,
shapeOfTheEarth 1 with its scaled radius) it writes one line
  file NAME SHA256 NX NY RADIUS
and then, for a fixed sample of cells (the four corners, the centre and 48
cells drawn with a fixed seed), one line
  cell INDEX LATITUDE LONGITUDE
where INDEX counts in the message's value order and the position is the one
ecCodes gives (longitude brought into [-180, 180)). The script stops when
pyproj, on the sphere the message declares, places any cell of the grid more
than 1e-9 degrees away from ecCodes. Only these few numbers are committed;
the files themselves stay outside the project.
"""
import glob
import hashlib
import os
import sys

import eccodes
import numpy as np
from pyproj import Proj


def fold(lon):
    return ((lon + 180.0) % 360.0) - 180.0


def main(folder):
    for path in sorted(glob.glob(os.path.join(folder, "ST4.*.grib"))):
        with open(path, "rb") as f:
            digest = hashlib.sha256(f.read()).hexdigest()
        with open(path, "rb") as f:
            h = eccodes.codes_grib_new_from_file(f)
            try:
                nx, ny = eccodes.codes_get(h, "Nx"), eccodes.codes_get(h, "Ny")
                radius = eccodes.codes_get(h, "radius")
                lat = eccodes.codes_get_array(h, "latitudes")
                lon = eccodes.codes_get_array(h, "longitudes")
                lad = eccodes.codes_get(h, "LaDInDegrees")
                lov = eccodes.codes_get(h, "orientationOfTheGridInDegrees")
                dx, dy = eccodes.codes_get(h, "DxInMetres"), eccodes.codes_get(h, "DyInMetres")
                scan = eccodes.codes_get(h, "scanningMode")
            finally:
                eccodes.codes_release(h)
        if scan != 64:
            sys.exit(f"{path}: scanning mode {scan}, expected 64")
        p = Proj(f"+proj=stere +lat_0=90 +lat_ts={lad} +lon_0={fold(lov)} +R={radius} +no_defs")
        x0, y0 = p(lon[0], lat[0])
        i = np.arange(nx * ny) % nx
        j = np.arange(nx * ny) // nx
        plon, plat = p(x0 + i * dx, y0 + j * dy, inverse=True)
        worst = max(np.abs(plat - lat).max(), np.abs(fold(plon - lon)).max())
        if worst > 1e-9:
            sys.exit(f"{path}: pyproj and ecCodes differ by {worst} degrees")
        print(f"file {os.path.basename(path)} {digest} {nx} {ny} {radius!r}")
        rng = np.random.default_rng(20220810)
        sample = [0, nx - 1, (ny - 1) * nx, nx * ny - 1, (ny // 2) * nx + nx // 2]
        sample += sorted(int(k) for k in rng.choice(nx * ny, 48, replace=False))
        for k in sample:
            print(f"cell {k} {float(lat[k])!r} {float(fold(lon[k]))!r}")


if __name__ == "__main__":
    main(sys.argv[1])
