// Category rasters with codes of their own, onto a model grid; the halo
// crop of the override build.
#include <gtest/gtest.h>

#include <cmath>

#include "landbase/highres.hpp"
#include "landbase/terrain.hpp"

namespace {

// A 5 x 4 Mercator grid of 10 km cells around (0, 0).
landbase::GridSpec mapped_grid() {
  landbase::GridSpec g;
  g.kind = landbase::GridKind::Mercator;
  g.dx = g.dy = 10000;
  g.e_we = 6;
  g.e_sn = 5;
  g.known_x = 3;
  g.known_y = 2.5;
  return g;
}

// 0.01 degree pixels over [-1, 1] x [-1, 1], every pixel `code`.
landbase::Raster code_raster(double code) {
  const std::uint64_t n = 200;
  return {std::vector<double>(n * n, code),
          {landbase::RasterCrsKind::Geographic, {}, {}},
          n,
          n,
          {0.01, 0, -1, 0, -0.01, 1}};
}

}  // namespace

TEST(MappedCategories, CodesTruncateAndMapThroughTheTable) {
  const auto g = mapped_grid();
  const std::size_t cells = 20;
  struct Case {
    double value;
    landbase::CodeTable table;
    std::size_t plane;  // of the fraction 1, or 99 for no data
  };
  const Case cases[] = {
      {3.9, {{3, 2}}, 1}, {-0.5, {{0, 4}}, 3}, {10, {{10, 1}, {11, 5}}, 0},
      {7, {{7, 0}}, 99},  {7, {{7, -1}}, 99},  {7, {{7, -32768}, {8, 1}}, 99},
  };
  for (const auto& c : cases) {
    auto s = landbase::map_category_raster(code_raster(c.value), "lc.tif", g, c.table, 5, std::nullopt);
    ASSERT_TRUE(s) << s.error().message();
    ASSERT_EQ(s->size(), 5 * cells);
    for (std::size_t k = 0; k < 5; ++k)
      for (std::size_t i = 0; i < cells; ++i) {
        const double v = (*s)[k * cells + i];
        if (c.plane == 99)
          EXPECT_TRUE(std::isnan(v));
        else
          EXPECT_EQ(v, k == c.plane ? 1.0 : 0.0) << c.value;
      }
  }
}

TEST(MappedCategories, Refusals) {
  const auto g = mapped_grid();
  auto r = code_raster(10);
  r.values[5] = 12;
  r.values[7] = 210;
  r.values[9] = 255;
  auto missing = landbase::map_category_raster(r, "lc.tif", g, {{10, 1}}, 21, 255.0);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "raster lc.tif contains unmapped categories [12, 210]");
  auto empty = landbase::map_category_raster(code_raster(4), "x", g, {}, 21, std::nullopt);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(), "raster x contains unmapped categories [4]");
  // A category that a 16-bit model category cannot hold is refused rather
  // than cut to its low bits.
  for (const std::int64_t cat : {65537LL, 32768LL, -32769LL}) {
    auto wide = landbase::map_category_raster(code_raster(4), "x", g, {{4, cat}}, 21, std::nullopt);
    ASSERT_FALSE(wide);
    EXPECT_EQ(wide.error().message(),
              "raster x maps code 4 to category " + std::to_string(cat) + ", outside -32768..32767");
  }
  // An entry for a code that never occurs is not checked.
  EXPECT_TRUE(landbase::map_category_raster(code_raster(4), "x", g, {{4, 1}, {5, 70000}}, 21, std::nullopt));
  auto over = landbase::map_category_raster(code_raster(4), "x", g, {{4, 22}}, 21, std::nullopt);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message(), "mapped category 22 is outside 1..21");
  // No-data pixels are never looked up.
  auto nodata = landbase::map_category_raster(code_raster(255), "x", g, {}, 21, 255.0);
  ASSERT_TRUE(nodata);
  for (double v : *nodata) EXPECT_TRUE(std::isnan(v));
}

TEST(MappedCategories, HaloCropAndWidening) {
  // Two planes of 4 x 5; the inner 2 x 3 of each.
  std::vector<double> s(40);
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = double(i);
  EXPECT_EQ(landbase::crop_halo(s, 2, 4, 5, 1, 2, 3),
            (std::vector<double>{6, 7, 8, 11, 12, 13, 26, 27, 28, 31, 32, 33}));
  EXPECT_EQ(landbase::crop_halo(s, 1, 4, 5, 0, 4, 5), std::vector<double>(s.begin(), s.begin() + 20));
  auto w = landbase::widen_grid(mapped_grid(), 3);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->e_we, 12);
  EXPECT_EQ(w->e_sn, 11);
  EXPECT_EQ(w->known_x, 6.0);
  EXPECT_EQ(w->known_y, 5.5);
  auto huge = landbase::widen_grid(mapped_grid(), std::uint64_t{1} << 62);
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().message(), "halo of 4611686018427387904 cells is too large");
  EXPECT_EQ(landbase::soilgrids_coverage_error("top_0_30cm", 3, "SOILCTOP").message(),
            "SoilGrids top_0_30cm lacks coverage over 3 target land cells and no SOILCTOP fallback was supplied");
}
