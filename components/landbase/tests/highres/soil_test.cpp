// USDA texture classes and the SoilGrids texture stage.
#include <gtest/gtest.h>

#include <cmath>

#include "landbase/soil.hpp"

TEST(Soil, UsdaTrianglePoints) {
  struct Case {
    double sand, silt, clay;
    std::uint16_t cls;
  };
  // Only the shares matter: 520, 280, 200 lands in class 6 just as 52, 28, 20 does. One point of
  // sand parts class 10 (46, 14, 40) from class 12 (45, 15, 40). The last entry has a negative
  // sand share but a total of 100, and is classified.
  const std::vector<Case> cases = {
      {92, 5, 3, 1},    {82, 12, 6, 2},   {65, 25, 10, 3},    {20, 65, 15, 4},   {5, 90, 5, 5},
      {52, 28, 20, 6},  {60, 12, 28, 7},  {10, 58, 32, 8},    {32, 34, 34, 9},   {46, 14, 40, 10},
      {20, 40, 40, 11}, {45, 15, 40, 12}, {520, 280, 200, 6}, {-10, 60, 50, 11},
  };
  std::vector<double> sa, si, cl;
  for (const auto& c : cases) sa.push_back(c.sand), si.push_back(c.silt), cl.push_back(c.clay);
  auto r = landbase::classify_usda_texture(sa, si, cl);
  ASSERT_TRUE(r) << r.error().message();
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ((*r)[i], cases[i].cls) << i;
}

TEST(Soil, UsdaRefusals) {
  EXPECT_EQ(landbase::classify_usda_texture({1}, {1, 2}, {1}).error().message(), "sand, silt, and clay shapes differ");
  // The first sample is good, but the zero total of the second refuses the whole call.
  EXPECT_EQ(landbase::classify_usda_texture({52, 0}, {28, 0}, {20, 0}).error().message(),
            "soil texture contains invalid totals");
  EXPECT_EQ(landbase::classify_usda_texture({52, NAN}, {28, 1}, {20, 1}).error().message(),
            "soil texture contains invalid totals");
  EXPECT_TRUE(landbase::classify_usda_texture({}, {}, {})->empty());
  // The smallest positive double is still a total above zero and is accepted.
  EXPECT_TRUE(landbase::classify_usda_texture({5e-324}, {0}, {0}));
}

TEST(Soil, TextureStage) {
  // Indexed by component, then depth, then cell. Cell 0 is complete, cell 1 lacks sand at the
  // first depth, and cell 2 is zero throughout.
  std::map<std::string, std::vector<std::vector<double>>> c = {
      {"sand", {{520, NAN, 0}, {520, 100, 0}}},
      {"silt", {{280, 300, 0}, {280, 300, 0}}},
      {"clay", {{200, 300, 0}, {200, 300, 0}}},
      {"other", {}},
  };
  auto r = landbase::build_soil_texture_classes(c, {5, 10}, 3);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "soil texture contains invalid totals");
  // One missing value turns the zero-total cell from an error into a cell without data: class 0
  // and not valid.
  c["sand"][0][2] = NAN;
  r = landbase::build_soil_texture_classes(c, {5, 10}, 3);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->classes, (std::vector<std::uint16_t>{6, 0, 0}));
  EXPECT_EQ(r->valid, (std::vector<bool>{true, false, false}));
  // The depth-weighted sand is (5 * 520 + 10 * 520) / 15 = 520, and with 280 and 200 the total is
  // 1000. Cell 1 has sand at the second depth only, and no mean is formed from that part.
  EXPECT_EQ(r->totals[0], 1000.0);
  EXPECT_TRUE(std::isnan(r->totals[1]));
  auto bad = c;
  bad.erase("silt");
  EXPECT_EQ(landbase::build_soil_texture_classes(bad, {5, 10}, 3).error().message(),
            "missing SoilGrids sources: \"silt\"");
  EXPECT_EQ(landbase::build_soil_texture_classes(c, {5}, 3).error().message(),
            "SoilGrids component \"sand\" carries 2 depth planes, weights expect 1");
  bad = c;
  // The second clay plane now has 2 cells where 3 are expected.
  bad["clay"][1].pop_back();
  EXPECT_EQ(landbase::build_soil_texture_classes(bad, {5, 10}, 3).error().message(),
            "SoilGrids source rasters are not co-registered");
}
