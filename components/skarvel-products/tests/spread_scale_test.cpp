/*
 * Checks a colour scale that runs from 0 to the rounded-up 99th percentile of the data in ten
 * equal steps, with a 0 to 1 scale when there is nothing to measure.
 */
#include "skarvel/products/spread_scale.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace skarvel::products {
namespace {

// Values whose 99th percentile (index round((n - 1) * 0.99)) is p.
std::vector<float> with_p99(float p) {
  std::vector<float> v(101, 0.0f);
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = p * static_cast<float>(i) / 99.0f;
  // For 101 values the index is round(100 * 0.99) = 99. It is set exactly to avoid float rounding,
  // and the last value is an outlier the scale must ignore.
  v[99] = p;
  v[100] = p * 10.0f;
  return v;
}

TEST(SpreadScale, PublishedNumbers) {
  const ColorScale a = spread_color_scale(with_p99(3.7f));
  ASSERT_EQ(a.levels.size(), 11u);
  EXPECT_EQ(a.levels.front(), 0.0);
  EXPECT_DOUBLE_EQ(a.levels[1], 0.5);
  EXPECT_DOUBLE_EQ(a.levels.back(), 5.0);
  EXPECT_EQ(a.extend, ColorExtend::Max);
  EXPECT_FALSE(a.transparent_below);
  // Fewer colours than the ten intervals, so do not index colours by level.
  EXPECT_EQ(a.colors.size(), 8u);
  EXPECT_EQ(a.colors.front(), (Rgba{0xf7, 0xfb, 0xff, 255}));

  // The upper limit is 0.1, not the 0.05 that 3.7 giving 5 would suggest, so small spreads keep a
  // wider range.
  const ColorScale b = spread_color_scale(with_p99(0.04f));
  ASSERT_EQ(b.levels.size(), 11u);
  EXPECT_DOUBLE_EQ(b.levels[1], 0.01);
  EXPECT_NEAR(b.levels.back(), 0.1, 1e-12);
}

TEST(SpreadScale, EdgeCases) {
  // A value already on a step stays; anything above moves to the next.
  EXPECT_DOUBLE_EQ(nice_ceiling(2.0), 2.0);
  EXPECT_DOUBLE_EQ(nice_ceiling(2.0000001), 2.5);
  EXPECT_DOUBLE_EQ(nice_ceiling(7.0), 10.0);
  EXPECT_DOUBLE_EQ(nice_ceiling(0.3125), 0.5);
  const std::vector<float> zeros(50, 0.0f);
  const ColorScale z = spread_color_scale(zeros);
  EXPECT_DOUBLE_EQ(z.levels.back(), 1.0);
  EXPECT_DOUBLE_EQ(z.levels[1], 0.1);
  EXPECT_EQ(z.levels.size(), 11u);
  const ColorScale empty = spread_color_scale({});
  EXPECT_EQ(empty.levels, z.levels);
  const std::vector<float> bad{NAN, INFINITY, -INFINITY, NAN};
  EXPECT_EQ(spread_color_scale(bad).levels, z.levels);
  const std::vector<float> negatives{-5.0f, -1.0f, 2.0f};
  EXPECT_DOUBLE_EQ(spread_color_scale(negatives).levels.back(), 2.0);  // p99 = 2 -> upper 2
  const std::vector<float> one{3.7f};
  EXPECT_DOUBLE_EQ(spread_color_scale(one).levels.back(), 5.0);
  // Close to the float maximum, only a bounded, non-empty level list is required.
  const std::vector<float> huge{3e38f, 3e38f};
  const ColorScale h = spread_color_scale(huge);
  EXPECT_FALSE(h.levels.empty());
  EXPECT_LE(h.levels.size(), 40u);
}

}  // namespace
}  // namespace skarvel::products
