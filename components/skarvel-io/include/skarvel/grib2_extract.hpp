// Structured GRIB2 field extraction: for each field selector, the one
// message of a GRIB2 file that carries that field at that level and in that
// product form, its values on an ordered latitude/longitude grid, its units
// and its map projection.
//
// Output order: rows of the grid from the row farthest along -j (the north
// row of an ordinary grid) to the last, each row in the +i direction
// (eastward), columns of a grid stored column by column transposed into
// rows; a row whose longitudes (each above 180 brought down by 360) wrap
// round is rotated to start at its westernmost point, its values with it.
// Coordinates and values always receive the same reordering.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "packel/grib2.hpp"
#include "skarvel/field_selector.hpp"
#include "skarvel/grid.hpp"
#include "skarvel/io_error.hpp"

namespace skarvel {

// (discipline, parameter category, parameter number).
using GribParameter = std::array<std::uint8_t, 3>;

// The level kinds of a match: what surface types a message may carry and
// how its level value is compared with the rule's value.
enum class GribLevelKind : std::uint8_t {
  GroundOrWater = 0,       // surface type 1
  MeanSeaLevel = 1,        // 101
  Altitude = 2,            // 102, value within 0.25 m
  Isobaric = 3,            // 100, value / 100 within 0.25 hPa
  Hybrid = 4,              // 105, value within 0.25
  EntireAtmosphere = 5,    // 200 or 10
  NominalTop = 6,          // 8
  SurfaceType = 7,         // the rule's own surface type
  AboveGround = 8,         // 103 or 118, value within 0.25 m
  GroundOrAboveGround = 9  // 1 without a value, or 103 / 118 with one
};

// A level rule packed as kind | surface type << 8 | value << 16.
inline constexpr std::uint32_t pack_level_rule(GribLevelKind kind, std::uint8_t surface_type, std::uint16_t value) {
  return static_cast<std::uint32_t>(kind) | std::uint32_t{surface_type} << 8 | std::uint32_t{value} << 16;
}

// What a selector asks of a message.
struct GribFieldMatch {
  FieldSelector selector;
  std::vector<GribParameter> parameters;  // any one of them
  std::string units;
  std::uint32_t level_rule = 0;
};

// The match of one selector, or UnsupportedSelector.
std::expected<GribFieldMatch, SkarvelIoError> grib_match_for_selector(const FieldSelector& selector);

// Whether a message passes a match's parameter and level tests, and its
// product score (lower is better) when it does; -1 when it does not.
int grib_match_score(const GribFieldMatch& match, const packel::Grib2Message& message);

// One field per selector, in selector order; the first error ends the call.
// Texts: "grib error: {decoder text}", "field '{s}' was not found in GRIB
// data", "selector '{s}' is not supported by structured GRIB extraction",
// "grid coordinates could not be derived for selector '{s}'", and the core
// errors "invalid grid shape: nx={}, ny={}", "grid shape nx={}, ny={} has {}
// cells; supported maximum is 25000000", "invalid field data length:
// expected {}, got {}".
std::expected<std::vector<SelectedField2D>, SkarvelIoError> extract_fields_from_messages(
    std::span<const packel::Grib2Message> messages, std::span<const FieldSelector> selectors);

// Parses the bytes (a parse failure is "grib error: Parse error: ...") and
// extracts every selector.
std::expected<std::vector<SelectedField2D>, SkarvelIoError> extract_grib2_fields(
    std::span<const std::uint8_t> bytes, std::span<const FieldSelector> selectors);

// The one field of one selector.
std::expected<SelectedField2D, SkarvelIoError> extract_grib2_field(std::span<const std::uint8_t> bytes,
                                                                   const FieldSelector& selector);

}  // namespace skarvel
