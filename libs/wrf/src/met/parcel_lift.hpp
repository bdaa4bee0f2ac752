// The parcel lift behind the CAPE/CIN entry points and what its units
// share: the lift's options and the lift itself, the equilibrium level over
// a parcel's levels, the sub-layers of the CAPE integration and their
// environment, the shared sub-layer energies of a column and the buoyancy
// bounds of its levels.
#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "lift_kernels.hpp"
#include "morvent/met/thermo.hpp"
#include "thermo_kernels.hpp"
#include "thermo_levels.hpp"

namespace morvent::met::thermo {

inline bool same_bits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

// How a lift reads its parcel's values: a pressure above 2000 as Pa, a
// temperature above 150 as K (hPa and degC otherwise).
inline bool pressure_in_pa(double p) { return p > 2000.0; }
inline bool temperature_in_k(double t) { return t > 150.0; }

// The sign_at of el_impl that knows no level's sign.
inline int no_sign_known(std::size_t, double, double, double) { return 0; }

// el() over (p, t, td), the parcel at level 0, with tp_at(k) giving the
// saturated parcel temperature at level k when another lift of the same
// parcel already holds it (NaN otherwise). sign_at(k, pi, env, theta_m)
// may give the sign of level k's buoyancy (+1 above 0, -1 at most 0, 0 when
// unknown) as a lift of the parcel of wet-bulb potential temperature theta_m
// computes it there (pi and env the level's (p / 1000)^kKappa and virtual
// temperature): such a level is lifted only when the equilibrium level lies
// beside it. The levels' values are computed in lanes, each with the bits it
// has on its own. held_pi and held_env, when given, are those two values of
// every level as exner_of and the kernels' virtual_temps give them (a
// column's own values of the same levels), read instead of computed.
template <class TpAt, class SignAt>
std::optional<std::pair<double, double>> el_impl(std::span<const double> p, std::span<const double> t,
                                                 std::span<const double> td, TpAt&& tp_at, SignAt&& sign_at,
                                                 const double* held_pi = nullptr, const double* held_env = nullptr) {
  const std::size_t n = common_len(p, t, td);
  if (n == 0) return std::nullopt;
  const Lcl l = lcl_of(p[0], t[0], td[0]);
  const double factor = 1.0 + 0.61 * sat_mixing_ratio(p[0], td[0]) / 1000.0;
  const LiftKernels& kern = lift_kernels();
  thread_local std::vector<double> work;
  thread_local std::vector<std::size_t> lifted, given, signed_only;
  work.resize(9 * n);
  double *parcel = work.data() + 2 * n, *tp = parcel + n, *g = tp + n;
  const double *pi = held_pi, *env = held_env;
  if (held_pi == nullptr || held_env == nullptr) {
    double *own_pi = work.data(), *own_env = own_pi + n;
    exner_of(p.data(), n, own_pi);
    kern.virtual_temps(p.data(), t.data(), td.data(), n, own_env);
    pi = own_pi;
    env = own_env;
  }
  lifted.clear();
  given.clear();
  signed_only.clear();
  for (std::size_t k = 0; k < n; ++k) {
    if (p[k] > l.p_lcl) {
      parcel[k] = l.theta * pi[k] * factor - kT0;
    } else {
      tp[k] = tp_at(k);
      if (!std::isnan(tp[k])) {
        given.push_back(k);
      } else if (const int sign = sign_at(k, pi[k], env[k], l.theta_m); sign != 0) {
        signed_only.push_back(k);
        // The sign stands for the buoyancy until a crossing needs its value.
        parcel[k] = static_cast<double>(sign);
      } else {
        lifted.push_back(k);
      }
    }
  }
  // The saturated parcel's virtual temperature at levels ks[0..count), into
  // parcel: its buoyancy against a zero environment (x - 0 is x).
  auto lift_levels = [&](const std::size_t* ks, std::size_t count) {
    if (count == 0) return;
    double *gp = g, *gpi = g + count, *gzero = g + 2 * count, *gtp = g + 3 * count;
    for (std::size_t i = 0; i < count; ++i) {
      gp[i] = p[ks[i]];
      gpi[i] = pi[ks[i]];
      gzero[i] = 0.0;
    }
    kern.buoyancy(gp, gpi, gzero, count, l.theta_m, wobus(l.theta_m), gtp, gzero);
    for (std::size_t i = 0; i < count; ++i) parcel[ks[i]] = gzero[i];
  };
  // The saturated parcel at the levels no lift holds, and the virtual
  // temperature of those it does.
  lift_levels(lifted.data(), lifted.size());
  const std::size_t r = given.size();
  if (r > 0) {
    double *rp = g, *rt = g + r;
    for (std::size_t i = 0; i < r; ++i) {
      rp[i] = p[given[i]];
      rt[i] = tp[given[i]];
    }
    kern.virtual_temps(rp, rt, rt, r, g + 2 * r);
    for (std::size_t i = 0; i < r; ++i) parcel[given[i]] = g[2 * r + i];
  }
  double* const b = work.data() + 8 * n;
  for (std::size_t k = 0; k < n; ++k) b[k] = parcel[k] - env[k];
  for (const std::size_t k : signed_only) b[k] = parcel[k];
  // The last level where a positive run ends once one was seen; only its
  // two levels' values enter the result.
  std::optional<std::size_t> crossing;
  bool seen = false;
  for (std::size_t j = 0; j + 1 < n; ++j) {
    if (p[j + 1] > l.p_lcl) continue;
    if (b[j + 1] > 0.0) {
      seen = true;
    } else if (b[j + 1] <= 0.0 && b[j] > 0.0 && seen) {
      crossing = j;
    }
  }
  if (!crossing) return std::nullopt;
  const std::size_t j = *crossing;
  std::size_t late[2], m = 0;
  for (const std::size_t k : {j, j + 1}) {
    if (std::binary_search(signed_only.begin(), signed_only.end(), k)) late[m++] = k;
  }
  // Lifted as the other levels are.
  lift_levels(late, m);
  for (std::size_t i = 0; i < m; ++i) b[late[i]] = parcel[late[i]] - env[late[i]];
  const double f = (0.0 - b[j]) / (b[j + 1] - b[j]);
  return std::pair{p[j] + f * (p[j + 1] - p[j]), t[j] + f * (t[j + 1] - t[j])};
}

// The sub-layers of one layer of the CAPE integration, from cur down to
// next: dp/10 rounded down plus one equal parts when dp > 10 hPa, else one.
void split_layer(double cur, double next, std::vector<double>& pb, std::vector<double>& pt, std::vector<double>& mid);

// The values of sub-layers that do not depend on the parcel: (mid/1000)^kappa,
// ln(pb/pt), and the environment's virtual temperature at mid, interpolated
// in ln p over the profile (P, log_p, T, D). `falling`: the profile's
// pressures never rise and hold no NaN, so that look-ups of falling
// pressures go on from the last bracket. work holds 2 * count values.
void sub_layer_environment(const double* pb, const double* pt, const double* mid, std::size_t count,
                           std::span<const double> P, std::span<const double> log_p, std::span<const double> T,
                           std::span<const double> D, bool falling, double* exner, double* ratio_log, double* vt_env,
                           double* work);

// The record of levels.energies for the parcel of theta_m (wobus_tm its
// Wobus correction): the one kept, else (with `keep`) a new one while there
// is room, else null (the lift computes every value then).
ColumnLevels::SharedEnergies* shared_energies(const ColumnLevels& levels, double theta_m, double wobus_tm, bool keep);

// The bounds of ColumnLevels::not_buoyant_below and buoyant_above for every
// level of out (p, t, d, env_tv and exner filled).
void buoyancy_bounds(ColumnLevels& out);

// What a lift is asked for beyond parcel_cape_cin's arguments.
struct LiftOptions {
  // Shared per-level values of the column, read only where the inputs agree
  // bit for bit. Working level k is column level first + k when `identity`
  // (the column is the lift's own profile), else column level first + k - 1
  // for k >= 1 and column level first for k = 0 (a parcel lifted from a
  // level of the column, the level also its start point).
  const ColumnLevels* levels = nullptr;
  std::size_t first = 0;
  bool identity = false;
  // The caller has shown (column_levels_hold) that the lift's levels are
  // the column's own from `first` on and its parcel their first (the
  // surface point given as p[0], t[0], td[0]; not with `identity`): their
  // values are taken without the checks of every level.
  bool held = false;
  LiftShare* share = nullptr;
  // Stop as soon as the CIN is below -250 J/kg (the effective-layer test).
  bool layer_test = false;
  bool* stopped = nullptr;
  // The LCL and LFC heights (NaN when not asked for).
  bool heights = true;
  // Only the CAPE is asked for: the CIN below the LCL is left out (the CIN
  // returned is not the parcel's then).
  bool cape_only = false;
  // Keep the parcel's sub-layer energies in the column's levels for later
  // lifts of the same parcel (lifts without the layer test only).
  bool keep_energies = true;
};

// The lift behind every CAPE/CIN entry point: the parcel of parcel_type
// taken from the surface point and the levels above it, lifted to its CAPE,
// CIN, LCL and LFC heights, with what opt shares or asks beyond that.
CapeCinResult lift(std::span<const double> p, std::span<const double> t, std::span<const double> td,
                   std::span<const double> h, double p_sfc, double t_sfc, double td_sfc, std::string_view parcel_type,
                   double ml_depth, double mu_depth, std::optional<double> top_m, const LiftOptions& opt,
                   LiftScratch& s);

}  // namespace morvent::met::thermo
