/*
 * Pins the observable behaviour of the contour constructors: exact error texts, corner lookup and
 * band layout. The err_ helpers run one constructor each and flatten the result to a string, so a
 * table can compare whole messages. Grids are built first and then passed to the field and corner
 * functions, whose results are checked before they are dereferenced.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/error.hpp"
#include "skarvel_contour/error.hpp"
#include "skarvel_contour/field.hpp"
#include "skarvel_contour/grid.hpp"
#include "skarvel_contour/levels.hpp"

namespace skarvel::contour {

// Checked at compile time, so a ContourError that stops meeting base::ErrorRecord breaks the build
// before a test can run.
static_assert(base::ErrorRecord<ContourError>);

namespace {
constexpr double kLevelNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kLevelInf = std::numeric_limits<double>::infinity();

// Gives "ok" on success, so a constructor that wrongly accepts bad input shows up as a plain
// string mismatch.
std::string err_rect(std::vector<double> x, std::vector<double> y) {
  auto g = new_rectilinear_grid(std::move(x), std::move(y));
  return g ? "ok" : fmt_contour_error(g.error());
}
std::string err_proj(std::uint64_t nx, std::uint64_t ny, std::vector<Point> p) {
  auto g = new_projected_grid(nx, ny, std::move(p));
  return g ? "ok" : fmt_contour_error(g.error());
}
std::string err_levels(std::vector<double> v) {
  auto r = validate_contour_levels(std::move(v));
  return r ? "ok" : fmt_contour_error(r.error());
}
// Extend stays fixed at Neither because the rows using this helper look only at threshold errors,
// not at bands.
std::string err_bins(std::vector<double> v) {
  auto r = validate_contour_bins(std::move(v), Extend::Neither);
  return r ? "ok" : fmt_contour_error(r.error());
}
}  // namespace

TEST(ContourErrors, MessageIsTheDisplayText) {
  const auto g = new_rectilinear_grid({0, 1, 1}, {0, 1});
  // Must be fatal: calling error() on an expected that holds a value is undefined behaviour.
  ASSERT_FALSE(g);
  EXPECT_EQ(g.error().message(), fmt_contour_error(g.error()));
  EXPECT_EQ(fmt_contour_error(g.error()), "x axis must be strictly monotonic; values at 1 and 2 were 1 and 1");
}

TEST(ContourErrors, EveryTextExactly) {
  // Some rows break two rules and so fix the order of checks. The x axis 0, 1, 0.5, inf already
  // turns back at index 2, yet the error names the infinity at 3, so finiteness is tested over the
  // whole axis before order. The 2^33 by 2^33 grid needs 2^66 points, beyond 64 bits, and the
  // expected count is reported as 2^64 - 1 instead of a wrapped 0, which would match the empty
  // point list.
  const std::pair<std::string, std::string> cases[] = {
      {err_proj(1, 5, {}), "grid shape must be at least 2x2, got 1x5"},
      {err_proj(3, 0, {}), "grid shape must be at least 2x2, got 3x0"},
      {err_rect({1.0}, {1.0, 2.0}), "x axis must contain at least 2 values, got 1"},
      {err_rect({1.0, 2.0}, {}), "y axis must contain at least 2 values, got 0"},
      {err_rect({0.0, 1.0, 1.0}, {0.0, 1.0}), "x axis must be strictly monotonic; values at 1 and 2 were 1 and 1"},
      {err_rect({0.0, 0.0}, {0.0, 1.0}), "x axis must be strictly monotonic; values at 0 and 1 were 0 and 0"},
      {err_rect({0.0, 1.0}, {3.0, 2.0, 2.5}), "y axis must be strictly monotonic; values at 1 and 2 were 2 and 2.5"},
      {err_rect({0.0, kLevelNaN}, {0.0, 1.0}), "x axis value at 1 was not finite: NaN"},
      {err_rect({0.0, 1.0}, {-kLevelInf, 1.0}), "y axis value at 0 was not finite: -inf"},
      {err_rect({0.0, 1.0, 0.5, kLevelInf}, {0.0, 1.0}), "x axis value at 3 was not finite: inf"},
      {err_proj(2, 2, {{0, 0}, {1, 0}, {0, 1}}), "projected grid point count mismatch: expected 4, got 3"},
      {err_proj(2, 2, {{0, 0}, {1, 0}, {0, kLevelNaN}, {1, 1}}), "projected grid point at 2 was not finite: (0, NaN)"},
      {err_proj(1ull << 33, 1ull << 33, {}),
       "projected grid point count mismatch: expected 18446744073709551615, got 0"},
      {err_levels({}), "at least one contour level is required"},
      {err_bins({1.0}), "at least two thresholds are required to form bins"},
      {err_levels({1.0, 1.0}), "levels must be strictly ascending; values at 0 and 1 were 1 and 1"},
      {err_levels({3.0, 1.0, kLevelNaN}), "level at index 2 was not finite: NaN"},
      {err_bins({0.5, -0.25}), "levels must be strictly ascending; values at 0 and 1 were 0.5 and -0.25"},
      {err_bins({0.0, kLevelInf}), "level at index 1 was not finite: inf"},
  };
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want);

  auto g = new_rectilinear_grid({0.0, 1.0}, {0.0, 1.0});
  ASSERT_TRUE(g);
  // A field needs one value per grid node, here 2 x 2 = 4, not one per cell.
  auto f = new_grid_field(*g, {1.0, 2.0, 3.0});
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().message(), "field value count mismatch: expected 4, got 3");
  // Unlike coordinates, field values may be NaN or infinite.
  EXPECT_TRUE(new_grid_field(*g, {kLevelNaN, kLevelInf, -kLevelInf, 1.0}));
}

TEST(ContourGrid, DescendingAxesAndCorners) {
  auto g = new_rectilinear_grid({3.0, 2.0, 1.0}, {5.0, 4.0});
  ASSERT_TRUE(g);
  // Cell (1, 0) spans x nodes 1 and 2 and y nodes 0 and 1. Corners follow node indices, not
  // coordinate size, so on descending axes corner 0 has the larger x and y.
  const auto c = cell_corner_points(*g, 1, 0);
  ASSERT_TRUE(c);
  EXPECT_EQ((*c)[0], (Point{2.0, 5.0}));
  EXPECT_EQ((*c)[2], (Point{1.0, 4.0}));
  // Three x nodes and two y nodes make 2 x 1 cells, so i = 2 and j = 1 are each the first index
  // out of range.
  EXPECT_FALSE(cell_corner_points(*g, 2, 0));
  EXPECT_FALSE(cell_corner_points(*g, 0, 1));
}

TEST(ContourBins, BandsPerExtension) {
  auto n = validate_contour_bins({0.0, 10.0}, Extend::Neither);
  ASSERT_TRUE(n);
  ASSERT_EQ(n->bands.size(), 1u);
  EXPECT_EQ(n->bands[0], (ContourBand{0.0, 10.0, 0, true}));
  // Three thresholds bound two inner bands, and Both adds an open one at each end, giving four.
  // The open lower band takes index 0, which moves 5 to 10 to index 2; the flag is true on the
  // last band.
  auto b = validate_contour_bins({0.0, 5.0, 10.0}, Extend::Both);
  ASSERT_TRUE(b);
  ASSERT_EQ(b->bands.size(), 4u);
  EXPECT_EQ(b->bands[0], (ContourBand{std::nullopt, 0.0, 0, false}));
  EXPECT_EQ(b->bands[2], (ContourBand{5.0, 10.0, 2, false}));
  EXPECT_EQ(b->bands[3], (ContourBand{10.0, std::nullopt, 3, true}));
}

}  // namespace skarvel::contour
