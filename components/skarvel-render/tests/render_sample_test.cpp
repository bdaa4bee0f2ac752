// End to end: render_sample draws the bundled Gulf-coast sample with the
// converted basemap; the PNG is plain RGBA and its georeference puts the
// coastline where the picture shows it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "test_support/files.hpp"

TEST(RenderSample, CoastlinesLandWhereTheGeoreferenceSays) {
  const std::filesystem::path basemap = std::filesystem::path(TESSOR_BINARY_DIR) / "assets" / "basemap";
  ASSERT_TRUE(std::filesystem::exists(basemap / ".complete"))
      << "the converted basemap is missing: run scripts/make-basemap " << basemap.string();
  test_support::TempDir dir;
  const std::string tool = std::string(TESSOR_BINARY_DIR) + "/components/skarvel-render/render_sample";
  const std::string cmd = "SKARVEL_BASEMAP_DIR=" + basemap.string() + " " + tool + " --contour PSFC " +
                          test_support::source_path("samples/wrf_render.nc").string() + " T2 " +
                          (dir / "t2.png").string() + " 2>&1";
  const auto run = test_support::run_command(cmd);
  ASSERT_EQ(run.status, 0) << run.out;
  const auto check =
      test_support::run_command("/usr/bin/python3 " + test_support::data_path("check_render_sample.py").string() + " " +
                                (dir / "t2.png").string() + " " + (dir / "t2.georef.json").string() + " " +
                                (basemap / "natural_earth_10m/ne_10m_coastline.shp").string() + " 2>&1");
  EXPECT_EQ(check.status, 0) << check.out;
  EXPECT_EQ(check.out, "ok\n");
}
