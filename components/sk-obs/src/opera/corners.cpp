// The LAEA grid of a frame rebuilt from its projection definition and the
// four outer corners checked against the declared ones.
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "base/text/debug_quote.hpp"
#include "base/num.hpp"
#include "base/text/utf8.hpp"
#include "sk_obs/opera/frame.hpp"

namespace sk_obs::opera {

namespace {

ObsError corner_refusal(std::string text) { return obs_error(ObsErrorKind::Input, std::move(text)); }

// Whitespace-separated tokens (any Unicode white space).
std::vector<std::string> projdef_tokens(std::string_view projdef) {
  std::vector<std::string> out;
  std::string cur;
  for (char32_t cp : base::utf8::decode(projdef)) {
    if (base::utf8::is_unicode_space(cp)) {
      if (!cur.empty()) out.push_back(std::move(cur));
      cur.clear();
    } else {
      base::utf8::append(cur, cp);
    }
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

}  // namespace

std::expected<double, ObsError> projdef_parameter(std::string_view projdef, std::string_view key) {
  // Only a finite number places a grid: a value such as nan or inf is
  // passed over like any other text that does not read as one.
  for (const auto& t : projdef_tokens(projdef)) {
    if (!t.starts_with(key)) continue;
    if (auto v = base::num::parse_f64(std::string_view(t).substr(key.size())); v && std::isfinite(*v)) return *v;
  }
  return std::unexpected(corner_refusal("missing " + std::string(key) + " in projdef " + base::debug_quote(projdef)));
}

std::expected<std::pair<LaeaProjection, CornerCheck>, ObsError> check_opera_corners(const OdimWhere& where) {
  const auto tokens = projdef_tokens(where.projdef);
  if (std::find(tokens.begin(), tokens.end(), "+proj=laea") == tokens.end()) {
    return std::unexpected(corner_refusal("the composite declares projection " + base::debug_quote(where.projdef) +
                                          "; this front door places cells with the +proj=laea inversion and "
                                          "refuses to approximate any other"));
  }
  double params[4] = {};
  const char* keys[4] = {"+lat_0=", "+lon_0=", "+x_0=", "+y_0="};
  for (int k = 0; k < 4; ++k) {
    auto v = projdef_parameter(where.projdef, keys[k]);
    if (!v) return std::unexpected(std::move(v.error()));
    params[k] = *v;
  }
  const auto proj = laea_from_origin(params[0] * kDegToRad, params[1] * kDegToRad, params[2], params[3]);
  const double w = where.xscale * static_cast<double>(where.xsize);
  const double h = where.yscale * static_cast<double>(where.ysize);
  const std::pair<double, double> plane[4] = {{0, -h}, {0, 0}, {w, 0}, {w, -h}};
  CornerCheck check;
  check.tolerance_deg = kCornerToleranceDeg;
  check.declared = {where.ll, where.ul, where.ur, where.lr};
  check.corners = {"LL", "UL", "UR", "LR"};
  check.inversion = std::string(kLaeaInversion);
  double worst = 0;
  for (int k = 0; k < 4; ++k) {
    const auto g = laea_inverse(proj, plane[k].first, plane[k].second);
    check.derived.push_back({g.lat, g.lon});
    // A corner the inversion cannot place is as far from any declared
    // corner as a corner can be; only a declared corner that is not a
    // number is passed over.
    if (!std::isfinite(g.lat) || !std::isfinite(g.lon)) {
      worst = std::numeric_limits<double>::infinity();
      continue;
    }
    for (double d : {std::abs(g.lat - check.declared[k][0]), std::abs(g.lon - check.declared[k][1])}) {
      if (!std::isnan(d)) worst = std::max(worst, d);
    }
  }
  check.max_offset_deg = worst;
  if (!(std::isfinite(worst) && worst <= kCornerToleranceDeg)) {
    return std::unexpected(corner_refusal(
        "the grid this front door derived misses the corners the frame declares by up to " +
        base::num::fixed(worst, 6) +
        " deg, past the 0.0001 deg ceiling. The frame states its own four corner coordinates, so this is the "
        "georeference failing its own oracle; refusing, because every observation in the file would otherwise be "
        "assimilated at the wrong place"));
  }
  return std::pair{proj, std::move(check)};
}

}  // namespace sk_obs::opera
