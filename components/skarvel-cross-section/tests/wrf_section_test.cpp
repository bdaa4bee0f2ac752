/*
 * Builds a temperature section through a WRF sample file and compares it with reference numbers
 * read from a text file, first the grid position of each point along the line, then the
 * interpolated values.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "wrf_section.hpp"

namespace xs = skarvel::section;

// The demo section of the bundled WRF sample against NCL's
// wrf_user_ll_to_xy, wrf_interp_2d_xy and wrf_interp_1d at the same points
// (tests/data/make_wrf_section_oracle.py).
TEST(WrfSection, MatchesNcl) {
  auto opened = morvent::WrfFile::open(std::string(TESSOR_SOURCE_DIR) + "/samples/wrfout_d01_small.nc");
  ASSERT_TRUE(opened);
  const morvent::WrfFile& f = **opened;
  auto lat = *morvent::read_var(f, "XLAT", 0), lon = *morvent::read_var(f, "XLONG", 0);
  const std::uint64_t nx = f.nx, ny = f.ny;
  // Fields are indexed row * nx + column. The line runs from column 2 of row ny / 4 to column nx -
  // 3 of row 3 * ny / 4, and has to match the line behind the reference numbers.
  const auto a = *xs::new_geo_point(lat[(ny / 4) * nx + 2], lon[(ny / 4) * nx + 2]);
  const auto b = *xs::new_geo_point(lat[(3 * ny / 4) * nx + nx - 3], lon[(3 * ny / 4) * nx + nx - 3]);
  std::vector<double> levels;
  // Levels fall from 1000 to 1000 - 25 * 36 = 100.
  for (int k = 0; k < 37; ++k) levels.push_back(1000.0 - 25.0 * k);
  auto built = xs::demo::wrf_temperature_section(f, a, b, 11, levels);
  ASSERT_TRUE(built) << built.error();
  const auto& s = built->section;
  std::ifstream in(std::string(TESSOR_TEST_DATA_DIR) + "/wrf_section_oracle.txt");
  std::string line;
  int points = 0, values = 0;
  while (std::getline(in, line)) {
    std::istringstream is(line);
    std::string tag;
    is >> tag;
    if (tag == "point") {
      std::size_t k;
      double x, y;
      is >> k >> x >> y;
      EXPECT_NEAR(built->grid_index[k].first, x, 1e-3) << k;
      EXPECT_NEAR(built->grid_index[k].second, y, 1e-3) << k;
      ++points;
    } else {
      std::size_t k, r;
      double v;
      is >> k >> r >> v;
      // Point k = 3 on level r = 2 with 11 points is value 2 * 11 + 3 = 25.
      const float mine = s.values[r * s.distances_km.size() + k];
      ASSERT_TRUE(std::isfinite(mine)) << k << " " << r;
      // The tolerance is relative above 1 and absolute below it: 250 allows 0.025.
      EXPECT_NEAR(mine, v, 1e-4 * std::max(1.0, std::fabs(v))) << k << " " << r;
      ++values;
    }
  }
  // A reference file that fails to open skips the loop without an error; these counts then fail
  // the test. The full section has 11 * 37 = 407 values.
  EXPECT_EQ(points, 11);
  EXPECT_GT(values, 300);
}
