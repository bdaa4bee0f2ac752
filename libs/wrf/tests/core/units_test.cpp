/*
 * Pins how unit text becomes a WrfUnit and how numbers move from one unit to another. Two of the
 * tests walk tables, so a new spelling or conversion is one more row, and the text streamed into a
 * failure names the row. Conversion starts from enum values, so a parsing fault cannot hide in the
 * conversion tables. Results are compared exactly, which means that reordering the arithmetic can
 * fail a row even when the answer is right to many digits.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "morvent/units.hpp"

using morvent::WrfUnit;

TEST(Units, Spellings) {
  struct Case {
    const char* text;
    WrfUnit unit;
  };
  // Case and surrounding blanks do not matter, and blanks include some outside ASCII. Text with
  // nothing left after trimming is a valid dimensionless unit, not an error.
  const Case ok[] = {
      {"  Kelvin  ", WrfUnit::Kelvin},
      {"", WrfUnit::Dimensionless},
      {"   ", WrfUnit::Dimensionless},
      {"HPA", WrfUnit::Hectopascal},
      {" J/KG ", WrfUnit::JoulesPerKg},
      {"m s-1", WrfUnit::MetersPerSecond},
      {"%", WrfUnit::Percent},
      {"m^2/s^2", WrfUnit::M2PerS2},
      {"\xC2\xA0"
       "dbz\xE3\x80\x80",
       WrfUnit::Dbz},
      {"in", WrfUnit::Inches},
      {"mm", WrfUnit::Millimeters},
      {"ub/s", WrfUnit::MicrobarsPerSecond},
  };
  for (const auto& c : ok) {
    auto u = morvent::parse_unit(c.text);
    ASSERT_TRUE(u) << c.text;
    EXPECT_EQ(*u, c.unit) << c.text;
  }
  // The error quotes the text after trimming and lower-casing, so "  Metre " is reported as
  // 'metre'.
  const std::pair<const char*, const char*> bad[] = {
      {"pvu", "unrecognized unit string: 'pvu'"},
      {"PVU", "unrecognized unit string: 'pvu'"},
      {"  Metre ", "unrecognized unit string: 'metre'"},
      {"%%", "unrecognized unit string: '%%'"},
      {"degc/km", "unrecognized unit string: 'degc/km'"},
      // Full lower-casing: the dotted capital I becomes "i" + U+0307 (simple
      // lower-casing would give "kelvin"), and a capital sigma ending a word
      // becomes the final sigma.
      {"KELV\xC4\xB0N", "unrecognized unit string: 'kelvi\xCC\x87n'"},
      {" K\xCE\xA3\xCE\xA3 ", "unrecognized unit string: 'k\xCF\x83\xCF\x82'"},
      {"\xCE\xA3K", "unrecognized unit string: '\xCF\x83k'"},
  };
  for (const auto& [text, msg] : bad) {
    auto u = morvent::parse_unit(text);
    ASSERT_FALSE(u) << text;
    EXPECT_EQ(u.error().kind, morvent::WrfErrorKind::UnitConversion);
    EXPECT_EQ(u.error().text, msg);
    EXPECT_EQ(u.error().message(), std::string("unit conversion error: ") + msg);
  }
}

TEST(Units, Conversions) {
  struct Case {
    double x;
    WrfUnit from, to;
    double want;
  };
  // The pairs do not share one factor: a mile is 1.60934 km but 1609.344 m, so routing one through
  // the other would break a row.
  const Case cases[] = {
      {300.0, WrfUnit::Kelvin, WrfUnit::Celsius, 26.850000000000023},
      {0.0, WrfUnit::Celsius, WrfUnit::Fahrenheit, 32.0},
      {32.0, WrfUnit::Fahrenheit, WrfUnit::Kelvin, 273.15},
      {1.0, WrfUnit::MetersPerSecond, WrfUnit::Knots, 1.9438461717893492},
      {10.0, WrfUnit::Knots, WrfUnit::Kph, 18.519984},
      {1.0, WrfUnit::Miles, WrfUnit::Kilometers, 1.60934},
      {1.0, WrfUnit::Miles, WrfUnit::Meters, 1609.344},
      {1.0, WrfUnit::Kilometers, WrfUnit::Feet, 1000.0 / 0.3048},
      {1.0, WrfUnit::Millimeters, WrfUnit::Meters, 0.001},
      {1013.25, WrfUnit::Hectopascal, WrfUnit::Millibar, 1013.25},
      {1013.25, WrfUnit::Hectopascal, WrfUnit::InchesOfMercury, (1013.25 * 100.0) / 3386.39},
      {180.0, WrfUnit::Degrees, WrfUnit::Radians, 180.0 * 3.141592653589793 / 180.0},
      {5.0, WrfUnit::Percent, WrfUnit::Percent, 5.0},
  };
  for (const auto& c : cases) {
    auto r = morvent::convert_value(c.x, c.from, c.to);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, c.want) << morvent::wrf_unit_name(c.from) << "->" << morvent::wrf_unit_name(c.to);
  }
  // Support goes by pair, not by physical quantity: millimetres convert to metres above, yet to
  // kilometres they are refused.
  const std::pair<WrfUnit, WrfUnit> refused[] = {
      {WrfUnit::Millimeters, WrfUnit::Kilometers},
      {WrfUnit::Percent, WrfUnit::Dimensionless},
      {WrfUnit::Kelvin, WrfUnit::MetersPerSecond},
      {WrfUnit::Inches, WrfUnit::Meters},
  };
  for (auto [from, to] : refused) {
    auto r = morvent::convert_value(1.0, from, to);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text,
              std::string("cannot convert ") + morvent::wrf_unit_name(from) + " to " + morvent::wrf_unit_name(to));
  }
}

TEST(Units, ConvertValuesProbesFirstAndKeepsNaN) {
  std::vector<double> empty;
  // An unsupported pair fails even with no values to convert, because the pair itself is tried
  // first.
  EXPECT_FALSE(morvent::convert_values(empty, WrfUnit::Millimeters, WrfUnit::Kilometers));
  std::vector<double> v{273.15, std::nan(""), INFINITY};
  ASSERT_TRUE(morvent::convert_values(v, WrfUnit::Kelvin, WrfUnit::Celsius));
  EXPECT_EQ(v[0], 0.0);
  EXPECT_TRUE(std::isnan(v[1]));
  EXPECT_TRUE(std::isinf(v[2]));
  // A refused conversion must leave the caller's buffer as it was, since the work is done in
  // place.
  std::vector<double> keep{1.0, 2.0};
  EXPECT_FALSE(morvent::convert_values(keep, WrfUnit::Dbz, WrfUnit::Percent));
  EXPECT_EQ(keep, (std::vector<double>{1.0, 2.0}));
}
