#!/usr/bin/python3
"""The GeoTIFF writer against GDAL: gdalinfo -json reports the size,
transform, CRS, 256x256 blocks, DEFLATE, the predictor and the no-data
value, and ReadAsArray gives back the values after the sample type's
rounding and clamping."""
import json
import os
import subprocess
import sys
import atexit
import shutil
import tempfile

import numpy as np
from osgeo import gdal, osr

gdal.UseExceptions()
TOOL = sys.argv[1]
tmp = tempfile.mkdtemp(prefix="landbase-writer-")
atexit.register(shutil.rmtree, tmp, ignore_errors=True)
failures = []

CODES = {"Byte": 0, "UInt16": 1, "Int16": 2, "Int32": 3, "Float32": 4, "Float64": 5}
NP = {"Byte": np.uint8, "UInt16": np.uint16, "Int16": np.int16, "Int32": np.int32, "Float32": np.float32,
      "Float64": np.float64}


def source(path, epsg_or_wkt, gt, arr):
    ds = gdal.GetDriverByName("GTiff").Create(path, arr.shape[1], arr.shape[0], 1, gdal.GDT_Float64)
    ds.SetGeoTransform(gt)
    srs = osr.SpatialReference()
    if isinstance(epsg_or_wkt, int):
        srs.ImportFromEPSG(epsg_or_wkt)
    else:
        srs.ImportFromProj4(epsg_or_wkt)
    ds.SetProjection(srs.ExportToWkt())
    ds.GetRasterBand(1).WriteArray(arr)
    ds = None


rng = np.random.default_rng(3)
H, W = 301, 300
arr = rng.uniform(-400, 70000, (H, W))
arr[0, 0] = np.nan
cases = [
    ("Byte", 4326, (10.0, 0.01, 0.0, 50.0, 0.0, -0.01), 255.0),
    ("UInt16", 4326, (10.0, 0.01, 0.0, 50.0, 0.0, -0.01), None),
    ("Int16", 4326, (10.0, 0.01, 0.0, 50.0, 0.0, -0.01), -9999.0),
    ("Int32", 5070, (-2000000.0, 30.0, 0.0, 3000000.0, 0.0, -30.0), None),
    ("Float32", "+proj=aea +lat_1=55 +lat_2=65 +lat_0=50 +lon_0=-154 +x_0=0 +y_0=1000000 +ellps=GRS80 +units=m",
     (0.0, 1000.0, 0.0, 0.0, 0.0, -1000.0), -9999.0),
    ("Float64", 4326, (10.0, 0.01, 0.0, 50.0, 0.0, -0.01), float("nan")),
]
for name, crs, gt, nodata in cases:
    src = os.path.join(tmp, f"src-{name}.tif")
    out = os.path.join(tmp, f"out-{name}.tif")
    source(src, crs, gt, arr)
    args = [TOOL, "write", src, out, str(CODES[name])] + ([repr(nodata)] if nodata is not None else [])
    p = subprocess.run(args, capture_output=True, text=True)
    if p.returncode != 0:
        failures.append(f"{name}: writer refused: {p.stdout}")
        continue
    info = json.loads(subprocess.run(["gdalinfo", "-json", out], capture_output=True, text=True, check=True).stdout)
    band = info["bands"][0]
    checks = {
        "size": info["size"] == [W, H],
        "transform": tuple(info["geoTransform"]) == gt,
        "type": band["type"] == name,
        "block": band["block"] == [256, 256],
        "deflate": info["metadata"]["IMAGE_STRUCTURE"].get("COMPRESSION") == "DEFLATE",
        "predictor": info["metadata"]["IMAGE_STRUCTURE"].get("PREDICTOR") == ("3" if name.startswith("Float") else "2"),
        "nodata": (nodata is None and "noDataValue" not in band) or
                  (nodata is not None and ((np.isnan(nodata) and str(band.get("noDataValue")).lower() == "nan") or
                                           band.get("noDataValue") == nodata)),
    }
    ref_srs = osr.SpatialReference()
    if isinstance(crs, int):
        ref_srs.ImportFromEPSG(crs)
    else:
        ref_srs.ImportFromProj4(crs)
    got_srs = osr.SpatialReference(wkt=info["coordinateSystem"]["wkt"])
    if crs == 4326:
        checks["crs"] = bool(got_srs.IsSame(ref_srs, ["IGNORE_DATA_AXIS_TO_SRS_AXIS_MAPPING=YES",
                                                      "CRITERION=EQUIVALENT"]))
    else:
        # Albers written from its six numbers on GRS 1980 (NAD83).
        params = ["standard_parallel_1", "standard_parallel_2", "latitude_of_center", "longitude_of_center",
                  "false_easting", "false_northing"]
        checks["crs"] = (got_srs.GetAttrValue("PROJECTION") == "Albers_Conic_Equal_Area" and
                         all(got_srs.GetProjParm(k) == ref_srs.GetProjParm(k) for k in params) and
                         got_srs.GetSemiMajor() == 6378137.0 and
                         abs(got_srs.GetInvFlattening() - 298.257222101) < 1e-9)
    for k, ok in checks.items():
        if not ok:
            failures.append(f"{name}: {k} ({json.dumps(band)[:200]})")
    got = gdal.Open(out).ReadAsArray().astype(np.float64)
    fill = nodata if nodata is not None else (np.nan if name.startswith("Float") else 0.0)
    want = np.where(np.isnan(arr), fill, arr)
    if name.startswith("Float"):
        want = want.astype(NP[name]).astype(np.float64)
    else:
        info_t = np.iinfo(NP[name])
        want = np.trunc(np.clip(want, info_t.min, info_t.max))
    same = (got == want) | (np.isnan(got) & np.isnan(want))
    if not same.all():
        failures.append(f"{name}: {(~same).sum()} values differ")

for f in failures:
    print("FAIL", f)
print(f"{len(cases)} written GeoTIFFs checked with gdalinfo and ReadAsArray, {len(failures)} failures")
sys.exit(1 if failures else 0)
