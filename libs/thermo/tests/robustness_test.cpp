// Hostile inputs: every kernel returns (a value or a refusal) on columns of
// NaN, infinities, huge, negative and disordered values.
#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <vector>

#include "calcora/composite.hpp"
#include "calcora/thermo.hpp"
#include "entrainer/ecape.hpp"
#include "quorval/ecape_grids.hpp"
#include "quorval/wind.hpp"
#include "skarvel_calc/severe.hpp"

namespace {

// Draws n values from [lo, hi) with special values mixed in. A value is special with probability
// 0.8 * 0.1, about 8 in 100, so most columns stay partly plausible and get past simple checks.
std::vector<double> hostile(std::mt19937_64& rng, std::size_t n, double lo, double hi) {
  const double specials[] = {std::numeric_limits<double>::quiet_NaN(),
                             std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(),
                             0.0,
                             -1.0,
                             1e300,
                             -1e300,
                             1e-300};
  std::uniform_real_distribution<double> u(lo, hi);
  std::uniform_int_distribution<int> pick(0, 9);
  std::vector<double> out(n);
  for (double& x : out) {
    const int k = pick(rng);
    // k < 8 keeps the index inside the eight specials; 8 and 9 always give an ordinary value. For
    // example, k = 3 followed by a second draw of 0 gives 0.0.
    x = k < 8 && pick(rng) == 0 ? specials[k] : u(rng);
  }
  return out;
}

}  // namespace

// No result is inspected: the test passes when every call comes back, whether with a value or an
// error.
TEST(Robustness, KernelsAcceptHostileColumns) {
  // The fixed seed makes a failing trial repeatable with the same standard library.
  std::mt19937_64 rng(7);
  for (int trial = 0; trial < 40; ++trial) {
    // Runs through 1 to 9 levels and starts again: trial 0 has one level, trial 8 nine, trial 9
    // one.
    const std::size_t nz = 1 + trial % 9;
    // Each level is drawn independently, so pressures and heights are generally not in order.
    const auto p = hostile(rng, nz, 100, 110000);
    const auto t = hostile(rng, nz, -80, 320);
    const auto td = hostile(rng, nz, -90, 310);
    const auto h = hostile(rng, nz, -500, 20000);
    const auto u = hostile(rng, nz, -50, 50);
    const auto sfc = hostile(rng, 3, -100, 120000);
    for (const char* type : {"sb", "ml", "mu"}) {
      (void)calcora::column_cape_cin(p, t, td, h, sfc[0], sfc[1], sfc[2], type, 100, 300, 3000.0);
    }
    entrainer::EcapeOptions o;
    for (auto ct :
         {entrainer::CapeType::SurfaceBased, entrainer::CapeType::MixedLayer, entrainer::CapeType::MostUnstable}) {
      o.cape_type = ct;
      (void)entrainer::compute_column_ecape(h, p, t, td, u, u, o);
      (void)entrainer::compute_column_ecape_diag(h, p, t, td, u, u, o);
    }
    (void)quorval::column_srh(h, u, t, 1000);
    (void)quorval::bunkers_storm_motion(p, u, t, h);
    (void)quorval::parallel_column_severe(u, t, h, 1, 1, nz);
    // Single-value lists match the 1 by 1 grid used by the calls below.
    const std::vector<double> s1{sfc[0]}, s2{sfc[1]}, s3{sfc[2]};
    (void)quorval::parcel_ecape_grids_3d(p, t, td, h, u, u, s1, s2, s3, s1, s2, 1, 1, nz, "rm", std::nullopt,
                                         std::nullopt, std::nullopt, std::nullopt);
    (void)calcora::grid_cape_cin(p, t, td, h, s1, s2, s3, 1, 1, nz, "ml", std::nullopt);
    (void)skarvel_calc::significant_tornado_effective(p[0], t[0], td[0], h[0], u[0]);
  }
  SUCCEED();
}
