// Fixed-grid navigation: the product guide's worked example, the edge
// cases, and whole grids against PROJ's geostationary projection (pyproj)
// for both sweep axes.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "sk_sat/navigation/fixed_grid.hpp"
#include "test_support/files.hpp"

using namespace sk_sat;

namespace {

GoesImagerProjection goes_east(SweepAngleAxis sweep = SweepAngleAxis::X) {
  return {35786023.0, 6378137.0, 6356752.31414, -75.0, sweep};
}

// The axis values as a reader hands them out: exact 32-bit floats.
std::vector<double> axis(double offset, double scale, int first, int count, int step) {
  std::vector<double> v;
  for (int i = 0; i < count; ++i) v.push_back(static_cast<float>(offset + scale * (first + i * step)));
  return v;
}

struct Reference {
  std::vector<double> lat;
  std::vector<double> lon;
};

Reference pyproj_planes(const std::vector<double>& x, const std::vector<double>& y, const GoesImagerProjection& p) {
  test_support::TempDir dir("sk-sat-nav");
  test_support::write_bytes(dir / "x.f64", std::as_bytes(std::span(x)));
  test_support::write_bytes(dir / "y.f64", std::as_bytes(std::span(y)));
  auto num = [](double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return std::string(buf);
  };
  const auto r = test_support::run_command(
      "/usr/bin/python3 " + test_support::data_path("pyproj_reference.py").string() + " " +
      (p.sweep_angle_axis == SweepAngleAxis::Y ? "y" : "x") + " " + num(p.perspective_point_height_m) + " " +
      num(p.semi_major_axis_m) + " " + num(p.semi_minor_axis_m) + " " + num(p.longitude_of_projection_origin_deg) +
      " " + (dir / "x.f64").string() + " " + (dir / "y.f64").string() + " " + (dir / "out.f64").string());
  EXPECT_EQ(r.status, 0);
  const auto all = test_support::read_f64(dir / "out.f64");
  const std::size_t n = x.size() * y.size();
  EXPECT_EQ(all.size(), 2 * n);
  if (all.size() != 2 * n) return {};
  return {std::vector<double>(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(n)),
          std::vector<double>(all.begin() + static_cast<std::ptrdiff_t>(n), all.end())};
}

// Our planes against PROJ within `tol` degrees, NaN exactly where PROJ has
// no point; returns the number of pixels on the Earth.
std::size_t compare_with_pyproj(const std::vector<double>& x, const std::vector<double>& y,
                                const GoesImagerProjection& p, double tol) {
  const auto ours = fixed_grid_to_latlon(x, y, p);
  const auto theirs = pyproj_planes(x, y, p);
  std::size_t on_earth = 0;
  if (theirs.lat.size() != ours.lat.size()) return 0;
  for (std::size_t i = 0; i < ours.lat.size(); ++i) {
    const bool missing = std::isnan(theirs.lat[i]);
    EXPECT_EQ(std::isnan(ours.lat[i]), missing) << "pixel " << i;
    EXPECT_EQ(std::isnan(ours.lon[i]), missing) << "pixel " << i;
    if (missing) continue;
    ++on_earth;
    EXPECT_NEAR(ours.lat[i], theirs.lat[i], tol) << "pixel " << i;
    double dlon = std::fabs(ours.lon[i] - theirs.lon[i]);
    if (dlon > 180) dlon = 360 - dlon;
    EXPECT_LE(dlon, tol) << "pixel " << i << ": " << ours.lon[i] << " against " << theirs.lon[i];
  }
  return on_earth;
}

}  // namespace

TEST(Navigation, GuideExample) {
  const auto pt = fixed_grid_point(-0.024052, 0.095340, goes_east());
  ASSERT_TRUE(pt);
  EXPECT_NEAR(pt->lat, 33.846162, 1e-6);
  EXPECT_NEAR(pt->lon, -84.690932, 1e-6);
  // The plane holds the same point rounded once to 32 bits.
  const auto planes = fixed_grid_to_latlon(std::vector<double>{-0.024052}, std::vector<double>{0.095340}, goes_east());
  EXPECT_EQ(planes.lat[0], static_cast<float>(pt->lat));
  EXPECT_EQ(planes.lon[0], static_cast<float>(pt->lon));
}

TEST(Navigation, EdgeCases) {
  const auto origin = fixed_grid_point(0.0, 0.0, goes_east());
  ASSERT_TRUE(origin);
  EXPECT_EQ(origin->lat, 0.0);
  EXPECT_EQ(origin->lon, -75.0);

  // Past the limb: NaN in both planes, full length kept.
  const auto limb = fixed_grid_to_latlon(std::vector<double>{0.2, 0.0}, std::vector<double>{0.0}, goes_east());
  ASSERT_EQ(limb.lat.size(), 2U);
  EXPECT_EQ(std::bit_cast<std::uint32_t>(limb.lat[0]), 0x7FC00000U);
  EXPECT_EQ(std::bit_cast<std::uint32_t>(limb.lon[0]), 0x7FC00000U);
  EXPECT_EQ(limb.lon[1], -75.0F);

  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (auto broken : {GoesImagerProjection{35786023.0, 6378137.0, 0.0, -75.0, SweepAngleAxis::X},
                      GoesImagerProjection{35786023.0, -6378137.0, 6356752.31414, -75.0, SweepAngleAxis::X},
                      GoesImagerProjection{35786023.0, 6378137.0, 6356752.31414, nan, SweepAngleAxis::X}}) {
    const auto p = fixed_grid_to_latlon(std::vector<double>{0.0, 0.01}, std::vector<double>{0.0, 0.02}, broken);
    ASSERT_EQ(p.lat.size(), 4U);
    for (float v : p.lat) EXPECT_TRUE(std::isnan(v));
    for (float v : p.lon) EXPECT_TRUE(std::isnan(v));
  }
  // A NaN angle blanks its row or column only.
  const auto holes = fixed_grid_to_latlon(std::vector<double>{0.0, nan}, std::vector<double>{0.0}, goes_east());
  EXPECT_FALSE(std::isnan(holes.lat[0]));
  EXPECT_TRUE(std::isnan(holes.lat[1]));

  auto at_origin = [](double lon0) {
    return fixed_grid_point(0.0, 0.0, {35786023.0, 6378137.0, 6356752.31414, lon0, SweepAngleAxis::X})->lon;
  };
  EXPECT_EQ(at_origin(-180.0), 180.0);
  EXPECT_EQ(at_origin(190.0), -170.0);
  EXPECT_EQ(at_origin(180.0), 180.0);

  EXPECT_TRUE(fixed_grid_to_latlon(std::vector<double>{}, std::vector<double>{0.1}, goes_east()).lat.empty());
  EXPECT_TRUE(fixed_grid_to_latlon(std::vector<double>{0.1}, std::vector<double>{}, goes_east()).lon.empty());

  // On either axis the two sweeps see the same line of sight.
  for (double v : {-0.12, 0.05, 0.14}) {
    const auto xs = fixed_grid_point(v, 0.0, goes_east(SweepAngleAxis::X));
    const auto ys = fixed_grid_point(v, 0.0, goes_east(SweepAngleAxis::Y));
    ASSERT_TRUE(xs && ys);
    EXPECT_NEAR(xs->lon, ys->lon, 1e-12);
    const auto xy = fixed_grid_point(0.0, v, goes_east(SweepAngleAxis::X));
    const auto yy = fixed_grid_point(0.0, v, goes_east(SweepAngleAxis::Y));
    ASSERT_TRUE(xy && yy);
    EXPECT_NEAR(xy->lat, yy->lat, 1e-12);
  }
}

// Every fourth pixel of the CONUS 2 km grid, and a coarse full disk with
// pixels past the limb, against pyproj's +proj=geos +sweep=x.
TEST(Navigation, AgreesWithPyprojSweepX) {
  const auto x = axis(-0.101332, 5.6e-05, 0, 625, 4);
  const auto y = axis(0.128212, -5.6e-05, 0, 375, 4);
  // The north-west corner of the sector looks past the limb.
  const std::size_t conus = compare_with_pyproj(x, y, goes_east(), 2e-5);
  EXPECT_GT(conus, x.size() * y.size() * 9 / 10);
  EXPECT_LT(conus, x.size() * y.size());
  const auto fx = axis(-0.151844, 5.6e-05, 0, 136, 40);
  const auto fy = axis(0.151844, -5.6e-05, 0, 136, 40);
  const std::size_t on_earth = compare_with_pyproj(fx, fy, goes_east(), 2e-5);
  EXPECT_GT(on_earth, 136U * 136U / 2);
  EXPECT_LT(on_earth, 136U * 136U);
}

// The sweep-y line of sight against pyproj's +sweep=y, on the same grids.
TEST(Navigation, AgreesWithPyprojSweepY) {
  const auto x = axis(-0.101332, 5.6e-05, 0, 625, 4);
  const auto y = axis(0.128212, -5.6e-05, 0, 375, 4);
  EXPECT_GT(compare_with_pyproj(x, y, goes_east(SweepAngleAxis::Y), 2e-5), x.size() * y.size() * 9 / 10);
  const auto fx = axis(-0.151844, 5.6e-05, 0, 136, 40);
  const auto fy = axis(0.151844, -5.6e-05, 0, 136, 40);
  EXPECT_GT(compare_with_pyproj(fx, fy, goes_east(SweepAngleAxis::Y), 2e-5), 136U * 136U / 2);
}
