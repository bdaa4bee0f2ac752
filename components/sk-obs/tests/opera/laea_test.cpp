// The inverse LAEA projection against pyproj, the published grid corners,
// the origin and the longitude wrap.
#include <gtest/gtest.h>

#include <cmath>

#include "sk_obs/opera/laea.hpp"
#include "test_support/files.hpp"

namespace {

using sk_obs::opera::kDegToRad;
using sk_obs::opera::laea_from_origin;
using sk_obs::opera::laea_inverse;

// The false easting and northing put the projected point (0, 0) at the grid's upper left corner,
// so y is negative towards the south.
const auto kOpera = laea_from_origin(55 * kDegToRad, 10 * kDegToRad, 1950000, -2100000);

TEST(OperaLaea, MatchesPyprojOnCellCentres) {
  test_support::TempDir dir("opera-laea");
  const auto out = dir.path() / "ref.f64";
  const auto r = test_support::run_command("/usr/bin/python3 " + test_support::data_path("laea_reference.py").string() +
                                           " " + out.string());
  ASSERT_EQ(r.status, 0);
  const auto v = test_support::read_f64(out);
  // The reference holds x, y, latitude and longitude for each point, so 400000 doubles are 100000
  // points. The loop reads four at a time and relies on this size.
  ASSERT_EQ(v.size(), 400000u);
  double worst = 0;
  for (std::size_t k = 0; k < v.size(); k += 4) {
    const auto g = laea_inverse(kOpera, v[k], v[k + 1]);
    worst = std::max({worst, std::abs(g.lat - v[k + 2]), std::abs(g.lon - v[k + 3])});
  }
  // 1e-7 degrees of latitude is about one centimetre on the ground.
  EXPECT_LT(worst, 1e-7);
}

TEST(OperaLaea, GridCornersAndSpecialPoints) {
  struct Case {
    double x, y, lat, lon;
  };
  // The expected corners are rounded to six decimals, hence the wider tolerance of 1e-6.
  const Case corners[] = {{0, -4400000, 31.746215, -10.434577},
                          {0, 0, 67.022833, -39.535786},
                          {3800000, 0, 67.621037, 57.811965},
                          {3800000, -4400000, 31.987650, 29.421039}};
  for (const auto& c : corners) {
    const auto g = laea_inverse(kOpera, c.x, c.y);
    EXPECT_NEAR(g.lat, c.lat, 1e-6) << c.x << " " << c.y;
    EXPECT_NEAR(g.lon, c.lon, 1e-6) << c.x << " " << c.y;
  }
  // At the origin the distance from the centre is zero, where the general inverse formula would
  // divide by zero.
  const auto origin = laea_inverse(kOpera, 1950000, -2100000);
  EXPECT_DOUBLE_EQ(origin.lat, 55.0);
  EXPECT_DOUBLE_EQ(origin.lon, 10.0);
  for (double lon0 : {180.0, -180.0}) {
    const auto p = laea_from_origin(0, lon0 * kDegToRad, 0, 0);
    // Longitudes run from -180 up to but not including 180, so both spellings of the antimeridian
    // give -180. One kilometre east gives about -179.991 and one kilometre west about 179.991.
    EXPECT_EQ(laea_inverse(p, 0, 0).lon, -180.0) << lon0;
    EXPECT_GT(laea_inverse(p, 1000, 0).lon, -180.0);
    EXPECT_LT(laea_inverse(p, -1000, 0).lon, 180.0);
  }
  // This point lies far outside the disc onto which the projection maps the Earth, yet the result
  // must stay finite.
  const auto far = laea_inverse(kOpera, 1e9, 1e9);
  EXPECT_TRUE(std::isfinite(far.lat) && std::isfinite(far.lon));
  // 50 km west and 100 km north of the origin, which catches a swapped sign on either axis.
  const auto nw = laea_inverse(kOpera, 1900000, -2000000);
  EXPECT_GT(nw.lat, 55.0);
  EXPECT_LT(nw.lon, 10.0);
  const auto bad = laea_inverse(kOpera, NAN, 0);
  EXPECT_TRUE(std::isnan(bad.lat) && std::isnan(bad.lon));
}

}  // namespace
