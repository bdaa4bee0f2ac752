// Warp and mosaic rules on small hand-made rasters.
#include <gtest/gtest.h>

#include <cmath>

#include "landbase/warp.hpp"

namespace {

landbase::Raster geo_raster(std::uint64_t h, std::uint64_t w, std::vector<double> v, landbase::GeoTransform t) {
  return landbase::Raster{std::move(v), {landbase::RasterCrsKind::Geographic, {}, {}}, h, w, t};
}
const landbase::RasterCrs kGeo{landbase::RasterCrsKind::Geographic, {}, {}};

}  // namespace

TEST(Warp, CategoryFractionsAndRefusals) {
  // A 2x2 source of classes 2,2,2,5 warped onto one cell covering it.
  const auto g = geo_raster(2, 2, {}, {1, 0, 0, 0, -1, 2});
  auto r = landbase::warp_categories({2, 2, 2, 5}, {1, 1, 1, 1}, g, kGeo, {2, 0, 0, 0, -2, 2}, 1, 1, 6);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, (std::vector<double>{0, 0.75, 0, 0, 0.25, 0}));
  r = landbase::warp_categories({2, 0, 2, 7}, {1, 0, 1, 0}, g, kGeo, {2, 0, 0, 0, -2, 2}, 1, 1, 6);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (std::vector<double>{0, 1, 0, 0, 0, 0}));
  r = landbase::warp_categories({2, 0, 2, 5}, {1, 1, 1, 1}, g, kGeo, {2, 0, 0, 0, -2, 2}, 1, 1, 6);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "mapped category 0 is outside 1..6");
  r = landbase::warp_categories({2, 2, 2, 7}, {1, 1, 1, 1}, g, kGeo, {2, 0, 0, 0, -2, 2}, 1, 1, 6);
  EXPECT_EQ(r.error().message(), "mapped category 7 is outside 1..6");
  r = landbase::warp_categories({2, 2, 2}, {1, 1, 1, 1}, g, kGeo, {2, 0, 0, 0, -2, 2}, 1, 1, 6);
  EXPECT_EQ(r.error().message(), "category values and validity mask shapes differ");
}

// Target corner (i, r) is the point (c + i a, f + r e), taken to the
// source's fractional pixel column and row: here a 0.5-degree source and a
// 1-degree target of 2 x 3 cells whose corners land on even pixel lines.
TEST(Warp, SourcePixelCornersOfTheTargetCells) {
  const auto s = geo_raster(8, 12, {}, {0.5, 0, -10, 0, -0.5, 50});
  const landbase::GeoTransform target{1, 0, -9, 0, -1, 49};
  const auto k = landbase::source_pixel_corners(s, kGeo, target, 2, 3);
  ASSERT_EQ(k.cols.size(), 12u);
  ASSERT_EQ(k.rows.size(), 12u);
  for (std::size_t r = 0; r <= 2; ++r) {
    for (std::size_t i = 0; i <= 3; ++i) {
      EXPECT_DOUBLE_EQ(k.cols[r * 4 + i], 2.0 + 2.0 * static_cast<double>(i)) << r << "," << i;
      EXPECT_DOUBLE_EQ(k.rows[r * 4 + i], 2.0 + 2.0 * static_cast<double>(r)) << r << "," << i;
    }
  }
  // One corner row of the mapping fills that row alone.
  landbase::CornerArrays one{std::vector<double>(12, -1.0), std::vector<double>(12, -1.0)};
  const auto geo = landbase::build_projector(kGeo);
  landbase::map_points_to_source_pixels(1, geo, geo, target, s.transform, 3, one);
  for (std::size_t c = 0; c < 12; ++c) {
    EXPECT_EQ(one.cols[c], c / 4 == 1 ? k.cols[c] : -1.0) << c;
    EXPECT_EQ(one.rows[c], c / 4 == 1 ? k.rows[c] : -1.0) << c;
  }
  // No cells: one corner.
  EXPECT_EQ(landbase::source_pixel_corners(s, kGeo, target, 0, 0).cols, std::vector<double>{2.0});
}

TEST(Warp, ContinuousMethodsAndRowOrder) {
  // 3x3 source; 3 target rows of one column each over the middle column.
  const auto s = geo_raster(3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9}, {1, 0, 0, 0, -1, 3});
  auto r = landbase::warp_continuous(s, kGeo, {1, 0, 1, 0, -1, 3}, 3, 1, landbase::ResampleMethod::Average);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (std::vector<double>{8, 5, 2}));  // southern row first
  // A cell smaller than a pixel takes that pixel.
  r = landbase::warp_continuous(s, kGeo, {0.25, 0, 1.5, 0, -0.25, 1.5}, 1, 1, landbase::ResampleMethod::Average);
  EXPECT_EQ(*r, (std::vector<double>{5}));
  // Bilinear is NaN within half a pixel of the edge, Nearest takes the edge.
  r = landbase::warp_continuous(s, kGeo, {0.2, 0, 0, 0, -0.2, 3}, 1, 1, landbase::ResampleMethod::Bilinear);
  EXPECT_TRUE(std::isnan((*r)[0]));
  r = landbase::warp_continuous(s, kGeo, {0.2, 0, 0, 0, -0.2, 3}, 1, 1, landbase::ResampleMethod::Nearest);
  EXPECT_EQ((*r)[0], 1);
  // Bilinear between four centres.
  r = landbase::warp_continuous(s, kGeo, {1, 0, 1.5, 0, -1, 2}, 1, 1, landbase::ResampleMethod::Bilinear);
  EXPECT_EQ((*r)[0], 5.5);
}

TEST(Warp, MosaicRules) {
  const auto a = geo_raster(2, 2, {1, std::nan(""), 3, 4}, {1, 0, 0, 0, -1, 2});
  const auto b = geo_raster(2, 2, {10, 20, 30, 40}, {1, 0, 0, 0, -1, 2});
  auto m = landbase::mosaic_tiles({a, b}, {0, 0, 2, 2}, std::nullopt, 4.0);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->first.values[0], 1);
  EXPECT_EQ(m->first.values[1], 20);
  EXPECT_TRUE(std::isnan(m->first.values[3]));
  EXPECT_EQ(m->second, 1u);
  EXPECT_EQ(m->first.transform, (landbase::GeoTransform{1, 0, 0, 0, -1, 2}));
  m = landbase::mosaic_tiles({a}, {0, 0, 2.5, 2}, std::nullopt, std::nullopt);
  EXPECT_EQ(m->first.width, 3u);
  m = landbase::mosaic_tiles({a}, {0, 0, 0.4, 2}, std::nullopt, std::nullopt);
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().message(), "mosaic bounds [0.0, 0.0, 0.4, 2.0] at resolution 1x1 yield an empty grid");
  m = landbase::mosaic_tiles({}, {0, 0, 1, 1}, std::nullopt, std::nullopt);
  EXPECT_EQ(m.error().message(), "terrain window derivation requires >= 1 tile");
  const auto south_up = geo_raster(2, 2, {1, 2, 3, 4}, {1, 0, 0, 0, 0.5, 2});
  m = landbase::mosaic_tiles({south_up}, {0, 0, 2, 2}, std::nullopt, std::nullopt);
  EXPECT_EQ(m.error().message(), "mosaic tile transform [1.0, 0.0, 0.0, 0.0, 0.5, 2.0] is not north-up rectilinear");
  auto goode = b;
  goode.crs.kind = landbase::RasterCrsKind::SoilGridsGoode;
  m = landbase::mosaic_tiles({a, goode}, {0, 0, 2, 2}, std::nullopt, std::nullopt);
  EXPECT_EQ(m.error().message(), "mosaic tiles disagree on CRS");
}
