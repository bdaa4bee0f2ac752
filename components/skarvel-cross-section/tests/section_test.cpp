/*
 * Exercises the value side of vertical cross-sections: building axes, sections and terrain
 * profiles, blanking values under the ground, sampling between nodes, and the index searches. A
 * failed build carries an error kind, which the checks compare, while valid input is dereferenced
 * directly. Values lie level by level, so value index = level * number of distances + distance
 * index, and the masking and sampling checks depend on that layout. The last test compares the
 * library's two searches with plain linear walks over fixed and random lists.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <vector>

#include "skarvel_cross_section/section.hpp"

namespace xs = skarvel::section;
using xs::CrossSectionErrorKind;

TEST(SectionValues, AxisValidation) {
  using K = xs::VerticalKind;
  // Gives the error kind, or nullopt when the axis is accepted, so that refusals and successes go
  // through the same comparison.
  const auto kind = [](std::vector<double> l, bool log = false) {
    auto a = xs::new_vertical_axis(std::move(l), K::Pressure, log, xs::HeightUnits::Unspecified);
    return a ? std::optional<CrossSectionErrorKind>() : std::optional(a.error().kind);
  };
  EXPECT_EQ(kind({1000}), CrossSectionErrorKind::TooFewLevels);
  EXPECT_EQ(kind({1000, NAN}), CrossSectionErrorKind::InvalidLevels);
  // Zero is refused here because of the log flag; the same value passes below on a linear axis.
  EXPECT_EQ(kind({1000, 0}, true), CrossSectionErrorKind::InvalidLevels);
  EXPECT_EQ(kind({1000, 850, 850}), CrossSectionErrorKind::NonMonotonicLevels);
  EXPECT_EQ(kind({1000, 850, 900}), CrossSectionErrorKind::NonMonotonicLevels);
  EXPECT_EQ(kind({0, 500, 1000}), std::nullopt);
  EXPECT_EQ(kind({1000, 850, 700}), std::nullopt);
}

xs::VerticalAxis axis(std::vector<double> l, xs::VerticalKind k = xs::VerticalKind::Pressure,
                      xs::HeightUnits u = xs::HeightUnits::Unspecified) {
  // The result is dereferenced unchecked, so callers must pass levels the constructor accepts.
  return *xs::new_vertical_axis(std::move(l), k, false, u);
}

TEST(SectionValues, ConstructorChecks) {
  // Two distances by three levels need 6 values; 5 are given.
  const auto e = xs::new_scalar_section({0, 10}, axis({1000, 850, 700}), std::vector<float>(5, 1.0f)).error();
  EXPECT_EQ(e.message(), "shape mismatch for scalar section values: expected 6 values, found 5");
  // The value count is right (3 * 2 = 6), which leaves the repeated distance as the only reason to
  // refuse.
  EXPECT_EQ(xs::new_scalar_section({0, 10, 10}, axis({1, 2}), std::vector<float>(6)).error().kind,
            CrossSectionErrorKind::InvalidDistances);
  EXPECT_EQ(xs::new_scalar_section({0, NAN}, axis({1, 2}), std::vector<float>(4)).error().kind,
            CrossSectionErrorKind::InvalidDistances);
  EXPECT_EQ(xs::new_scalar_section({0}, axis({1, 2}), std::vector<float>(2)).error().kind,
            CrossSectionErrorKind::TooFewSamples);
  EXPECT_EQ(xs::new_terrain_profile({0, 1}, {1, 2, 3}).error().kind, CrossSectionErrorKind::TerrainMismatch);
  EXPECT_EQ(xs::new_terrain_profile({0, 1}, {1, NAN}).error().kind, CrossSectionErrorKind::TerrainMismatch);
  auto s = *xs::new_scalar_section({0, 10}, axis({1, 2}), std::vector<float>(4));
  // The profile is filled in directly, bypassing new_terrain_profile, so with_terrain has to
  // notice by itself that one distance with no heights does not fit a section of two.
  EXPECT_EQ(xs::with_terrain(s, xs::TerrainProfile{{0}, {}, {}}).error().kind, CrossSectionErrorKind::TerrainMismatch);
}

TEST(SectionValues, MaskingHeightKilometres) {
  auto s =
      *xs::new_scalar_section({0, 10}, axis({0.5, 1.0, 2.0}, xs::VerticalKind::Height, xs::HeightUnits::Kilometers),
                              std::vector<float>(6, 1.0f));
  // Terrain heights are in metres and the axis is in kilometres: 0.5 and 1.0 become 500 and 1000,
  // below 1500, while 2.0 becomes 2000, above it. Two levels of two distances give the four NaNs,
  // values 0 to 3.
  auto t = *xs::new_terrain_profile({0, 10}, {1500, 1500});
  auto m = xs::masked_below_terrain(*xs::with_terrain(s, t));
  EXPECT_TRUE(std::isnan(m.values[0]) && std::isnan(m.values[1]) && std::isnan(m.values[2]) && std::isnan(m.values[3]));
  EXPECT_EQ(m.values[4], 1.0f);
  // Without a height unit the levels cannot be set against metres, so no value is masked. This
  // also needs s to have kept its values through the first masking.
  s.axis.height_units = xs::HeightUnits::Unspecified;
  auto u = xs::masked_below_terrain(*xs::with_terrain(s, t));
  for (float v : u.values) EXPECT_EQ(v, 1.0f);
}

TEST(SectionValues, MaskingPressure) {
  auto s = *xs::new_scalar_section({0, 10}, axis({1000, 925, 850}), std::vector<float>(6, 2.0f));
  // Pressure falls with height, so levels above 850 are underground: 1000 and 925 are masked, and
  // the level equal to the surface pressure is kept.
  xs::TerrainProfile t{{0, 10}, std::vector<double>{850, 850}, {}};
  auto m = xs::masked_below_terrain(*xs::with_terrain(s, t));
  EXPECT_TRUE(std::isnan(m.values[0]) && std::isnan(m.values[3]));
  EXPECT_EQ(m.values[4], 2.0f);
  // In the standard atmosphere 1000 hPa lies near 111 m, above this 100 m terrain, so every level
  // stays.
  xs::TerrainProfile heights_only = *xs::new_terrain_profile({0, 10}, {100, 100});
  auto n = xs::masked_below_terrain(*xs::with_terrain(s, heights_only));
  for (float v : n.values) EXPECT_EQ(v, 2.0f);
  EXPECT_NEAR(xs::standard_atmosphere_height(1013.25), 0.0, 1e-12);
}

TEST(SectionValues, Sampling) {
  auto s = *xs::new_scalar_section({0, 10}, axis({1000, 900}), std::vector<float>{1, 2, 3, NAN});
  // On a node the whole weight falls on one corner, so the NaN elsewhere in the cell does not
  // lower the coverage.
  auto node = xs::sample_section_value(s, 10, 1000);
  ASSERT_TRUE(node);
  EXPECT_EQ(node->value, 2.0f);
  EXPECT_EQ(node->coverage, 1.0f);
  // Each corner weighs 0.25. The NaN is dropped and the rest divided by the weight left: 0.25 * 6
  // / 0.75 = 2, with coverage 0.75.
  auto mid = xs::sample_section_value(s, 5, 950);
  ASSERT_TRUE(mid);
  EXPECT_FLOAT_EQ(mid->value, 2.0f);  // (1 + 2 + 3) / 3
  EXPECT_FLOAT_EQ(mid->coverage, 0.75f);
  // Positions outside the section are refused, not clamped to its edge.
  EXPECT_FALSE(xs::sample_section_value(s, 10.5, 950));
  EXPECT_FALSE(xs::sample_section_value(s, 5, 899));
  EXPECT_FALSE(xs::sample_section_value(s, NAN, 950));
  EXPECT_FALSE(xs::sample_section_value(s, 10, 900));  // the NaN corner alone
}

namespace {

// The searches as a walk from the start of the list: the first bracket that
// holds x wins.
std::optional<double> walked_index(const std::vector<double>& c, double x) {
  const std::size_t n = c.size();
  if (n == 0) return std::nullopt;
  // The ends are tested before the walk and within kEpsilon, so an x just outside still gets an
  // index, and {1, 1, 1} at 1 gives 0 instead of dividing 0 by 0.
  if (std::fabs(x - c[0]) <= xs::kEpsilon) return 0.0;
  if (std::fabs(x - c[n - 1]) <= xs::kEpsilon) return static_cast<double>(n - 1);
  // Both ends are inclusive, so a shared node belongs to the earlier bracket: {0, 1, 1, 2} at 1
  // gives 0 + 1/1 = 1. A falling pair holds no x here.
  for (std::size_t i = 0; i + 1 < n; ++i)
    if (c[i] <= x && x <= c[i + 1]) return static_cast<double>(i) + (x - c[i]) / (c[i + 1] - c[i]);
  return std::nullopt;
}

std::optional<double> walked_level_index(const std::vector<double>& c, double x) {
  const std::size_t n = c.size();
  if (n == 0) return std::nullopt;
  if (std::fabs(x - c[0]) <= xs::kEpsilon) return 0.0;
  if (std::fabs(x - c[n - 1]) <= xs::kEpsilon) return static_cast<double>(n - 1);
  for (std::size_t i = 0; i + 1 < n; ++i) {
    // Ordering the pair lets falling brackets match too: {3, 2, 2, 1, 0} at 1.5 stops at i = 2 and
    // gives 2 + (1.5 - 2) / -1 = 2.5.
    const double lo = std::min(c[i], c[i + 1]), hi = std::max(c[i], c[i + 1]);
    if (lo <= x && x <= hi) {
      const double span = c[i + 1] - c[i];
      // A nearly flat bracket gives its first node, avoiding a division by a span close to zero.
      if (std::fabs(span) <= xs::kEpsilon) return static_cast<double>(i);
      return static_cast<double>(i) + (x - c[i]) / span;
    }
  }
  return std::nullopt;
}

// Compares bits, so 0.0 and -0.0 differ. Two NaNs count as equal whatever their bits: {0, 1, inf}
// at inf yields inf / inf.
bool same(std::optional<double> a, std::optional<double> b) {
  if (a.has_value() != b.has_value()) return false;
  if (!a) return true;
  return std::memcmp(&*a, &*b, sizeof(double)) == 0 || (std::isnan(*a) && std::isnan(*b));
}

}  // namespace

// Whatever the list (rising, falling, with repeats, out of order, with NaN
// or infinities) and wherever x falls (on a node, between, outside, NaN),
// the searches give the first bracket's index, bit for bit; a list changed
// in place is searched as changed.
TEST(SectionValues, FractionalIndexesAreTheFirstBracketsOnAnyList) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> u(-50.0, 50.0);
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  std::vector<std::vector<double>> lists = {
      {},           {3.0},       {1.0, 1.0, 1.0}, {0, 1, 1, 2, 2, 2, 3},  {3, 2, 2, 1, 0},
      {0, 5, 2, 7}, {0, nan, 2}, {0, 1, inf},     {5, 4, 4.0000000001, 3}};
  for (int k = 0; k < 60; ++k) {
    std::vector<double> v(2 + rng() % 40);
    for (double& x : v) x = std::round(u(rng) * 4) / 4;  // repeats happen
    // By k % 3 the list is rising (0), falling (1) or left unsorted (2).
    if (k % 3 != 2) std::sort(v.begin(), v.end());
    if (k % 3 == 1) std::reverse(v.begin(), v.end());
    lists.push_back(v);
  }
  for (auto& c : lists) {
    for (int pass = 0; pass < 2; ++pass) {
      std::vector<double> xs_to_try = {nan, inf, -inf, 0.0, -0.0};
      for (double node : c) {
        // The neighbouring doubles probe both sides of a bracket's edge. In the random lists nodes
        // are multiples of 0.25, so node + 0.125 never hits one.
        xs_to_try.insert(xs_to_try.end(), {node, std::nextafter(node, inf), std::nextafter(node, -inf), node + 0.125});
      }
      // The factor widens the range to -60..60, so some positions fall outside the list.
      for (int j = 0; j < 40; ++j) xs_to_try.push_back(u(rng) * 1.2);
      for (double x : xs_to_try) {
        EXPECT_TRUE(same(xs::fractional_index(c, x), walked_index(c, x))) << "x " << x << " pass " << pass;
        EXPECT_TRUE(same(xs::fractional_level_index(c, x), walked_level_index(c, x))) << "x " << x;
      }
      // Address and length stay the same, so an answer remembered by those alone would fail in the
      // second pass.
      if (c.size() > 2) std::swap(c[0], c[c.size() / 2]);  // the same list, changed in place
    }
  }
}
