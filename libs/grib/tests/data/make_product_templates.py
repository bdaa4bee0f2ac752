#!/usr/bin/python3
"""Writes product_templates.grib2 with ecCodes (the reference library): one
message per product definition template the decoder lays out, each with
distinct non-zero values in every Section 4 field ecCodes defines for it, and
product_templates.tsv with what ecCodes reads back from each message:

  pdt <tab> field=value <tab> ...   ("-" where the template has no such field)

The statistical fields are listed only for templates that carry the end of
the overall time interval (the block the decoder reads starts there).
Satellite templates get contributing bands, so that band octets stand where
other templates keep their time and surface fields.

Run from this directory: /usr/bin/python3 make_product_templates.py
"""
import os

import eccodes

HERE = os.path.dirname(os.path.abspath(__file__))

TEMPLATES = [0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 20, 30, 31, 32, 33, 34, 35, 40, 41,
             42, 43, 44, 45, 46, 47, 48, 49, 51, 53, 54, 55, 56, 57, 58, 59, 60, 61, 67, 68, 70, 71, 72,
             73, 76, 77, 78, 79, 80, 81, 82, 83, 84, 85, 86, 87, 88, 91, 92, 93, 94, 95, 96, 97, 98, 254,
             311, 1000, 1001, 1002, 1100, 1101]

# Decoder field <- ecCodes key, and the value written.
FIELDS = [
    ("category", "parameterCategory", 2),
    ("number", "parameterNumber", 3),
    ("generating_process", "typeOfGeneratingProcess", 2),
    ("background_process", "backgroundProcess", 5),
    ("process_id", "generatingProcessIdentifier", 96),
    ("time_unit", "indicatorOfUnitOfTimeRange", 1),
    ("forecast_time", "forecastTime", 7),
    ("level_type", "typeOfFirstFixedSurface", 100),
    ("level_scale", "scaleFactorOfFirstFixedSurface", 0),
    ("level_scaled", "scaledValueOfFirstFixedSurface", 50000),
    ("second_level_type", "typeOfSecondFixedSurface", 106),
    ("second_level_scale", "scaleFactorOfSecondFixedSurface", 1),
    ("second_level_scaled", "scaledValueOfSecondFixedSurface", 15),
    ("ensemble_type", "typeOfEnsembleForecast", 3),
    ("member", "perturbationNumber", 4),
    ("ensemble_size", "numberOfForecastsInEnsemble", 20),
    ("derived_forecast", "derivedForecast", 6),
    ("percentile", "percentileValue", 90),
    ("probability_number", "forecastProbabilityNumber", 1),
    ("probability_count", "totalNumberOfForecastProbabilities", 2),
    ("probability_type", "probabilityType", 3),
    ("interval_year", "yearOfEndOfOverallTimeInterval", 2024),
    ("interval_month", "monthOfEndOfOverallTimeInterval", 5),
    ("interval_day", "dayOfEndOfOverallTimeInterval", 6),
    ("statistical_process", "typeOfStatisticalProcessing", 1),
    ("interval_time_unit", "indicatorOfUnitForTimeRange", 1),
    ("interval_length", "lengthOfTimeRange", 6),
]
STATISTICAL = {"interval_year", "interval_month", "interval_day", "statistical_process", "interval_time_unit",
               "interval_length"}


def message(pdt):
    h = eccodes.codes_grib_new_from_samples("GRIB2")
    eccodes.codes_set(h, "productDefinitionTemplateNumber", pdt)
    for key in ("NB", "numberOfContributingSpectralBands"):
        if eccodes.codes_is_defined(h, key):
            try:
                eccodes.codes_set(h, key, 2)
            except eccodes.CodesInternalError:
                pass
            break
    # Twice: setting some keys resets others (a surface type its value).
    for _, key, value in FIELDS + FIELDS:
        if eccodes.codes_is_defined(h, key):
            try:
                eccodes.codes_set(h, key, value)
            except eccodes.CodesInternalError:
                pass
    return h


def expectation(h, pdt):
    has_interval = eccodes.codes_is_defined(h, "yearOfEndOfOverallTimeInterval")
    cells = [str(pdt)]
    for name, key, _ in FIELDS:
        shown = eccodes.codes_is_defined(h, key) and (name not in STATISTICAL or has_interval)
        cells.append("%s=%s" % (name, eccodes.codes_get_long(h, key) if shown else "-"))
    return "\t".join(cells)


def main():
    rows = []
    with open(os.path.join(HERE, "product_templates.grib2"), "wb") as out:
        for pdt in TEMPLATES:
            h = message(pdt)
            eccodes.codes_write(h, out)
            rows.append(expectation(h, pdt))
            eccodes.codes_release(h)
    # What is written is read back: the table comes from the file itself.
    read = []
    with open(os.path.join(HERE, "product_templates.grib2"), "rb") as f:
        while True:
            h = eccodes.codes_grib_new_from_file(f)
            if h is None:
                break
            read.append(expectation(h, eccodes.codes_get(h, "productDefinitionTemplateNumber")))
            eccodes.codes_release(h)
    assert read == rows
    with open(os.path.join(HERE, "product_templates.tsv"), "w") as f:
        f.write("\n".join(read) + "\n")


if __name__ == "__main__":
    main()
