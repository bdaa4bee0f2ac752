// The buoyancy bounds of a column's levels: what they rest on (the saturated
// lift's secant ends within 0.001 K of its root wherever they are used), that
// they hold at every level for parcels on either side of them, and that
// lifts reading them give the bits of lifts that compute every level; and
// that lifts of one column reading the sub-layer energies an earlier lift of
// the same parcel left there give the bits of lifts that compute them all;
// and that lifts taking a column's layers as runs give the bits of lifts
// taking them one by one; and that the equilibrium level read through the
// bounds is the one that lifts every level, also when the lift stopped its
// scan of the levels below the top.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <span>
#include <utility>
#include <vector>

#include "calcora/saturated_lift.hpp"
#include "calcora/vector_math.hpp"
#include "morvent/met/thermo.hpp"
#include "../../src/met/lift_kernels.hpp"
#include "../../src/met/thermo_levels.hpp"

namespace buoyancy_bounds_test {

namespace mt = morvent::met::thermo;

// The wet-bulb potential temperature the lift's secant inverts: th -
// wobus(th) + wobus(t) for the temperature t at Exner factor pi.
double relation(double t, double pi) {
  const double th = (t + mt::kT0) / pi - mt::kT0;
  return th + mt::wobus(t) - mt::wobus(th);
}

TEST(BuoyancyBounds, SecantEndsNearItsRootWhereTheBoundsAreUsed) {
  double worst = 0;
  for (double p = mt::kSureLowestPressure; p < 1000.0; p += 9.7) {
    const double pi = calcora::vm::pow(p / 1000.0, mt::kKappa);
    for (double tm = mt::kSureLowest; tm <= mt::kSureHighest; tm += 0.173) {
      const double got = calcora::lift::saturated_temperature(pi, tm, mt::wobus(tm));
      double lo = got - 3.0, hi = got + 3.0;
      ASSERT_LT(relation(lo, pi), tm) << p << " " << tm;
      ASSERT_GT(relation(hi, pi), tm) << p << " " << tm;
      for (int i = 0; i < 60; ++i) {
        const double mid = 0.5 * (lo + hi);
        (relation(mid, pi) < tm ? lo : hi) = mid;
      }
      worst = std::max(worst, std::fabs(got - 0.5 * (lo + hi)));
    }
  }
  EXPECT_LT(worst, 1e-3);
}

// A sounding with its temperatures and dewpoints moved by the draws.
struct Column {
  std::vector<double> p, t, td, h;
};

Column sounding(std::mt19937_64& g) {
  std::normal_distribution<double> warm(0.0, 2.0), dry(0.0, 3.0);
  std::uniform_real_distribution<double> lapse(5.5, 8.5), top(40.0, 120.0), moist(0.5, 6.0);
  Column c;
  const double t0 = 24.0 + warm(g), rate = lapse(g), p_top = top(g), spread = moist(g);
  double z = 0.0;
  for (double p = 1005.0; p >= p_top;) {
    c.p.push_back(p);
    c.h.push_back(z);
    const double t = std::max(t0 - rate * z / 1000.0, -60.0) + 0.3 * warm(g);
    c.t.push_back(t);
    c.td.push_back(t - spread - std::fabs(dry(g)) * (1.0 + z / 3000.0));
    // The hypsometric thickness up to the next level.
    const double next = p - (18.0 + 6.0 * (p < 500.0));
    z += 29.3 * (t + mt::kT0) * std::log(p / next);
    p = next;
  }
  return c;
}

std::uint64_t bits(double x) { return std::bit_cast<std::uint64_t>(x); }

TEST(BuoyancyBounds, HoldOnEitherSide) {
  std::mt19937_64 g(5);
  const mt::LiftKernels& k = mt::lift_kernels();
  std::size_t bounded = 0;
  for (int round = 0; round < 40; ++round) {
    const Column c = sounding(g);
    mt::ColumnLevels levels;
    mt::column_levels(c.p, c.t, c.td, levels);
    for (std::size_t j = 0; j < c.p.size(); ++j) {
      const double lo = levels.not_buoyant_below[j], hi = levels.buoyant_above[j];
      if (!std::isfinite(lo)) continue;
      ++bounded;
      EXPECT_LT(lo, hi);
      for (const double tm : {lo - 5.0, lo - 0.5, lo, hi, hi + 0.5, hi + 5.0}) {
        if (tm < mt::kSureLowest || tm > mt::kSureHighest) continue;
        const double wtm = mt::wobus(tm);
        double tp = 0, b = 0;
        k.buoyancy(&levels.p[j], &levels.exner[j], &levels.env_tv[j], 1, tm, wtm, &tp, &b);
        if (tm <= lo) {
          EXPECT_LE(b, 0.0) << j << " " << tm;
        }
        if (tm >= hi) {
          EXPECT_GT(b, 0.0) << j << " " << tm;
        }
      }
    }
  }
  EXPECT_GT(bounded, 500u);
}

// Levels of cold air, where the parcel's vapour hardly counts, and of the
// stratosphere, whose buoyancy turns beyond the wet-bulb potential
// temperatures the bounds hold over, are bounded too: a level's bounds are
// both finite (both), only not_buoyant_below (the highest of those
// temperatures, every parcel below the turn) or none (p under 30 hPa).
TEST(BuoyancyBounds, ColdAndStratosphericLevelsAreBounded) {
  enum class Bound { Both, BelowOnly, None };
  struct Level {
    double p, t, td;
    Bound bound;
  };
  const Level levels[] = {
      {1000.0, 25.0, 20.0, Bound::Both},  {850.0, 15.0, 10.0, Bound::Both},   {500.0, -12.0, -20.0, Bound::Both},
      {300.0, -38.0, -45.0, Bound::Both}, {200.0, -58.0, -70.0, Bound::Both}, {180.0, -60.0, -75.0, Bound::Both},
      {150.0, -60.0, -80.0, Bound::Both}, {100.0, -60.0, -85.0, Bound::Both}, {50.0, -55.0, -85.0, Bound::BelowOnly},
      {20.0, -50.0, -85.0, Bound::None},
  };
  std::vector<double> p, t, td;
  for (const Level& l : levels) {
    p.push_back(l.p);
    t.push_back(l.t);
    td.push_back(l.td);
  }
  mt::ColumnLevels out;
  mt::column_levels(p, t, td, out);
  const mt::LiftKernels& k = mt::lift_kernels();
  for (std::size_t j = 0; j < p.size(); ++j) {
    const double lo = out.not_buoyant_below[j], hi = out.buoyant_above[j];
    switch (levels[j].bound) {
      case Bound::Both:
        EXPECT_TRUE(std::isfinite(lo) && std::isfinite(hi)) << p[j] << " " << lo << " " << hi;
        break;
      case Bound::BelowOnly:
        EXPECT_EQ(lo, mt::kSureHighest) << p[j];
        EXPECT_EQ(hi, std::numeric_limits<double>::infinity()) << p[j];
        break;
      case Bound::None:
        EXPECT_EQ(lo, -std::numeric_limits<double>::infinity()) << p[j];
        EXPECT_EQ(hi, std::numeric_limits<double>::infinity()) << p[j];
        break;
    }
    // Every parcel the bounds decide has the buoyancy they give.
    for (const double tm : {mt::kSureLowest, -10.0, 10.0, 25.0, mt::kSureHighest}) {
      double tp = 0, b = 0;
      k.buoyancy(&out.p[j], &out.exner[j], &out.env_tv[j], 1, tm, mt::wobus(tm), &tp, &b);
      if (tm <= lo) {
        EXPECT_LE(b, 0.0) << p[j] << " " << tm;
      }
      if (tm >= hi) {
        EXPECT_GT(b, 0.0) << p[j] << " " << tm;
      }
    }
  }
  // Dry air of the upper troposphere, level after level: each one bounded.
  p.clear();
  t.clear();
  td.clear();
  for (int i = 0; i < 240; ++i) {
    p.push_back(260.0 - 0.5 * i);
    t.push_back(-72.0 + 0.07 * i);
    td.push_back(t.back() - 12.0 - 0.1 * (i % 97));
  }
  mt::column_levels(p, t, td, out);
  std::size_t unbounded = 0;
  for (std::size_t j = 0; j < p.size(); ++j) unbounded += !std::isfinite(out.not_buoyant_below[j]);
  EXPECT_EQ(unbounded, 0u);
}

TEST(BuoyancyBounds, LiftsReadingThemKeepEveryBit) {
  std::mt19937_64 g(17);
  mt::LiftScratch scratch;
  for (int round = 0; round < 30; ++round) {
    const Column c = sounding(g);
    mt::ColumnLevels with, without;
    mt::column_levels(c.p, c.t, c.td, with);
    without = with;
    without.not_buoyant_below.clear();
    without.buoyant_above.clear();
    for (std::size_t k = 0; k + 1 < c.p.size(); ++k) {
      const std::size_t len = c.p.size() - k;
      const std::span<const double> pp(c.p.data() + k, len), tt(c.t.data() + k, len), dd(c.td.data() + k, len),
          hh(c.h.data() + k, len);
      const auto a =
          mt::parcel_cape_cin_from_level(pp, tt, dd, hh, c.p[k], c.t[k], c.td[k], "sb", 100, 300, {}, with, k, scratch);
      const auto b = mt::parcel_cape_cin_from_level(pp, tt, dd, hh, c.p[k], c.t[k], c.td[k], "sb", 100, 300, {},
                                                    without, k, scratch);
      EXPECT_EQ(bits(a.cape), bits(b.cape)) << round << " " << k;
      EXPECT_EQ(bits(a.cin), bits(b.cin)) << round << " " << k;
      EXPECT_EQ(bits(a.lcl_height), bits(b.lcl_height)) << round << " " << k;
      EXPECT_EQ(bits(a.lfc_height), bits(b.lfc_height)) << round << " " << k;
      const auto la = mt::effective_layer_lift(pp, tt, dd, hh, with, k, scratch);
      const auto lb = mt::effective_layer_lift(pp, tt, dd, hh, without, k, scratch);
      EXPECT_EQ(la.stopped, lb.stopped);
      if (!la.stopped) {
        EXPECT_EQ(bits(la.cape), bits(lb.cape)) << round << " " << k;
      }
    }
  }
}

// The lifts of one column in the order the parcel stacks make them (the
// surface, mixed-layer and most-unstable parcels, the mixed layer to 3 km,
// then the effective-layer search from every point), each against the
// column's levels as they come from column_levels, and all of them one after
// another against one record of levels that keeps the energies of earlier
// parcels: the same bits. The record is then refilled for a second column
// whose lowest point (so its surface parcel's theta_m) is the first's, with
// every level above it cooler: none of the first column's energies may show.
TEST(BuoyancyBounds, LiftsSharingEnergiesOfOneParcelKeepEveryBit) {
  struct Lift {
    const char* parcel;
    std::optional<double> top_m;
  };
  const Lift stacks[] = {{"sb", std::nullopt}, {"ml", std::nullopt}, {"mu", std::nullopt}, {"ml", 3000.0}};
  std::mt19937_64 g(41);
  mt::LiftScratch scratch;
  mt::ColumnLevels kept;
  std::size_t lifts = 0;
  for (int round = 0; round < 30; ++round) {
    Column c = sounding(g);
    for (int twin = 0; twin < 2; ++twin) {
      if (twin == 1) {
        for (std::size_t k = 1; k < c.t.size(); ++k) {
          c.t[k] -= 1.5;
          c.td[k] -= 1.5;
        }
      }
      mt::ColumnLevels fresh;
      mt::column_levels(c.p, c.t, c.td, fresh);
      mt::column_levels(c.p, c.t, c.td, kept);
      for (const Lift& l : stacks) {
        mt::ColumnLevels own = fresh;
        const auto a = mt::parcel_cape_cin_from_level(c.p, c.t, c.td, c.h, c.p[0], c.t[0], c.td[0], l.parcel, 100, 300,
                                                      l.top_m, own, 0, scratch);
        const auto b = mt::parcel_cape_cin_from_level(c.p, c.t, c.td, c.h, c.p[0], c.t[0], c.td[0], l.parcel, 100, 300,
                                                      l.top_m, kept, 0, scratch);
        EXPECT_EQ(bits(a.cape), bits(b.cape)) << round << " " << twin << " " << l.parcel;
        EXPECT_EQ(bits(a.cin), bits(b.cin)) << round << " " << twin << " " << l.parcel;
        EXPECT_EQ(bits(a.lfc_height), bits(b.lfc_height)) << round << " " << twin << " " << l.parcel;
        ++lifts;
      }
      for (std::size_t k = 0; k + 1 < c.p.size(); ++k) {
        const std::size_t len = c.p.size() - k;
        const std::span<const double> pp(c.p.data() + k, len), tt(c.t.data() + k, len), dd(c.td.data() + k, len),
            hh(c.h.data() + k, len);
        mt::ColumnLevels own = fresh;
        const auto a = mt::effective_layer_lift(pp, tt, dd, hh, own, k, scratch);
        const auto b = mt::effective_layer_lift(pp, tt, dd, hh, kept, k, scratch);
        EXPECT_EQ(a.stopped, b.stopped) << round << " " << twin << " " << k;
        EXPECT_EQ(bits(a.cape), bits(b.cape)) << round << " " << twin << " " << k;
        EXPECT_EQ(bits(a.cin), bits(b.cin)) << round << " " << twin << " " << k;
        ++lifts;
      }
    }
  }
  EXPECT_GT(lifts, 1000u);
}

// The column's levels with no buoyancy bound: lifts reading them compute
// every level.
mt::ColumnLevels without_bounds(const mt::ColumnLevels& levels) {
  mt::ColumnLevels out = levels;
  out.not_buoyant_below.clear();
  out.buoyant_above.clear();
  out.not_buoyant_below_above.clear();
  return out;
}

// A column as the draws make it, with a level moved to within 0.01 hPa of
// the one below (that level's layer then ends a level further up), or with
// two levels swapped (the pressures no longer fall).
enum class Shape { Plain, NearTwin, Swapped };

Column shaped(std::mt19937_64& g, Shape shape) {
  Column c = sounding(g);
  const std::size_t k = c.p.size() / 3;
  if (shape == Shape::NearTwin) c.p[k] = c.p[k - 1] - 0.004;
  if (shape == Shape::Swapped) std::swap(c.p[k], c.p[k + 1]);
  return c;
}

// The surface-based lifts of the parcel of level k of c through the levels
// from k up, without a top and with a 3 km one, reading levels a and reading
// levels b: the same CAPE, CIN and LFC bits. The number of them that found
// an LFC.
std::size_t same_level_lifts(const Column& c, std::size_t k, const mt::ColumnLevels& a, const mt::ColumnLevels& b,
                             mt::LiftScratch& scratch, int round) {
  const std::size_t len = c.p.size() - k;
  const std::span<const double> pp(c.p.data() + k, len), tt(c.t.data() + k, len), dd(c.td.data() + k, len),
      hh(c.h.data() + k, len);
  std::size_t with_lfc = 0;
  for (const std::optional<double> top : {std::optional<double>{}, std::optional<double>{3000.0}}) {
    const auto x =
        mt::parcel_cape_cin_from_level(pp, tt, dd, hh, c.p[k], c.t[k], c.td[k], "sb", 100, 300, top, a, k, scratch);
    const auto y =
        mt::parcel_cape_cin_from_level(pp, tt, dd, hh, c.p[k], c.t[k], c.td[k], "sb", 100, 300, top, b, k, scratch);
    EXPECT_EQ(bits(x.cape), bits(y.cape)) << round << " " << k;
    EXPECT_EQ(bits(x.cin), bits(y.cin)) << round << " " << k;
    EXPECT_EQ(bits(x.lfc_height), bits(y.lfc_height)) << round << " " << k;
    with_lfc += std::isnan(y.lfc_height) ? 0 : 1;
  }
  return with_lfc;
}

// Lifts through a column's layers taken as runs of shared sub-layers give
// the bits of lifts that take them layer by layer; the CAPE of a level's
// parcel, 0 without a lift where the bounds show no buoyancy, is its lift's.
TEST(BuoyancyBounds, LiftsThroughRunsOfLayersKeepEveryBit) {
  struct Case {
    Shape shape;
    bool consecutive;
  };
  const Case cases[] = {{Shape::Plain, true}, {Shape::NearTwin, false}, {Shape::Swapped, false}};
  std::mt19937_64 g(53);
  mt::LiftScratch scratch;
  for (const Case& cs : cases) {
    std::size_t zero_without_lift = 0, lifted = 0;
    for (int round = 0; round < 20; ++round) {
      const Column c = shaped(g, cs.shape);
      mt::ColumnLevels runs, steps;
      mt::column_levels(c.p, c.t, c.td, runs);
      EXPECT_EQ(runs.consecutive_layers, cs.consecutive) << round;
      steps = runs;
      steps.consecutive_layers = false;
      const mt::ColumnLevels unbounded = without_bounds(runs);
      for (std::size_t k = 0; k + 1 < c.p.size(); ++k) {
        const std::size_t len = c.p.size() - k;
        const std::span<const double> pp(c.p.data() + k, len), tt(c.t.data() + k, len), dd(c.td.data() + k, len),
            hh(c.h.data() + k, len);
        same_level_lifts(c, k, runs, steps, scratch, round);
        const auto la = mt::effective_layer_lift(pp, tt, dd, hh, runs, k, scratch);
        const auto lb = mt::effective_layer_lift(pp, tt, dd, hh, steps, k, scratch);
        EXPECT_EQ(la.stopped, lb.stopped) << round << " " << k;
        EXPECT_EQ(bits(la.cape), bits(lb.cape)) << round << " " << k;
        EXPECT_EQ(bits(la.cin), bits(lb.cin)) << round << " " << k;
        const double cape = mt::level_parcel_cape(pp, tt, dd, hh, runs, k, scratch);
        const auto full = mt::parcel_cape_cin_from_level(pp, tt, dd, hh, c.p[k], c.t[k], c.td[k], "sb", 100, 300, {},
                                                         unbounded, k, scratch);
        EXPECT_EQ(bits(cape), bits(full.cape)) << round << " " << k;
        (mt::level_parcel_never_buoyant(runs, k) ? zero_without_lift : lifted) += 1;
      }
    }
    EXPECT_GT(zero_without_lift, 20u);
    EXPECT_GT(lifted, 20u);
  }
}

// The equilibrium level after an effective-layer lift, reading the
// column's bounds at the levels the lift spared and the column's Exner
// factors and virtual temperatures, is the one that lifts every such level
// and computes those values, bit for bit: over columns whose layers run
// level by level, skip a level, or do not fall, columns whose dewpoints stand
// above their temperatures, and columns whose levels are not the lifted ones
// (the levels then hold other values, and none of them is read).
TEST(BuoyancyBounds, EquilibriumLevelsAfterBoundedLiftsKeepEveryBit) {
  // warmer_levels: the column's levels are those of a column whose every
  // fifth level is 2 K warmer than the levels lifted, so that none of the
  // column's values may stand for those levels.
  struct Case {
    Shape shape;
    bool moist_above_saturation;
    bool warmer_levels;
  };
  const Case cases[] = {{Shape::Plain, false, false},
                        {Shape::NearTwin, false, false},
                        {Shape::Swapped, false, false},
                        {Shape::Plain, true, false},
                        {Shape::Plain, false, true}};
  std::mt19937_64 g(71);
  mt::LiftScratch scratch;
  for (const Case& cs : cases) {
    std::size_t found = 0, beside_spared = 0;
    for (int round = 0; round < 20; ++round) {
      Column c = shaped(g, cs.shape);
      if (cs.moist_above_saturation) {
        for (std::size_t k = 0; k < c.p.size(); k += 3) c.td[k] = c.t[k] + 0.5;
      }
      std::vector<double> column_t = c.t;
      if (cs.warmer_levels) {
        for (std::size_t k = 4; k < column_t.size(); k += 5) column_t[k] += 2.0;
      }
      mt::ColumnLevels levels;
      mt::column_levels(c.p, column_t, c.td, levels);
      for (std::size_t k = 0; k + 1 < c.p.size(); ++k) {
        const std::size_t len = c.p.size() - k;
        const std::span<const double> pp(c.p.data() + k, len), tt(c.t.data() + k, len), dd(c.td.data() + k, len),
            hh(c.h.data() + k, len);
        if (mt::level_parcel_never_buoyant(levels, k)) continue;
        mt::effective_layer_lift(pp, tt, dd, hh, levels, k, scratch);
        // The lift's temperatures as they stand, and with more levels left
        // to the equilibrium level (every second one, all of them).
        for (const std::size_t stride : {std::size_t{0}, std::size_t{2}, std::size_t{1}}) {
          std::vector<double> lifted = scratch.tp;
          for (std::size_t i = 0; stride != 0 && i < lifted.size(); i += stride) {
            lifted[i] = std::numeric_limits<double>::quiet_NaN();
          }
          const auto every = mt::el_after_lift(pp, tt, dd, lifted);
          const auto bounded = mt::el_after_lift(pp, tt, dd, lifted, levels, k);
          ASSERT_EQ(every.has_value(), bounded.has_value()) << round << " " << k << " " << stride;
          if (!every) continue;
          EXPECT_EQ(bits(every->first), bits(bounded->first)) << round << " " << k << " " << stride;
          EXPECT_EQ(bits(every->second), bits(bounded->second)) << round << " " << k << " " << stride;
          ++found;
          // The levels the result lies between, one of them left unlifted.
          for (std::size_t j = 0; j + 1 < len; ++j) {
            if (pp[j] >= every->first && every->first >= pp[j + 1]) {
              const bool spared = (j + 1 < lifted.size() && std::isnan(lifted[j + 1])) ||
                                  (j + 2 < lifted.size() && std::isnan(lifted[j + 2]));
              beside_spared += spared ? 1 : 0;
              break;
            }
          }
        }
      }
    }
    EXPECT_GT(found, 20u);
    EXPECT_GT(beside_spared, 20u);
  }
}

// The LCLs of a column's levels, computed as lifts ask for them, are those
// of the whole column computed at once, in whatever order the levels are
// asked for; a level beyond the column is refused.
TEST(BuoyancyBounds, LevelLclsAskedForAreThoseOfTheWholeColumn) {
  enum class Order { Rising, Falling, LastOnly, Scattered };
  struct Case {
    std::size_t levels;
    Order order;
  };
  const Case cases[] = {{1, Order::Rising},     {3, Order::Falling}, {8, Order::Rising},   {9, Order::LastOnly},
                        {17, Order::Scattered}, {40, Order::Rising}, {40, Order::Falling}, {40, Order::Scattered}};
  std::mt19937_64 g(83);
  const mt::LiftKernels& kern = mt::lift_kernels();
  for (const Case& cs : cases) {
    Column c = sounding(g);
    while (c.p.size() < cs.levels) c = sounding(g);
    c.p.resize(cs.levels);
    c.t.resize(cs.levels);
    c.td.resize(cs.levels);
    mt::ColumnLevels levels;
    mt::column_levels(c.p, c.t, c.td, levels);
    const std::size_t n = cs.levels;
    std::vector<double> whole(5 * n);
    kern.lcls(levels.p.data(), levels.t.data(), levels.d.data(), n, whole.data(), whole.data() + n,
              whole.data() + 2 * n, whole.data() + 3 * n, whole.data() + 4 * n);
    std::vector<std::size_t> asked;
    for (std::size_t k = 0; k < n; ++k) asked.push_back(k);
    if (cs.order == Order::Falling) std::reverse(asked.begin(), asked.end());
    if (cs.order == Order::LastOnly) asked.assign(1, n - 1);
    if (cs.order == Order::Scattered) std::shuffle(asked.begin(), asked.end(), g);
    for (const std::size_t k : asked) {
      ASSERT_TRUE(mt::level_lcls(levels, k)) << n << " " << k;
      const double got[] = {levels.lcl_t[k], levels.lcl_theta[k], levels.lcl_p[k], levels.lcl_theta_m[k],
                            levels.lcl_wobus[k]};
      for (std::size_t v = 0; v < 5; ++v) EXPECT_EQ(bits(got[v]), bits(whole[v * n + k])) << n << " " << k << " " << v;
    }
    EXPECT_FALSE(mt::level_lcls(levels, n));
    // A column filled again asks for its own values.
    Column other = sounding(g);
    other.p.resize(std::min(other.p.size(), n));
    other.t.resize(other.p.size());
    other.td.resize(other.p.size());
    mt::column_levels(other.p, other.t, other.td, levels);
    ASSERT_TRUE(mt::level_lcls(levels, 0));
    double own[5];
    kern.lcls(levels.p.data(), levels.t.data(), levels.d.data(), 1, own, own + 1, own + 2, own + 3, own + 4);
    EXPECT_EQ(bits(levels.lcl_p[0]), bits(own[2])) << n;
    EXPECT_EQ(bits(levels.lcl_wobus[0]), bits(own[4])) << n;
  }
}

// Lifts reading the bounds stop scanning the levels at the first one from
// which the bounds show the parcel nowhere buoyant: their CAPE, CIN, LFC and
// the equilibrium level after them are those of lifts that compute every
// level, bit for bit, over columns of several shapes (as drawn; stable and
// dry; capped by a warm layer; deeply moist; warming above the tropopause;
// with a second buoyant layer above a stable one), and the scans do end
// below the top in many of them.
TEST(BuoyancyBounds, LiftsEndingTheirScanBelowTheTopKeepEveryBit) {
  enum class Profile { Drawn, StableDry, Capped, DeepMoist, WarmStratosphere, BuoyantAloft };
  const Profile profiles[] = {Profile::Drawn,     Profile::StableDry,        Profile::Capped,
                              Profile::DeepMoist, Profile::WarmStratosphere, Profile::BuoyantAloft};
  std::mt19937_64 g(97);
  mt::LiftScratch scratch;
  for (const Profile profile : profiles) {
    std::size_t ended_below_top = 0, with_lfc = 0;
    for (int round = 0; round < 15; ++round) {
      Column c = sounding(g);
      for (std::size_t k = 0; k < c.p.size(); ++k) {
        const double p = c.p[k];
        switch (profile) {
          case Profile::Drawn:
            break;
          case Profile::StableDry:
            c.t[k] = 12.0 - 0.045 * (1005.0 - p);
            c.td[k] = c.t[k] - 18.0;
            break;
          case Profile::Capped:
            if (p <= 870.0 && p >= 800.0) c.t[k] += 6.0;
            break;
          case Profile::DeepMoist:
            c.td[k] = c.t[k] - 0.3;
            break;
          case Profile::WarmStratosphere:
            if (p < 250.0) c.t[k] = -55.0 + 0.12 * (250.0 - p);
            break;
          case Profile::BuoyantAloft:
            if (p <= 720.0 && p >= 660.0) c.t[k] += 7.0;
            if (p <= 560.0 && p >= 380.0) c.t[k] -= 5.0;
            break;
        }
        c.td[k] = std::min(c.td[k], c.t[k]);
      }
      mt::ColumnLevels bounded;
      mt::column_levels(c.p, c.t, c.td, bounded);
      const mt::ColumnLevels unbounded = without_bounds(bounded);
      const std::size_t n = c.p.size();
      for (std::size_t k = 0; k + 1 < n; ++k) {
        const std::size_t len = n - k;
        const std::span<const double> pp(c.p.data() + k, len), tt(c.t.data() + k, len), dd(c.td.data() + k, len),
            hh(c.h.data() + k, len);
        with_lfc += same_level_lifts(c, k, bounded, unbounded, scratch, round);
        const auto lb = mt::effective_layer_lift(pp, tt, dd, hh, unbounded, k, scratch);
        const std::vector<double> every = scratch.tp;
        const auto la = mt::effective_layer_lift(pp, tt, dd, hh, bounded, k, scratch);
        EXPECT_EQ(la.stopped, lb.stopped) << round << " " << k;
        EXPECT_EQ(bits(la.cape), bits(lb.cape)) << round << " " << k;
        EXPECT_EQ(bits(la.cin), bits(lb.cin)) << round << " " << k;
        const auto el_every = mt::el_after_lift(pp, tt, dd, every);
        const auto el_bounded = mt::el_after_lift(pp, tt, dd, scratch.tp, bounded, k);
        ASSERT_EQ(el_every.has_value(), el_bounded.has_value()) << round << " " << k;
        if (el_every) {
          EXPECT_EQ(bits(el_every->first), bits(el_bounded->first)) << round << " " << k;
          EXPECT_EQ(bits(el_every->second), bits(el_bounded->second)) << round << " " << k;
        }
        // Where the bounds show the parcel nowhere buoyant from a level below
        // the top on.
        ASSERT_TRUE(mt::level_lcls(bounded, k));
        const double tm = bounded.lcl_theta_m[k];
        for (std::size_t j = k; j + 1 < n && tm >= mt::kSureLowest && tm <= mt::kSureHighest; ++j) {
          if (c.p[j] <= bounded.lcl_p[k] && tm <= bounded.not_buoyant_below_above[j]) {
            ++ended_below_top;
            break;
          }
        }
      }
    }
    EXPECT_GT(ended_below_top, 20u) << static_cast<int>(profile);
    if (profile != Profile::StableDry) {
      EXPECT_GT(with_lfc, 20u) << static_cast<int>(profile);
    }
  }
}

// Effective-layer points the bounds reject without a lift are those whose
// lift, every level computed, finds no LFC: CAPE and CIN 0.
TEST(BuoyancyBounds, PointsRejectedWithoutALiftHaveNoBuoyancy) {
  std::mt19937_64 g(29);
  mt::LiftScratch scratch;
  std::size_t rejected = 0, kept = 0;
  for (int round = 0; round < 40; ++round) {
    const Column c = sounding(g);
    mt::ColumnLevels with;
    mt::column_levels(c.p, c.t, c.td, with);
    const mt::ColumnLevels without = without_bounds(with);
    for (std::size_t k = 0; k < c.p.size(); ++k) {
      if (!mt::level_parcel_never_buoyant(with, k)) {
        ++kept;
        continue;
      }
      ++rejected;
      const std::size_t len = c.p.size() - k;
      const std::span<const double> pp(c.p.data() + k, len), tt(c.t.data() + k, len), dd(c.td.data() + k, len),
          hh(c.h.data() + k, len);
      const auto r = mt::effective_layer_lift(pp, tt, dd, hh, without, k, scratch);
      EXPECT_FALSE(r.stopped) << round << " " << k;
      EXPECT_EQ(r.cape, 0.0) << round << " " << k;
      EXPECT_EQ(r.cin, 0.0) << round << " " << k;
    }
    // Out of range, or without the bounds, nothing is rejected.
    EXPECT_FALSE(mt::level_parcel_never_buoyant(with, c.p.size()));
    EXPECT_FALSE(mt::level_parcel_never_buoyant(without, 0));
  }
  EXPECT_GT(rejected, 200u);
  EXPECT_GT(kept, 200u);
}

}  // namespace buoyancy_bounds_test
