/*
 * Parses the text W,S,E,N into four doubles and reports any refusal as a usage error. The style
 * decides whether pieces are trimmed, how values are quoted in messages and which of two errors is
 * told first. The range checks are the same for every style.
 */
#include "sk_obs/bbox_option.hpp"

#include <cmath>
#include <vector>

#include "base/text/debug_quote.hpp"
#include "base/num.hpp"
#include "base/text/utf8.hpp"

namespace sk_obs {

std::expected<std::array<double, 4>, ObsError> parse_bbox_option(std::string_view value, BboxTextStyle style) {
  const auto refuse = [](std::string text) { return std::unexpected(obs_error(ObsErrorKind::Usage, std::move(text))); };
  const auto shown = [&](std::string_view text) {
    return style.quote_values ? base::debug_quote(text) : std::string(text);
  };
  std::vector<std::string> pieces;
  std::size_t start = 0;
  for (;;) {
    // Empty pieces are kept, so "1,2,3,4," yields five pieces and is refused for its count.
    const std::size_t comma = value.find(',', start);
    const auto piece = value.substr(start, comma == std::string_view::npos ? value.npos : comma - start);
    pieces.push_back(style.trim_pieces ? base::utf8::trim(piece) : std::string(piece));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  if (pieces.size() != 4) return refuse("--bbox expects W,S,E,N, got " + shown(value));
  std::array<double, 4> v{};
  for (std::size_t i = 0; i < 4; ++i) {
    auto n = base::num::parse_f64(pieces[i]);
    if (!n) return refuse("--bbox component " + shown(pieces[i]) + " is not a number");
    // With the flag off, a non-finite first component is reported before a malformed second one.
    // With it on, all four must parse first, and the loop below finds the non-finite value.
    if (!style.numbers_before_finiteness && !std::isfinite(*n)) return refuse("--bbox components must be finite");
    v[i] = *n;
  }
  for (const double n : v) {
    if (!std::isfinite(n)) return refuse("--bbox components must be finite");
  }
  const double west = v[0], south = v[1], east = v[2], north = v[3];
  // Equality is refused too, so a box always has some height, and likewise some width below.
  if (south >= north) {
    return refuse("--bbox south " + base::num::display_float(south) + " is not below north " +
                  base::num::display_float(north));
  }
  if (west >= east) {
    return refuse("--bbox west " + base::num::display_float(west) + " is not west of east " +
                  base::num::display_float(east) +
                  "; a box that crosses the antimeridian is not supported, and silently wrapping one would score "
                  "the wrong hemisphere");
  }
  // South is already known to be below north, and west below east, so testing the outer side of
  // each pair bounds all four values.
  if (south < -90 || north > 90) return refuse("--bbox latitudes must lie inside [-90, 90]");
  if (west < -180 || east >= 180) return refuse("--bbox longitudes must lie inside [-180, 180)");
  return v;
}

}  // namespace sk_obs
