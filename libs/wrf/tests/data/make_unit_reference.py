#!/usr/bin/python3
"""Converts sample values between every pair of units the WRF library
converts, with the pint unit library (python3-pint), and writes
unit_reference.csv: from,to,value,converted."""
import csv
import os

import pint

ureg = pint.UnitRegistry()
Q = ureg.Quantity
UNITS = {
    "Kelvin": "kelvin", "Celsius": "degC", "Fahrenheit": "degF",
    "Pascal": "pascal", "Hectopascal": "hectopascal", "Millibar": "millibar", "InchesOfMercury": "inch_Hg",
    "MetersPerSecond": "meter/second", "Knots": "knot", "Mph": "mile/hour", "Kph": "kilometer/hour",
    "Meters": "meter", "Decameters": "decameter", "Feet": "foot", "Kilometers": "kilometer", "Miles": "mile",
    "KgPerKg": "kilogram/kilogram", "GramsPerKg": "gram/kilogram",
    "Degrees": "degree", "Radians": "radian",
    "PascalPerSecond": "pascal/second", "MicrobarsPerSecond": "microbar/second",
    "Millimeters": "millimeter", "Inches": "inch",
}
PAIRS = [
    ("Kelvin", "Celsius"), ("Kelvin", "Fahrenheit"), ("Celsius", "Kelvin"), ("Celsius", "Fahrenheit"),
    ("Fahrenheit", "Celsius"), ("Fahrenheit", "Kelvin"),
    ("Pascal", "Hectopascal"), ("Pascal", "Millibar"), ("Pascal", "InchesOfMercury"), ("Hectopascal", "Pascal"),
    ("Millibar", "Pascal"), ("Hectopascal", "Millibar"), ("Millibar", "Hectopascal"),
    ("Hectopascal", "InchesOfMercury"), ("Millibar", "InchesOfMercury"), ("InchesOfMercury", "Pascal"),
    ("InchesOfMercury", "Hectopascal"), ("InchesOfMercury", "Millibar"),
    ("MetersPerSecond", "Knots"), ("MetersPerSecond", "Mph"), ("MetersPerSecond", "Kph"), ("Knots", "MetersPerSecond"),
    ("Knots", "Mph"), ("Knots", "Kph"), ("Mph", "MetersPerSecond"), ("Mph", "Knots"), ("Mph", "Kph"),
    ("Kph", "MetersPerSecond"), ("Kph", "Knots"), ("Kph", "Mph"),
    ("Meters", "Decameters"), ("Meters", "Feet"), ("Meters", "Kilometers"), ("Meters", "Miles"), ("Meters", "Millimeters"),
    ("Decameters", "Meters"), ("Decameters", "Feet"), ("Decameters", "Kilometers"), ("Decameters", "Miles"),
    ("Feet", "Meters"), ("Feet", "Decameters"), ("Feet", "Kilometers"), ("Feet", "Miles"),
    ("Kilometers", "Meters"), ("Kilometers", "Decameters"), ("Kilometers", "Feet"), ("Kilometers", "Miles"),
    ("Miles", "Meters"), ("Miles", "Decameters"), ("Miles", "Feet"), ("Miles", "Kilometers"),
    ("KgPerKg", "GramsPerKg"), ("GramsPerKg", "KgPerKg"), ("Degrees", "Radians"), ("Radians", "Degrees"),
    ("PascalPerSecond", "MicrobarsPerSecond"), ("MicrobarsPerSecond", "PascalPerSecond"),
    ("Millimeters", "Meters"), ("Millimeters", "Inches"), ("Inches", "Millimeters"),
]
VALUES = [-40.0, 0.5, 12.25, 300.0, 101325.0]

with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "unit_reference.csv"), "w", newline="") as f:
    w = csv.writer(f)
    for a, b in PAIRS:
        for x in VALUES:
            y = Q(x, ureg(UNITS[a]).units).to(ureg(UNITS[b]).units).magnitude
            w.writerow([a, b, repr(x), repr(float(y))])
