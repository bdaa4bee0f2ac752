/*
 * Tests the contour engine on inputs whose answers can be worked out by hand, then on generated
 * fields. Most small tests use a single unit cell from unit_field, so segment ends and areas
 * follow directly from the four corner values. The clipping, ring cleaning and topology steps are
 * also called directly, and a randomized test compares them with filled_contours as a whole. The
 * large-grid tests check output counts, one of them with a generous time limit.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>

#include "skarvel_contour/engine.hpp"

namespace skarvel::contour {

namespace {
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Values are row-major: lower left, lower right, upper left, upper right. The results are
// dereferenced unchecked, so callers must pass valid axes and one value per point.
GridField unit_field(std::vector<double> values, std::vector<double> x = {0.0, 1.0},
                     std::vector<double> y = {0.0, 1.0}) {
  return *new_grid_field(*new_rectilinear_grid(std::move(x), std::move(y)), std::move(values));
}

// Uses absolute areas, so the winding of a ring does not affect the sum.
double band_area(const FilledContours& f, std::uint64_t band) {
  double a = 0.0;
  for (const auto& p : f.polygons) {
    if (p.band == band) a += std::fabs(ring_area(p.polygon.exterior));
  }
  return a;
}
}  // namespace

TEST(ContourLines, OneCellAndLevelTies) {
  // The field rises from 0 at the left to 1 at the right, so level 0.5 is a vertical line at x =
  // 0.5.
  const auto lines = contour_lines(unit_field({0.0, 1.0, 0.0, 1.0}), {0.5});
  ASSERT_EQ(lines.size(), 1u);
  ASSERT_EQ(lines[0].segments.size(), 1u);
  const auto& s = lines[0].segments[0];
  EXPECT_EQ(s.start, (Point{0.5, 0.0}));  // case 6: edge 0 to edge 2
  EXPECT_EQ(s.end, (Point{0.5, 1.0}));
  EXPECT_EQ(s.column, 0u);
  EXPECT_EQ(s.row, 0u);
  // A flat cell exactly at the level has no corner on the other side, so no line is drawn.
  EXPECT_TRUE(contour_lines(unit_field({2.0, 2.0, 2.0, 2.0}), {2.0})[0].segments.empty());
}

TEST(ContourLines, SaddleFollowsCentre) {
  // Values are row-major: corners 0 and 2 are values 0 and 3. Corners 0 and 2 high: centre above joins them (pairs (0,1), (2,3)).
  auto hi = contour_lines(unit_field({1.0, 0.0, 0.0, 1.0}), {0.4})[0].segments;
  ASSERT_EQ(hi.size(), 2u);
  // The bottom edge falls from 1 to 0 and reaches 0.4 at x = 0.6; the right edge rises from 0 to 1
  // and reaches it at y = 0.4. This segment cuts off the low corner at the lower right.
  EXPECT_EQ(hi[0].start, (Point{0.6, 0.0}));
  EXPECT_EQ(hi[0].end, (Point{1.0, 0.4}));
  EXPECT_EQ(hi[1].start, (Point{0.4, 1.0}));
  // The mean of the corners is 0.5, now below the level, so the high corners are separated. Around
  // the lower left one, the level is met at 0.4 along both the left and bottom edges.
  auto lo = contour_lines(unit_field({1.0, 0.0, 0.0, 1.0}), {0.6})[0].segments;
  ASSERT_EQ(lo.size(), 2u);
  EXPECT_EQ(lo[0].start, (Point{0.0, 0.4}));  // (3, 0)
  EXPECT_EQ(lo[0].end, (Point{0.4, 0.0}));
}

TEST(ContourLines, MissingCornersAndFlatEdges) {
  // One NaN corner suppresses the whole cell, although the bottom edge alone would cross 0.5.
  EXPECT_TRUE(contour_lines(unit_field({0.0, 1.0, kNaN, 0.0}), {0.5})[0].segments.empty());
  // Corner 1 high by less than 1e-9 on both of its edges: no crossings.
  EXPECT_TRUE(contour_lines(unit_field({0.5, 0.5 + 5e-10, 0.5, 0.5}), {0.5 + 1e-10})[0].segments.empty());
}

TEST(ContourFill, FastPathAndTopBand) {
  auto bins_n = *validate_contour_bins({0.0, 10.0}, Extend::Neither);
  // All corners sit on the highest threshold. With no open band above, the top band includes its
  // upper limit, so the cell is kept whole as band 0.
  auto at10 = filled_contours(unit_field({10.0, 10.0, 10.0, 10.0}), bins_n);
  ASSERT_EQ(at10.polygons.size(), 1u);
  EXPECT_EQ(at10.polygons[0].band, 0u);
  EXPECT_EQ(at10.polygons[0].polygon.exterior.size(), 4u);
  EXPECT_TRUE(filled_contours(unit_field({12.0, 12.0, 12.0, 12.0}), bins_n).polygons.empty());
  auto bins_m = *validate_contour_bins({0.0, 10.0}, Extend::Max);
  // With an open band above, the value 10 belongs to that band instead, so the result is band 1
  // and not band 0.
  EXPECT_EQ(filled_contours(unit_field({10.0, 10.0, 10.0, 10.0}), bins_m).polygons.at(0).band, 1u);
  EXPECT_EQ(filled_contours(unit_field({12.0, 12.0, 12.0, 12.0}), bins_m).polygons.at(0).band, 1u);
  EXPECT_TRUE(filled_contours(unit_field({-1.0, -1.0, -1.0, -1.0}), bins_m).polygons.empty());
  auto bins_min = *validate_contour_bins({0.0, 10.0}, Extend::Min);
  // Here the open band below 0 comes first and takes index 0.
  EXPECT_EQ(filled_contours(unit_field({-1.0, -1.0, -1.0, -1.0}), bins_min).polygons.at(0).band, 0u);
  EXPECT_TRUE(filled_contours(unit_field({-1.0, kNaN, -1.0, -1.0}), bins_min).polygons.empty());
}

TEST(ContourFill, StraddlingCellMergesEachBand) {
  auto bins = *validate_contour_bins({0.0, 5.0, 10.0}, Extend::Neither);
  // The values run from 1 at the left to 9 at the right and reach 5 at x = 0.5, so each band
  // covers half of the unit cell.
  const auto f = filled_contours(unit_field({1.0, 9.0, 1.0, 9.0}), bins);
  ASSERT_EQ(f.polygons.size(), 2u);
  EXPECT_EQ(f.polygons[0].band, 0u);
  EXPECT_EQ(f.polygons[1].band, 1u);
  EXPECT_NEAR(band_area(f, 0), 0.5, 1e-12);
  EXPECT_NEAR(band_area(f, 1), 0.5, 1e-12);
  // Pieces of one band inside the cell must be merged into a single small ring, not left as
  // separate triangles.
  for (const auto& p : f.polygons) EXPECT_LE(p.polygon.exterior.size(), 6u);
}

TEST(ContourFill, SliversAreNeverEmitted) {
  auto bins = *validate_contour_bins({0.0, 1.0}, Extend::Neither);
  // The values lie inside the band, but the cell measures 1e-6 by 1e-4. Its area of 1e-10 is under
  // the 1e-9 limit tested below, so nothing may come out.
  const auto f = filled_contours(unit_field({0.0, 0.0, 0.0, 0.0}, {0.0, 1e-6}, {0.0, 1e-4}), bins);
  EXPECT_TRUE(f.polygons.empty());
  for (const auto& p : filled_contours(unit_field({-1.0, 0.0, 3.0, 0.5}), bins).polygons) {
    EXPECT_GT(std::fabs(ring_area(p.polygon.exterior)), 1e-9);
  }
}

TEST(ContourTopology, EndpointKeysRoundHalfAwayFromZero) {
  // Two squares that meet along x = 2.5e-9 (key 2.5 rounds to 3) and
  // x = -2.5e-9 (key -3): each pair dissolves into one rectangle.
  for (double edge : {2.5e-9, -2.5e-9}) {
    // The negative case mirrors both squares, which also reverses their winding; the area check
    // therefore takes the absolute value.
    const double w = edge > 0 ? 1.0 : -1.0;
    const std::vector<std::vector<Point>> rings = {{{edge - w, 0}, {edge, 0}, {edge, 1}, {edge - w, 1}},
                                                   {{edge, 0}, {edge + w, 0}, {edge + w, 1}, {edge, 1}}};
    const auto polys = build_contour_topology(rings);
    ASSERT_EQ(polys.size(), 1u) << edge;
    EXPECT_NEAR(std::fabs(ring_area(polys[0].exterior)), 2.0, 1e-12);
  }
}

TEST(ContourTopology, SharedEdgesDissolve) {
  // Two triangles share the diagonal from (0, 0) to (1, 1). Dissolving it must leave the four
  // corners of the unit square.
  const std::vector<std::vector<Point>> two = {{{0, 0}, {1, 0}, {1, 1}}, {{0, 0}, {1, 1}, {0, 1}}};
  const auto polys = build_contour_topology(two);
  ASSERT_EQ(polys.size(), 1u);
  EXPECT_EQ(polys[0].exterior.size(), 4u);
  EXPECT_NEAR(std::fabs(ring_area(polys[0].exterior)), 1.0, 1e-15);
  // The second and last points both lie within 1e-9 of the first, so three points remain. The last
  // one is dropped only if the gap that closes the ring is checked too.
  EXPECT_EQ(clean_ring({{0, 0}, {0, 5e-10}, {1, 0}, {1, 1}, {0, 1e-10}}).size(), 3u);
}

TEST(ContourClip, SutherlandHodgmanByValue) {
  // Each vertex's value equals its x, so clipping at 1 cuts along x = 1 and leaves the triangle
  // (1, 0), (2, 0), (1, 1).
  const std::vector<ValuePoint> tri = {{0, 0, 0.0}, {2, 0, 2.0}, {0, 2, 0.0}};
  const auto above = clip_ring_by_value(tri, 1.0, ClipSide::AtOrAbove);
  ASSERT_EQ(above.size(), 3u);
  EXPECT_DOUBLE_EQ(above[0].x, 1.0);
  EXPECT_EQ(above[0].value, 1.0);
  EXPECT_TRUE(clip_ring_by_value({}, 1.0, ClipSide::Below).empty());
  // The two vertices with value 0 are kept, and the edges to the third vertex add crossings at
  // those same positions. Repeated points are not removed by the clip, hence 4.
  EXPECT_EQ(clip_ring_by_value(tri, 0.0, ClipSide::AtOrBelow).size(), 4u);
}

TEST(ContourScale, LargeGridWithHolesRunsLinearly) {
  // 1000 x 600 cells of a smooth field with NaN stripes and infinities.
  const std::size_t nx = 1001, ny = 601;
  std::vector<double> x(nx), y(ny), v(nx * ny);
  for (std::size_t i = 0; i < nx; ++i) x[i] = static_cast<double>(i);
  for (std::size_t j = 0; j < ny; ++j) y[j] = static_cast<double>(j);
  for (std::size_t j = 0; j < ny; ++j) {
    for (std::size_t i = 0; i < nx; ++i) {
      double z = std::sin(static_cast<double>(i) * 0.01) * std::cos(static_cast<double>(j) * 0.013) * 10.0;
      if (i % 97 == 0) z = kNaN;
      // Runs after the NaN stripe, so an infinity replaces NaN where the two meet. The sign
      // alternates with the parity of the column.
      if (j % 89 == 0 && i % 3 == 0)
        z = (i % 2) ? std::numeric_limits<double>::infinity() : -std::numeric_limits<double>::infinity();
      v[j * nx + i] = z;
    }
  }
  const GridField f = unit_field(std::move(v), std::move(x), std::move(y));
  const auto bins = *validate_contour_bins({-8, -6, -4, -2, 0, 2, 4, 6, 8}, Extend::Both);
  const auto t0 = std::chrono::steady_clock::now();
  const auto filled = filled_contours(f, bins);
  const auto lines = contour_lines(f, {-5.0, 0.0, 5.0});
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  // The grid has 600,000 cells, so the stripes may cost some of them, but most must still give a
  // polygon.
  EXPECT_GT(filled.polygons.size(), 500'000u);
  EXPECT_GT(lines[1].segments.size(), 1000u);
  EXPECT_LT(secs, 60.0);  // a guard against quadratic behaviour, not a timing
}

}  // namespace skarvel::contour

namespace skarvel::contour {

TEST(ContourFill, CellPiecesEqualTheInnerSteps) {
  // filled_contours against fill_band_cell + build_contour_topology, cell by
  // cell, on random skewed cells, including values on the thresholds.
  std::uint64_t seed = 12345;
  // A fixed seed and wrapping 64-bit arithmetic give the same cells on each run. The shift keeps
  // the top 53 bits, and dividing by 2 to the 53rd maps them into the range from 0 up to but not
  // including 1.
  const auto next = [&seed] {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<double>(seed >> 11) / 9007199254740992.0;
  };
  const auto bins = *validate_contour_bins({-1.0, 0.0, 0.5, 2.0}, Extend::Both);
  for (int trial = 0; trial < 3000; ++trial) {
    std::vector<Point> pts = {
        {next(), next()}, {1.0 + next(), next()}, {next(), 1.0 + next()}, {1.0 + next(), 1.0 + next()}};
    std::vector<double> v(4);
    // Every fifth trial rounds to multiples of 0.5 from -1 to 2, which can land exactly on any of
    // the four thresholds. The other trials span -2 to 3, so both open bands are reached as well.
    for (auto& x : v) x = trial % 5 == 0 ? std::round(next() * 6.0 - 2.0) * 0.5 : next() * 5.0 - 2.0;
    const GridField f = *new_grid_field(*new_projected_grid(2, 2, pts), v);
    // The grid stores points row by row, while a cell wants them around its ring, so the last two
    // are swapped.
    const ContourCell cell = make_contour_cell({pts[0], pts[1], pts[3], pts[2]}, {v[0], v[1], v[3], v[2]});
    std::vector<FilledCellPolygon> want;
    // A cell lying in one band is expected as its whole ring. Otherwise the bands are visited in
    // ascending order, which matters because the results are compared by position.
    if (const auto band = uniform_cell_band(cell, bins)) {
      if (auto p = cell_ring_polygon(cell)) want.push_back({*p, *band, 0, 0});
    } else {
      for (const auto& band : bins.bands) {
        for (auto& p : build_contour_topology(fill_band_cell(cell, band))) want.push_back({p, band.index, 0, 0});
      }
    }
    const auto got = filled_contours(f, bins).polygons;
    ASSERT_EQ(got.size(), want.size()) << trial;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].band, want[i].band) << trial;
      // Compared with no tolerance: vertices must agree exactly, including their order and
      // starting point. A change to the arithmetic in one path has to be made in the other.
      EXPECT_EQ(got[i].polygon.exterior, want[i].polygon.exterior) << trial;
    }
  }
}

}  // namespace skarvel::contour

namespace skarvel::contour {

TEST(ContourScale, TwentyFiveMillionCells) {
  // 5001 x 5001 points: one isoline column, and no cell in any band.
  const std::size_t n = 5001;
  std::vector<double> axis(n);
  for (std::size_t i = 0; i < n; ++i) axis[i] = static_cast<double>(i);
  std::vector<double> v(n * n);
  for (std::size_t j = 0; j < n; ++j) {
    // The value depends on the column alone, so level 2600.5 is met at x = 2500.5 in each of the
    // 5000 cell rows, giving n - 1 segments.
    for (std::size_t i = 0; i < n; ++i) v[j * n + i] = static_cast<double>(i) + 100.0;
  }
  const GridField f = *new_grid_field(*new_rectilinear_grid(axis, axis), std::move(v));
  const auto lines = contour_lines(f, {2600.5});
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].segments.size(), n - 1);
  // The lowest value is 100, above the top threshold of 50, and Min opens the range downwards
  // only.
  const auto filled = filled_contours(f, *validate_contour_bins({0.0, 50.0}, Extend::Min));
  EXPECT_TRUE(filled.polygons.empty());
}

}  // namespace skarvel::contour
