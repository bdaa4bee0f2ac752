#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "morvent/met/dynamics.hpp"
#include "morvent/met/wind.hpp"

namespace mw = morvent::met::wind;
namespace md = morvent::met::dynamics;

TEST(MetWind, MeansAndHelicity) {
  std::vector<double> h{0, 1000, 2000, 3000};
  std::vector<double> u{0, 10, 20, 30}, v{0, 0, 0, 0};
  // All levels outside the layer: the mean of the two interpolated ends.
  auto m = mw::layer_mean_wind(u, v, h, 200, 800);
  ASSERT_TRUE(m);
  EXPECT_DOUBLE_EQ(m->first, (2.0 + 8.0) / 2.0);
  // Top above the column: the highest level's wind as the top sample.
  m = mw::layer_mean_wind(u, v, h, 500, 9000);
  EXPECT_DOUBLE_EQ(m->first, (5.0 + 30.0 + 10 + 20 + 30) / 5.0);
  auto hw = mw::height_weighted_mean_wind(u, v, h, 1500, 1500);
  ASSERT_TRUE(hw);
  EXPECT_DOUBLE_EQ(hw->first, 15.0);

  std::vector<double> h2{0, 1000}, u2{0, 10}, v2{10, 0};
  auto srh = mw::storm_relative_helicity(u2, v2, h2, 1000, 0, 0);
  ASSERT_TRUE(srh);
  EXPECT_DOUBLE_EQ(srh->positive, 100);
  EXPECT_DOUBLE_EQ(srh->negative, 0);
  EXPECT_DOUBLE_EQ(srh->total, 100);
  auto calm = mw::storm_relative_helicity(u, v, h, 3000, 5, 0);
  EXPECT_EQ(calm->total, 0.0);
  // Depth below the lowest level, or equal to it: no layer.
  std::vector<double> h3{100, 1000};
  EXPECT_EQ(mw::storm_relative_helicity(u2, v2, h3, 50, 0, 0)->total, 0.0);
  EXPECT_EQ(mw::storm_relative_helicity(u2, v2, h3, 100, 0, 0)->total, 0.0);
  // Depth between two levels adds an interpolated sample.
  auto half = mw::storm_relative_helicity(u2, v2, h2, 500, 0, 0);
  EXPECT_DOUBLE_EQ(half->total, 5.0 * 10 - 5.0 * 0);

  std::vector<double> one{1};
  auto bad = mw::storm_relative_helicity(one, one, one, 100, 0, 0);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text, "need at least 2 levels");
  EXPECT_EQ(mw::layer_mean_wind(u, v2, h, 0, 1).error().kind, morvent::WrfErrorKind::DimMismatch);
}

TEST(MetDynamics, GradientsAndVorticity) {
  const std::size_t nx = 5, ny = 4;
  const double dx = 3000, dy = 2000, a = 0.25, omega = 1e-4;
  std::vector<double> f(nx * ny), u(nx * ny), v(nx * ny);
  for (std::size_t j = 0; j < ny; ++j) {
    for (std::size_t i = 0; i < nx; ++i) {
      f[j * nx + i] = a * static_cast<double>(i) * dx;
      u[j * nx + i] = -omega * static_cast<double>(j) * dy;
      v[j * nx + i] = omega * static_cast<double>(i) * dx;
    }
  }
  auto gx = md::gradient_x(f, nx, ny, dx);
  ASSERT_TRUE(gx);
  for (double g : *gx) EXPECT_DOUBLE_EQ(g, a);
  auto flat = md::gradient_y(std::vector<double>(nx, 3.0), nx, 1, dy);
  for (double g : *flat) EXPECT_EQ(g, 0.0);
  auto vort = md::relative_vorticity(u, v, nx, ny, dx, dy);
  ASSERT_TRUE(vort);
  for (double z : *vort) EXPECT_NEAR(z, 2 * omega, 1e-18);
  EXPECT_FALSE(md::gradient_x(f, nx, ny + 1, dx));
}
