// Rotation angles of Lambert conformal grids against pyproj's meridian
// convergence, and the refusal of degenerate grids.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "mapped_engine/assemble/lambert_rotation.hpp"
#include "../support/test_support.hpp"

namespace mapped_engine {
namespace {

// Spacing and earth radius are fixed here, so the cases differ in parallels, orientation, first
// point and grid counts. The counts come last, nx before ny: a call ending in 0, 5 has no columns
// and one ending in 5, 0 has no rows.
LambertParameters lambert(double latin1, double latin2, double lov, double lat1, double lon1, std::int64_t nx,
                          std::int64_t ny) {
  LambertParameters p;
  p.latin1 = latin1;
  p.latin2 = latin2;
  p.lov = lov;
  p.lat1 = lat1;
  p.lon1 = lon1;
  p.dx_m = 50000.0;
  p.dy_m = 50000.0;
  p.nx = nx;
  p.ny = ny;
  p.earth_radius_m = 6371229.0;
  return p;
}

// The grid points' longitudes and latitudes come from pyproj's inverse
// projection; the expected angle is minus the meridian convergence.
constexpr const char* kConvergenceScript = R"PY(
import math, sys
from pyproj import Proj
for line in open(sys.argv[1]):
    latin1, latin2, lov, lat1, lon1, dx, nx, ny, r, proj_latin2 = map(float, line.split())
    p = Proj(proj='lcc', lat_1=latin1, lat_2=proj_latin2, lon_0=lov, lat_0=latin1, R=r)
    x0, y0 = p(lon1, lat1)
    for j in range(int(ny)):
        for i in range(int(nx)):
            lon, lat = p(x0 + i * dx, y0 + j * dx, inverse=True)
            a = -math.radians(p.get_factors(lon, lat).meridian_convergence)
            print(repr(math.sin(a)), repr(math.cos(a)))
)PY";

// The script projects the first point, steps dx along both axes and prints one sine and cosine per
// point with i running fastest. The tables must use that same row-major order, because results are
// matched by position alone.
TEST(LambertRotation, AgreesWithPyprojMeridianConvergence) {
  struct Case {
    LambertParameters p;
    double proj_latin2;  // the tangent cone is that of latin1
  };
  const std::vector<Case> cases = {
      {lambert(30.0, 60.0, -100.0, 20.0, -125.0, 9, 7), 60.0},
      {lambert(25.0, 25.0, 265.0, 12.19, 226.541, 8, 6), 25.0},
      {lambert(38.5, 38.55, 262.5, 21.138, 237.28, 7, 5), 38.5},
      {lambert(-30.0, -60.0, 140.0, -50.0, 110.0, 6, 8), -60.0},
  };
  std::ostringstream input;
  // Seventeen significant digits carry a double through text unchanged, so both sides work on the
  // same grid.
  input.precision(17);
  for (const auto& c : cases)
    input << c.p.latin1 << ' ' << c.p.latin2 << ' ' << c.p.lov << ' ' << c.p.lat1 << ' ' << c.p.lon1 << ' ' << c.p.dx_m
          << ' ' << c.p.nx << ' ' << c.p.ny << ' ' << c.p.earth_radius_m << ' ' << c.proj_latin2 << '\n';
  TempDir dir;
  const auto lines = lines_of(run_python(dir, kConvergenceScript, input.str()));
  // Runs on across the cases instead of restarting: the four grids give 63 + 48 + 35 + 48 = 194
  // points, and the second grid starts at row 63.
  std::size_t line = 0;
  for (const auto& c : cases) {
    const auto t = lambert_rotation_sin_cos(c.p);
    ASSERT_EQ(t.sines.size(), static_cast<std::size_t>(c.p.nx * c.p.ny));
    for (std::size_t k = 0; k < t.sines.size(); ++k, ++line) {
      ASSERT_LT(line, lines.size());
      std::istringstream row(lines[line]);
      // If a row failed to parse, these zeros would stay, and no angle has both sine and cosine
      // zero.
      double s = 0, co = 0;
      row >> s >> co;
      // Comparing sine and cosine rather than angles avoids false differences of a full turn.
      EXPECT_NEAR(t.sines[k], s, 1e-9) << "latin1 " << c.p.latin1 << " point " << k;
      EXPECT_NEAR(t.cosines[k], co, 1e-9) << "latin1 " << c.p.latin1 << " point " << k;
    }
  }
}

TEST(LambertRotation, EmptyGridsAndTheOrientationMeridian) {
  EXPECT_TRUE(lambert_rotation_sin_cos(lambert(30, 60, -100, 20, -125, 0, 5)).sines.empty());
  EXPECT_TRUE(lambert_rotation_sin_cos(lambert(30, 60, -100, 20, -125, 5, 0)).cosines.empty());
  // The first point on the orientation meridian: angle 0 there, negative to its east.
  const auto t = lambert_rotation_sin_cos(lambert(30, 60, -100, 40, -100, 3, 1));
  EXPECT_EQ(t.sines[0], 0.0);
  EXPECT_EQ(t.cosines[0], 1.0);
  EXPECT_LT(t.sines[1], 0.0);
}

// Two table entries serve four values, so value k uses entry k modulo 2. Entry 0 is no turn and
// entry 1 a quarter turn: (2, 3) at k = 3 becomes u = 2*0 - 3*1 = -3 and v = 2*1 + 3*0 = 2.
TEST(LambertRotation, RotatesPairsModuloThePlane) {
  RotationTables t{{0.0, 1.0}, {1.0, 0.0}};
  std::vector<double> u = {1.0, 1.0, 2.0, 2.0};
  std::vector<double> v = {0.0, 0.0, 3.0, 3.0};
  // Works in place, so both results must come from the old pair. At k = 1, writing u = 0 first and
  // reading it back would give v = 0 instead of 1.
  rotate_wind_pair(u, v, t);
  EXPECT_EQ(u, (std::vector{1.0, 0.0, 2.0, -3.0}));
  EXPECT_EQ(v, (std::vector{0.0, 1.0, 3.0, 2.0}));
}

TEST(LambertRotation, DegenerateGridsAreMappingFaults) {
  struct Case {
    LambertParameters p;
    std::string message;
  };
  auto nan_radius = lambert(30, 60, -100, 20, -125, 3, 3);
  // Set after building because the helper fixes the radius. Nothing else differs from the grid
  // accepted at the end of the test.
  nan_radius.earth_radius_m = std::nan("");
  const std::vector<Case> cases = {
      {lambert(0.0, 0.0, -100, 20, -125, 3, 3),
       "mapping.grid lambert_conformal standard parallels give a degenerate cone factor (0.0); grid-relative winds "
       "cannot be rotated"},
      {lambert(90.0, 90.0, -100, 60, -100, 3, 3),
       "mapping.grid lambert_conformal parameters give non-finite rotation angles; grid-relative winds cannot be "
       "rotated"},
      {nan_radius,
       "mapping.grid lambert_conformal parameters give non-finite rotation angles; grid-relative winds cannot be "
       "rotated"},
  };
  for (const auto& c : cases) {
    auto r = checked_lambert_rotation(c.p);
    ASSERT_FALSE(r) << c.message;
    EXPECT_EQ(r.error().class_text, "mapping_invalid");
    EXPECT_EQ(r.error().message, c.message);
  }
  // The control: ordinary parallels with a finite radius pass, which ties the refusals above to
  // the degenerate values.
  EXPECT_TRUE(checked_lambert_rotation(lambert(30, 60, -100, 20, -125, 3, 3)));
}

}  // namespace
}  // namespace mapped_engine
