/*
 * Follows a discrete colour map from level refinement through palette sampling to the lookup of a
 * value. Levels bound the bands, so n levels need n - 1 band colours, and the under and over
 * colours are held apart from them. Degenerate levels or palettes give empty results, which the
 * lookup answers with a default Rgba.
 */
#include <gtest/gtest.h>

#include <limits>

#include "skarvel_render/color/colormap.hpp"

namespace skarvel::render {

namespace {
const Rgba A = rgb(10, 20, 30);
const Rgba B = rgb(200, 100, 50);
}  // namespace

TEST(Colormap, LookupTable) {
  const DiscreteColormap n = discretize_colormap({A, B}, {0, 10, 20}, Extend::Neither, std::nullopt, {});
  EXPECT_EQ(n.colors, (std::vector<Rgba>{A, B}));
  const DiscreteColormap both = discretize_colormap({A, B}, {0, 10, 20}, Extend::Both, std::nullopt, {});
  const DiscreteColormap floor = discretize_colormap({A, B}, {0, 10, 20}, Extend::Neither, 1.0, {});
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const DiscreteColormap* m;
    double x;
    Rgba want;
  };
  // A level belongs to the band above it, except the last, which closes the top band. Values
  // beyond the top keep B even without an extension, whereas values below the bottom need one. The
  // floor is exclusive: 1.0 itself is still coloured.
  const Case cases[] = {
      {&n, -1, Rgba{}},        {&n, 0, A},       {&n, 10, B},    {&n, 20, B},    {&n, 25, B},
      {&n, nan, Rgba{}},       {&both, -1, A},   {&both, 20, B}, {&both, 25, B}, {&both, nan, Rgba{}},
      {&floor, 0.999, Rgba{}}, {&floor, 1.0, A},
  };
  for (const auto& c : cases) EXPECT_EQ(colormap_lookup(*c.m, c.x), c.want) << c.x;
  EXPECT_EQ(colormap_lookup(DiscreteColormap{}, 1.0), Rgba{});
}

TEST(Colormap, RefineLevels) {
  EXPECT_EQ(refine_levels({0, 0, 1}, 2, 2), (std::vector<double>{0, 0.5, 1}));
  // A level that does not rise above the one before is dropped, leaving a single level and,
  // further down, no bands to colour.
  EXPECT_EQ(refine_levels({5, 1}, 4, 2), (std::vector<double>{5}));
  EXPECT_EQ(refine_levels({0, 1, 2, 3}, 4, 5).size(), 4u);
  // Two intervals split in three make 2 x 3 + 1 = 7 levels.
  EXPECT_EQ(refine_levels({0, 1, 2}, 3, 2).size(), 7u);
  const DiscreteColormap m =
      discretize_colormap({A, B}, {5, 1}, Extend::Both, std::nullopt, {4, 2, 1, 1, NO_LEVEL_LIMIT});
  EXPECT_TRUE(m.colors.empty());
  EXPECT_FALSE(m.under_color);
  EXPECT_EQ(colormap_lookup(m, 3.0), Rgba{});
}

TEST(Colormap, PaletteSamplingAndFlatSpan) {
  const DiscreteColormap m = discretize_colormap({rgb(0, 0, 0), rgb(255, 255, 255)}, {0, 1, 2, 3}, Extend::Max,
                                                 std::nullopt, {1, NO_LEVEL_LIMIT, 8, 1, NO_LEVEL_LIMIT});
  // A ramp of 9 colours sampled at t = 0, 1/3, 2/3: indices 0, 3, 6.
  EXPECT_EQ(m.colors, (std::vector<Rgba>{rgb(0, 0, 0), rgb(96, 96, 96), rgb(191, 191, 191)}));
  EXPECT_EQ(m.over_color, rgb(255, 255, 255));
  // A zero span would divide by zero; each band takes the first colour instead.
  EXPECT_EQ(sample_band_colors({A, B}, {3, 3, 3}), (std::vector<Rgba>{A, A}));
  EXPECT_TRUE(sample_band_colors({}, {0, 1}).empty());
}

TEST(Colormap, Rescale) {
  const ColorScale s{0.5, {0, 1, 2}, {A, B, rgb(1, 2, 3)}, Extend::Max};
  const ColorScale same = rescale_color_scale(s, 1, 2);
  EXPECT_EQ(same.colors.size(), 3u);
  const ColorScale two = rescale_color_scale(s, 2, 2);
  EXPECT_EQ(two.levels, (std::vector<double>{0, 0.5, 1, 1.5, 2}));
  // Two gaps between three colours, in 8 steps each, plus the end: 2 x 8 + 1.
  EXPECT_EQ(two.colors.size(), 17u);
  EXPECT_EQ(two.transparent_below, 0.5);
  EXPECT_EQ(two.extend, Extend::Max);
}

}  // namespace skarvel::render
