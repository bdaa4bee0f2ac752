#!/usr/bin/python3
"""Generates the GRIB2 inputs of the mapped engine's decode tests with ecCodes:
decode_a.grib2 holds temperature at 850 and 500 hPa and the cycle-invariant
orography at step 0; decode_b.grib2 holds temperature at step 6;
decode_c.grib2 holds temperature at step 12 of another cycle.

Run from this directory: /usr/bin/python3 make_decode_fixtures.py
"""
import eccodes as ec

SAMPLE = "/usr/share/eccodes/samples/GRIB2.tmpl"
NI, NJ = 4, 3


def message(out, category, number, level_type, level, step, seed, hour=0):
    with open(SAMPLE, "rb") as f:
        h = ec.codes_grib_new_from_file(f)
    ec.codes_set(h, "dataDate", 20240501)
    ec.codes_set(h, "dataTime", hour * 100)
    ec.codes_set(h, "scanningMode", 0x40)
    ec.codes_set(h, "Ni", NI)
    ec.codes_set(h, "Nj", NJ)
    ec.codes_set(h, "latitudeOfFirstGridPointInDegrees", 40.0)
    ec.codes_set(h, "latitudeOfLastGridPointInDegrees", 42.0)
    ec.codes_set(h, "longitudeOfFirstGridPointInDegrees", 10.0)
    ec.codes_set(h, "longitudeOfLastGridPointInDegrees", 13.0)
    ec.codes_set(h, "iDirectionIncrementInDegrees", 1.0)
    ec.codes_set(h, "jDirectionIncrementInDegrees", 1.0)
    ec.codes_set(h, "discipline", 0)
    ec.codes_set(h, "parameterCategory", category)
    ec.codes_set(h, "parameterNumber", number)
    ec.codes_set(h, "typeOfFirstFixedSurface", level_type)
    if level_type == 100:
        ec.codes_set(h, "scaleFactorOfFirstFixedSurface", 0)
        ec.codes_set(h, "scaledValueOfFirstFixedSurface", level * 100)
    ec.codes_set(h, "indicatorOfUnitOfTimeRange", 1)
    ec.codes_set(h, "forecastTime", step)
    ec.codes_set(h, "bitsPerValue", 24)
    ec.codes_set_values(h, [seed + 0.25 * k for k in range(NI * NJ)])
    out.write(ec.codes_get_message(h))
    ec.codes_release(h)


def main():
    with open("decode_a.grib2", "wb") as out:
        message(out, 0, 0, 100, 850, 0, 280.0)
        message(out, 0, 0, 100, 500, 0, 250.0)
        message(out, 3, 5, 1, 0, 0, 100.0)
    with open("decode_b.grib2", "wb") as out:
        message(out, 0, 0, 100, 500, 6, 251.0)
        message(out, 0, 0, 100, 850, 6, 281.0)
    with open("decode_c.grib2", "wb") as out:
        message(out, 0, 0, 100, 850, 6, 282.0, hour=6)
        message(out, 0, 0, 100, 500, 6, 252.0, hour=6)


main()
