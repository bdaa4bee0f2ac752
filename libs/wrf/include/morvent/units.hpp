// The units the WRF library knows, their spellings and the fixed conversions
// between them.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "morvent/error.hpp"

namespace morvent {

enum class WrfUnit : std::uint8_t {
  Kelvin,
  Celsius,
  Fahrenheit,
  Pascal,
  Hectopascal,
  Millibar,
  InchesOfMercury,
  MetersPerSecond,
  Knots,
  Mph,
  Kph,
  Meters,
  Decameters,
  Feet,
  Kilometers,
  Miles,
  KgPerKg,
  GramsPerKg,
  Percent,
  JoulesPerKg,
  Degrees,
  Radians,
  Dbz,
  PascalPerSecond,
  MicrobarsPerSecond,
  M2PerS2,
  PerSecond,
  Dimensionless,
  Millimeters,
  Inches,
};

inline constexpr int kWrfUnitCount = 30;

const char* wrf_unit_name(WrfUnit u);
WrfResult<WrfUnit> parse_unit(std::string_view text);
WrfResult<double> convert_value(double x, WrfUnit from, WrfUnit to);
// Converts in place; a refused pair leaves the values untouched (the pair is
// probed before any value changes).
WrfResult<void> convert_values(std::span<double> values, WrfUnit from, WrfUnit to);

}  // namespace morvent
