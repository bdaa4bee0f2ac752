#!/usr/bin/python3
"""Writes the compose benchmark inputs into DATA_DIR:

primary.grib2  a global 0.25-degree grid (721 x 1440, north to south), 24
               hourly frames of temperature at 500 and 850 hPa, orography at
               step 0 (ecCodes);
donor.nc       the same grid south to north with longitudes -180..179.75 (as
               the engine states the global primary), soil temperature and soil
               moisture in 4 layers, and terrain, at the cycle's analysis time
               (netCDF4-python);
primary.json, donor.json, composition.json, provenance.json and list.txt.

The primary mapping is the engine tests' WRF fixture mapping with the soil
pair and terrain left to the composition.

Usage: make_compose_bench_data.py DATA_DIR SOURCE_ROOT
"""
import hashlib
import json
import os
import re
import sys

import numpy as np

NJ, NI = 721, 1440


def primary(path):
    import eccodes as ec
    with open("/usr/share/eccodes/samples/GRIB2.tmpl", "rb") as f:
        h = ec.codes_grib_new_from_file(f)
    for key, value in (("dataDate", 20240501), ("dataTime", 0), ("scanningMode", 0), ("Ni", NI), ("Nj", NJ),
                       ("latitudeOfFirstGridPointInDegrees", 90.0), ("latitudeOfLastGridPointInDegrees", -90.0),
                       ("longitudeOfFirstGridPointInDegrees", 0.0), ("longitudeOfLastGridPointInDegrees", 359.75),
                       ("iDirectionIncrementInDegrees", 0.25), ("jDirectionIncrementInDegrees", 0.25),
                       ("discipline", 0), ("indicatorOfUnitOfTimeRange", 1), ("bitsPerValue", 16)):
        ec.codes_set(h, key, value)
    base = np.linspace(0.0, 40.0, NJ * NI)
    with open(path, "wb") as out:
        for step in range(24):
            ec.codes_set(h, "forecastTime", step)
            fields = [(0, 0, 100, 500, 250.0), (0, 0, 100, 850, 280.0)]
            if step == 0:
                fields.append((3, 5, 1, 0, 100.0))
            for category, number, level_type, level, seed in fields:
                ec.codes_set(h, "parameterCategory", category)
                ec.codes_set(h, "parameterNumber", number)
                ec.codes_set(h, "typeOfFirstFixedSurface", level_type)
                if level_type == 100:
                    ec.codes_set(h, "scaleFactorOfFirstFixedSurface", 0)
                    ec.codes_set(h, "scaledValueOfFirstFixedSurface", level * 100)
                ec.codes_set_values(h, base + seed + step * 0.1)
                out.write(ec.codes_get_message(h))
    ec.codes_release(h)


def donor(path):
    import netCDF4
    ds = netCDF4.Dataset(path, "w", format="NETCDF4")
    ds.createDimension("time", None)
    ds.createDimension("lat", NJ)
    ds.createDimension("lon", NI)
    ds.createDimension("depth", 4)
    for name, dim, units, values in (("time", "time", "hours since 2024-05-01 00:00:00", [0.0]),
                                     ("lat", "lat", "degrees_north", np.linspace(-90.0, 90.0, NJ)),
                                     ("lon", "lon", "degrees_east", np.arange(NI) * 0.25 - 180.0)):
        v = ds.createVariable(name, "f8", (dim,))
        v.units = units
        v[:] = values
    la, lo = np.meshgrid(np.linspace(-90.0, 90.0, NJ), np.arange(NI) * 0.25 - 180.0, indexing="ij")
    for var, units, scale in (("st", "K", 1.0), ("sm", "m3 m-3", 0.001), ("orog", "m", 10.0)):
        layered = var != "orog"
        x = ds.createVariable(var, "f8", ("time", "depth", "lat", "lon") if layered else ("time", "lat", "lon"))
        x.units = units
        plane = 270.0 + scale * (np.sin(np.radians(la)) * 7.125 + lo / 7.0)
        x[0] = np.stack([plane + 0.75 * k for k in range(4)]) if layered else plane
    ds.close()


def main(out, root):
    os.makedirs(out, exist_ok=True)
    if not os.path.exists(os.path.join(out, "primary.grib2")):
        primary(os.path.join(out, "primary.grib2"))
    if not os.path.exists(os.path.join(out, "donor.nc")):
        donor(os.path.join(out, "donor.nc"))
    text = open(os.path.join(root, "components/mapped-engine/tests/support/frame_fixtures.hpp")).read()
    mapping = json.loads(re.search(r'kWrfMapping = R"\((.*?)\)";', text, re.S).group(1))
    for f in ("soil_temperature", "volumetric_soil_moisture", "terrain_height"):
        mapping["fields"][f] = {"provider": "composition_bound"}
    open(os.path.join(out, "primary.json"), "w").write(json.dumps(mapping))
    field = {"target_axes": ["y", "x"], "location": "cell_center", "missing": {"kind": "reject"}}
    donor_mapping = {
        "schema": "sk-duv.mapping.v1", "format": "netcdf", "name": "donor-src",
        "grid": {"family": "regular_latitude_longitude"},
        "coordinates": {"horizontal": {"latitude": {"name": "lat"}, "longitude": {"name": "lon"}},
                        "vertical": {"kind": "isobaric", "units": "hPa", "selector": {"name": "level"}},
                        "time": {"selector": {"name": "time"}, "units": "hours since 2024-05-01 00:00:00"}},
        "fields": {
            "soil_temperature": dict(field, source_axes=["time", "soil", "y", "x"], target_axes=["soil", "y", "x"],
                                     units={"source": "K", "target": "K"}, selectors=[{"name": "st"}]),
            "volumetric_soil_moisture": dict(field, source_axes=["time", "soil", "y", "x"],
                                             target_axes=["soil", "y", "x"],
                                             units={"source": "m3 m-3", "target": "m3 m-3"},
                                             selectors=[{"name": "sm"}]),
            "terrain_height": dict(field, source_axes=["time", "y", "x"], units={"source": "m", "target": "m"},
                                   selectors=[{"name": "orog"}])},
        "target": {"required_fields": []}}
    donor_bytes = json.dumps(donor_mapping).encode()
    open(os.path.join(out, "donor.json"), "wb").write(donor_bytes)
    composition = {
        "schema": "nimbra-mapped-composition-v2", "name": "bench", "mapping_binding": "input_manifest_sha256",
        "soil_layers": None, "supplements": {},
        "field_sources": {"land": {
            "source_id": "donor-src", "mapping_role": "land_mapping",
            "mapping_sha256": hashlib.sha256(donor_bytes).hexdigest(), "data_role": "land_data",
            "provenance_role": "land_prov",
            "fields": ["soil_temperature", "volumetric_soil_moisture", "terrain_height"],
            "grid_alignment": "exact_coordinate_subset", "time_alignment": "source_cycle_analysis_broadcast"}}}
    open(os.path.join(out, "composition.json"), "w").write(json.dumps(composition))
    open(os.path.join(out, "provenance.json"), "w").write('{"source":"benchmark"}')
    open(os.path.join(out, "list.txt"), "w").write(os.path.join(out, "primary.grib2") + "\n")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
