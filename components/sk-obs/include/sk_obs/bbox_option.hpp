// The --bbox option of the observation tools: "W,S,E,N" in degrees, read
// and checked in one place for every tool.
#pragma once

#include <array>
#include <expected>
#include <string>
#include <string_view>

#include "sk_obs/error.hpp"

namespace sk_obs {

// How a tool shows the texts it embeds in its refusals.
struct BboxTextStyle {
  bool trim_pieces = false;   // blanks around each number are dropped before parsing
  bool quote_values = false;  // the whole value and a bad piece are debug-quoted
  // Every piece is read as a number before any is held to be finite (else
  // each piece is read and held to it in turn, west first).
  bool numbers_before_finiteness = false;
};

// West, south, east, north, checked in this order, the first failure ending
// the read:
//   "--bbox expects W,S,E,N, got {value}"           not exactly four comma-separated pieces
//   "--bbox component {piece} is not a number"
//   "--bbox components must be finite"
//   "--bbox south {s} is not below north {n}"
//   "--bbox west {w} is not west of east {e}; a box that crosses the antimeridian is not
//    supported, and silently wrapping one would score the wrong hemisphere"
//   "--bbox latitudes must lie inside [-90, 90]"
//   "--bbox longitudes must lie inside [-180, 180)"
// Numbers in the texts are plain decimals (shortest digits, no exponent).
std::expected<std::array<double, 4>, ObsError> parse_bbox_option(std::string_view value, BboxTextStyle style);

}  // namespace sk_obs
