// The grid raster frame and the terrain override's halo rules.
#include <gtest/gtest.h>

#include <cmath>

#include "landbase/crs.hpp"
#include "landbase/terrain.hpp"
#include "landbase/warp.hpp"

namespace {

// The extents count cell edges, so 6 and 5 mean 5 columns and 4 rows. The known point (3, 2.5) is
// the middle of those cells and lies at (0, 0).
landbase::GridSpec small_grid() {
  landbase::GridSpec g;
  g.kind = landbase::GridKind::Mercator;
  g.ref_lat = 0;
  g.ref_lon = 0;
  g.truelat1 = 0;
  g.stand_lon = 0;
  g.dx = g.dy = 10000;
  g.e_we = 6;
  g.e_sn = 5;
  g.known_x = 3;
  g.known_y = 2.5;
  return g;
}

// Row 0 is the northern one with 1000, and each row further south is 1 lower, so values show which
// way the rows run.
landbase::Raster slope(double west, double north, std::uint64_t n, double res) {
  landbase::Raster r{
      std::vector<double>(n * n), {landbase::RasterCrsKind::Geographic, {}, {}}, n, n, {res, 0, west, 0, -res, north}};
  for (std::uint64_t i = 0; i < n; ++i)
    for (std::uint64_t j = 0; j < n; ++j) r.values[i * n + j] = 1000 - static_cast<double>(i);
  return r;
}

}  // namespace

TEST(Terrain, FrameAndHalo) {
  const auto g = small_grid();
  const auto f = landbase::model_grid_as_raster(g);
  EXPECT_EQ(f.rows, 4u);
  EXPECT_EQ(f.cols, 5u);
  // The frame's corner is the outer edge of the cells: 2.5 cells west and 2 cells north of the
  // centre, or -25000 and 20000.
  EXPECT_DOUBLE_EQ(f.transform[2], -2.5 * 10000);
  EXPECT_DOUBLE_EQ(f.transform[5], (-1.5 + 3.5) * 10000);
  // Halo 0 and no smoothing: the warped plane itself.
  const auto big = slope(-2, 2, 400, 0.01);
  auto t = landbase::resample_terrain_to_grid(g, big, 0, 0);
  ASSERT_TRUE(t) << t.error().message();
  auto w = landbase::warp_continuous(big, f.crs, f.transform, f.rows, f.cols, landbase::ResampleMethod::Average);
  EXPECT_EQ(t->values, *w);
  EXPECT_GT(t->values.back(), t->values.front());  // north is higher, and last
  // Covering the grid but not its halo ring fails.
  const auto tight = slope(-0.23, 0.2, 46, 0.01);
  ASSERT_TRUE(landbase::resample_terrain_to_grid(g, tight, 0, 1));
  auto r = landbase::resample_terrain_to_grid(g, tight, 3, 1);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("high-resolution terrain lacks "));
}
