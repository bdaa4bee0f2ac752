// Category derivations, the deep soil temperature rule and the smoother.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/error.hpp"
#include "landbase/error.hpp"
#include "landbase/fields.hpp"

namespace landbase {

// Checked while compiling, so an error type that stops meeting the concept breaks the build before
// a test runs.
static_assert(base::ErrorRecord<LandbaseError>);

TEST(Types, DominantCategoryTiesAndNaN) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Values run category by category, so the first cell holds 0.2, 0.5, 0.3 and gives category 2.
  // The all-zero and all-NaN cells both fall back to category 1, the first one.
  CategoryStack s{{0.2, 0.0, nan, 0.5, 0.0, nan, 0.3, 0.0, nan}, 3, 1, 3};
  auto d = dominant_category(s);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->values, (std::vector<double>{2, 1, 1}));
  EXPECT_EQ(dominant_category(CategoryStack{{}, 0, 1, 1}).error().text, "dominant_category of an empty stack");
}

TEST(Types, LandmaskAndLuIndex) {
  // Three categories, water 2, lake 3; four cells.
  CategoryStack s{{0.5, 0.2, 0.0, 0.3,   // category 1
                   0.3, 0.3, 0.0, 0.2,   // water
                   0.2, 0.5, 0.0, 0.2},  // lake
                  3,
                  1,
                  4};
  // Water and lake shares are added and compared with one half: 0.3 + 0.2 makes the first cell
  // water although its land share is also 0.5, while 0.4 in the last cell stays land. A cell with
  // no shares counts as land.
  auto m = landmask_from_landuse(s, 2, 3);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->values, (std::vector<double>{0.0, 0.0, 1.0, 1.0}));
  // The mask restricts the choice: the first cell is water, so it gets 2 (0.3 against lake's 0.2)
  // and not category 1 with its larger 0.5.
  auto lu = lu_index_from_landuse(s, *m, 2, 3);
  ASSERT_TRUE(lu);
  EXPECT_EQ(lu->values, (std::vector<double>{2, 3, 1, 1}));
  struct Case {
    std::int64_t water;
    std::optional<std::int64_t> lake;
    const char* text;
  } cases[] = {{0, std::nullopt, "category 0 is outside the 3-plane land-use stack"},
               {-2, std::nullopt, "category -2 is outside the 3-plane land-use stack"},
               {2, 4, "category 4 is outside the 3-plane land-use stack"}};
  for (const auto& c : cases) {
    EXPECT_EQ(landmask_from_landuse(s, c.water, c.lake).error().text, c.text);
    EXPECT_EQ(lu_index_from_landuse(s, *m, c.water, c.lake).error().text, c.text);
  }
  // Both shapes have six cells, so a comparison of cell counts would not catch the swapped rows
  // and columns.
  EXPECT_EQ(
      lu_index_from_landuse(CategoryStack{std::vector<double>(6), 1, 3, 2}, FieldPlane{{}, 2, 3}, 1, {}).error().text,
      "landmask is 2x3, land-use stack is 3x2");
}

TEST(Types, LandMaskBytesAndBecameLand) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Land means strictly more than 0.5, so exactly 0.5 and NaN become 0.
  const auto old_land = land_mask_bytes({0.0, 0.5, 0.5000001, 1.0, nan, 0.0});
  EXPECT_EQ(old_land, (std::vector<std::uint8_t>{0, 0, 1, 1, 0, 0}));
  const auto new_land = land_mask_bytes({1.0, 1.0, 0.0, 1.0, 1.0, 1.0, 1.0});
  // Over the shorter length: set where the new mask is land and the old not.
  EXPECT_EQ(became_land_bytes(old_land, new_land), (std::vector<std::uint8_t>{1, 1, 0, 0, 1, 1}));
  EXPECT_EQ(became_land_bytes(new_land, old_land), (std::vector<std::uint8_t>{0, 0, 1, 0, 0, 0}));
  EXPECT_TRUE(became_land_bytes({}, new_land).empty());
}

TEST(Types, DeepSoilTemperature) {
  // Only the full land cell is corrected, by 6.5 for a height of 1000 (288 to 281.5); a mask of
  // exactly 0.5 is left alone like water.
  EXPECT_EQ(deep_soil_temperature_at_terrain({1.0, 0.0, 0.5}, {288, 288, 288}, {1000, 1000, 1000}),
            (std::vector<double>{281.5, 288, 288}));
}

TEST(Types, SmootherKeepsNonNegativeCells) {
  // Plain averaging would drag the zero neighbours of -100 below zero. The centre's own result is
  // left unchecked.
  FieldPlane f{{0, 0, 0, 0, -100, 0, 0, 0, 0}, 3, 3};
  auto s = smooth_grid_checked(f, 1);
  ASSERT_TRUE(s);
  for (std::size_t i = 0; i < 9; ++i) {
    if (i != 4) {
      EXPECT_EQ(s->values[i], 0.0);
    }
  }
  FieldPlane flat{std::vector<double>(12, 7.0), 3, 4};
  EXPECT_EQ(smooth_grid_checked(flat, 3)->values, flat.values);
  // A 2x2 plane has no interior cell, and its values come back unchanged.
  FieldPlane two{{1, 5, 2, 9}, 2, 2};
  EXPECT_EQ(smooth_grid_checked(two, 2)->values, two.values);
}

TEST(Types, CropToInterior) {
  // The padded plane is 4 wide and 3 high, so interior row 1, columns 1 and 2 are 1*4+1 = 5 and 6.
  // The second plane starts at 12, which gives 17 and 18; the single-plane crop reads the first 12
  // values.
  PaddedShape s{1, 2, 1, 4, 3};
  std::vector<double> padded(24);
  for (std::size_t i = 0; i < padded.size(); ++i) padded[i] = static_cast<double>(i);
  EXPECT_EQ(crop_plane_to_interior(s, padded).values, (std::vector<double>{5, 6}));
  EXPECT_EQ(crop_stack_to_interior(s, padded, 2).values, (std::vector<double>{5, 6, 17, 18}));
}

}  // namespace landbase
