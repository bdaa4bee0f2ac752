#!/usr/bin/python3
"""Writes the seeds of the mapped engine's input fuzz target: two GRIB1
sources from ecCodes' GRIB1 sample (one with a bitmap), a small CF NetCDF
source with packed values (netCDF4), and a mapping document.

usage: make_seeds.py   (writes next to this script)
"""
import json
import os

import eccodes as ec
import netCDF4
import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))


def grib1(name, scan, bitmap=False):
    with open(os.path.join(HERE, name), "wb") as out:
        for k, level in enumerate((850, 500)):
            with open("/usr/share/eccodes/samples/GRIB1.tmpl", "rb") as f:
                h = ec.codes_grib_new_from_file(f)
            for key, value in [("Ni", 4), ("Nj", 3), ("iDirectionIncrementInDegrees", 0.1),
                               ("jDirectionIncrementInDegrees", 0.2), ("dataDate", 20240501), ("dataTime", 0),
                               ("indicatorOfParameter", 11), ("scanningMode", scan),
                               ("latitudeOfFirstGridPointInDegrees", 40.6), ("latitudeOfLastGridPointInDegrees", 40.2),
                               ("longitudeOfFirstGridPointInDegrees", 10.0), ("longitudeOfLastGridPointInDegrees", 10.3),
                               ("indicatorOfTypeOfLevel", 100), ("level", level), ("unitOfTimeRange", 1), ("P1", 6),
                               ("timeRangeIndicator", 0), ("bitsPerValue", 16)]:
                ec.codes_set(h, key, value)
            values = np.array([250.0 + 0.5 * i + k for i in range(12)])
            if bitmap:
                ec.codes_set(h, "bitmapPresent", 1)
                ec.codes_set(h, "missingValue", 9999)
                values[1] = 9999
            ec.codes_set_values(h, values)
            out.write(ec.codes_get_message(h))
            ec.codes_release(h)


def netcdf(name):
    with netCDF4.Dataset(os.path.join(HERE, name), "w", format="NETCDF3_CLASSIC") as ds:
        ds.createDimension("time", None)
        ds.createDimension("y", 3)
        ds.createDimension("x", 4)
        t = ds.createVariable("time", "f8", ("time",))
        t.units = "hours since 2024-05-01 00:00:00"
        lat = ds.createVariable("lat", "f4", ("y",))
        lat.units = "degrees_north"
        lat[:] = [40.2, 40.4, 40.6]
        lon = ds.createVariable("lon", "f4", ("x",))
        lon.units = "degrees_east"
        lon[:] = [10.0, 10.1, 10.2, 10.3]
        st = ds.createVariable("st", "i2", ("time", "y", "x"), fill_value=-32767)
        st.set_auto_maskandscale(False)
        st.scale_factor = 0.01
        st.add_offset = 273.15
        st.units = "K"
        t[0:2] = [0.0, 6.0]
        st[0:2] = np.arange(24, dtype="i2").reshape(2, 3, 4)
        st[1, 0, 0] = -32767


grib1("plain.grib1", 0x00)
grib1("north_bitmap.grib1", 0x40, bitmap=True)
netcdf("packed.nc")
mapping = {"schema": "sk-duv.mapping.v1", "format": "netcdf", "name": "src",
           "grid": {"family": "regular_latitude_longitude"},
           "coordinates": {"horizontal": {"latitude": {"name": "lat"}, "longitude": {"name": "lon"}},
                           "time": {"selector": {"name": "time"}, "units": "hours since 2024-05-01 00:00:00"}},
           "fields": {"soil_temperature": {"source_axes": ["time", "y", "x"], "target_axes": ["y", "x"],
                                           "units": {"source": "K", "target": "K", "scale": 1.0, "offset": 0.0},
                                           "location": "cell_center", "missing": {"kind": "reject"},
                                           "selectors": [{"name": "st"}]}},
           "target": {"required_fields": ["soil_temperature"]}}
with open(os.path.join(HERE, "mapping.json"), "w") as f:
    json.dump(mapping, f, separators=(",", ":"))

# The composition document over the target's fixed mapping (the same text as
# kMapping in fuzz_inputs.cpp), and a window reply line.
K_MAPPING = ('{"schema":"sk-duv.mapping.v1","format":"netcdf","name":"donor-src","grid":{"family":"regular_latitude_longitude"},'
             '"fields":{"soil_temperature":{"source_axes":["time","y","x"],"target_axes":["y","x"],'
             '"units":{"source":"K","target":"K"},"location":"cell_center","missing":{"kind":"reject"},'
             '"selectors":[{"name":"st"}]}},"target":{"required_fields":[]}}')
import hashlib  # noqa: E402

composition = {"schema": "nimbra-mapped-composition-v2", "name": "gfs with land",
               "mapping_binding": "input_manifest_sha256", "soil_layers": None, "supplements": {},
               "field_sources": {"land": {"source_id": "donor-src", "mapping_role": "land_mapping",
                                          "mapping_sha256": hashlib.sha256(K_MAPPING.encode()).hexdigest(),
                                          "data_role": "land_data", "provenance_role": "land_prov",
                                          "fields": ["soil_temperature"], "grid_alignment": "exact_coordinate_subset",
                                          "time_alignment": "exact"}}}
with open(os.path.join(HERE, "composition.json"), "w") as f:
    json.dump(composition, f, separators=(",", ":"))
reply = {"schema": "nimbra-mapped-atmospheric-window-v1", "geometry": {"frame_index": 0}, "mode": "window",
         "source_shape": [3, 4], "rows": [1, 3], "columns": [1, 3], "fields": ["air_temperature"]}
with open(os.path.join(HERE, "window_reply.json"), "w") as f:
    f.write(json.dumps(reply) + "\n")
