#!/usr/bin/python3
"""Writes cftime_cases.txt: CF time axes decoded by python3-cftime.

One case per line, tab separated: calendar, units, value, expected instant
("%Y-%m-%dT%H:%M:%S" plus a fraction when not zero, then "Z").
"""
import cftime

CALENDARS = ["standard", "gregorian", "proleptic_gregorian", "noleap", "365_day",
             "all_leap", "366_day", "360_day", "julian"]
AXES = [
    ("days since 2000-01-01 00:00:00", [0, 1.5, 59, 60, 365, 366, 1000.25, -400, 36524.75, -36524]),
    ("hours since 1999-12-31 06:00", [0, 1.5, 24, 1416, 8760, 8784, -8760.25]),
    ("seconds since 1970-01-01T00:00:00", [0, 0.5, 86399, 951782400, -1e9]),
    ("minutes since 1900-02-27 12:00:00", [0, 1440, 2880, 4320, 525600]),
    ("days since 1582-10-01", [0, 3, 4, 5, 14, 15, 100]),
    ("days since 1500-02-28", [0, 1, 2, 365, 36500]),
    ("days since 1100-03-01", [-1, -365, 3000.125]),
]


def fmt(d):
    base = "%04d-%02d-%02dT%02d:%02d:%02d" % (d.year, d.month, d.day, d.hour, d.minute, d.second)
    us = d.microsecond
    if us:
        base += ".%03d" % (us // 1000) if us % 1000 == 0 else ".%06d" % us
    return base + "Z"


with open("cftime_cases.txt", "w") as out:
    for cal in CALENDARS:
        for units, values in AXES:
            for v in values:
                try:
                    d = cftime.num2date(v, units, calendar=cal)
                except ValueError:
                    continue
                out.write("%s\t%s\t%r\t%s\n" % (cal, units, float(v), fmt(d)))
