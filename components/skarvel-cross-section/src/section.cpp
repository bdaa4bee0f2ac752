/*
 * Builds cross-sections, axes and terrain profiles from checked input, and reads values out of
 * them at arbitrary points. A lookup turns a distance and a level into fractional indices and then
 * blends the surrounding grid values. The ground is converted to the units of the vertical axis,
 * which lets masking and drawing compare it directly with the levels. The coordinate searches
 * share a small summary per thread, so that repeated lookups in the same lists need not examine
 * their order again.
 */
#include "skarvel_cross_section/section.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

#include "base/checked.hpp"
#include "skarvel_cross_section/path.hpp"

namespace skarvel::section {

// Height in metres for a pressure in the standard atmosphere: 1013.25 hPa gives 0 and 500 hPa
// about 5575. A negative pressure yields NaN, which height_in_units turns into no result.
double standard_atmosphere_height(double pressure_hpa) {
  return 44330.0 * (1.0 - std::pow(pressure_hpa / 1013.25, 0.1903));
}

// Levels may rise or fall but must keep one direction, with steps larger than kEpsilon: 1000, 850,
// 900 is refused at its second step. A logarithmic axis also needs every level above zero.
std::expected<VerticalAxis, CrossSectionError> new_vertical_axis(std::vector<double> levels, VerticalKind kind,
                                                                 bool log_scale, HeightUnits units) {
  if (levels.size() < 2) return std::unexpected(section_error(CrossSectionErrorKind::TooFewLevels));
  for (double v : levels)
    if (!std::isfinite(v) || (log_scale && !(v > 0.0)))
      return std::unexpected(section_error(CrossSectionErrorKind::InvalidLevels));
  int direction = 0;
  for (std::size_t i = 0; i + 1 < levels.size(); ++i) {
    const double d = levels[i + 1] - levels[i];
    if (std::fabs(d) <= kEpsilon) return std::unexpected(section_error(CrossSectionErrorKind::NonMonotonicLevels));
    const int s = d > 0 ? 1 : -1;
    if (direction != 0 && s != direction)
      return std::unexpected(section_error(CrossSectionErrorKind::NonMonotonicLevels));
    direction = s;
  }
  return VerticalAxis{std::move(levels), kind, log_scale, units};
}

namespace {
// Distances must be finite and strictly rising. Interpolation divides by the gap between
// neighbours, and a repeated distance would make that gap zero.
std::optional<CrossSectionError> check_distances(const std::vector<double>& d) {
  if (d.size() < 2) return section_error(CrossSectionErrorKind::TooFewSamples);
  for (std::size_t i = 0; i < d.size(); ++i) {
    if (!std::isfinite(d[i])) return section_error(CrossSectionErrorKind::InvalidDistances);
    if (i > 0 && !(d[i] > d[i - 1])) return section_error(CrossSectionErrorKind::InvalidDistances);
  }
  return std::nullopt;
}
}  // namespace

// Expects one value per distance and level, stored level by level: with 3 distances, the value at
// level 1 and distance 2 has index 5. The values themselves are not checked, as the sampling
// treats non-finite ones as missing. A product too large for 64 bits is reported as the largest
// count.
std::expected<ScalarSection, CrossSectionError> new_scalar_section(std::vector<double> distances, VerticalAxis axis,
                                                                   std::vector<float> values) {
  if (auto e = check_distances(distances)) return std::unexpected(*e);
  const auto expected = base::checked_mul<std::uint64_t>(distances.size(), axis.levels.size());
  if (!expected || *expected != values.size())
    return std::unexpected(shape_mismatch("scalar section values", expected.value_or(UINT64_MAX), values.size()));
  ScalarSection s;
  s.distances_km = std::move(distances);
  s.axis = std::move(axis);
  s.values = std::move(values);
  return s;
}

std::expected<TerrainProfile, CrossSectionError> new_terrain_profile(std::vector<double> distances,
                                                                     std::vector<double> heights) {
  if (auto e = check_distances(distances)) return std::unexpected(*e);
  TerrainProfile p;
  p.distances_km = std::move(distances);
  return with_terrain_heights(std::move(p), std::move(heights));
}

std::expected<TerrainProfile, CrossSectionError> with_terrain_heights(TerrainProfile profile,
                                                                      std::vector<double> heights) {
  if (heights.size() != profile.distances_km.size() || heights.size() < 2)
    return std::unexpected(section_error(CrossSectionErrorKind::TerrainMismatch));
  for (double h : heights)
    if (!std::isfinite(h)) return std::unexpected(section_error(CrossSectionErrorKind::TerrainMismatch));
  profile.terrain_height_m = std::move(heights);
  return profile;
}

// The profile's distances need not match the section's, since the ground is interpolated to
// whatever distance is asked for.
std::expected<ScalarSection, CrossSectionError> with_terrain(ScalarSection section, TerrainProfile profile) {
  if (profile.distances_km.size() < 2) return std::unexpected(section_error(CrossSectionErrorKind::TerrainMismatch));
  section.terrain = std::move(profile);
  return section;
}

ScalarSection with_metadata(ScalarSection section, SectionMetadata metadata) {
  section.metadata = std::move(metadata);
  return section;
}

namespace {

// What a search needs to know of a coordinate list. A section's sampling
// searches the same lists for every pixel, so each thread keeps the summary
// of the last list it searched (one per kind of list), recognised by value.
struct CoordSummary {
  std::vector<double> coords;
  // 1: finite and never decreasing; -1: finite and never increasing; 0:
  // anything else (the lists are then walked from the start).
  int order = 0;
  double lo = std::numeric_limits<double>::infinity(), hi = -std::numeric_limits<double>::infinity();
};

// Indexes the two remembered lists. Sampling alternates between distances and levels, and a single
// slot would be overwritten on every call.
enum class CoordKind : std::size_t { Distances, Levels };

// The reference points into this thread's slot and holds until a different list of the same kind
// is searched.
const CoordSummary& coord_summary(const std::vector<double>& c, CoordKind kind) {
  thread_local CoordSummary last[2];
  CoordSummary& m = last[static_cast<std::size_t>(kind)];
  // Comparing bytes also recognises a list that contains NaN, which would never equal itself by
  // value. The empty case is split off because data() may then be null.
  if (m.coords.size() == c.size() &&
      (c.empty() || std::memcmp(m.coords.data(), c.data(), c.size() * sizeof(double)) == 0))
    return m;
  m.coords = c;
  m.lo = std::numeric_limits<double>::infinity();
  m.hi = -m.lo;
  bool finite = true, rises = true, falls = true;
  for (std::size_t i = 0; i < c.size(); ++i) {
    const double v = c[i];
    finite = finite && std::isfinite(v);
    if (!std::isnan(v)) {
      m.lo = std::min(m.lo, v);
      m.hi = std::max(m.hi, v);
    }
    if (i > 0) {
      rises = rises && c[i] >= c[i - 1];
      falls = falls && c[i] <= c[i - 1];
    }
  }
  // A list whose elements are all equal both rises and falls, and counts as rising.
  m.order = !finite ? 0 : rises ? 1 : falls ? -1 : 0;
  return m;
}

// The first bracket [c[i], c[i + 1]] (in either order) holding x, for a
// list in order: the first later element at or past x ends it. x must lie
// within the list's ends.
std::size_t ordered_bracket(const std::vector<double>& c, int order, double x) {
  // The search starts at the second element, so the bracket index cannot drop below 0. In 0, 10,
  // 20 the value 10 ends the first bracket and gives index 0, just as a walk from the start would.
  const auto end = order > 0 ? std::lower_bound(c.begin() + 1, c.end(), x)
                             : std::lower_bound(c.begin() + 1, c.end(), x, std::greater<>());
  return static_cast<std::size_t>(end - c.begin()) - 1;
}

}  // namespace

// Position of x in a rising list as an index with a fraction: in 0, 10, 30 the value 15 gives
// 1.25. Values within kEpsilon of either end count as that end, which absorbs rounding; anything
// further out gives nothing.
std::optional<double> fractional_index(const std::vector<double>& c, double x) {
  const std::size_t n = c.size();
  if (n == 0) return std::nullopt;
  if (std::fabs(x - c[0]) <= kEpsilon) return 0.0;
  if (std::fabs(x - c[n - 1]) <= kEpsilon) return static_cast<double>(n - 1);
  if (coord_summary(c, CoordKind::Distances).order > 0) {
    if (!(x >= c[0] && x <= c[n - 1])) return std::nullopt;
    // The bracket found begins below x, so the division is never by zero, even if the list repeats
    // an element.
    const std::size_t i = ordered_bracket(c, 1, x);
    return static_cast<double>(i) + (x - c[i]) / (c[i + 1] - c[i]);
  }
  for (std::size_t i = 0; i + 1 < n; ++i)
    if (c[i] <= x && x <= c[i + 1]) return static_cast<double>(i) + (x - c[i]) / (c[i + 1] - c[i]);
  return std::nullopt;
}

// Like fractional_index, but the list may also fall, as pressure levels do: in 1000, 850, 700 the
// level 775 gives 1.5. The fraction is linear in the level, on a logarithmic axis too.
std::optional<double> fractional_level_index(const std::vector<double>& c, double x) {
  const std::size_t n = c.size();
  if (n == 0) return std::nullopt;
  if (std::fabs(x - c[0]) <= kEpsilon) return 0.0;
  if (std::fabs(x - c[n - 1]) <= kEpsilon) return static_cast<double>(n - 1);
  const auto at = [&](std::size_t i) -> double {
    const double span = c[i + 1] - c[i];
    if (std::fabs(span) <= kEpsilon) return static_cast<double>(i);
    return static_cast<double>(i) + (x - c[i]) / span;
  };
  if (const int order = coord_summary(c, CoordKind::Levels).order; order != 0) {
    // The smaller and the larger end, whichever way the list runs. The check is also what
    // ordered_bracket requires, and it refuses NaN.
    const double first = order > 0 ? c[0] : c[n - 1], last = order > 0 ? c[n - 1] : c[0];
    if (!(x >= first && x <= last)) return std::nullopt;
    return at(ordered_bracket(c, order, x));
  }
  for (std::size_t i = 0; i + 1 < n; ++i) {
    const double lo = std::min(c[i], c[i + 1]), hi = std::max(c[i], c[i + 1]);
    if (lo <= x && x <= hi) return at(i);
  }
  return std::nullopt;
}

std::optional<double> interpolate_profile(const std::vector<double>& distances, const std::vector<double>& column,
                                          double x) {
  if (distances.size() < 2) return std::nullopt;
  // Beyond its ends a profile continues with its end value: distances 0, 100 with values 200, 400
  // give 250 at 25 and 400 at 150.
  x = std::clamp(x, distances.front(), distances.back());
  if (!std::isfinite(x)) return std::nullopt;
  const auto f = fractional_index(distances, x);
  if (!f) return std::nullopt;
  const auto lo = static_cast<std::size_t>(std::floor(*f)), hi = static_cast<std::size_t>(std::ceil(*f));
  if (hi >= column.size()) return std::nullopt;
  if (lo == hi) return column[lo];
  return column[lo] + (column[hi] - column[lo]) * (*f - static_cast<double>(lo));
}

std::optional<SampledValue> sample_section_at_index(const ScalarSection& s, double fx, double fz) {
  const std::size_t nx = s.distances_km.size(), ny = s.axis.levels.size();
  if (nx == 0 || ny == 0 || !(fx >= 0.0) || !(fz >= 0.0)) return std::nullopt;
  const std::size_t c0 = std::min(static_cast<std::size_t>(std::floor(fx)), nx - 1);
  const std::size_t c1 = std::min(static_cast<std::size_t>(std::ceil(fx)), nx - 1);
  const std::size_t r0 = std::min(static_cast<std::size_t>(std::floor(fz)), ny - 1);
  const std::size_t r1 = std::min(static_cast<std::size_t>(std::ceil(fz)), ny - 1);
  const float a = static_cast<float>(fx) - static_cast<float>(c0);
  const float b = static_cast<float>(fz) - static_cast<float>(r0);
  const struct {
    std::size_t c, r;
    float w;
  } corners[4] = {
      {c0, r0, (1.0f - a) * (1.0f - b)}, {c1, r0, a * (1.0f - b)}, {c0, r1, (1.0f - a) * b}, {c1, r1, a * b}};
  float wsum = 0.0f, vsum = 0.0f;
  for (const auto& k : corners) {
    const std::size_t idx = k.r * nx + k.c;
    if (idx >= s.values.size()) continue;
    const float v = s.values[idx];
    // Corners without weight are skipped. On a whole index two corners coincide, and the second
    // one has weight 0.
    if (!std::isfinite(v) || !(k.w > 0.0f)) continue;
    wsum += k.w;
    vsum += k.w * v;
  }
  if (wsum == 0.0f) return std::nullopt;
  return SampledValue{vsum / wsum, std::min(wsum, 1.0f)};
}

std::optional<SampledValue> sample_section_value(const ScalarSection& s, double distance, double level) {
  const std::size_t nx = s.distances_km.size(), ny = s.axis.levels.size();
  if (nx < 2 || !std::isfinite(distance) || distance < s.distances_km.front() || distance > s.distances_km.back())
    return std::nullopt;
  const auto fx = fractional_index(s.distances_km, distance);
  if (!fx) return std::nullopt;
  if (!std::isfinite(level) || ny == 0) return std::nullopt;
  const CoordSummary& levels = coord_summary(s.axis.levels, CoordKind::Levels);
  if (level < levels.lo || level > levels.hi) return std::nullopt;
  const auto fz = fractional_level_index(s.axis.levels, level);
  if (!fz) return std::nullopt;
  return sample_section_at_index(s, *fx, *fz);
}

namespace {
// An axis without a stated unit cannot be compared with metres, so the ground counts as unknown
// there, and nothing is masked or drawn as terrain.
std::optional<double> height_in_units(double h, HeightUnits units) {
  if (!std::isfinite(h)) return std::nullopt;
  switch (units) {
    case HeightUnits::Meters:
      return h;
    case HeightUnits::Kilometers:
      return h / 1000.0;
    case HeightUnits::Unspecified:
      return std::nullopt;
  }
  return std::nullopt;
}
}  // namespace

// Ground level in the axis's own units. A height axis prefers the terrain heights and falls back
// on the surface pressure through the standard atmosphere, where 850 hPa becomes about 1458 m. A
// pressure axis uses the surface pressure alone; heights are not converted for it.
std::optional<double> terrain_surface_on_axis(const TerrainProfile& t, const VerticalAxis& axis, double distance) {
  if (axis.kind == VerticalKind::Height) {
    if (t.terrain_height_m) {
      if (auto h = interpolate_profile(t.distances_km, *t.terrain_height_m, distance))
        return height_in_units(*h, axis.height_units);
    }
    if (t.surface_pressure_hpa) {
      if (auto p = interpolate_profile(t.distances_km, *t.surface_pressure_hpa, distance))
        return height_in_units(standard_atmosphere_height(*p), axis.height_units);
    }
    return std::nullopt;
  }
  if (t.surface_pressure_hpa) return interpolate_profile(t.distances_km, *t.surface_pressure_hpa, distance);
  return std::nullopt;
}

// Returns a copy in which values strictly under the ground are NaN; a level exactly at the ground
// is kept. With a surface pressure of 850 hPa, the levels 1000 and 925 are blanked while 850 and
// 700 stay. Columns with unknown ground are left alone.
ScalarSection masked_below_terrain(const ScalarSection& s) {
  ScalarSection out = s;
  if (!s.terrain) return out;
  const std::size_t nx = s.distances_km.size(), ny = s.axis.levels.size();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (std::size_t c = 0; c < nx; ++c) {
    // interpolate_profile clamps the distance into the terrain's range.
    const auto ground = terrain_surface_on_axis(*s.terrain, s.axis, s.distances_km[c]);
    if (!ground) continue;
    for (std::size_t r = 0; r < ny; ++r) {
      const double u = s.axis.levels[r];
      const bool under = s.axis.kind == VerticalKind::Height ? u < *ground : *ground < u;
      if (under && r * nx + c < out.values.size()) out.values[r * nx + c] = nan;
    }
  }
  return out;
}

}  // namespace skarvel::section
