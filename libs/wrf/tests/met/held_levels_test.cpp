// Lifts of parcels from the levels of a column whose values their caller
// checked once for the whole column (held): the bits of lifts that check
// every level, and the check itself; and the start of the bracket search
// over pressures that never rise: the bracket a search from the given
// level finds.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <random>
#include <span>
#include <vector>

#include "morvent/met/thermo.hpp"
#include "../../src/met/thermo_kernels.hpp"
#include "../../src/met/thermo_levels.hpp"

namespace held_levels_test {

namespace mt = morvent::met::thermo;

std::uint64_t bits(double x) { return std::bit_cast<std::uint64_t>(x); }

struct Profile {
  std::vector<double> p, t, td, h;
};

// A warm, moist-below sounding of nz levels, pressures falling by a random
// share each level (now and then not at all); some dewpoints above the
// temperature, which the levels cap.
Profile profile(std::mt19937_64& g, std::size_t nz) {
  std::uniform_real_distribution<double> u(0.0, 1.0);
  Profile c;
  double p = 985.0 + 30.0 * u(g), t = 18.0 + 16.0 * u(g), z = 0.0;
  for (std::size_t k = 0; k < nz; ++k) {
    c.p.push_back(p);
    c.t.push_back(t);
    const double spread = u(g) < 0.08 ? -1.5 * u(g) : (k < 10 ? 4.0 : 25.0) * u(g);
    c.td.push_back(t - spread);
    c.h.push_back(z);
    const double next = u(g) < 0.06 ? p : p * (0.93 + 0.05 * u(g));
    z += 29.3 * (t + mt::kT0) * std::log(p / next);
    t -= (next == p ? 0.0 : 5.0 + 4.0 * u(g)) * 29.3 * (t + mt::kT0) * std::log(p / next) / 1000.0;
    p = next;
  }
  return c;
}

TEST(HeldLevels, LiftsGiveTheBitsOfLiftsCheckingEveryLevel) {
  std::mt19937_64 g(2024);
  mt::LiftScratch checked, held;
  mt::ColumnLevels levels;
  std::size_t with_cape = 0, lifts = 0;
  for (int round = 0; round < 60; ++round) {
    // Two columns of each size in turn.
    const Profile c = profile(g, 20 + static_cast<std::size_t>(round / 2 % 4));
    mt::column_levels(c.p, c.t, c.td, levels);
    ASSERT_TRUE(mt::column_levels_hold(levels, c.p, c.t, c.td));
    // Upward as the searches go (from above the lowest level now and then,
    // the levels of the last column refilled in the same place), then
    // downward.
    const std::size_t n = c.p.size(), k0 = static_cast<std::size_t>(round % 3);
    for (std::size_t pass = 0; pass < 2; ++pass) {
      for (std::size_t i = pass == 0 ? k0 : 0; i + 1 < n; ++i) {
        const std::size_t k = pass == 0 ? i : n - 2 - i;
        const std::size_t len = n - k;
        const std::span<const double> pp(c.p.data() + k, len), tt(c.t.data() + k, len), dd(c.td.data() + k, len),
            hh(c.h.data() + k, len);
        const auto a = mt::effective_layer_lift(pp, tt, dd, hh, levels, k, checked, false);
        const auto b = mt::effective_layer_lift(pp, tt, dd, hh, levels, k, held, true);
        EXPECT_EQ(a.stopped, b.stopped) << round << " " << k;
        EXPECT_EQ(bits(a.cape), bits(b.cape)) << round << " " << k;
        EXPECT_EQ(bits(a.cin), bits(b.cin)) << round << " " << k;
        // The parcel temperatures the equilibrium level reads after the lift.
        ASSERT_EQ(checked.tp.size(), held.tp.size()) << round << " " << k;
        for (std::size_t j = 0; j < held.tp.size(); ++j) EXPECT_EQ(bits(checked.tp[j]), bits(held.tp[j])) << j;
        const double ca = mt::level_parcel_cape(pp, tt, dd, hh, levels, k, checked, false);
        const double cb = mt::level_parcel_cape(pp, tt, dd, hh, levels, k, held, true);
        EXPECT_EQ(bits(ca), bits(cb)) << round << " " << k;
        with_cape += ca > 0.0;
        ++lifts;
      }
    }
  }
  // Most lifts find an LFC and integrate up to their EL.
  EXPECT_GT(lifts, 2000u);
  EXPECT_GT(with_cape, lifts / 4);
}

TEST(HeldLevels, HoldOnlyForTheColumnsOwnLevelsBitForBit) {
  std::mt19937_64 g(7);
  const Profile c = profile(g, 24);
  mt::ColumnLevels levels;
  mt::column_levels(c.p, c.t, c.td, levels);
  std::size_t capped = 0;
  for (std::size_t k = 0; k < c.p.size(); ++k) capped += c.td[k] > c.t[k];
  ASSERT_GT(capped, 0u);
  // The dewpoint of level 5 above its temperature and of level 6 below it.
  Profile base = c;
  base.td[5] = base.t[5] + 1.0;
  base.td[6] = base.t[6] - 3.0;
  mt::column_levels(base.p, base.t, base.td, levels);
  struct Case {
    const char* what;
    void (*change)(Profile&);
    bool holds;
  };
  const Case cases[] = {
      {"as given", [](Profile&) {}, true},
      {"a capped dewpoint higher still", [](Profile& x) { x.td[5] += 2.0; }, true},
      {"a capped dewpoint down to the temperature", [](Profile& x) { x.td[5] = x.t[5]; }, true},
      {"a pressure one step off", [](Profile& x) { x.p[9] = std::nextafter(x.p[9], 0.0); }, false},
      {"a temperature one step off", [](Profile& x) { x.t[3] = std::nextafter(x.t[3], 100.0); }, false},
      {"a dewpoint one step off", [](Profile& x) { x.td[6] = std::nextafter(x.td[6], -100.0); }, false},
      {"a capped dewpoint below the temperature", [](Profile& x) { x.td[5] = x.t[5] - 0.5; }, false},
      {"the top level missing",
       [](Profile& x) {
         x.p.pop_back();
         x.t.pop_back();
         x.td.pop_back();
       },
       false},
      {"a dewpoint missing", [](Profile& x) { x.td.pop_back(); }, false},
      {"a NaN temperature", [](Profile& x) { x.t[2] = std::numeric_limits<double>::quiet_NaN(); }, false},
  };
  for (const Case& cs : cases) {
    Profile x = base;
    cs.change(x);
    EXPECT_EQ(mt::column_levels_hold(levels, x.p, x.t, x.td), cs.holds) << cs.what;
  }
  // Levels short of their per-level values hold nothing.
  mt::ColumnLevels short_levels = levels;
  short_levels.log_p.pop_back();
  EXPECT_FALSE(mt::column_levels_hold(short_levels, base.p, base.t, base.td));
}

TEST(HeldLevels, BracketSearchStartsWhereTheScanFindsItsBracket) {
  std::mt19937_64 g(99);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::size_t skipped = 0, looked = 0;
  for (int round = 0; round < 200; ++round) {
    const std::size_t n = 1 + static_cast<std::size_t>(round % 45);
    std::vector<double> p, lp, t, td;
    double x = 1000.0 * (0.9 + 0.2 * u(g));
    for (std::size_t k = 0; k < n; ++k) {
      p.push_back(x);
      lp.push_back(std::log(x));
      t.push_back(30.0 - 0.05 * (1000.0 - x) + u(g));
      td.push_back(t.back() - 5.0 * u(g));
      // Runs of equal pressures now and then.
      if (u(g) > 0.2) x *= 0.85 + 0.14 * u(g);
    }
    std::vector<double> asked = {nan, 2000.0, 0.0, -5.0, std::numeric_limits<double>::infinity()};
    for (std::size_t k = 0; k < n; ++k) {
      asked.push_back(p[k]);
      asked.push_back(std::nextafter(p[k], 0.0));
      asked.push_back(std::nextafter(p[k], 2000.0));
      if (k + 1 < n) asked.push_back((p[k] + p[k + 1]) / 2.0);
    }
    for (const double q : asked) {
      for (std::size_t from = 0; from < n + 1; ++from) {
        std::size_t scan_from = from;
        const auto want = mt::interp_with_logs(q, std::log(q), p, lp, t, td, scan_from);
        std::size_t start = mt::bracket_search_start(p.data(), n, q, from);
        ASSERT_GE(start, from);
        skipped += start > from;
        ++looked;
        const auto got = mt::interp_with_logs(q, std::log(q), p, lp, t, td, start);
        EXPECT_EQ(bits(want.first), bits(got.first)) << round << " " << q << " " << from;
        EXPECT_EQ(bits(want.second), bits(got.second)) << round << " " << q << " " << from;
        EXPECT_EQ(scan_from, start) << round << " " << q << " " << from;
      }
    }
  }
  EXPECT_GT(skipped, looked / 4);
}

}  // namespace held_levels_test
