/*
 * Checks the section path code from its error texts up to whole sampled paths. Points go through
 * the validating constructor, points make a path, and a path is sampled either evenly or at given
 * distances; each stage is tested for what it refuses and for the values it returns. The last test
 * compares sampled paths with reference values read from a data file.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "base/error.hpp"
#include "skarvel_cross_section/error.hpp"
#include "skarvel_cross_section/path.hpp"

namespace xs = skarvel::section;
using xs::CrossSectionErrorKind;

// Checked at compile time: if the error type stops meeting the concept, the build fails before a
// test can run.
static_assert(base::ErrorRecord<xs::CrossSectionError>);

TEST(SectionError, DisplayTexts) {
  EXPECT_EQ(xs::shape_mismatch("scalar section values", 1200, 1199).message(),
            "shape mismatch for scalar section values: expected 1200 values, found 1199");
  // These kinds have fixed texts, so the kind alone is enough to build the error. The shape
  // mismatch above is apart because its text carries a name and two counts.
  const std::pair<CrossSectionErrorKind, const char*> table[] = {
      {CrossSectionErrorKind::TooFewWaypoints, "cross-section path requires at least two waypoints"},
      {CrossSectionErrorKind::ZeroLengthPath, "cross-section path has zero total distance"},
      {CrossSectionErrorKind::TooFewSamples, "cross-section sampling requires at least two points"},
      {CrossSectionErrorKind::InvalidSpacing, "cross-section spacing must be finite and > 0"},
      {CrossSectionErrorKind::TooFewLevels, "vertical axis requires at least two levels"},
      {CrossSectionErrorKind::NonMonotonicLevels, "vertical levels must be strictly monotonic"},
      {CrossSectionErrorKind::InvalidDistances, "distance coordinates must be finite and strictly increasing"},
      {CrossSectionErrorKind::InvalidCoordinates, "geographic coordinates must be finite, with latitude in [-90, 90]"},
      {CrossSectionErrorKind::InvalidLevels, "vertical levels must be finite, and positive for log-pressure axes"},
      {CrossSectionErrorKind::TerrainMismatch, "terrain profile must align with its distance coordinate"},
      {CrossSectionErrorKind::RenderTooSmall, "render width and height must both be at least 2 pixels"},
      {CrossSectionErrorKind::NoPlotArea, "render margins leave no drawable plot area"},
      {CrossSectionErrorKind::ColorRampTooShort, "color ramp must contain at least two colors"},
      {CrossSectionErrorKind::NoFiniteData, "section does not contain any finite data values"},
      {CrossSectionErrorKind::RenderTooLarge, "render width times height must not exceed 268435456 pixels"},
  };
  for (const auto& [kind, text] : table) EXPECT_EQ(xs::section_error(kind).message(), text);
}

// Latitude and longitude are treated differently: a latitude beyond a pole is an error, while a
// longitude is wrapped into [-180, 180). So 190 becomes -170, and 180 becomes -180, since the
// upper end is excluded. The poles themselves are accepted.
TEST(SectionPath, GeoPointValidation) {
  EXPECT_EQ(xs::new_geo_point(91, 0).error().kind, CrossSectionErrorKind::InvalidCoordinates);
  EXPECT_EQ(xs::new_geo_point(0, NAN).error().kind, CrossSectionErrorKind::InvalidCoordinates);
  EXPECT_EQ(xs::new_geo_point(NAN, 0).error().kind, CrossSectionErrorKind::InvalidCoordinates);
  EXPECT_DOUBLE_EQ(xs::new_geo_point(45, 190)->lon, -170);
  EXPECT_DOUBLE_EQ(xs::new_geo_point(45, 180)->lon, -180);
  const auto p = xs::new_geo_point(-90, -180);
  EXPECT_DOUBLE_EQ(p->lat, -90);
  EXPECT_DOUBLE_EQ(p->lon, -180);
}

// Dereferences the result without checking it, so pass only coordinates that new_geo_point
// accepts.
xs::GeoPoint gp(double lat, double lon) { return *xs::new_geo_point(lat, lon); }

TEST(SectionPath, PathValidationAndEnds) {
  EXPECT_EQ(xs::new_section_path({gp(1, 1)}).error().kind, CrossSectionErrorKind::TooFewWaypoints);
  // Two waypoints satisfy the count, but they coincide, so the error is about length.
  EXPECT_EQ(xs::new_section_path({gp(1, 1), gp(1, 1)}).error().kind, CrossSectionErrorKind::ZeroLengthPath);
  const auto path = *xs::new_section_path({gp(40, -100), gp(41, -95)});
  EXPECT_EQ(xs::sample_path_evenly(path, 0).error().kind, CrossSectionErrorKind::TooFewSamples);
  EXPECT_EQ(xs::sample_path_evenly(path, 1).error().kind, CrossSectionErrorKind::TooFewSamples);
  const auto two = *xs::sample_path_evenly(path, 2);
  ASSERT_EQ(two.points.size(), 2u);
  EXPECT_DOUBLE_EQ(two.points[0].lat, 40);
  EXPECT_DOUBLE_EQ(two.points[1].lon, -95);
  EXPECT_EQ(xs::sample_path_at_distances(path, {0.0, NAN}).error().kind, CrossSectionErrorKind::InvalidDistances);
  EXPECT_EQ(xs::sample_path_at_distances(path, {0.0}).error().kind, CrossSectionErrorKind::TooFewSamples);
  // Finite distances off the path are clamped to its ends, not refused: -5 gives the start, and
  // 1e9 gives the end of segment 0, the only segment, at fraction 1.
  const auto clamp = *xs::sample_path_at_distances(path, {-5.0, 1e9});
  EXPECT_EQ(clamp.points[0].distance_km, 0.0);
  EXPECT_EQ(clamp.points[0].segment_fraction, 0.0);
  EXPECT_DOUBLE_EQ(clamp.points[1].lat, 41);
  EXPECT_EQ(clamp.points[1].segment_index, 0u);
  EXPECT_EQ(clamp.points[1].segment_fraction, 1.0);
}

TEST(SectionPath, InnerWaypointAndZeroSegment) {
  const auto path = *xs::new_section_path({gp(0, 0), gp(0, 1), gp(0, 2)});
  // Taking the length from the library puts the first sample on the inner waypoint. That point
  // counts as the end of segment 0 (fraction 1), not the start of segment 1; one kilometre further
  // lies in segment 1.
  const double l0 = xs::segment_lengths_km(path.waypoints)[0];
  const auto s = *xs::sample_path_at_distances(path, {l0, l0 + 1});
  EXPECT_EQ(s.points[0].segment_index, 0u);
  EXPECT_EQ(s.points[0].segment_fraction, 1.0);
  EXPECT_EQ(s.points[1].segment_index, 1u);
  // The first segment has no length, so a fraction computed as distance over length would be 0/0;
  // the expected fraction at distance 0 is 0. At 10 km the sample is already in segment 1.
  const auto aac = *xs::new_section_path({gp(5, 5), gp(5, 5), gp(6, 5)});
  const auto z = *xs::sample_path_at_distances(aac, {0.0, 10.0});
  EXPECT_EQ(z.points[0].segment_index, 0u);
  EXPECT_EQ(z.points[0].segment_fraction, 0.0);
  EXPECT_DOUBLE_EQ(z.points[0].lat, 5);
  EXPECT_EQ(z.points[1].segment_index, 1u);
}

TEST(SectionPath, BearingsLengthsAntimeridian) {
  EXPECT_NEAR(xs::initial_bearing_deg(gp(0, 0), gp(0, 1)), 90, 1e-12);
  EXPECT_NEAR(xs::initial_bearing_deg(gp(0, 0), gp(1, 0)), 0, 1e-12);
  EXPECT_NEAR(xs::initial_bearing_deg(gp(1, 0), gp(0, 0)), 180, 1e-12);
  // One degree along a meridian on a sphere of radius 6371 km, about 111.19 km.
  EXPECT_NEAR(xs::segment_lengths_km({gp(10, 3), gp(11, 3)})[0], 6371 * M_PI / 180, 1e-9);
  // The ends are 2 degrees apart across the antimeridian. Samples interpolated the long way,
  // through longitude 0, would fail the band check below.
  const auto path = *xs::new_section_path({gp(10, 179), gp(10, -179)});
  const auto s = *xs::sample_path_evenly(path, 11);
  for (const auto& p : s.points) {
    EXPECT_GE(p.lon, -180);
    EXPECT_LT(p.lon, 180);
    EXPECT_TRUE(p.lon >= 179 || p.lon <= -179) << p.lon;
  }
}

// Runs nearly from pole to pole, so an error that built up from sample to sample would show at the
// last point.
TEST(SectionPath, MillionSamplesStayBounded) {
  const auto path = *xs::new_section_path({gp(-89.9, 0), gp(89.9, 0.001)});
  const auto s = *xs::sample_path_evenly(path, 1000000);
  ASSERT_EQ(s.points.size(), 1000000u);
  EXPECT_NEAR(s.points.back().lat, 89.9, 1e-9);
}

// Against pyproj.Geod(a=6371000, f=0): inv for length and bearing, npts for
// the interior points (tests/data/make_path_oracle.py).
TEST(SectionPath, MatchesGeodOracle) {
  std::ifstream in(std::string(TESSOR_TEST_DATA_DIR) + "/path_oracle.txt");
  ASSERT_TRUE(in.good());
  std::string line;
  int paths = 0;
  // Each block is a PATH line with both ends, the count n, the length and the bearing, followed by
  // n lines of latitude and longitude. The inner loop reads from the same stream, so a wrong n
  // makes the next tag check fail.
  while (std::getline(in, line)) {
    std::istringstream h(line);
    std::string tag;
    double la1, lo1, la2, lo2, len, az;
    int n;
    h >> tag >> la1 >> lo1 >> la2 >> lo2 >> n >> len >> az;
    ASSERT_EQ(tag, "PATH");
    const auto path = *xs::new_section_path({gp(la1, lo1), gp(la2, lo2)});
    // The file's n points exclude the ends, so n + 2 samples are taken and point i is compared
    // with sample i + 1.
    const auto s = *xs::sample_path_evenly(path, static_cast<std::uint64_t>(n + 2));
    EXPECT_NEAR(s.total_distance_km, len, 1e-6);
    EXPECT_NEAR(s.points[0].bearing_deg, az, 1e-9);
    for (int i = 0; i < n; ++i) {
      ASSERT_TRUE(std::getline(in, line));
      std::istringstream p(line);
      double la, lo;
      p >> la >> lo;
      const auto& q = s.points[static_cast<std::size_t>(i + 1)];
      EXPECT_NEAR(q.lat, la, 1e-9) << line;
      // Compares longitudes modulo 360, so -180 against 180 gives fmod(180, 360) - 180 = 0. Adding
      // 540 keeps the argument of fmod positive, as its result takes the sign of that argument.
      double dl = std::fmod(q.lon - lo + 540.0, 360.0) - 180.0;
      EXPECT_NEAR(dl, 0.0, 1e-9) << line;
    }
    ++paths;
  }
  // An empty or shortened file would otherwise pass with few or no comparisons made.
  EXPECT_EQ(paths, 5);
}
