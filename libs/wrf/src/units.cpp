/*
 * Turns unit texts into WrfUnit values and converts numbers between units through a fixed table of
 * pairs. parse_unit normalizes its text and looks it up among the listed spellings, and
 * wrf_unit_name goes the other way for messages. convert_value handles equal units itself, asks
 * convert_pair for the rest and turns a missing pair into an error. convert_values checks the pair
 * once before it changes an element. The tables are constant and nothing is kept between calls, so
 * call order does not matter.
 */
#include "morvent/units.hpp"

#include <array>
#include <climits>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/result.hpp"
#include "base/text/utf8.hpp"
#include "text/full_case.hpp"

namespace morvent {
namespace {

// Indexed by the numeric value of WrfUnit, so the order here has to follow the enumerators. A size
// larger than the list would leave null pointers at the end, which must not reach the string joins
// in the error messages.
constexpr std::array<const char*, kWrfUnitCount> kNames = {
    "Kelvin",
    "Celsius",
    "Fahrenheit",
    "Pascal",
    "Hectopascal",
    "Millibar",
    "InchesOfMercury",
    "MetersPerSecond",
    "Knots",
    "Mph",
    "Kph",
    "Meters",
    "Decameters",
    "Feet",
    "Kilometers",
    "Miles",
    "KgPerKg",
    "GramsPerKg",
    "Percent",
    "JoulesPerKg",
    "Degrees",
    "Radians",
    "Dbz",
    "PascalPerSecond",
    "MicrobarsPerSecond",
    "M2PerS2",
    "PerSecond",
    "Dimensionless",
    "Millimeters",
    "Inches",
};

// The text has to be stored lower case and without outer blanks, because parse_unit compares it
// byte for byte with input normalized that way.
struct Spelling {
  const char* text;
  WrfUnit unit;
};

// Inner blanks and punctuation count, which is why "m s-1", "ms-1" and "m_s-1" are separate
// entries; "m s-1" with two blanks would not match. Case is lost before the search, so "Mb" and
// "mb" both mean millibar.
constexpr Spelling kSpellings[] = {
    {"k", WrfUnit::Kelvin},
    {"kelvin", WrfUnit::Kelvin},
    {"c", WrfUnit::Celsius},
    {"degc", WrfUnit::Celsius},
    {"celsius", WrfUnit::Celsius},
    {"degree_celsius", WrfUnit::Celsius},
    {"degrees_celsius", WrfUnit::Celsius},
    {"f", WrfUnit::Fahrenheit},
    {"degf", WrfUnit::Fahrenheit},
    {"fahrenheit", WrfUnit::Fahrenheit},
    {"degrees_fahrenheit", WrfUnit::Fahrenheit},
    {"pa", WrfUnit::Pascal},
    {"pascal", WrfUnit::Pascal},
    {"pascals", WrfUnit::Pascal},
    {"hpa", WrfUnit::Hectopascal},
    {"hectopascal", WrfUnit::Hectopascal},
    {"hectopascals", WrfUnit::Hectopascal},
    {"mb", WrfUnit::Millibar},
    {"mbar", WrfUnit::Millibar},
    {"millibar", WrfUnit::Millibar},
    {"millibars", WrfUnit::Millibar},
    {"inhg", WrfUnit::InchesOfMercury},
    {"incheshg", WrfUnit::InchesOfMercury},
    {"inches_hg", WrfUnit::InchesOfMercury},
    {"m/s", WrfUnit::MetersPerSecond},
    {"mps", WrfUnit::MetersPerSecond},
    {"ms-1", WrfUnit::MetersPerSecond},
    {"m s-1", WrfUnit::MetersPerSecond},
    {"m_s-1", WrfUnit::MetersPerSecond},
    {"meters_per_second", WrfUnit::MetersPerSecond},
    {"kt", WrfUnit::Knots},
    {"kts", WrfUnit::Knots},
    {"knot", WrfUnit::Knots},
    {"knots", WrfUnit::Knots},
    {"mph", WrfUnit::Mph},
    {"mi/h", WrfUnit::Mph},
    {"kph", WrfUnit::Kph},
    {"kmh", WrfUnit::Kph},
    {"km/h", WrfUnit::Kph},
    {"m", WrfUnit::Meters},
    {"meter", WrfUnit::Meters},
    {"meters", WrfUnit::Meters},
    {"dam", WrfUnit::Decameters},
    {"dkm", WrfUnit::Decameters},
    {"decameter", WrfUnit::Decameters},
    {"decameters", WrfUnit::Decameters},
    {"ft", WrfUnit::Feet},
    {"feet", WrfUnit::Feet},
    {"foot", WrfUnit::Feet},
    {"km", WrfUnit::Kilometers},
    {"kilometers", WrfUnit::Kilometers},
    {"mi", WrfUnit::Miles},
    {"miles", WrfUnit::Miles},
    {"kg/kg", WrfUnit::KgPerKg},
    {"kg kg-1", WrfUnit::KgPerKg},
    {"g/kg", WrfUnit::GramsPerKg},
    {"g kg-1", WrfUnit::GramsPerKg},
    {"%", WrfUnit::Percent},
    {"percent", WrfUnit::Percent},
    {"j/kg", WrfUnit::JoulesPerKg},
    {"j kg-1", WrfUnit::JoulesPerKg},
    {"joules_per_kg", WrfUnit::JoulesPerKg},
    {"deg", WrfUnit::Degrees},
    {"degree", WrfUnit::Degrees},
    {"degrees", WrfUnit::Degrees},
    {"rad", WrfUnit::Radians},
    {"radians", WrfUnit::Radians},
    {"dbz", WrfUnit::Dbz},
    {"pa/s", WrfUnit::PascalPerSecond},
    {"pa s-1", WrfUnit::PascalPerSecond},
    {"ub/s", WrfUnit::MicrobarsPerSecond},
    {"microbar/s", WrfUnit::MicrobarsPerSecond},
    {"m2/s2", WrfUnit::M2PerS2},
    {"m2 s-2", WrfUnit::M2PerS2},
    {"m^2/s^2", WrfUnit::M2PerS2},
    {"s-1", WrfUnit::PerSecond},
    {"1/s", WrfUnit::PerSecond},
    {"/s", WrfUnit::PerSecond},
    {"", WrfUnit::Dimensionless},
    {"none", WrfUnit::Dimensionless},
    {"unitless", WrfUnit::Dimensionless},
    {"dimensionless", WrfUnit::Dimensionless},
    {"mm", WrfUnit::Millimeters},
    {"millimeters", WrfUnit::Millimeters},
    {"in", WrfUnit::Inches},
    {"inches", WrfUnit::Inches},
};

constexpr double kPi = 3.141592653589793;

// The fixed conversion table; each entry evaluates in f64 with its operations
// in the order written. nullopt for a pair the table does not hold.
std::optional<double> convert_pair(double x, WrfUnit from, WrfUnit to) {
  using U = WrfUnit;
  // An equal pair normally ends in nullopt too, so callers have to deal with from == to before
  // they get here.
  switch (from) {
    case U::Kelvin:
      if (to == U::Celsius) return x - 273.15;
      // Multiplying by 9 before dividing by 5 is part of the result: folding the two into 1.8 can
      // change the last bit. 300 K gives 26.85, then 80.33 F.
      if (to == U::Fahrenheit) return (x - 273.15) * 9.0 / 5.0 + 32.0;
      break;
    case U::Celsius:
      if (to == U::Kelvin) return x + 273.15;
      if (to == U::Fahrenheit) return x * 9.0 / 5.0 + 32.0;
      break;
    case U::Fahrenheit:
      if (to == U::Celsius) return (x - 32.0) * 5.0 / 9.0;
      if (to == U::Kelvin) return (x - 32.0) * 5.0 / 9.0 + 273.15;
      break;
    case U::Pascal:
      if (to == U::Hectopascal || to == U::Millibar) return x / 100.0;
      if (to == U::InchesOfMercury) return x / 3386.39;
      break;
    // One hectopascal is one millibar, so both share this case and pass x through unchanged
    // between them.
    case U::Hectopascal:
    case U::Millibar:
      if (to == U::Pascal) return x * 100.0;
      if (to == U::Hectopascal || to == U::Millibar) return x;
      // Goes through pascals, so 1013.25 hPa becomes 101325 Pa and then about 29.921 inches.
      if (to == U::InchesOfMercury) return (x * 100.0) / 3386.39;
      break;
    case U::InchesOfMercury:
      if (to == U::Pascal) return x * 3386.39;
      if (to == U::Hectopascal || to == U::Millibar) return (x * 3386.39) / 100.0;
      break;
    case U::MetersPerSecond:
      if (to == U::Knots) return x / 0.514444;
      if (to == U::Mph) return x / 0.44704;
      if (to == U::Kph) return x * 3.6;
      break;
    case U::Knots:
      if (to == U::MetersPerSecond) return x * 0.514444;
      // Goes through meters per second: 10 knots are 5.14444 m/s, then about 11.508 mph.
      if (to == U::Mph) return (x * 0.514444) / 0.44704;
      if (to == U::Kph) return (x * 0.514444) * 3.6;
      break;
    case U::Mph:
      if (to == U::MetersPerSecond) return x * 0.44704;
      if (to == U::Knots) return (x * 0.44704) / 0.514444;
      // A direct factor, not the route through m/s, which would give 1.609344. 100 mph is 160.934
      // here, so replacing it by two steps changes results.
      if (to == U::Kph) return x * 1.60934;
      break;
    case U::Kph:
      if (to == U::MetersPerSecond) return x / 3.6;
      // The divisor is 0.514444 * 3.6, which makes this the inverse of the knots to kph entry up
      // to rounding.
      if (to == U::Knots) return x / 1.8519984;
      if (to == U::Mph) return x / 1.60934;
      break;
    case U::Meters:
      if (to == U::Decameters) return x / 10.0;
      if (to == U::Feet) return x / 0.3048;
      if (to == U::Kilometers) return x / 1000.0;
      if (to == U::Miles) return x / 1609.344;
      if (to == U::Millimeters) return x * 1000.0;
      break;
    case U::Decameters:
      if (to == U::Meters) return x * 10.0;
      if (to == U::Feet) return (x * 10.0) / 0.3048;
      if (to == U::Kilometers) return x / 100.0;
      if (to == U::Miles) return (x * 10.0) / 1609.344;
      break;
    case U::Feet:
      if (to == U::Meters) return x * 0.3048;
      if (to == U::Decameters) return (x * 0.3048) / 10.0;
      if (to == U::Kilometers) return (x * 0.3048) / 1000.0;
      if (to == U::Miles) return x / 5280.0;
      break;
    case U::Kilometers:
      if (to == U::Meters) return x * 1000.0;
      if (to == U::Decameters) return x * 100.0;
      if (to == U::Feet) return (x * 1000.0) / 0.3048;
      // Kilometers and miles use 1.60934, while meters and miles use 1609.344. The digits belong
      // to the pair, so going by way of meters gives a slightly different value.
      if (to == U::Miles) return x / 1.60934;
      break;
    case U::Miles:
      if (to == U::Meters) return x * 1609.344;
      if (to == U::Decameters) return (x * 1609.344) / 10.0;
      if (to == U::Feet) return x * 5280.0;
      if (to == U::Kilometers) return x * 1.60934;
      break;
    case U::KgPerKg:
      if (to == U::GramsPerKg) return x * 1000.0;
      break;
    case U::GramsPerKg:
      if (to == U::KgPerKg) return x / 1000.0;
      break;
    case U::Degrees:
      if (to == U::Radians) return x * kPi / 180.0;
      break;
    case U::Radians:
      if (to == U::Degrees) return x * 180.0 / kPi;
      break;
    case U::PascalPerSecond:
      if (to == U::MicrobarsPerSecond) return x * 10.0;
      break;
    case U::MicrobarsPerSecond:
      if (to == U::PascalPerSecond) return x / 10.0;
      break;
    case U::Millimeters:
      if (to == U::Meters) return x / 1000.0;
      if (to == U::Inches) return x / 25.4;
      break;
    case U::Inches:
      if (to == U::Millimeters) return x * 25.4;
      break;
    // Percent, JoulesPerKg, Dbz, M2PerS2, PerSecond and Dimensionless land here because they
    // convert to no other unit. A new enumerator without a case also ends here, with no compile
    // error.
    default:
      break;
  }
  return std::nullopt;
}

}  // namespace

// There is no range check, so u has to be a real enumerator. The pointer refers to a string
// literal and stays valid for the whole run.
const char* wrf_unit_name(WrfUnit u) { return kNames[static_cast<std::size_t>(u)]; }

WrfResult<WrfUnit> parse_unit(std::string_view text) {
  // The error text below shows this normalized form, not the caller's own spelling.
  const std::string norm = base::utf8::trim(full_lower(text));
  for (const auto& s : kSpellings) {
    if (norm == s.text) return s.unit;
  }
  return wrf_error(WrfErrorKind::UnitConversion, "unrecognized unit string: '" + norm + "'");
}

WrfResult<double> convert_value(double x, WrfUnit from, WrfUnit to) {
  // Lets units without table entries, such as Percent, convert to themselves.
  if (from == to) return x;
  if (auto r = convert_pair(x, from, to)) return *r;
  return wrf_error(WrfErrorKind::UnitConversion,
                   std::string("cannot convert ") + wrf_unit_name(from) + " to " + wrf_unit_name(to));
}

WrfResult<void> convert_values(std::span<double> values, WrfUnit from, WrfUnit to) {
  if (from == to) return {};
  // Whether a pair is supported depends on the units alone and not on the number, so one probe
  // with 0.0 covers the whole span. It runs before the loop so that an unsupported pair leaves the
  // values untouched.
  TESSOR_TRY(convert_value(0.0, from, to));
  // The dereference relies on the probe above and on from != to.
  for (double& v : values) v = *convert_pair(v, from, to);
  return {};
}

}  // namespace morvent
