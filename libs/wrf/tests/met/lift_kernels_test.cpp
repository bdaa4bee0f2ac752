// The two builds of the WRF lift kernels give every value the same bits (a
// NaN stays a NaN; which NaN is not part of a result), and the baseline build
// gives the bits of the formulas on one double, for every length of input.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <functional>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "calcora/saturated_lift.hpp"
#include "calcora/vector_math.hpp"
#include "morvent/met/thermo.hpp"
#include "../../src/met/lift_kernels.hpp"
#include "../../src/met/thermo_kernels.hpp"
#include "../../src/met/thermo_levels.hpp"

namespace lift_kernels_test {

namespace mt = morvent::met::thermo;

std::vector<std::uint64_t> bits_of(const std::vector<double>& v) {
  std::vector<std::uint64_t> out;
  for (double x : v) out.push_back(std::isnan(x) ? 0x7ff8000000000000ULL : std::bit_cast<std::uint64_t>(x));
  return out;
}

struct Column {
  std::vector<double> p, pi, env, t, d, rl, tm, wtm;
};

Column make(std::mt19937_64& g, std::size_t n, bool specials) {
  std::uniform_real_distribution<double> p(45.0, 1050.0), t(-80.0, 40.0), dd(0.0, 30.0), r(0.001, 0.3), m(-20.0, 35.0);
  Column c;
  for (std::size_t i = 0; i < n; ++i) {
    c.p.push_back(p(g));
    c.pi.push_back(calcora::vm::pow(c.p.back() / 1000.0, mt::kKappa));
    c.t.push_back(t(g));
    c.d.push_back(c.t.back() - dd(g));
    c.env.push_back(mt::virtual_temp(c.t.back(), mt::sat_mixing_ratio(c.p.back(), c.d.back())));
    c.rl.push_back(r(g));
    c.tm.push_back(m(g));
    c.wtm.push_back(mt::wobus(c.tm.back()));
  }
  if (specials && n > 2) {
    c.p[n / 2] = std::numeric_limits<double>::quiet_NaN();
    c.env[1] = std::numeric_limits<double>::infinity();
    c.p[0] = 1000.0;
  }
  return c;
}

std::vector<std::vector<std::uint64_t>> run(const mt::LiftKernels& k, const Column& c, double tm) {
  const std::size_t n = c.p.size();
  const double wtm = mt::wobus(tm);
  std::vector<double> a(n), b(n), e(n), v(n), w(n);
  k.buoyancy(c.p.data(), c.pi.data(), c.env.data(), n, tm, wtm, a.data(), b.data());
  k.layer_energies(c.p.data(), c.pi.data(), c.env.data(), c.rl.data(), n, tm, wtm, e.data());
  k.virtual_temps(c.p.data(), c.t.data(), c.d.data(), n, v.data());
  k.wet_bulb_lifts(c.p.data(), c.pi.data(), c.tm.data(), c.wtm.data(), n, w.data());
  std::vector<double> l0(n), l1(n), l2(n), l3(n), l4(n);
  k.lcls(c.p.data(), c.t.data(), c.d.data(), n, l0.data(), l1.data(), l2.data(), l3.data(), l4.data());
  std::vector<double> ba(n);
  k.buoyancy_at(c.p.data(), c.pi.data(), c.env.data(), c.tm.data(), c.wtm.data(), n, ba.data());
  return {bits_of(a),  bits_of(b),  bits_of(e),  bits_of(v),  bits_of(w), bits_of(l0),
          bits_of(l1), bits_of(l2), bits_of(l3), bits_of(l4), bits_of(ba)};
}

const std::size_t kLengths[] = {0, 1, 2, 3, 4, 5, 8, 9, 12, 16, 17, 24, 31, 32, 33, 50, 81};

TEST(LiftKernels, WideBuildGivesTheBaselineBits) {
  const mt::LiftKernels* wide = mt::wide_lift_kernels();
  if (wide == nullptr) GTEST_SKIP() << "this processor has no AVX2";
  EXPECT_EQ(&mt::lift_kernels(), wide);
  std::mt19937_64 g(42);
  for (const bool specials : {false, true}) {
    for (const std::size_t n : kLengths) {
      for (const double tm : {-15.0, 8.0, 19.99, 20.0, 24.5, 31.0}) {
        const Column c = make(g, n, specials);
        EXPECT_EQ(run(mt::baseline_lift_kernels(), c, tm), run(*wide, c, tm)) << n << " " << tm;
      }
    }
  }
}

TEST(LiftKernels, BaselineBuildGivesTheBitsOfOneDouble) {
  std::mt19937_64 g(3);
  for (const std::size_t n : kLengths) {
    const Column c = make(g, n, true);
    const double tm = 22.0, wtm = mt::wobus(tm);
    const auto got = run(mt::baseline_lift_kernels(), c, tm);
    std::vector<double> a(n), b(n), e(n), v(n), w(n), l0(n), l1(n), l2(n), l3(n), l4(n), ba(n);
    for (std::size_t i = 0; i < n; ++i) {
      // lcl_of of the parcel (p, t, d), as the lifts compute it.
      const double tl = mt::lcl_temp(c.t[i], c.d[i]), th = mt::potential_temp(c.p[i], c.t[i]);
      const double pl = mt::lcl_pressure(tl, th);
      const double thc = (tl + mt::kT0) * calcora::vm::pow(1000.0 / pl, mt::kKappa) - mt::kT0;
      l0[i] = tl;
      l1[i] = th;
      l2[i] = pl;
      l3[i] = thc - mt::wobus(thc) + mt::wobus(tl);
      l4[i] = mt::wobus(l3[i]);
      const double tp = c.p[i] >= 1000.0 ? tm : calcora::lift::saturated_temperature(c.pi[i], tm, wtm);
      const double vt = mt::virtual_temp(tp, mt::sat_mixing_ratio(c.p[i], tp));
      a[i] = tp;
      b[i] = vt - c.env[i];
      e[i] = mt::kRd * (vt - c.env[i]) * c.rl[i];
      v[i] = mt::virtual_temp(c.t[i], mt::sat_mixing_ratio(c.p[i], c.d[i]));
      w[i] = c.p[i] >= 1000.0 ? c.tm[i] : calcora::lift::saturated_temperature(c.pi[i], c.tm[i], c.wtm[i]);
      // The buoyancy of a parcel of each level's own tm.
      ba[i] = mt::virtual_temp(w[i], mt::sat_mixing_ratio(c.p[i], w[i])) - c.env[i];
    }
    const std::vector<std::vector<std::uint64_t>> want{bits_of(a),  bits_of(b),  bits_of(e),  bits_of(v),
                                                       bits_of(w),  bits_of(l0), bits_of(l1), bits_of(l2),
                                                       bits_of(l3), bits_of(l4), bits_of(ba)};
    EXPECT_EQ(got, want) << n;
  }
}

// The wet-bulb temperatures of many points in lanes are wet_bulb_temp of
// each, bit for bit, for every length and with NaN and 1000 hPa points.
TEST(LiftKernels, WetBulbTemperaturesInLanesAreThoseOfEachPoint) {
  std::mt19937_64 g(11);
  std::vector<double> work;
  for (const bool specials : {false, true}) {
    for (const std::size_t n : kLengths) {
      const Column c = make(g, n, specials);
      std::vector<double> got(n), want(n);
      mt::wet_bulb_temps(c.p.data(), c.t.data(), c.d.data(), n, got.data(), work);
      for (std::size_t i = 0; i < n; ++i) want[i] = mt::wet_bulb_temp(c.p[i], c.t[i], c.d[i]);
      EXPECT_EQ(bits_of(got), bits_of(want)) << n << " " << specials;
    }
  }
}

// The most unstable level found with the ranks in lanes is the one a level
// by level search finds (the first of the greatest rank within the depth),
// for every length, every depth cut and with NaN points and repeated levels.
TEST(LiftKernels, MostUnstableIndexInLanesIsTheLevelByLevelOne) {
  auto one_by_one = [](const Column& c, std::size_t n, double depth) {
    double best = -999.0;
    std::size_t best_i = 0;
    for (std::size_t i = 0; i < n && c.p[i] >= c.p[0] - depth; ++i) {
      const double tl = mt::lcl_temp(c.t[i], c.d[i]);
      const double pl = mt::lcl_pressure(tl, mt::potential_temp(c.p[i], c.t[i]));
      const double theta_l = (tl + mt::kT0) * calcora::vm::pow(1000.0 / pl, mt::kKappa);
      const double r = mt::sat_mixing_ratio(c.p[i], c.d[i]) / 1000.0;
      const double rank =
          theta_l * calcora::vm::exp(r * (2500.0 - 2.37 * tl) * 1000.0 / (1005.7 * (tl + mt::kT0))) - mt::kT0;
      if (rank > best) {
        best = rank;
        best_i = i;
      }
    }
    return best_i;
  };
  std::mt19937_64 g(23);
  std::uniform_int_distribution<std::size_t> pick(0, 1000);
  for (const bool specials : {false, true}) {
    for (const std::size_t n : kLengths) {
      if (n == 0) continue;
      Column c = make(g, n, false);
      // Falling pressures, as a column holds them, some levels repeated.
      std::sort(c.p.begin(), c.p.end(), std::greater<>());
      for (std::size_t i = 1; i < n; ++i) {
        if (pick(g) < 150) {
          c.p[i] = c.p[i - 1];
          c.t[i] = c.t[i - 1];
          c.d[i] = c.d[i - 1];
        }
      }
      if (specials && n > 2) {
        c.t[n / 3] = std::numeric_limits<double>::quiet_NaN();
        c.d[n / 2] = std::numeric_limits<double>::quiet_NaN();
        c.p[n - 1] = std::numeric_limits<double>::quiet_NaN();
      }
      for (const double depth : {0.0, 50.0, 300.0, 2000.0}) {
        EXPECT_EQ(mt::most_unstable_index(c.p, c.t, c.d, n, depth), one_by_one(c, n, depth))
            << n << " " << depth << " " << specials;
      }
    }
  }
}

}  // namespace lift_kernels_test
