/*
 * Checks the composite wind and instability fields by hand-worked values and by exact agreement
 * between routes that must compute the same thing. Single columns are spread over a small grid
 * with `tile`, so a column's answer is known for each cell, and top-down storage comes from
 * reversing the column before it is spread. Where a reference formula or a second entry point
 * exists, results are compared bit for bit instead of within a tolerance. The tests share only
 * constant columns and pure helpers, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include "morvent/met/composite.hpp"
#include "par/pool.hpp"

namespace mc = morvent::met::composite;

namespace {

// Repeats one column over an nx x ny grid, level-major.
std::vector<double> tile(const std::vector<double>& col, std::size_t cells) {
  // Index k * cells + c puts a whole horizontal level together before the next one starts. With 6
  // cells, level 2 of cell 3 lands at 15.
  std::vector<double> out(col.size() * cells);
  for (std::size_t k = 0; k < col.size(); ++k)
    for (std::size_t c = 0; c < cells; ++c) out[k * cells + c] = col[k];
  return out;
}

// Reverse a column before tiling it: reversing the tiled array would flip the order of the cells
// as well as the levels.
std::vector<double> reversed(std::vector<double> v) { return {v.rbegin(), v.rend()}; }

// Entry k of these four columns describes one level, so they must keep equal lengths and the same
// order. Heights rise from 0 m while pressures fall from 100000 Pa.
const std::vector<double> kH{0, 700, 1400, 3100, 5800, 7500};
const std::vector<double> kU{-2, 0, 4, 12, 24, 30};
const std::vector<double> kV{2, 8, 14, 18, 14, 8};
const std::vector<double> kP{100000, 92500, 85000, 70000, 50000, 40000};

}  // namespace

TEST(MetComposite, WindSoundingHelicityAndShear) {
  const std::size_t nx = 3, ny = 2, n = nx * ny, nz = kH.size();
  auto u = tile(kU, n), v = tile(kV, n), h = tile(kH, n), p = tile(kP, n);
  // Takes the bare columns, not the tiled grids, since a storm motion belongs to one column.
  auto [us, vs] = mc::right_mover_motion(kU, kV, kH, kP);
  EXPECT_NEAR(us, 12.8, 0.1);
  EXPECT_NEAR(vs, 6.6, 0.1);
  auto srh1 = mc::compute_srh_with_pressure(u, v, h, p, nx, ny, nz, 1000);
  auto srh3 = mc::compute_srh_with_pressure(u, v, h, p, nx, ny, nz, 3000);
  ASSERT_TRUE(srh1 && srh3);
  // The cells all hold the same column, so the index is free to vary: first cell here, last cell
  // (5 of 0..5) for the deeper layer.
  EXPECT_NEAR((*srh1)[0], 115, 1.5);
  EXPECT_NEAR((*srh3)[5], 251, 1.5);
  // At 6000 m the wind lies 200/1700 of the way from the 5800 m level to the 7500 m one, about
  // (24.7, 13.3). Less the bottom wind (-2, 2) that is (26.7, 11.3), of length 29.0.
  auto shear = mc::compute_shear(u, v, h, nx, ny, nz, 0, 6000);
  ASSERT_TRUE(shear);
  EXPECT_NEAR((*shear)[2], 29.0, 0.1);

  // Top-down storage gives the same answers.
  auto ur = tile(reversed(kU), n), vr = tile(reversed(kV), n), hr = tile(reversed(kH), n), pr = tile(reversed(kP), n);
  // Exact equality over the whole grid: reversed storage must not even change rounding.
  EXPECT_EQ(*mc::compute_srh_with_pressure(ur, vr, hr, pr, nx, ny, nz, 3000), *srh3);
  EXPECT_EQ(*mc::compute_shear(ur, vr, hr, nx, ny, nz, 0, 6000), *shear);
  // A pressure array of the wrong length falls back to the plain level means.
  auto plain = mc::compute_srh_with_pressure(u, v, h, std::vector<double>{1, 2}, nx, ny, nz, 3000);
  ASSERT_TRUE(plain);
  EXPECT_TRUE(std::isfinite((*plain)[0]));
  EXPECT_NE((*plain)[0], (*srh3)[0]) << "the plain level mean gives another storm motion";
  // Calm column: storm motion is the mean wind and SRH is 0.
  auto calm = tile(std::vector<double>(nz, 5.0), n);
  EXPECT_EQ((*mc::compute_srh_with_pressure(calm, calm, h, p, nx, ny, nz, 3000))[0], 0.0);
  // Short inputs are refused.
  EXPECT_EQ(mc::compute_shear(std::vector<double>(3), v, h, nx, ny, nz, 0, 1).error().kind,
            morvent::WrfErrorKind::DimMismatch);
}

// The pressure-weighted mean wind is the trapezoid sum over its points (the
// layer's bottom, every level strictly inside it, its top), pair by pair in
// that order, bit for bit; with no weight it is the bottom's wind.
TEST(MetComposite, PressureWeightedMeanWindIsTheSumOverItsPoints) {
  const double nan = std::nan("");
  struct Case {
    const char* what;
    std::vector<double> h, u, v, p;
    double bottom, top;
  };
  const std::vector<double> h{0, 110, 420, 980, 1750, 3100, 4800, 6200, 8000};
  const std::vector<double> u{1.5, 3.25, 6.1, 9.7, 12.3, 15.9, 18.4, 21.0, 25.5};
  const std::vector<double> v{-2.0, -0.5, 1.75, 3.3, 4.1, 6.6, 7.25, 8.0, 9.9};
  const std::vector<double> p{1000.0, 987.3, 952.1, 893.4, 815.0, 690.2, 556.7, 463.3, 357.9};
  // "between two levels" has no level inside 5500-6000 m, so its sum is a single pair, and "0-500
  // m" takes in just the levels at 110 and 420. The shorter and empty columns check that lengths
  // may differ without reading past an end.
  const Case cases[] = {
      {"0-6 km", h, u, v, p, 0.0, 6000.0},
      {"0-500 m", h, u, v, p, 0.0, 500.0},
      {"between two levels", h, u, v, p, 5500.0, 6000.0},
      {"top above the profile", h, u, v, p, 1000.0, 9000.0},
      {"bottom below the profile", h, u, v, p, -50.0, 400.0},
      {"a missing height", {0, 110, nan, 980, 1750, 3100, 4800, 6200, 8000}, u, v, p, 0.0, 6000.0},
      {"a missing wind", h, {1.5, nan, 6.1, 9.7, 12.3, 15.9, 18.4, 21.0, 25.5}, v, p, 0.0, 6000.0},
      {"no pressure difference", h, u, v, std::vector<double>(h.size(), 850.0), 0.0, 6000.0},
      {"shorter pressure", h, u, v, {1000.0, 987.3, 952.1, 893.4, 815.0}, 0.0, 6000.0},
      {"shorter winds", h, {1.5, 3.25, 6.1}, {-2.0, -0.5, 1.75}, p, 100.0, 6000.0},
      {"empty", {}, {}, {}, {}, 0.0, 6000.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    struct Point {
      double u, v, p;
    };
    std::vector<Point> points{{mc::interp_at_height(c.bottom, c.h, c.u), mc::interp_at_height(c.bottom, c.h, c.v),
                               mc::interp_at_height(c.bottom, c.h, c.p)}};
    // Levels beyond the shortest column give no points: with five pressures, levels 5 and up are
    // left out although their heights and winds exist.
    const std::size_t n = std::min({c.h.size(), c.u.size(), c.v.size(), c.p.size()});
    // The strict bounds keep a level lying exactly on the bottom or top from being added beside
    // the interpolated end point. A NaN height fails both comparisons and drops out.
    for (std::size_t i = 0; i < n; ++i)
      if (c.h[i] > c.bottom && c.h[i] < c.top) points.push_back({c.u[i], c.v[i], c.p[i]});
    points.push_back({mc::interp_at_height(c.top, c.h, c.u), mc::interp_at_height(c.top, c.h, c.v),
                      mc::interp_at_height(c.top, c.h, c.p)});
    double sw = 0.0, su = 0.0, sv = 0.0;
    // The end points are pushed unconditionally, so there is at least one pair. In the 0-6 km case
    // the pair at 110 and 420 m weighs 987.3 - 952.1 = 35.2 and adds (3.25 + 6.1) / 2 * 35.2 =
    // 164.56 to su. Adding the pairs in another order could change the last bits.
    for (std::size_t i = 0; i + 1 < points.size(); ++i) {
      const double w = std::fabs(points[i].p - points[i + 1].p);
      sw += w;
      su += (points[i].u + points[i + 1].u) / 2.0 * w;
      sv += (points[i].v + points[i + 1].v) / 2.0 * w;
    }
    // A NaN weight sum also fails sw > 0, so it takes the bottom wind just as a zero sum does.
    const std::pair<double, double> want = sw > 0.0 ? std::pair{su / sw, sv / sw} : std::pair{points[0].u, points[0].v};
    const auto got = mc::pressure_weighted_mean_wind(c.h, c.u, c.v, c.p, c.bottom, c.top);
    // Comparing bits tells -0.0 from 0.0 and lets identical NaNs match, which == on doubles would
    // not.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(got.first), std::bit_cast<std::uint64_t>(want.first));
    EXPECT_EQ(std::bit_cast<std::uint64_t>(got.second), std::bit_cast<std::uint64_t>(want.second));
  }
}

TEST(MetComposite, CapeGridMatchesColumnInEitherOrderAndAnyPoolWidth) {
  const std::vector<double> p{92500, 85000, 70000, 50000, 40000, 30000, 25000, 20000, 15000, 10000};
  const std::vector<double> h{700, 1400, 3100, 5800, 7500, 9600, 10800, 12300, 14100, 16500};
  const std::vector<double> t{24, 20, 9, -8, -20, -38, -48, -55, -58, -58};
  const std::vector<double> q{0.016, 0.0135, 0.0075, 0.0024, 0.0008, 0.0001, 0.00003, 0.00001, 0.000005, 0.000003};
  const std::size_t nx = 4, ny = 3, n = nx * ny, nz = p.size();
  // The surface temperature is in kelvin (303.15 K is 30 °C) while the column temperatures are in
  // °C. The surface pressure lies below the lowest level, 92500 Pa.
  std::vector<double> psfc(n, 100000), t2(n, 303.15), q2(n, 0.018);
  par::Pool one(1), four(4);
  // The two runs differ in both storage order and pool width, so a mismatch below can come from
  // either.
  auto a = mc::compute_cape_cin(tile(p, n), tile(t, n), tile(q, n), tile(h, n), psfc, t2, q2, nx, ny, nz, "sb", &one);
  auto b = mc::compute_cape_cin(tile(reversed(p), n), tile(reversed(t), n), tile(reversed(q), n), tile(reversed(h), n),
                                psfc, t2, q2, nx, ny, nz, "sb", &four);
  ASSERT_TRUE(a && b);
  EXPECT_GT(a->cape[0], 1000);
  EXPECT_EQ(a->cape, b->cape);
  EXPECT_EQ(a->cin, b->cin);
  EXPECT_EQ(a->lcl, b->lcl);
  // Identical columns must give identical cells, whichever worker computed them.
  for (std::size_t c = 1; c < n; ++c) EXPECT_EQ(a->cape[c], a->cape[0]);
}

TEST(MetComposite, ElementwiseIndices) {
  auto stp =
      mc::compute_stp(std::vector<double>{1500, 1500, 1500, NAN, 1500}, std::vector<double>{500, -100, 1000, 1000, NAN},
                      std::vector<double>{150, 150, 150, 150, 150}, std::vector<double>{40, 20, NAN, 20, 20});
  ASSERT_TRUE(stp);
  // CAPE and helicity terms are 1500/1500 and 150/150. The LCL term is (2000 - 500) / 1000 = 1.5,
  // and the shear term 40/20 = 2 is held to 1.5.
  EXPECT_DOUBLE_EQ((*stp)[0], 1.5 * 1.5);
  // An LCL of -100 m would give 2.1; the term is held to 2.
  EXPECT_DOUBLE_EQ((*stp)[1], 2.0);
  EXPECT_EQ((*stp)[2], 0.0) << "missing shear must not raise STP";
  EXPECT_EQ((*stp)[3], 0.0);
  // Unlike missing CAPE or shear, which give 0, a missing LCL height stays missing in the result.
  EXPECT_TRUE(std::isnan((*stp)[4]));
  auto scp = mc::compute_scp(std::vector<double>{1000, 1000, 1000}, std::vector<double>{50, 50, 50},
                             std::vector<double>{10, 9.99, 25});
  // Shear of 10 counts as 10/20, anything below 10 gives 0, and 25 is held to 1 instead of 1.25.
  EXPECT_DOUBLE_EQ((*scp)[0], 0.5);
  EXPECT_EQ((*scp)[1], 0.0);
  EXPECT_EQ((*scp)[2], 1.0);
  // 2000 * 400 / 160000 = 5.
  EXPECT_DOUBLE_EQ((*mc::compute_ehi(std::vector<double>{2000}, std::vector<double>{400}))[0], 5.0);
  EXPECT_FALSE(mc::compute_ehi(std::vector<double>{1, 2}, std::vector<double>{1}));
  // Zero humidity must give a finite, very low dewpoint, not the minus infinity of a logarithm of
  // zero.
  EXPECT_NEAR(mc::dewpoint_from_q(0, 1000), -121.0, 0.1);
  // One level bounds no layer, so there is nothing to integrate; the second level below adds 10000
  // Pa, giving 100 / 9.80665, about 10.2.
  auto pw = mc::compute_pw(std::vector<double>{0.01}, std::vector<double>{100000}, 1, 1, 1);
  EXPECT_EQ((*pw)[0], 0.0);
  auto pw2 = mc::compute_pw(std::vector<double>{0.01, 0.01}, std::vector<double>{100000, 90000}, 1, 1, 2);
  EXPECT_NEAR((*pw2)[0], 0.01 * 10000 / 9.80665, 1e-9);
}

// The shear of heights given as height and ground has the bits of the shear of
// their differences, for rising, falling and NaN-holed columns and grounds of
// either sign; short inputs are refused as compute_shear refuses them.
TEST(MetComposite, ShearAboveGroundIsTheShearOfTheDifferences) {
  const double nan = std::nan("");
  struct Case {
    std::vector<double> msl;
    std::vector<double> ground;  // one value per cell of a 2 x 2 grid
    double bottom, top;
  };
  const std::vector<Case> cases = {
      {{312, 1011, 1713.5, 3409, 6110, 7815}, {312, 0.1, -4.25, 1234.5}, 0, 6000},
      {{7815, 6110, 3409, 1713.5, 1011, 312}, {312, 17.3, 0, 99.9}, 0, 1000},
      {{312, nan, 1713.5, 3409, 6110, 7815}, {0.3, 1.7, 2.9, 5000}, 250, 3000},
      {{-20, 680, 1380, 3080, 5780, 7480}, {-20, -7.77, 3.33, 1e-9}, 0, 6000},
  };
  const std::size_t nx = 2, ny = 2, n = nx * ny, nz = kU.size();
  const auto u = tile(kU, n), v = tile(kV, n);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    std::vector<double> msl = tile(c.msl, n);
    // Shifts each cell's column by a further 0.125 m, so that a result taken from the wrong cell
    // would not go unnoticed as it could with equal columns.
    for (std::size_t k = 0; k < nz; ++k)
      for (std::size_t cell = 0; cell < n; ++cell) msl[k * n + cell] += 0.125 * static_cast<double>(cell);
    std::vector<double> agl(msl.size());
    // j % n recovers the cell from the level-major index, so one ground value serves all levels of
    // its cell: j = 6 is level 1 of cell 2.
    for (std::size_t j = 0; j < msl.size(); ++j) agl[j] = msl[j] - c.ground[j % n];
    auto want = mc::compute_shear(u, v, agl, nx, ny, nz, c.bottom, c.top);
    auto got = mc::compute_shear_above_ground(u, v, msl, c.ground, nx, ny, nz, c.bottom, c.top);
    ASSERT_TRUE(want && got) << "case " << i;
    ASSERT_EQ(got->size(), want->size()) << "case " << i;
    for (std::size_t cell = 0; cell < n; ++cell) {
      EXPECT_EQ(std::bit_cast<std::uint64_t>((*got)[cell]), std::bit_cast<std::uint64_t>((*want)[cell]))
          << "case " << i << " cell " << cell;
    }
  }
  const auto msl = tile(cases[0].msl, n);
  // Three grounds for four cells, then heights one value short of the 24 needed; either must yield
  // no result.
  EXPECT_FALSE(mc::compute_shear_above_ground(u, v, msl, std::vector<double>{0, 0, 0}, nx, ny, nz, 0, 6000));
  EXPECT_FALSE(mc::compute_shear_above_ground(u, v, std::span<const double>(msl).first(msl.size() - 1), cases[0].ground,
                                              nx, ny, nz, 0, 6000));
}
