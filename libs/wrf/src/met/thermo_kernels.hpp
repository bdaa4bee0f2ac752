// The formulas and column look-ups that the point thermodynamics and the
// parcel lifts share: array lengths, the lifting condensation level, moist
// formulas for one value and for packs of lanes, and interpolation in ln p.
#pragma once

#include <algorithm>
#include <cstddef>
#include <limits>
#include <span>
#include <utility>

#include "calcora/saturated_lift.hpp"
#include "calcora/vector_math.hpp"
#include "morvent/met/thermo.hpp"

namespace morvent::met::thermo {

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The length every array can serve: the preconditions ask for t, td (and h)
// at least as long as p; a shorter array shortens the column instead of being
// read past its end.
inline std::size_t common_len(std::span<const double> p, std::span<const double> a, std::span<const double> b) {
  return std::min({p.size(), a.size(), b.size()});
}

// The lifting condensation level of the parcel (p, t, td): its temperature,
// the parcel's potential temperature, its pressure, and the wet-bulb
// potential temperature of the saturated adiabat through it; for one double
// or a pack of lanes (the same bits either way).
template <class V>
struct LclOf {
  V t_lcl, theta, p_lcl, theta_m;
};

template <class V>
[[gnu::always_inline]] inline V lcl_temp_v(V t, V td) {
  const V s = t - td;
  return t - s * (1.2185 + 0.001278 * t + s * (-0.00219 + 1.173e-5 * s - 5.2e-6 * t));
}

template <class V>
[[gnu::always_inline]] inline V potential_temp_v(V p, V t) {
  return (t + kT0) * calcora::vm::pow(1000.0 / p, calcora::vm::lane::splat<V>(kKappa));
}

template <class V>
[[gnu::always_inline]] inline V lcl_pressure_v(V t_lcl, V theta) {
  return 1000.0 * calcora::vm::pow((t_lcl + kT0) / theta, calcora::vm::lane::splat<V>(kInvKappa));
}

template <class V>
[[gnu::always_inline]] inline LclOf<V> lcl_of_v(V p, V t, V td) {
  LclOf<V> l{};
  l.t_lcl = lcl_temp_v(t, td);
  l.theta = potential_temp_v(p, t);
  l.p_lcl = lcl_pressure_v(l.t_lcl, l.theta);
  const V theta_c = (l.t_lcl + kT0) * calcora::vm::pow(1000.0 / l.p_lcl, calcora::vm::lane::splat<V>(kKappa)) - kT0;
  l.theta_m = theta_c - calcora::lift::wobus(theta_c) + calcora::lift::wobus(l.t_lcl);
  return l;
}

using Lcl = LclOf<double>;

inline Lcl lcl_of(double p, double t, double td) { return lcl_of_v(p, t, td); }

// The formulas below are written once for one double and for a pack of lanes;
// both give the same bits, so a value never depends on how it was batched.

template <class V>
[[gnu::always_inline]] inline V sat_mixing_ratio_v(V p, V t) {
  const V x = 0.02 * (t - 12.5 + 7500.0 / p);
  const V e = (1.0 + 4.5e-6 * p + 0.0014 * x * x) * calcora::lift::vapor_pressure_poly(t);
  return 621.97 * e / (p - e);
}

template <class V>
[[gnu::always_inline]] inline V virtual_temp_v(V t, V w) {
  return (t + kT0) * (1.0 + 0.61 * w / 1000.0) - kT0;
}

using calcora::lift::for_packs;
using calcora::lift::load;
using calcora::lift::store;

inline void exner_of(const double* p, std::size_t n, double* out) { calcora::lift::exner_factors(p, n, kKappa, out); }

inline void logs_of(const double* x, std::size_t n, double* out) { calcora::lift::logarithms(x, n, out); }

inline void saturated_temps(const double* p, const double* pi, std::size_t n, double tm, double wobus_tm, double* out) {
  calcora::lift::saturated_temperatures(p, pi, n, tm, wobus_tm, out);
}

// virtual_temp(t, sat_mixing_ratio(p, d)) of n levels.
inline void virtual_temps(const double* p, const double* t, const double* d, std::size_t n, double* out) {
  calcora::lift::for_values(
      n,
      [&](std::size_t i, std::size_t c) {
        store(virtual_temp_v(load(t + i, c), sat_mixing_ratio_v(load(p + i, c), load(d + i, c))), out + i, c);
      },
      [&](std::size_t i) { out[i] = virtual_temp_v(t[i], sat_mixing_ratio_v(p[i], d[i])); });
}

// interp_t_td_at_pres with ln p and the logarithms of the level pressures
// given (log_pres[i] == ln pres[i]), for the many look-ups of one column.
// The search starts at `from`: callers that look up falling pressures in a
// column whose pressures never rise pass the bracket of the previous look-up
// (the first bracket of a lower pressure is never below it).
inline std::pair<double, double> interp_with_logs(double p, double log_p, std::span<const double> pres,
                                                  std::span<const double> log_pres, std::span<const double> t,
                                                  std::span<const double> td, std::size_t& from) {
  const std::size_t n = std::min(common_len(pres, t, td), log_pres.size());
  if (n == 0) return {kNaN, kNaN};
  for (std::size_t i = from; i + 1 < n; ++i) {
    if (pres[i] >= p && p >= pres[i + 1]) {
      from = i;
      if (pres[i + 1] == pres[i]) return {t[i], td[i]};
      const double f = (log_p - log_pres[i]) / (log_pres[i + 1] - log_pres[i]);
      return {t[i] + f * (t[i + 1] - t[i]), td[i] + f * (td[i + 1] - td[i])};
    }
  }
  return {t[n - 1], td[n - 1]};
}

// Where interp_with_logs may start its search for p over the first n of
// pressures that never rise and hold no NaN, instead of at `from`: the
// first index from `from` on whose level below is not above p, a bracket
// of p (no level before it brackets p, its level below being above p);
// `from` itself when there is none. Found in steps that double, then halve.
inline std::size_t bracket_search_start(const double* pres, std::size_t n, double p, std::size_t from) {
  if (from + 2 >= n || !(pres[from + 1] > p)) return from;
  // The level below lo is above p; hi, once found, is the first index past
  // lo whose level below is not.
  std::size_t lo = from, hi = 0;
  for (std::size_t step = 1;; step *= 2) {
    const std::size_t at = lo + step < n - 2 ? lo + step : n - 2;
    if (!(pres[at + 1] > p)) {
      hi = at;
      break;
    }
    if (at == n - 2) return from;
    lo = at;
  }
  while (hi - lo > 1) {
    const std::size_t at = lo + (hi - lo) / 2;
    if (pres[at + 1] > p) {
      lo = at;
    } else {
      hi = at;
    }
  }
  return hi;
}

// The saturated parcel of wet-bulb potential temperature theta_m (degC),
// wobus(theta_m) evaluated once for all the pressures it is asked about.
struct SaturatedParcel {
  double theta_m, wobus_theta_m;
  double at(double p) const {
    if (p >= 1000.0) return theta_m;
    return calcora::lift::saturated_temperature(calcora::vm::pow(p / 1000.0, kKappa), theta_m, wobus_theta_m);
  }
};

// The equivalent potential temperature (degC) by which most_unstable_index
// ranks a level; for one double or a pack of lanes (the same bits either way).
template <class V>
[[gnu::always_inline]] inline V most_unstable_rank_v(V p, V t, V td) {
  const V tl = lcl_temp_v(t, td);
  const V theta = potential_temp_v(p, t);
  const V pl = lcl_pressure_v(tl, theta);
  const V theta_l = (tl + kT0) * calcora::vm::pow(1000.0 / pl, calcora::vm::lane::splat<V>(kKappa));
  const V r = sat_mixing_ratio_v(p, td) / 1000.0;
  return theta_l * calcora::vm::exp(r * (2500.0 - 2.37 * tl) * 1000.0 / (1005.7 * (tl + kT0))) - kT0;
}

// The index of most_unstable_parcel's level (n must be at least 1): the
// first level of the greatest rank within `depth` of the lowest pressure.
// The ranks are computed in lanes, a level's rank not depending on the
// others computed with it.
inline std::size_t most_unstable_index(std::span<const double> p, std::span<const double> t, std::span<const double> td,
                                       std::size_t n, double depth) {
  using P = calcora::vm::Pack;
  constexpr std::size_t w = calcora::vm::kLanes;
  const double limit = p[0] - depth;
  std::size_t m = 0;
  while (m < n && p[m] >= limit) ++m;
  double best = -999.0;
  std::size_t best_i = 0;
  double rank[w];
  for (std::size_t i = 0; i < m; i += w) {
    const std::size_t c = std::min(w, m - i);
    calcora::lift::store(
        most_unstable_rank_v(calcora::lift::load<P>(p.data() + i, c), calcora::lift::load<P>(t.data() + i, c),
                             calcora::lift::load<P>(td.data() + i, c)),
        rank, c);
    for (std::size_t j = 0; j < c; ++j) {
      if (rank[j] > best) {
        best = rank[j];
        best_i = i + j;
      }
    }
  }
  return best_i;
}

}  // namespace morvent::met::thermo
