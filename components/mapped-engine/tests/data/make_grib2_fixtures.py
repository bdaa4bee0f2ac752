#!/usr/bin/python3
"""Generates the GRIB2 fixtures of the mapped engine's tests with ecCodes,
and the expectations read back through ecCodes: the keys that the record
inventory reports (as grib_get prints them), and the decoded values after
the engine's normalisation (rows south to north, longitudes in [-180, 180)
stably sorted).

Run from this directory: /usr/bin/python3 make_grib2_fixtures.py
"""
import json
import math
import subprocess

import eccodes as ec

SAMPLE = "/usr/share/eccodes/samples/GRIB2.tmpl"
NI, NJ = 8, 6


def field_values(seed, with_missing):
    vals = []
    for j in range(NJ):
        for i in range(NI):
            v = 250.0 + seed + 3.25 * i - 1.5 * j + 0.125 * ((i * 7 + j * 3) % 5)
            vals.append(v)
    if with_missing:
        for k in (1, 9, 20, 47):
            vals[k] = 9999.0
    return vals


def regular_ll(h, scan, lat1=50.0, lon1=0.0, di=10.0, dj=6.0):
    ec.codes_set(h, "scanningMode", scan)
    ec.codes_set(h, "Ni", NI)
    ec.codes_set(h, "Nj", NJ)
    south_to_north = scan & 0x40
    lat_last = lat1 + dj * (NJ - 1) if south_to_north else lat1 - dj * (NJ - 1)
    ec.codes_set(h, "latitudeOfFirstGridPointInDegrees", lat1)
    ec.codes_set(h, "latitudeOfLastGridPointInDegrees", lat_last)
    ec.codes_set(h, "longitudeOfFirstGridPointInDegrees", lon1)
    ec.codes_set(h, "longitudeOfLastGridPointInDegrees", (lon1 + di * (NI - 1)) % 360)
    ec.codes_set(h, "iDirectionIncrementInDegrees", di)
    ec.codes_set(h, "jDirectionIncrementInDegrees", dj)


def lambert(h):
    ec.codes_set(h, "gridDefinitionTemplateNumber", 30)
    ec.codes_set(h, "Nx", NI)
    ec.codes_set(h, "Ny", NJ)
    ec.codes_set(h, "latitudeOfFirstGridPointInDegrees", 21.138)
    ec.codes_set(h, "longitudeOfFirstGridPointInDegrees", 237.28)
    ec.codes_set(h, "LaDInDegrees", 38.5)
    ec.codes_set(h, "LoVInDegrees", 262.5)
    ec.codes_set(h, "Latin1InDegrees", 38.5)
    ec.codes_set(h, "Latin2InDegrees", 38.5)
    ec.codes_set(h, "DxInMetres", 3000)
    ec.codes_set(h, "DyInMetres", 3000)
    ec.codes_set(h, "shapeOfTheEarth", 6)
    ec.codes_set(h, "scanningMode", 0x40)


def message(recipe):
    with open(SAMPLE, "rb") as f:
        h = ec.codes_grib_new_from_file(f)
    ec.codes_set(h, "centre", recipe.get("centre", 7))
    ec.codes_set(h, "subCentre", recipe.get("subCentre", 0))
    ec.codes_set(h, "tablesVersion", recipe.get("tablesVersion", 2))
    ec.codes_set(h, "localTablesVersion", recipe.get("localTablesVersion", 1))
    ec.codes_set(h, "dataDate", recipe.get("dataDate", 20240501))
    ec.codes_set(h, "dataTime", recipe.get("dataTime", 600))
    if recipe.get("pdt", 0) != 0:
        ec.codes_set(h, "productDefinitionTemplateNumber", recipe["pdt"])
    ec.codes_set(h, "discipline", recipe.get("discipline", 0))
    ec.codes_set(h, "parameterCategory", recipe.get("category", 0))
    ec.codes_set(h, "parameterNumber", recipe.get("parameter", 0))
    ec.codes_set(h, "typeOfGeneratingProcess", recipe.get("generating", 2))
    ec.codes_set(h, "generatingProcessIdentifier", recipe.get("gpid", 96))
    ec.codes_set(h, "typeOfFirstFixedSurface", recipe.get("level_type", 100))
    if "level" in recipe:
        scale, scaled = recipe["level"]
        ec.codes_set(h, "scaleFactorOfFirstFixedSurface", scale)
        ec.codes_set(h, "scaledValueOfFirstFixedSurface", scaled)
    if "second" in recipe:
        t, scale, scaled = recipe["second"]
        ec.codes_set(h, "typeOfSecondFixedSurface", t)
        ec.codes_set(h, "scaleFactorOfSecondFixedSurface", scale)
        ec.codes_set(h, "scaledValueOfSecondFixedSurface", scaled)
    ec.codes_set(h, "indicatorOfUnitOfTimeRange", recipe.get("unit", 1))
    ec.codes_set(h, "forecastTime", recipe.get("forecast", 6))
    for key in ("perturbationNumber", "typeOfEnsembleForecast", "numberOfForecastsInEnsemble", "derivedForecast"):
        if key in recipe:
            ec.codes_set(h, key, recipe[key])
    if recipe.get("grid") == "lambert":
        lambert(h)
    else:
        regular_ll(h, recipe.get("scan", 0), recipe.get("lat1", 50.0), recipe.get("lon1", 0.0), recipe.get("di", 10.0),
                   recipe.get("dj", 6.0))
    ec.codes_set(h, "resolutionAndComponentFlags", recipe.get("flags", 48))
    packing = recipe.get("packing", "grid_simple")
    ec.codes_set(h, "bitsPerValue", recipe.get("bits", 24))
    missing = recipe.get("bitmap", False)
    if missing:
        ec.codes_set(h, "bitmapPresent", 1)
        ec.codes_set(h, "missingValue", 9999.0)
    ec.codes_set_values(h, field_values(recipe.get("seed", 0), missing))
    if packing != "grid_simple":
        ec.codes_set_string(h, "packingType", packing)
    return h


INVENTORY = [
    dict(centre=98, subCentre=0, tablesVersion=30, localTablesVersion=0, level=(0, 50000), unit=1, forecast=6),
    dict(centre=7, subCentre=14, pdt=1, perturbationNumber=3, typeOfEnsembleForecast=3,
         numberOfForecastsInEnsemble=20, level_type=103, level=(0, 2), unit=0, forecast=90, bitmap=True,
         category=2, parameter=2),
    dict(centre=54, subCentre=3, pdt=8, level_type=1, unit=13, forecast=3600, scan=0x40, lat1=-20.0, flags=56,
         category=1, parameter=8),
    dict(pdt=2, derivedForecast=1, numberOfForecastsInEnsemble=10, level_type=106,
         level=(2, 10), second=(106, 1, 1), unit=2, forecast=1, discipline=2, category=0, parameter=192),
    dict(level_type=4, unit=10, forecast=2, lat1=45.5, lon1=-10.25, di=0.25, dj=0.5),
    dict(level_type=255, unit=11, forecast=1, discipline=10, category=3, parameter=1),
    dict(level_type=101, unit=12, forecast=2, grid="lambert", flags=8, category=3, parameter=1),
    dict(level_type=100, level=(-2, 5), unit=3, forecast=1, centre=255, subCentre=65535),
    dict(level_type=160, level=(1, 5), unit=4, forecast=1, generating=4, gpid=255),
    dict(level_type=200, unit=5, forecast=1),
    dict(level_type=117, unit=6, forecast=1),
    dict(level_type=220, unit=7, forecast=1),
    dict(level_type=13, unit=254, forecast=10),
]

PACKINGS = ["grid_simple", "grid_complex", "grid_complex_spatial_differencing", "grid_jpeg", "grid_png",
            "grid_ccsds", "grid_ieee", "grid_simple_log_preprocessing"]


def write(path, recipes):
    with open(path, "wb") as f:
        for s in recipes:
            h = message(s)
            ec.codes_write(h, f)
            ec.codes_release(h)


INVENTORY_KEYS = [k + ":l" for k in (
    "centre", "subCentre", "tablesVersion", "localTablesVersion", "discipline", "parameterCategory",
    "parameterNumber", "productDefinitionTemplateNumber", "dataRepresentationTemplateNumber",
    "gridDefinitionTemplateNumber", "typeOfFirstFixedSurface", "typeOfSecondFixedSurface",
    "indicatorOfUnitOfTimeRange", "forecastTime", "typeOfGeneratingProcess", "generatingProcessIdentifier",
    "scanningMode", "resolutionAndComponentFlags", "shapeOfTheEarth", "bitmapPresent", "dataDate", "dataTime",
    "numberOfDataPoints", "scaleFactorOfFirstFixedSurface", "scaledValueOfFirstFixedSurface",
    "scaleFactorOfSecondFixedSurface", "scaledValueOfSecondFixedSurface", "perturbationNumber",
    "typeOfEnsembleForecast", "numberOfForecastsInEnsemble", "derivedForecast", "Ni", "Nj", "Nx", "Ny")] + [
    "latitudeOfFirstGridPointInDegrees", "longitudeOfFirstGridPointInDegrees"]


def grib_get(path, keys):
    out = subprocess.run(["grib_get", "-f", "-p", ",".join(keys), path], check=True, capture_output=True, text=True).stdout
    return [line.split() for line in out.splitlines()]


def normalized(h):
    """Values and axes as the engine normalises a regular lat/lon message."""
    ni = ec.codes_get(h, "Ni")
    nj = ec.codes_get(h, "Nj")
    scan = ec.codes_get(h, "scanningMode")
    lat1 = ec.codes_get_double(h, "latitudeOfFirstGridPointInDegrees")
    lon1 = ec.codes_get_double(h, "longitudeOfFirstGridPointInDegrees")
    di = ec.codes_get_double(h, "iDirectionIncrementInDegrees")
    dj = ec.codes_get_double(h, "jDirectionIncrementInDegrees")
    vals = list(ec.codes_get_values(h))
    if ec.codes_get(h, "bitmapPresent"):
        miss = ec.codes_get_double(h, "missingValue")
        vals = [float("nan") if v == miss else float(v) for v in vals]
    rows = [vals[j * ni:(j + 1) * ni] for j in range(nj)]
    lats = [lat1 + j * dj if scan & 0x40 else lat1 - j * dj for j in range(nj)]
    lons = []
    for i in range(ni):
        m = i * di + lon1 + 180.0
        r = math.fmod(m, 360.0)
        if r < 0:
            r += 360.0
        lons.append(r - 180.0)
    order = sorted(range(ni), key=lambda i: lons[i])
    rows = [[row[i] for i in order] for row in rows]
    if not scan & 0x40:
        rows.reverse()
        lats.reverse()
    flat = [None if math.isnan(v) else v for row in rows for v in row]
    return dict(rows=lats, columns=[lons[i] for i in order], values=flat)


def fingerprint_keys(h):
    keys = {k: ec.codes_get(h, k) for k in ("gridDefinitionTemplateNumber", "Ni", "Nj", "scanningMode",
                                            "resolutionAndComponentFlags", "shapeOfTheEarth")}
    for k in ("latitudeOfFirstGridPointInDegrees", "longitudeOfFirstGridPointInDegrees",
              "iDirectionIncrementInDegrees", "jDirectionIncrementInDegrees"):
        keys[k] = ec.codes_get_double(h, k)
    return keys


# inventory_c.grib2: a satellite product (template 4.31, whose parameter sits
# in its own octet 11) and a reduced Gaussian grid, whose points along a
# parallel and i increment ecCodes prints as MISSING.
SATELLITE_KEYS = ["discipline", "parameterCategory", "parameterNumber", "productDefinitionTemplateNumber",
                  "gridDefinitionTemplateNumber", "Ni", "Nj", "iDirectionIncrement"]


def write_satellite_and_reduced(path):
    with open(SAMPLE, "rb") as f:
        h = ec.codes_grib_new_from_file(f)
    ec.codes_set(h, "centre", 98)
    ec.codes_set(h, "discipline", 3)
    ec.codes_set(h, "productDefinitionTemplateNumber", 31)
    ec.codes_set(h, "parameterCategory", 1)
    ec.codes_set(h, "parameterNumber", 2)
    ec.codes_set(h, "typeOfGeneratingProcess", 8)
    ec.codes_set(h, "NB", 1)
    for key, value in (("satelliteSeries", 333), ("satelliteNumber", 72), ("instrumentType", 207),
                       ("scaleFactorOfCentralWaveNumber", 0), ("scaledValueOfCentralWaveNumber", 93000)):
        ec.codes_set(h, key, value)
    with open("/usr/share/eccodes/samples/reduced_gg_pl_32_grib2.tmpl", "rb") as f:
        g = ec.codes_grib_new_from_file(f)
    with open(path, "wb") as out:
        ec.codes_write(h, out)
        ec.codes_write(g, out)
    ec.codes_release(h)
    ec.codes_release(g)


def main():
    write_satellite_and_reduced("inventory_c.grib2")
    write("inventory_a.grib2", INVENTORY[:7])
    write("inventory_b.grib2", INVENTORY[7:])
    decode_recipes = []
    for p in PACKINGS:
        for bitmap in (False, True):
            decode_recipes.append(dict(packing=p, bitmap=bitmap, seed=len(decode_recipes), scan=0 if bitmap else 0x40,
                                     lon1=300.0 if bitmap else -20.0, bits=24))
    write("packings.grib2", decode_recipes)
    with open("inventory_ab.grib2", "wb") as out:
        for name in ("inventory_a.grib2", "inventory_b.grib2"):
            with open(name, "rb") as f:
                out.write(f.read())
    subprocess.run("bzip2 -c inventory_a.grib2 > inventory_ab.grib2.bz2 && "
                   "bzip2 -c inventory_b.grib2 >> inventory_ab.grib2.bz2", shell=True, check=True)

    expect = {"inventory": {}, "decode": [], "sha256": {}}
    for name in ("inventory_a.grib2", "inventory_b.grib2", "packings.grib2", "inventory_ab.grib2",
                 "inventory_ab.grib2.bz2"):
        if name.endswith(".bz2"):
            expect["sha256"][name] = subprocess.run(["sha256sum", name], check=True, capture_output=True,
                                                    text=True).stdout.split()[0]
            continue
        count = int(subprocess.run(["grib_count", name], check=True, capture_output=True, text=True).stdout)
        expect["sha256"][name] = subprocess.run(["sha256sum", name], check=True, capture_output=True,
                                                text=True).stdout.split()[0]
        expect["inventory"][name] = dict(count=count, keys=INVENTORY_KEYS, records=grib_get(name, INVENTORY_KEYS))
    expect["inventory_c"] = dict(keys=SATELLITE_KEYS, records=grib_get("inventory_c.grib2", SATELLITE_KEYS))
    with open("packings.grib2", "rb") as f:
        while True:
            h = ec.codes_grib_new_from_file(f)
            if h is None:
                break
            entry = normalized(h)
            entry["packing"] = ec.codes_get(h, "packingType")
            entry["drt"] = ec.codes_get(h, "dataRepresentationTemplateNumber")
            entry["fingerprint"] = fingerprint_keys(h)
            expect["decode"].append(entry)
            ec.codes_release(h)
    with open("grib2_expect.json", "w") as f:
        json.dump(expect, f, indent=1)
        f.write("\n")


if __name__ == "__main__":
    main()
