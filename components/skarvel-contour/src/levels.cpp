/*
 * Checks contour levels and turns thresholds into the bands used for filling. Both validators
 * first check the count, then let check_levels require finite, strictly ascending values, and hand
 * back the first error found. Bands are numbered from the lowest upwards, including the open-ended
 * ones.
 */
#include "skarvel_contour/levels.hpp"

#include <cmath>
#include <utility>

namespace skarvel::contour {

namespace {

std::optional<ContourError> check_levels(const std::vector<double>& v) {
  // This pass has to come first: a comparison with NaN is false, so the ordering test below would
  // let NaN through.
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (!std::isfinite(v[i])) {
      ContourError e{.kind = ContourErrorKind::LevelNotFinite, .index = i};
      e.first = v[i];
      return e;
    }
  }
  for (std::size_t i = 0; i + 1 < v.size(); ++i) {
    if (v[i + 1] <= v[i]) {
      ContourError e{.kind = ContourErrorKind::LevelsNotAscending, .index = i};
      e.first = v[i];
      e.second = v[i + 1];
      return e;
    }
  }
  return std::nullopt;
}

}  // namespace

std::expected<std::vector<double>, ContourError> validate_contour_levels(std::vector<double> levels) {
  if (levels.empty()) return std::unexpected(ContourError{.kind = ContourErrorKind::NoLevels});
  if (auto e = check_levels(levels)) return std::unexpected(*e);
  return levels;
}

std::expected<ContourBins, ContourError> validate_contour_bins(std::vector<double> thresholds, Extend extend) {
  if (thresholds.size() < 2) return std::unexpected(ContourError{.kind = ContourErrorKind::TooFewThresholds});
  if (auto e = check_levels(thresholds)) return std::unexpected(*e);
  ContourBins b;
  b.extend = extend;
  const std::size_t n = thresholds.size();
  std::uint64_t index = 0;
  // An open lower band takes index 0 and shifts the others up by one. Thresholds 0, 5, 10 open at
  // both ends give below 0, 0 to 5, 5 to 10 and above 10, as bands 0 to 3.
  if (extends_below(extend)) b.bands.push_back({std::nullopt, thresholds[0], index++, false});
  for (std::size_t i = 0; i + 1 < n; ++i) {
    const bool last = i + 2 == n;
    // The last flag is true for the topmost band alone. If an open band follows, that band carries
    // it instead.
    b.bands.push_back({thresholds[i], thresholds[i + 1], index++, last && !extends_above(extend)});
  }
  if (extends_above(extend)) b.bands.push_back({thresholds[n - 1], std::nullopt, index++, true});
  // Moved last, since the band limits above are read from this vector.
  b.thresholds = std::move(thresholds);
  return b;
}

}  // namespace skarvel::contour
