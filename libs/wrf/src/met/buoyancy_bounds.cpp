#include "parcel_lift.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace morvent::met::thermo {

namespace {

// The margins of the buoyancy bounds: a bound lies 0.1 K of wet-bulb
// potential temperature from where the level's buoyancy is estimated to turn,
// and it stands only where the lift itself, at the bound, gives a buoyancy
// at least 0.005 K from 0 on the right side. Beyond the bound the buoyancy
// moves away from 0 (the saturated parcel is warmer at every pressure the
// warmer it starts, and its virtual temperature with it), except for the
// secant's error of at most 0.001 K at either end, well inside the margin.
constexpr double kBoundOffset = 0.1;
constexpr double kBoundMargin = 0.005;

}  // namespace

void buoyancy_bounds(ColumnLevels& out) {
  const std::size_t n = out.p.size();
  const double inf = std::numeric_limits<double>::infinity();
  out.not_buoyant_below.assign(n, -inf);
  out.buoyant_above.assign(n, inf);
  if (n == 0) return;
  const LiftKernels& kern = lift_kernels();
  const double *p = out.p.data(), *env = out.env_tv.data(), *pi = out.exner.data();
  // The temperature x at which a saturated parcel's virtual temperature is
  // the environment's: three secant steps from the level's temperature, on
  // f(x) = virtual_temp(x, sat_mixing_ratio(p, x)) - env, in lanes.
  std::vector<double>& w = out.sub_work;
  w.resize(22 * n);
  double *x0 = w.data(), *x1 = x0 + n, *f0 = x1 + n, *f1 = f0 + n, *tm = f1 + n, *wtm = tm + n, *ba = wtm + n,
         *bb = ba + n, *tb = bb + n, *wtb = tb + n;
  std::copy(out.t.begin(), out.t.end(), x0);
  kern.virtual_temps(p, x0, x0, n, f0);
  for (std::size_t k = 0; k < n; ++k) {
    f0[k] -= env[k];
    x1[k] = x0[k] - f0[k];
  }
  for (int step = 0; step < 3; ++step) {
    kern.virtual_temps(p, x1, x1, n, f1);
    for (std::size_t k = 0; k < n; ++k) {
      f1[k] -= env[k];
      // A step that no longer moves f (cold air, where the parcel's vapour
      // hardly counts, meets its root in a step or two) keeps its x rather
      // than dividing 0 by 0.
      const double df = f1[k] - f0[k];
      const double next = df != 0.0 ? x1[k] - f1[k] * (x1[k] - x0[k]) / df : x1[k];
      x0[k] = x1[k];
      f0[k] = f1[k];
      x1[k] = next;
    }
  }
  // The wet-bulb potential temperature of the saturated parcel at x: the
  // relation the lift's secant solves, th - wobus(th) + wobus(x) with th the
  // dry potential temperature of x (x itself from 1000 hPa on), in lanes
  // (wobus of a pack gives each lane the bits it gets on its own); then the
  // bounds of each level, and their Wobus corrections in lanes.
  using calcora::lift::load;
  using calcora::lift::store;
  using P = calcora::vm::Pack;
  namespace lane = calcora::vm::lane;
  for (std::size_t k = 0; k < n; k += calcora::vm::kLanes) {
    const std::size_t c = std::min(calcora::vm::kLanes, n - k);
    const P x = load<P>(x1 + k, c);
    const P th = (x + kT0) / load<P>(pi + k, c) - kT0;
    const P turn = th - calcora::lift::wobus(th) + calcora::lift::wobus(x);
    store(lane::select<P>(lane::ge<P>(load<P>(p + k, c), lane::splat<P>(1000.0)), x, turn), tm + k, c);
  }
  for (std::size_t k = 0; k < n; ++k) {
    const double turn = tm[k];
    tm[k] = turn - kBoundOffset;
    tb[k] = turn + kBoundOffset;
    const bool measured = p[k] >= kSureLowestPressure && p[k] <= 1100.0 && std::isfinite(env[k]) && std::isfinite(turn);
    if (measured && tm[k] > kSureHighest) {
      // The buoyancy turns beyond the wet-bulb potential temperatures the
      // bounds hold over (a level of the stratosphere): every parcel of
      // them lies below the turn, and the highest one is the bound.
      tm[k] = kSureHighest;
      tb[k] = kNaN;
    } else if (measured && tb[k] < kSureLowest) {
      tm[k] = kNaN;
      tb[k] = kSureLowest;
    } else if (!measured || tm[k] < kSureLowest || tb[k] > kSureHighest) {
      tm[k] = kNaN;
      tb[k] = kNaN;
    }
  }
  for (std::size_t k = 0; k < n; k += calcora::vm::kLanes) {
    const std::size_t c = std::min(calcora::vm::kLanes, n - k);
    store(calcora::lift::wobus(load<P>(tm + k, c)), wtm + k, c);
    store(calcora::lift::wobus(load<P>(tb + k, c)), wtb + k, c);
  }
  // The lifts at both bounds of every level in one call of the lanes, of
  // the bounds that are numbers only: a NaN wet-bulb potential temperature
  // gives a NaN buoyancy (and its lane would take every pass of the secant).
  double *gp = wtb + n, *gpi = gp + 2 * n, *genv = gpi + 2 * n, *gtm = genv + 2 * n, *gwtm = gtm + 2 * n,
         *gb = gwtm + 2 * n;
  std::size_t q = 0;
  auto gather = [&](const double* m, const double* wm) {
    for (std::size_t k = 0; k < n; ++k) {
      if (std::isnan(m[k])) continue;
      gp[q] = p[k];
      gpi[q] = pi[k];
      genv[q] = env[k];
      gtm[q] = m[k];
      gwtm[q] = wm[k];
      ++q;
    }
  };
  gather(tm, wtm);
  gather(tb, wtb);
  kern.buoyancy_at(gp, gpi, genv, gtm, gwtm, q, gb);
  std::size_t lifted = 0;
  for (std::size_t k = 0; k < n; ++k) ba[k] = std::isnan(tm[k]) ? kNaN : gb[lifted++];
  for (std::size_t k = 0; k < n; ++k) bb[k] = std::isnan(tb[k]) ? kNaN : gb[lifted++];
  for (std::size_t k = 0; k < n; ++k) {
    // A bound beside a turn stands when both sides do; one at an end of the
    // range (the other side NaN) when its own side does.
    const bool below = ba[k] <= -kBoundMargin, above = bb[k] >= kBoundMargin;
    if (below && (above || std::isnan(tb[k]))) out.not_buoyant_below[k] = tm[k];
    if (above && (below || std::isnan(tm[k]))) out.buoyant_above[k] = tb[k];
  }
  out.not_buoyant_below_above.resize(n);
  double least = inf;
  for (std::size_t k = n; k-- > 0;) {
    least = std::min(least, out.not_buoyant_below[k]);
    out.not_buoyant_below_above[k] = least;
  }
}

bool level_parcel_never_buoyant(const ColumnLevels& levels, std::size_t k) {
  const std::size_t n = levels.p.size();
  if (k >= n || !level_lcls(levels, k) || levels.not_buoyant_below_above.size() != n) return false;
  // The lift's LCL is the level's own, and its bounds apply over the
  // validated wet-bulb potential temperatures only.
  const double theta_m = levels.lcl_theta_m[k], p_lcl = levels.lcl_p[k];
  if (!(theta_m >= kSureLowest && theta_m <= kSureHighest)) return false;
  // The lift scans from its first level at or above the LCL (its own level
  // when none is), every level above it too.
  std::size_t start = k;
  for (std::size_t c = k; c < n; ++c) {
    if (levels.p[c] <= p_lcl) {
      start = c;
      break;
    }
  }
  return theta_m <= levels.not_buoyant_below_above[start];
}

}  // namespace morvent::met::thermo
