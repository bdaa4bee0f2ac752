// GRIB2 grid-point placement against ecCodes' latitudes and longitudes,
// numpy's Gauss-Legendre nodes and pyproj, and the placement rules at their
// edges.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "base/num.hpp"
#include "packel/grib2.hpp"
#include "test_util.hpp"

namespace packel {
namespace {

using test_support::data_path;

// The distance of two longitudes round the circle, in degrees.
double lon_distance(double a, double b) {
  // The remainder lies in [0, 360), and taking the shorter way round brings the result into [0,
  // 180]. Longitudes 359.9 and 0.1 differ by 359.8 and come out 0.2 apart. A NaN argument gives
  // NaN, which no "greater than tol" test catches, so callers must sort out NaN points first.
  const double d = std::fmod(std::fabs(a - b), 360.0);
  return std::min(d, 360.0 - d);
}

// Both coordinate lists agree within tol degrees (longitudes modulo 360, NaN
// only against NaN); the first disagreement is reported.
::testing::AssertionResult same_points(const Grib2Coordinates& got, const std::vector<double>& lat,
                                       const std::vector<double>& lon, double tol) {
  // The loop below indexes all four lists by the length of lat, so the sizes are settled first.
  // The caller must pass lat and lon of equal length.
  if (got.latitudes.size() != lat.size() || got.longitudes.size() != lon.size()) {
    return ::testing::AssertionFailure() << "sizes " << got.latitudes.size() << "/" << got.longitudes.size()
                                         << " against " << lat.size();
  }
  for (std::size_t k = 0; k < lat.size(); ++k) {
    // The expected latitude alone decides whether a point is hidden, and then both computed
    // coordinates must be NaN. This has to come before the tolerance test, because comparisons
    // with NaN are false and would let a wrongly hidden point through.
    const bool hidden = std::isnan(lat[k]);
    if (hidden != std::isnan(got.latitudes[k]) || hidden != std::isnan(got.longitudes[k])) {
      return ::testing::AssertionFailure() << "point " << k << " visibility differs: " << got.latitudes[k] << ", "
                                           << got.longitudes[k] << " against " << lat[k] << ", " << lon[k];
    }
    // Two NaN coordinates already count as agreement, so there is nothing left to measure.
    if (hidden) continue;
    // Latitudes are compared directly, longitudes round the circle, so a placement that writes -75
    // where the reference writes 285 still agrees.
    if (std::fabs(got.latitudes[k] - lat[k]) > tol || lon_distance(got.longitudes[k], lon[k]) > tol) {
      return ::testing::AssertionFailure() << "point " << k << ": " << got.latitudes[k] << ", " << got.longitudes[k]
                                           << " against " << lat[k] << ", " << lon[k];
    }
  }
  return ::testing::AssertionSuccess();
}

// Reads a test file that must hold exactly one message and returns its grid by value, so the grid
// outlives the message list it came from.
Grib2Grid grid_of(const std::string& file) {
  const auto bytes = test_support::read_u8(data_path(file));
  auto messages = parse_grib2_messages(bytes);
  EXPECT_TRUE(messages.has_value()) << file;
  EXPECT_EQ(messages->size(), 1u);
  return messages->front().grid;
}

// Every ecCodes-made case: regular grids in scanning modes 0x00, 0x40, 0x80,
// 0x10, 0x20 and 0xC0 (across the prime meridian), rotated, polar
// stereographic (north, south), Lambert (tangent, secant), Mercator,
// Gaussian (global and a window) and reduced grids, and a space view.
// ecCodes rounds rotated coordinates through single precision (a few
// millionths of a degree); pyproj checks them closely below.
TEST(Grib2Placement, AgreesWithEcCodes) {
  std::size_t cases = 0;
  // The directory is walked in no particular order, hence the trace with the file name. A new pair
  // of files named placement_*.grib2 and placement_*.coords.f64 joins the test without any edit to
  // the loop.
  for (const auto& entry : std::filesystem::directory_iterator(data_path(""))) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with("placement_") || !name.ends_with(".grib2")) continue;
    SCOPED_TRACE(name);
    ++cases;
    const auto coords = grib2_grid_coordinates(grid_of(name));
    ASSERT_TRUE(coords.has_value()) << coords.error().message();
    // Dropping the last 6 characters removes ".grib2", so placement_x.grib2 is compared with
    // placement_x.coords.f64.
    const auto expected = test_support::read_f64(data_path(name.substr(0, name.size() - 6) + ".coords.f64"));
    // The reference file is one run of doubles: the latitudes of all points, then their
    // longitudes. Half of its length is therefore the number of points.
    const std::size_t n = expected.size() / 2;
    const std::vector<double> lat(expected.begin(), expected.begin() + static_cast<std::ptrdiff_t>(n));
    const std::vector<double> lon(expected.begin() + static_cast<std::ptrdiff_t>(n), expected.end());
    EXPECT_TRUE(same_points(*coords, lat, lon, name.starts_with("placement_rotated") ? 5e-6 : 1e-6));
  }
  // Without this count an empty or incomplete data directory would pass, since the loop would
  // simply compare less. It must change whenever a placement case is added or removed.
  EXPECT_EQ(cases, 18u);
}

// Builds a template 0 grid with the same step in both directions; fields not set here keep the
// defaults of Grib2Grid. Other tests start from it and then change gdt, so a later template sees
// these corner coordinates too. A step of 0 stands for a grid that states none, which leaves the
// placement to work from the corners.
Grib2Grid latlon(std::uint32_t ni, std::uint32_t nj, double la1, double lo1, double la2, double lo2, double di,
                 std::uint8_t scan = 0) {
  Grib2Grid g;
  g.gdt = 0;
  g.nx = ni;
  g.ny = nj;
  g.lat1 = la1;
  g.lon1 = lo1;
  g.lat2 = la2;
  g.lon2 = lo2;
  g.dx = di;
  g.dy = di;
  g.scan_mode = scan;
  return g;
}

// Copies the n values starting at index from; v must hold at least from + n of them.
std::vector<double> row(const std::vector<double>& v, std::size_t from, std::size_t n) {
  return {v.begin() + static_cast<std::ptrdiff_t>(from), v.begin() + static_cast<std::ptrdiff_t>(from + n)};
}

TEST(Grib2Placement, RegularLongitudeRules) {
  struct Case {
    const char* what;
    Grib2Grid grid;
    // Only the start of the first row is listed, so a grid may have more rows than the case shows.
    std::vector<double> first_row;
  };
  // Steps come from Di or from the corners, depending on the case. In the row from 10 to 7 without
  // Di, 4 columns have 3 intervals, so the step is 1 westward. Longitudes may leave the range 0 to
  // 360: a row from 2 westward to 358 ends at -2, whereas an eastward row wraps 361 to 1.
  const Case cases[] = {
      {"one column keeps Lo1", latlon(1, 3, 10, 20, 8, 30, 1), {20}},
      {"across the meridian: 360 stays, 361 becomes 1",
       latlon(21, 1, 0, 350, 0, 10, 1),
       {350, 351, 352, 353, 354, 355, 356, 357, 358, 359, 360, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
      {"-i with Di", latlon(4, 1, 0, 10, 0, 8.5, 0.5, 0x80), {10, 9.5, 9, 8.5}},
      // Without Di a -i row runs west from Lo1 to Lo2.
      {"-i without Di", latlon(4, 1, 0, 10, 0, 7, 0, 0x80), {10, 9, 8, 7}},
      {"-i without Di across the meridian", latlon(3, 1, 0, 2, 0, 358, 0, 0x80), {2, 0, -2}},
      {"Lo1 = Lo2 takes Di", latlon(3, 1, 0, 5, 0, 5, 2), {5, 7, 9}},
      {"-i with a missing Di runs west from Lo1 to Lo2",
       [] {
         // 4294.967295 is 0xFFFFFFFF millionths of a degree, what four octets of all ones read as.
         // The flag set next tells the placement to ignore that number; the step then comes from
         // the corners, (10 - 6) / 2 = 2 degrees west.
         auto g = latlon(3, 1, 0, 10, 0, 6, 4294.967295, 0x80);
         g.dx_missing = true;
         return g;
       }(),
       {10, 8, 6}},
      {"Lo1 = Lo2 without Di goes round the globe", latlon(3, 1, 0, 5, 0, 5, 0), {5, 5, 5}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto coords = grib2_grid_coordinates(c.grid);
    ASSERT_TRUE(coords.has_value());
    // The comparison is exact and does not wrap, so 360 and 0, or -2 and 358, count as different.
    // That is what pins the form of the longitude as well as its position.
    EXPECT_EQ(row(coords->longitudes, 0, c.first_row.size()), c.first_row);
  }
  // A global 0.25 degree row and one row: La1 everywhere.
  const auto global = grib2_grid_coordinates(latlon(1440, 1, 30, 0, 30, 359.75, 0.25));
  ASSERT_TRUE(global.has_value());
  EXPECT_EQ(global->longitudes[1], 0.25);
  // The last column is 1439 * 0.25 = 359.75, exactly representable, so any rounding drift along
  // the row would show here.
  EXPECT_EQ(global->longitudes[1439], 359.75);
  // A single row has no interval between La1 and La2 to divide, and each of its 1440 points must
  // still get La1 exactly.
  EXPECT_EQ(global->latitudes, std::vector<double>(1440, 30.0));
}

TEST(Grib2Placement, RotatedWithoutRotationIsRegular) {
  Grib2Grid rotated = latlon(5, 3, 10, 340, -10, 360, 5);
  // The copy is taken before the template number and pole are set, so the two grids differ in
  // nothing else.
  Grib2Grid regular = rotated;
  rotated.gdt = 1;
  // A southern pole left at latitude -90 is where it is on the unrotated globe, so the rotation
  // must not move any latitude.
  rotated.south_pole_lat = -90;
  const auto r = grib2_grid_coordinates(rotated);
  const auto g = grib2_grid_coordinates(regular);
  ASSERT_TRUE(r.has_value() && g.has_value());
  for (std::size_t k = 0; k < g->latitudes.size(); ++k) {
    EXPECT_NEAR(r->latitudes[k], g->latitudes[k], 1e-12);
    // The rotated path may express a longitude in another turn than the regular one, which for
    // instance ends this row at 360. Comparing round the circle accepts that, and the next check
    // bounds the form to [-180, 360).
    EXPECT_LT(lon_distance(r->longitudes[k], g->longitudes[k]), 1e-9) << k;
    EXPECT_TRUE(r->longitudes[k] >= -180 && r->longitudes[k] < 360) << k;
  }
}

TEST(Grib2Placement, ProjectedPoleIsExact) {
  for (bool south : {false, true}) {
    Grib2Grid g;
    g.gdt = 20;
    g.nx = 2;
    g.ny = 2;
    // The first grid point is the pole itself, where the distance from the projection centre is 0.
    // The inverse projection must cope with that and give the latitude without any rounding.
    g.lat1 = south ? -90 : 90;
    g.lon1 = 0;
    g.lov = 255;
    g.lad = south ? -60 : 60;
    g.dx = g.dy = 1000;
    // Bit 0x80 puts the projection centre at the South Pole. The sign of lad changes with it, so
    // both hemispheres run the same geometry mirrored.
    g.projection_centre = south ? 0x80 : 0;
    g.scan_mode = 0x40;
    const auto c = grib2_grid_coordinates(g);
    ASSERT_TRUE(c.has_value());
    // Only the latitude is checked, since every meridian meets at the pole and its longitude
    // carries no position.
    EXPECT_EQ(c->latitudes[0], south ? -90.0 : 90.0);
  }
}

// Gaussian latitudes against numpy's Gauss-Legendre nodes.
TEST(Grib2Placement, GaussianLatitudesMatchLegendreNodes) {
  // N counts the parallels between a pole and the equator, so each grid has 2N rows. N=1 is the
  // smallest possible grid, with rows at about 35.26 and -35.26 degrees.
  for (std::uint32_t n : {1u, 8u, 80u, 640u}) {
    SCOPED_TRACE(n);
    const auto nodes = test_support::read_f64(data_path("gaussian_N" + std::to_string(n) + ".f64"));
    ASSERT_EQ(nodes.size(), 2u * n);
    // The corners are rounded to millionths of a degree, as a message stores them. For N=1 that
    // turns 35.26438968 into 35.264390, about 3e-7 away. The tolerance of 1e-10 below is much
    // finer, so the placement has to find the matching row and return the computed node, not La1
    // itself.
    Grib2Grid g =
        latlon(1, 2 * n, std::round(nodes.front() * 1e6) / 1e6, 0, std::round(nodes.back() * 1e6) / 1e6, 0, 0);
    g.gdt = 40;
    g.gaussian_parallels = n;
    const auto c = grib2_grid_coordinates(g);
    ASSERT_TRUE(c.has_value()) << c.error().message();
    for (std::size_t r = 0; r < nodes.size(); ++r) EXPECT_NEAR(c->latitudes[r], nodes[r], 1e-10) << r;
  }
}

TEST(Grib2Placement, ReducedGridRows) {
  // Ni of all ones marks a grid whose rows differ in length; the lengths come from points_per_row
  // instead.
  Grib2Grid g = latlon(0xFFFFFFFF, 2, 35.264390, 0, -35.264390, 90, 0);
  g.gdt = 40;
  g.gaussian_parallels = 1;
  g.is_reduced = true;
  g.points_per_row = std::vector<std::uint32_t>{1, 4};
  auto c = grib2_grid_coordinates(g);
  ASSERT_TRUE(c.has_value()) << c.error().message();
  // Each row spreads its own points from Lo1 to Lo2. The first has one point and stays at 0; the
  // second has 4 points over 90 degrees, a step of 90 / 3 = 30. The rows follow one another in a
  // single list, so index 4 is the last point of the second row.
  EXPECT_EQ(c->longitudes, (std::vector<double>{0, 0, 30, 60, 90}));
  EXPECT_NEAR(c->latitudes[0], 35.26438968, 1e-8);
  EXPECT_NEAR(c->latitudes[4], -35.26438968, 1e-8);
  // Rows past the end of the pl list have no points.
  g.ny = 2;
  g.points_per_row = std::vector<std::uint32_t>{3};
  c = grib2_grid_coordinates(g);
  ASSERT_TRUE(c.has_value());
  // The only listed row has 3 points and a step of 90 / 2 = 45. The second declared row adds
  // nothing, so the list ends after 3 values.
  EXPECT_EQ(c->longitudes, (std::vector<double>{0, 45, 90}));
}

TEST(Grib2Placement, Refusals) {
  // This grid is marked as reduced but gets no points_per_row. Each grid below is likewise built
  // to run into one particular refusal.
  Grib2Grid reduced = latlon(0xFFFFFFFF, 2, 10, 0, 0, 10, 0);
  reduced.gdt = 40;
  reduced.is_reduced = true;
  Grib2Grid by_columns = latlon(2, 0xFFFFFFFF, 10, 0, 0, 10, 0);
  by_columns.is_reduced = true;
  by_columns.reduced_columns = true;
  by_columns.points_per_row = std::vector<std::uint32_t>{3, 4};
  // The list of row lengths is present here, so the refusal comes from the template: reduced rows
  // are not placed for rotated grids.
  Grib2Grid reduced_rotated = latlon(0xFFFFFFFF, 2, 10, 0, 0, 10, 0);
  reduced_rotated.gdt = 1;
  reduced_rotated.is_reduced = true;
  reduced_rotated.points_per_row = std::vector<std::uint32_t>{3, 4};
  Grib2Grid other = latlon(4, 4, 0, 0, 1, 1, 0);
  other.gdt = 50;
  // 20000 * 5001 = 100020000 points, just over the limit of 100000000. The refusal must come
  // before memory for the coordinates is requested.
  Grib2Grid huge = latlon(20000, 5001, 0, 0, 1, 1, 0);
  Grib2Grid no_parallels = latlon(4, 2, 10, 0, -10, 3, 1);
  no_parallels.gdt = 40;
  // With N=1 the only latitudes are about 35.26 and -35.26. La1=10 matches neither, and the
  // message names the nearer one.
  Grib2Grid off_row = no_parallels;
  off_row.gaussian_parallels = 1;
  Grib2Grid too_many_rows = off_row;
  // La1 now matches row 0, so the check of the starting row passes and the count of 3 rows against
  // 2 latitudes is reached.
  too_many_rows.lat1 = 35.264390;
  too_many_rows.ny = 3;
  Grib2Grid too_many_parallels = no_parallels;
  // Twice this N no longer fits in 32 bits. The text shows that the limit on N is reported ahead
  // of the unmatched La1=10 that this grid also has.
  too_many_parallels.gaussian_parallels = 4000000000u;
  const std::pair<Grib2Grid, const char*> cases[] = {
      {reduced, "Parse error: reduced (quasi-regular) grid carries no pl array; its points cannot be placed"},
      {by_columns,
       "Parse error: reduced (quasi-regular) grid of columns of varying length (Nj all ones); its points cannot be "
       "placed"},
      {reduced_rotated,
       "Unsupported grid definition (Section 3; supporting it needs this template's point placement implemented in "
       "grib2/grid) template: 1"},
      {other,
       "Unsupported grid definition (Section 3; supporting it needs this template's point placement implemented in "
       "grib2/grid) template: 50"},
      {huge, "Parse error: grid of 100020000 points is beyond the 100000000 points that placement allocates for"},
      {no_parallels,
       "Parse error: Gaussian grid declares N=0 parallels between a pole and the equator; its latitudes cannot be "
       "placed"},
      {off_row, "Parse error: Gaussian grid La1=10 is not one of the latitudes of N=1 (nearest is 35.264389682754654)"},
      {too_many_rows, "Parse error: Gaussian grid of 3 rows from row 0 runs past the 2 latitudes of N=1"},
      {too_many_parallels,
       "Parse error: Gaussian grid declares N=4000000000 parallels between a pole and the equator; at most 1000000 "
       "are placed"},
  };
  for (const auto& [grid, text] : cases) {
    const auto c = grib2_grid_coordinates(grid);
    ASSERT_FALSE(c.has_value()) << text;
    // The whole text is compared, so rewording a message or changing a limit means editing this
    // table.
    EXPECT_EQ(c.error().message(), text);
  }
  // No points: empty arrays, whatever the other dimension says.
  const auto empty = grib2_grid_coordinates(latlon(0xFFFFFFF0, 0, 0, 0, 1, 1, 0));
  // 0xFFFFFFF0 columns times 0 rows is 0 points, so the size limit does not apply and the result
  // is a success with empty lists.
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->latitudes.empty() && empty->longitudes.empty());
}

// 100 x 100 projected grids against pyproj on the same sphere.
TEST(Grib2Placement, ProjectionsAgreeWithPyproj) {
  // One grid described twice: as message fields for the placement and as a PROJ string for pyproj.
  // Both must be changed together. The cases fill the members by position, so a new member belongs
  // at the end with a default.
  struct Case {
    const char* what;
    std::uint16_t gdt;
    // The step d is in metres on the projected grids and in degrees on the rotated one.
    double latin1, latin2, lad, lov, la1, lo1, d;
    std::uint8_t centre, scan;
    std::string proj;
    // The sphere the message declares: shape 6 is the one of 6 371 229 m.
    std::uint8_t shape = 6;
    // The declared radius is the scaled value divided by ten to the scale factor: 63712000 with
    // factor 1 gives 6371200 m, and 637800000 with factor 2 gives 6378000 m. These defaults of all
    // ones mean that no radius is given.
    std::uint8_t radius_scale = 0xFF;
    std::uint32_t radius_value = 0xFFFFFFFF;
  };
  // Also the expected sphere where the declared one is not taken: shape 1 without a radius, shape
  // 1 with 1000 m, and shape 2 all fall back to 6371229 m.
  const std::string sphere = " +R=6371229 +no_defs";
  const Case cases[] = {
      {"Lambert north", 30, 33, 45, 33, 262.5, 21.0, 235.0, 30000, 0, 0x40,
       "+proj=lcc +lat_1=33 +lat_2=45 +lat_0=33 +lon_0=262.5" + sphere},
      {"Lambert north, rows southward", 30, 25, 25, 25, 265, 55.0, 240.0, 25000, 0, 0x00,
       "+proj=lcc +lat_1=25 +lat_2=25 +lat_0=25 +lon_0=265" + sphere},
      {"Lambert south", 30, -30, -60, -30, 135, -55.0, 100.0, 40000, 0x80, 0x40,
       "+proj=lcc +lat_1=-30 +lat_2=-60 +lat_0=-30 +lon_0=135" + sphere},
      {"Lambert south, -i", 30, -35, -35, -35, 135, -20.0, 170.0, 40000, 0x80, 0xC0,
       "+proj=lcc +lat_1=-35 +lat_2=-35 +lat_0=-35 +lon_0=135" + sphere},
      {"Lambert north, -i", 30, 25, 45, 25, 265, 52.0, 280.0, 25000, 0, 0x80,
       "+proj=lcc +lat_1=25 +lat_2=45 +lat_0=25 +lon_0=265" + sphere},
      {"Lambert north, alternate rows", 30, 25, 45, 25, 265, 52.0, 250.0, 25000, 0, 0x10,
       "+proj=lcc +lat_1=25 +lat_2=45 +lat_0=25 +lon_0=265" + sphere},
      {"polar north", 20, 0, 0, 60, 255, 23.117, 240.977, 47625, 0, 0x40,
       "+proj=stere +lat_0=90 +lat_ts=60 +lon_0=255" + sphere},
      {"polar north, rows southward", 20, 0, 0, 60, 255, 60.0, 200.0, 47625, 0, 0x00,
       "+proj=stere +lat_0=90 +lat_ts=60 +lon_0=255" + sphere},
      {"polar north, -i", 20, 0, 0, 60, 255, 30.0, 300.0, 47625, 0, 0x80,
       "+proj=stere +lat_0=90 +lat_ts=60 +lon_0=255" + sphere},
      {"Mercator", 10, 0, 0, 20, 0, -10.0, 100.0, 50000, 0, 0x40, "+proj=merc +lat_ts=20 +lon_0=0" + sphere},
      {"Mercator, -i and rows southward", 10, 0, 0, 20, 0, 30.0, 140.0, 50000, 0, 0x80,
       "+proj=merc +lat_ts=20 +lon_0=0" + sphere},
      {"rotated", 1, 0, 0, 0, 0, 4.0, 354.0, 0.1, 0, 0x00,
       "+proj=ob_tran +o_proj=longlat +o_lat_p=40 +o_lon_p=0 +lon_0=10" + sphere},
      {"polar south", 20, 0, 0, -71, 0, -40.0, 225.0, 60000, 0x80, 0x40,
       "+proj=stere +lat_0=-90 +lat_ts=-71 +lon_0=0" + sphere},
      // The declared spheres: shape 0, shape 1 with its scaled radius (the
      // Stage IV HRAP grid states 6 371 200 m), and shapes whose sphere this
      // placement does not take (a missing radius, an ellipsoid).
      {"polar north, shape 0", 20, 0, 0, 60, 255, 23.117, 240.977, 47625, 0, 0x40,
       "+proj=stere +lat_0=90 +lat_ts=60 +lon_0=255 +R=6367470 +no_defs", 0},
      {"HRAP, shape 1 of 6371200 m", 20, 0, 0, 60, 255, 23.117, 240.977, 4762.5, 0, 0x40,
       "+proj=stere +lat_0=90 +lat_ts=60 +lon_0=255 +R=6371200 +no_defs", 1, 0, 6371200},
      {"polar north, shape 1 in tenths of a metre", 20, 0, 0, 60, 255, 23.117, 240.977, 47625, 0, 0x40,
       "+proj=stere +lat_0=90 +lat_ts=60 +lon_0=255 +R=6371200 +no_defs", 1, 1, 63712000},
      {"Lambert north, shape 1 of 6378000 m in centimetres", 30, 33, 45, 33, 262.5, 21.0, 235.0, 30000, 0, 0x40,
       "+proj=lcc +lat_1=33 +lat_2=45 +lat_0=33 +lon_0=262.5 +R=6378000 +no_defs", 1, 2, 637800000},
      {"Mercator, shape 0", 10, 0, 0, 20, 0, -10.0, 100.0, 50000, 0, 0x40,
       "+proj=merc +lat_ts=20 +lon_0=0 +R=6367470 +no_defs", 0},
      {"Lambert north, shape 1 without a radius", 30, 33, 45, 33, 262.5, 21.0, 235.0, 30000, 0, 0x40,
       "+proj=lcc +lat_1=33 +lat_2=45 +lat_0=33 +lon_0=262.5" + sphere, 1},
      {"polar north, shape 1 of 1000 m", 20, 0, 0, 60, 255, 23.117, 240.977, 47625, 0, 0x40,
       "+proj=stere +lat_0=90 +lat_ts=60 +lon_0=255" + sphere, 1, 0, 1000},
      {"polar north, shape 2 (an ellipsoid)", 20, 0, 0, 60, 255, 23.117, 240.977, 47625, 0, 0x40,
       "+proj=stere +lat_0=90 +lat_ts=60 +lon_0=255" + sphere, 2},
  };
  test_support::TempDir dir("tessor-pyproj");
  // Turns a case into the grid a parsed message would give. The projected templates are placed
  // from the first point and the step alone, so the last point is filled in just for the rotated
  // grid.
  auto grid_of_case = [](const Case& c) {
    Grib2Grid g;
    g.gdt = c.gdt;
    g.nx = g.ny = 100;
    g.latin1 = c.latin1;
    g.latin2 = c.latin2;
    g.lad = c.lad;
    g.lov = c.lov;
    g.lat1 = c.la1;
    g.lon1 = c.lo1;
    g.dx = g.dy = c.d;
    g.projection_centre = c.centre;
    g.scan_mode = c.scan;
    g.shape_of_earth = c.shape;
    g.radius_scale_factor = c.radius_scale;
    g.radius_scaled_value = c.radius_value;
    if (c.gdt == 1) {
      // Rotated degrees: south pole at (-40, 10), rows southward from La1.
      g.south_pole_lat = -40;
      g.south_pole_lon = 10;
      // 100 points span 99 steps: the last row lies at 4 - 9.9 = -5.9 and the last column at 354 +
      // 9.9 = 363.9. The matching PROJ string names the north pole of the rotation, hence 40 there
      // against -40 here.
      g.lat2 = c.la1 - 99 * c.d;
      g.lon2 = c.lo1 + 99 * c.d;
    }
    return g;
  };
  std::string lines;
  for (std::size_t n = 0; n < std::size(cases); ++n) {
    const auto& c = cases[n];
    // The script gets scanning as signed steps: bit 0x80 makes x run backwards, bit 0x40 makes y
    // run upwards. Bit 0x10 is not passed on, so the expected points of the case with alternate
    // rows run the same way in every row.
    const double dx = (c.scan & 0x80) ? -c.d : c.d, dy = (c.scan & 0x40) ? c.d : -c.d;
    // Tabs separate the fields because the PROJ string contains spaces. The first field is the
    // path the result is later read from, so its name must stay in step with the one in the second
    // loop.
    lines += (dir / ("case" + std::to_string(n))).string() + "\t" + c.proj + "\t100\t100\t" +
             base::num::display_float(c.la1) + "\t" + base::num::display_float(c.lo1) + "\t" +
             base::num::display_float(dx) + "\t" + base::num::display_float(dy) + "\n";
  }
  test_support::write_text(dir / "cases.tsv", lines);
  const std::string cmd = "/usr/bin/python3 " +
                          test_support::source_path("libs/grib/tests/pyproj_placement.py").string() + " " +
                          (dir / "cases.tsv").string();
  // Stops here if Python or pyproj fails; the comparison below would otherwise look for results
  // that were never written.
  ASSERT_EQ(test_support::run_command(cmd).status, 0) << cmd;
  for (std::size_t n = 0; n < std::size(cases); ++n) {
    SCOPED_TRACE(cases[n].what);
    const auto expected = test_support::read_f64(dir / ("case" + std::to_string(n)));
    // 100 * 100 points with two coordinates each; the split below relies on this length.
    ASSERT_EQ(expected.size(), 20000u);
    const auto coords = grib2_grid_coordinates(grid_of_case(cases[n]));
    ASSERT_TRUE(coords.has_value());
    const std::vector<double> lat(expected.begin(), expected.begin() + 10000),
        lon(expected.begin() + 10000, expected.end());
    EXPECT_TRUE(same_points(*coords, lat, lon, 1e-7));
  }
}

// A space view whose sub-satellite point sits in the middle of the grid:
// scanning +j mirrors the rows, -i mirrors the columns.
TEST(Grib2Placement, SpaceViewScanningMirrors) {
  Grib2Grid g;
  g.gdt = 90;
  g.nx = g.ny = 20;
  g.dx = g.dy = 16;
  // The columns run from 0 to 19, so 9.5 is the exact middle and lies between points. Only with
  // this centre does reversing both directions map the grid onto itself.
  g.xp = g.yp = 9.5;
  g.sub_satellite_lon = -75;
  g.camera_height = 35785831;
  const auto north_first = grib2_grid_coordinates(g);
  // 0xC0 joins bit 0x80 (-i) and bit 0x40 (+j), so both mirrorings are tested at once.
  g.scan_mode = 0xC0;
  const auto mirrored = grib2_grid_coordinates(g);
  ASSERT_TRUE(north_first.has_value() && mirrored.has_value());
  std::size_t visible = 0;
  for (std::size_t j = 0; j < 20; ++j) {
    for (std::size_t i = 0; i < 20; ++i) {
      // Reversing rows and columns together amounts to b = 399 - a: the first point pairs with the
      // last.
      const std::size_t a = j * 20 + i, b = (19 - j) * 20 + (19 - i);
      if (std::isnan(north_first->latitudes[a])) {
        EXPECT_TRUE(std::isnan(mirrored->latitudes[b]) && std::isnan(mirrored->longitudes[b]));
        continue;
      }
      ++visible;
      EXPECT_NEAR(north_first->latitudes[a], mirrored->latitudes[b], 1e-12);
      EXPECT_NEAR(north_first->longitudes[a], mirrored->longitudes[b], 1e-12);
    }
  }
  // The Earth's disc is 16 grid lengths wide, about 3.14 * 8 * 8 = 201 points. The lower bound
  // shows that real positions were compared, the upper one that some points fell off the disc.
  EXPECT_GT(visible, 150u);
  EXPECT_LT(visible, 400u);
  // A camera at the surface sees nothing.
  g.camera_height = 0;
  const auto blind = grib2_grid_coordinates(g);
  ASSERT_TRUE(blind.has_value());
  // Index 210 is row 10, column 10, next to the centre of the disc, so it is hidden only because
  // of the camera height.
  EXPECT_TRUE(std::isnan(blind->latitudes[210]) && std::isnan(blind->longitudes[210]));
}

TEST(Grib2Placement, FlipRows) {
  std::vector<double> odd{1, 2, 3, 4, 5, 6};
  // The arguments are the row length and then the number of rows. With 3 rows the middle one stays
  // in place, and values keep their order within a row.
  flip_rows(odd, 2, 3);
  EXPECT_EQ(odd, (std::vector<double>{5, 6, 3, 4, 1, 2}));
  std::vector<double> even{1, 2, 3, 4};
  flip_rows(even, 1, 4);
  EXPECT_EQ(even, (std::vector<double>{4, 3, 2, 1}));
  std::vector<double> mismatched{1, 2, 3, 4, 5};
  // 5 values do not fill 2 rows of 2, and a list whose size does not match is left as it was.
  flip_rows(mismatched, 2, 2);
  EXPECT_EQ(mismatched, (std::vector<double>{1, 2, 3, 4, 5}));
}

}  // namespace
}  // namespace packel
