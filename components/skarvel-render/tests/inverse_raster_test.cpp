// Inverse projection against pyproj's inverse, and the inverse raster's
// grid rules: periodic seams, regional grids, north-to-south rows, clips.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <sstream>

#include "core_test_util.hpp"
#include "skarvel_render/rasterize/inverse_raster.hpp"

namespace {

using namespace skarvel::render;

// Goes through build_projected_map so that derived constants such as rho0 are set. The two points
// are there to give it coordinates; the projection must be one it accepts, as the result is
// dereferenced at once.
ProjectionTransform resolved(std::uint8_t kind, std::array<double, 4> p, std::optional<double> ref = std::nullopt) {
  ProjectedMapOptions o;
  o.projection = {kind, 0, p};
  o.reference_latitude = ref;
  const std::vector<float> lat{30, 50}, lon{-100, -90};
  return *build_projected_map(lat, lon, o);
}

// Random points are projected forward, and the resulting x and y go to both pyproj and
// inverse_project, so the two inverses are compared on the same input.
TEST(InverseRaster, InverseMatchesPyproj) {
  struct Case {
    const char* name;
    ProjectionTransform t;
    const char* proj;
    double lat_lo, lat_hi, lon_lo, lon_hi;
  };
  ProjectionTransform geo;
  geo.kind = ProjectionKind::Geographic;
  geo.central_meridian = 20;
  const Case cases[] = {
      {"lcc", resolved(3, {33, 45, -96, 0}, 39.0), "+proj=lcc +lat_1=33 +lat_2=45 +lat_0=39 +lon_0=-96", 10, 70, -150,
       -40},
      {"merc", resolved(5, {20, 120, 0, 0}), "+proj=merc +lat_ts=20 +lon_0=120", -70, 70, 40, 200},
      {"aea", resolved(2, {29.5, 45.5, -96, 23}), "+proj=aea +lat_1=29.5 +lat_2=45.5 +lat_0=23 +lon_0=-96", 10, 70,
       -160, -30},
  };
  // One generator serves all cases, so the points of a case depend on the cases before it.
  std::mt19937_64 rng(7);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::uniform_real_distribution<double> dla(c.lat_lo, c.lat_hi), dlo(c.lon_lo, c.lon_hi);
    std::vector<std::pair<double, double>> xy;
    std::string input;
    for (int i = 0; i < 2000; ++i) {
      auto [x, y] = project_lat_lon(c.t, dla(rng), dlo(rng));
      xy.emplace_back(x, y);
      char b[80];
      // 17 significant digits bring a double back exactly, so Python reads the same x and y.
      std::snprintf(b, sizeof b, "%.17g %.17g\n", x, y);
      input += b;
    }
    const auto in = core_test::write_file("inv_in.txt", input);
    // always_xy makes the transform return longitude first; the script prints latitude first, the
    // order in which the results are read below.
    const std::string script = std::string("import sys\nfrom pyproj import Transformer\n") +
                               "t = Transformer.from_crs('" + c.proj +
                               " +R=6370000 +type=crs', 'EPSG:4326', always_xy=True)\n"
                               "for line in open(sys.argv[1]):\n    x, y = map(float, line.split())\n"
                               "    lon, lat = t.transform(x, y)\n    print(repr(lat), repr(lon))\n";
    const auto py = core_test::write_file("inv.py", script);
    // Needs pyproj in the system Python; if the import fails, the exit code is not 0 and the test
    // stops at the next check.
    auto [rc, out] = core_test::run("/usr/bin/python3 '" + py.string() + "' '" + in.string() + "'");
    ASSERT_EQ(rc, 0) << out;
    std::istringstream lines(out);
    for (const auto& [x, y] : xy) {
      double plat = 0, plon = 0;
      // Results are matched by order alone: output line k belongs to point k.
      ASSERT_TRUE(lines >> plat >> plon);
      auto ll = inverse_project(c.t, x, y);
      ASSERT_TRUE(ll);
      EXPECT_NEAR(ll->first, plat, 1e-9);
      // Longitudes are compared modulo a full turn: 190 and -170 differ by 360, which remainder
      // turns into 0.
      double dl = std::remainder(ll->second - plon, 360.0);
      EXPECT_NEAR(dl, 0.0, 1e-9) << ll->second << " vs " << plon;
    }
  }
  // The apex of a cone and the polar projection have no inverse.
  auto lcc = resolved(3, {33, 45, -96, 0}, 39.0);
  // The apex lies at x = 0, y = rho0, where the distance from it is 0 and no direction is defined.
  EXPECT_FALSE(inverse_project(lcc, 0, lcc.rho0));
  ProjectionTransform polar;
  polar.kind = ProjectionKind::PolarStereographic;
  EXPECT_FALSE(inverse_project(polar, 0, 0));
  ProjectionTransform rob;
  rob.kind = ProjectionKind::Robinson;
  // 8614151 is 1.3523 * 6370000, the Robinson y of the pole, so a point 1 percent further out has
  // no latitude.
  EXPECT_FALSE(inverse_project(rob, 0, 8614151.0 * 1.01));
  // Built by hand from the Robinson formulas and the table row for 40 degrees, 0.9216 for x and
  // 0.4958 for y, at 30 degrees of longitude; the inverse must return 40 and 30.
  auto back = inverse_project(rob, 0.8487 * 6370000 * 0.9216 * (30 * M_PI / 180), 1.3523 * 6370000 * 0.4958);
  ASSERT_TRUE(back);
  EXPECT_NEAR(back->first, 40, 1e-9);
  EXPECT_NEAR(back->second, 30, 1e-6);
}

// One inverse per projection: the single-coordinate inverses are what the
// point inverse runs, and they undo the forward projection.
TEST(InverseRaster, CoordinateInversesPerProjection) {
  const ProjectionTransform lcc = resolved(3, {33, 45, -96, 0}, 39.0);
  const ProjectionTransform merc = resolved(5, {20, 120, 0, 0});
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> dla(-60, 70), dlo(-179, 179);
  for (int i = 0; i < 500; ++i) {
    const double lat = dla(rng), lon = dlo(rng);
    {
      const auto [x, y] = project_lat_lon(merc, lat, lon);
      const auto ll = inverse_project(merc, x, y);
      ASSERT_TRUE(ll);
      // Exact equality, since the point inverse is expected to run this very function and then
      // clamp. Only the return to the starting latitude gets a tolerance.
      EXPECT_EQ(ll->first, std::clamp(mercator_latitude_deg(merc, y), -89.999, 89.999));
      // The single inverse gives the offset from the central meridian, so that is added before
      // wrapping: an offset of 61 from 120 gives 181, the same meridian as -179.
      EXPECT_EQ(ll->second, wrap_longitude(mercator_dlon_deg(merc, x) + merc.central_meridian));
      EXPECT_NEAR(mercator_latitude_deg(merc, y), lat, 1e-9);
    }
    // The cone's parallels are 33 and 45 north, and its radius grows without bound towards the
    // south pole, so points further south are left to the Mercator check.
    if (lat > 10.0) {
      const auto [x, y] = project_lat_lon(lcc, lat, lon);
      // Measured from the apex at (0, rho0), with the angle taken from the vertical, hence x first
      // in atan2. A differently rounded radius, as hypot might give, could break the exact
      // comparison below.
      const double dy = lcc.rho0 - y;
      const double rho = std::sqrt(x * x + dy * dy);
      const auto ll = inverse_project(lcc, x, y);
      ASSERT_TRUE(ll);
      EXPECT_EQ(ll->first, lambert_latitude_deg(lcc, rho));
      EXPECT_EQ(ll->second, wrap_longitude(conic_dlon_deg(lcc, std::atan2(x, dy)) + lcc.central_meridian));
      EXPECT_NEAR(lambert_latitude_deg(lcc, rho), lat, 1e-9);
    }
  }
}

struct Grid {
  std::vector<double> lat, lon, values;
};

// Stores nodes row by row in three parallel arrays, each value being its column index. A negative
// dlat gives rows from north to south.
Grid make_grid(std::uint64_t ny, std::uint64_t nx, double lat0, double dlat, double lon0, double dlon) {
  Grid g;
  for (std::uint64_t i = 0; i < ny; ++i) {
    for (std::uint64_t j = 0; j < nx; ++j) {
      g.lat.push_back(lat0 + dlat * i);
      g.lon.push_back(lon0 + dlon * j);
      g.values.push_back(static_cast<double>(j));
    }
  }
  return g;
}

TEST(InverseRaster, PeriodicRegionalAndClipped) {
  DiscreteColormap cmap;
  // One interval takes in all column indices, so a pixel's alpha tells only whether the grid
  // covered it.
  cmap.levels = {-1, 1e9};
  cmap.colors = {{200, 100, 50, 255}};
  ProjectionTransform geo;
  geo.kind = ProjectionKind::Geographic;
  // Global, 0 .. 359 at 1 degree: periodic; a pixel near 359.5 is drawn.
  auto g = make_grid(5, 360, -2, 1, 0, 1);
  // The window runs from -180 to 180 but the grid from 0 to 359, so western longitudes are found a
  // full turn on: -90 is column 270.
  auto img = inverse_raster(g.values, 5, 360, g.lat, g.lon, geo, {-180, 180, -2, 2}, {}, false, cmap, 361, 5);
  EXPECT_EQ(core_test::count_painted(img), 361u * 5u);
  // Regional 100 W .. 60 W: pixels west of the grid stay empty.
  auto r = make_grid(5, 41, 30, 1, -100, 1);
  // 81 pixels across 80 degrees are about one degree each: column 5 lies near 115 W, outside the
  // grid, and column 40 near 80 W, inside it.
  auto reg = inverse_raster(r.values, 5, 41, r.lat, r.lon, geo, {-120, -40, 30, 34}, {}, false, cmap, 81, 5);
  EXPECT_EQ(core_test::px(reg, 5, 2).a, 0);
  EXPECT_EQ(core_test::px(reg, 40, 2).a, 255);
  // North-to-south rows and a latitude clip.
  auto ns = make_grid(21, 10, 60, -2, 0, 1);
  InverseRasterRecord clip{true, GeoBounds{-180, 180, 30, 50}};
  // The grid spans 60 down to 20 N and the clip 30 to 50 N. With 51 rows from 70 to 20 N, row 0
  // misses the grid, row 10 is on its first row but outside the clip, and row 30 is inside both,
  // so each limit is tested apart.
  auto c = inverse_raster(ns.values, 21, 10, ns.lat, ns.lon, geo, {0, 9, 20, 70}, clip, false, cmap, 10, 51);
  EXPECT_EQ(core_test::px(c, 3, 0).a, 0);     // 70 N: north of the first row
  EXPECT_EQ(core_test::px(c, 3, 10).a, 0);    // 60 N: outside the clip
  EXPECT_EQ(core_test::px(c, 3, 30).a, 255);  // 40 N
  // Polar stereographic has no inverse: empty.
  ProjectionTransform polar;
  polar.kind = ProjectionKind::PolarStereographic;
  EXPECT_EQ(core_test::count_painted(
                inverse_raster(g.values, 5, 360, g.lat, g.lon, polar, {-1, 1, -1, 1}, {}, false, cmap, 10, 10)),
            0u);
}

}  // namespace
