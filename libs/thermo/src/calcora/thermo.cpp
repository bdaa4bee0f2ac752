#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

#include "base/result.hpp"
#include "calcora/saturated_lift.hpp"
#include "calcora/thermo.hpp"
#include "calcora/vector_math.hpp"
#include "formulas.hpp"
#include "internal.hpp"

namespace calcora {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A layer of the moist adiabat is never split into more steps than this; no
// realistic layer (a few hundred hPa) comes near it, and absurd pressures
// cannot make the integration run without end.
constexpr double kMaxMoistSteps = 100000.0;

double square(double x) { return x * x; }

}  // namespace

std::string_view error_text(CalcoraError e) noexcept {
  switch (e) {
    case CalcoraError::EmptyProfile:
      return "profile has no levels";
    case CalcoraError::LengthMismatch:
      return "profile lists differ in length";
    case CalcoraError::InvalidInput:
      return "invalid input";
  }
  return "invalid input";
}

double vapor_pressure_poly_hpa(double t) { return lift::vapor_pressure_poly(t); }

namespace {

using formulas::mixing_ratio_v;
using formulas::moist_lapse_rate_v;
using formulas::saturation_vapor_pressure_v;
using formulas::virtual_temperature_v;

// virtual_temperature_c of n levels.
void virtual_temperatures(const double* p, const double* t, const double* td, std::size_t n, double* out) {
  lift::lane_kernels().virtual_temperatures(p, t, td, n, out);
}

}  // namespace

double mixing_ratio_gkg(double p, double t) { return mixing_ratio_v(p, t); }

double virtual_temperature_c(double p, double t, double td) { return virtual_temperature_v(p, t, td); }

double lcl_temperature_c(double t, double td) { return formulas::lcl_temperature_v(t, td); }

double potential_temperature_k(double p, double t) { return formulas::potential_temperature_v(p, t); }

double lcl_pressure_hpa(double t_lcl_k, double theta_k) { return formulas::lcl_pressure_v(t_lcl_k, theta_k); }

double wobus_correction(double t) { return lift::wobus(t); }

namespace {

// saturated_parcel_temperature_c with wobus_correction(thetam) given, so that a
// parcel lifted through many levels evaluates it once.
double saturated_parcel_temperature_with(double p, double thetam, double wobus_thetam) {
  if (p >= 1000) return thetam;
  return lift::saturated_temperature(vm::pow(p / 1000, 0.2857142857142857), thetam, wobus_thetam);
}

}  // namespace

double saturated_parcel_temperature_c(double p, double thetam) {
  if (p >= 1000) return thetam;
  return saturated_parcel_temperature_with(p, thetam, wobus_correction(thetam));
}

double temperature_at_mixing_ratio_c(double w, double p) {
  const double x = vm::log10(w * p / (622 + w));
  return vm::pow(10.0, 0.0498646455 * x + 2.4082965) - 7.07475 + 38.9114 * square(vm::pow(10.0, 0.0915 * x) - 1.2035) -
         273.15;
}

double equivalent_potential_temperature_c(double p, double t, double td) {
  return formulas::equivalent_potential_temperature_v(p, t, td);
}

double saturation_vapor_pressure_pa(double t_k) { return saturation_vapor_pressure_v(t_k); }

double moist_lapse_rate(double p, double t_k) { return moist_lapse_rate_v(p, t_k); }

namespace detail {

bool MoistPath::next_layer() {
  while (++i < n) {
    if (env_tv != nullptr && i - 1 >= settle_from && settled(i - 1)) {
      i = n;
      return false;
    }
    const double dp = pm[i] - pm[i - 1];
    if (std::fabs(dp) < 1e-10) {
      out[i] = out[i - 1];
      continue;
    }
    // floor(|dp|/5) as a saturating conversion (NaN gives 0), at least 4.
    const double raw = std::floor(std::fabs(dp) / 5);
    std::size_t m = 4;
    if (raw == raw && raw > 4) m = static_cast<std::size_t>(std::min(raw, kMaxMoistSteps));
    h = dp / static_cast<double>(m);
    p = pm[i - 1];
    t = out[i - 1];
    left = m;
    return true;
  }
  return false;
}

// Why a settled path may end: its later points are read only by the search
// for the last crossing into positive buoyancy, as levels above the
// equilibrium level that none of them can be, and a NaN is no crossing.
// Let t be the parcel's temperature at point j, -200 <= t <= 0 degC. While
// the parcel's temperature T' is above 0 K (and below 1548 K), and the
// pressure p' above the saturation vapour pressure es(T'), the lapse rate
// (Rd T' + L0 rs) / p' / (cp + L0^2 rs eps / (Rd T'^2)) with rs > 0 lies
// between 0 and the dry Rd T' / (cp p') (as cp T' < L0 eps). Every step of a
// later layer starts at a pressure at least twice its size |h| (a layer of
// depth dp takes at least 4 steps, and dp <= 4 p at its top), so each stage
// of the step keeps at least 4/5 of the step's starting temperature: no
// temperature falls to 0 K, each stage of the step adds a change <= 0, and
// the path never warms above t (a sum of values <= 0 added in floating point
// cannot rise). es is below 6.2 hPa at 0 degC and grows with T, so es(T') <
// p' holds where every later pressure exceeds twice es(t). A level's parcel
// temperature u, interpolated between two path points, is then at most t
// (a tiny rounding aside) and above -273.15 degC. Its virtual temperature
// (1 + 0.61 w)(u + 273.15) - 273.15 grows with u and with the mixing ratio
// w = 621.97 e / (p - e) / 1000, e = f(p, u) vapor_pressure_poly(u): for u <=
// 0 every term of the polynomial is positive and shrinks as u rises, so the
// polynomial's value grows with u, and f = 1 + 4.5e-6 p + 0.0014 x^2, x linear
// in u, is largest at an end of [-273.15, t]. The bound below takes both
// ends, and a margin of 0.01 K covers every rounding (they are below 1e-9 K).
bool MoistPath::settled(std::size_t j) const {
  constexpr double margin = 0.01;
  const double t = out[j];
  if (!(t <= 0 && t >= -200)) return false;
  const double e = lift::vapor_pressure_poly(t);
  constexpr double es_twice = 2 * 6.2;
  for (std::size_t k = j + 1; k < n; ++k) {
    const double pk = pm[k];
    if (!(pk > es_twice && pm[k - 1] >= pk && pm[k - 1] - pk <= 4 * pk)) return false;
    const double x_warm = 0.02 * (t - 12.5 + 7500 / pk), x_cold = 0.02 * (-273.15 - 12.5 + 7500 / pk);
    const double ef = (1 + 4.5e-6 * pk + 0.0014 * std::fmax(x_warm * x_warm, x_cold * x_cold)) * e;
    if (!(pk > 2 * ef)) return false;
    const double w = 621.97 * ef / (pk - ef) / 1000;
    if (!((1 + 0.61 * w) * (t + 273.15) - 273.15 + margin <= env_tv[k])) return false;
  }
  return true;
}

void moist_adiabats(std::span<MoistPath* const> paths) {
  // Each lane integrates one path at a time; a lane whose path ends takes
  // the next path not yet begun, so that lanes idle only at the very end.
  MoistPath* lane[vm::kLanes] = {};
  std::size_t next = 0;
  auto take = [&](std::size_t l) {
    lane[l] = nullptr;
    while (next < paths.size()) {
      MoistPath* m = paths[next++];
      m->i = 0;
      m->active = m->n > 0 && m->next_layer();
      if (m->active) {
        lane[l] = m;
        return;
      }
    }
  };
  bool any = false;
  for (std::size_t l = 0; l < vm::kLanes; ++l) {
    take(l);
    any = any || lane[l] != nullptr;
  }
  const auto step = lift::lane_kernels().moist_steps;
  double p[vm::kLanes], h[vm::kLanes], t[vm::kLanes];
  while (any) {
    // One Runge-Kutta step of every path going; idle lanes take a step of
    // no size.
    for (std::size_t l = 0; l < vm::kLanes; ++l) {
      const MoistPath* m = lane[l];
      p[l] = m ? m->p : 500.0;
      h[l] = m ? m->h : 0.0;
      t[l] = m ? m->t : 0.0;
    }
    step(p, h, t);
    any = false;
    for (std::size_t l = 0; l < vm::kLanes; ++l) {
      MoistPath* m = lane[l];
      if (m == nullptr) continue;
      m->t = t[l];
      m->p = p[l];
      if (--m->left == 0) {
        m->out[m->i] = m->t;
        m->active = m->next_layer();
        if (!m->active) take(l);
      }
      any = any || lane[l] != nullptr;
    }
  }
}

}  // namespace detail

std::vector<double> moist_adiabat_temperatures(std::span<const double> pressures, double t0) {
  std::vector<double> out(pressures.size());
  if (out.empty()) return out;
  out[0] = t0;
  detail::MoistPath path{pressures.data(), pressures.size(), out.data()};
  detail::MoistPath* const one[] = {&path};
  detail::moist_adiabats(one);
  return out;
}

std::expected<double, CalcoraError> height_at_pressure(double x, std::span<const double> pressures,
                                                       std::span<const double> heights) {
  if (pressures.empty()) return std::unexpected(CalcoraError::EmptyProfile);
  if (heights.size() < pressures.size()) return std::unexpected(CalcoraError::LengthMismatch);
  const std::size_t n = pressures.size();
  for (std::size_t i = 0; i + 1 < n; ++i) {
    if (pressures[i] >= x && x >= pressures[i + 1]) {
      if (pressures[i + 1] == pressures[i]) return heights[i];
      return heights[i] + (heights[i + 1] - heights[i]) * (x - pressures[i]) / (pressures[i + 1] - pressures[i]);
    }
  }
  if (x > pressures[0]) return heights[0];
  if (x < pressures[n - 1]) return heights[heights.size() - 1];
  return kNaN;
}

std::expected<ParcelState, CalcoraError> mixed_layer_parcel_state(std::span<const double> p, std::span<const double> t,
                                                                  std::span<const double> td, double depth_hpa) {
  const std::size_t n = p.size();
  if (n == 0) return std::unexpected(CalcoraError::EmptyProfile);
  if (t.size() < n || td.size() < n) return std::unexpected(CalcoraError::LengthMismatch);
  if (!(depth_hpa >= 0)) return std::unexpected(CalcoraError::InvalidInput);
  const double p0 = p[0];
  const double p_top = p0 - depth_hpa;
  double t_top = t[n - 1];
  double td_top = td[n - 1];
  for (std::size_t i = 0; i + 1 < n; ++i) {
    if (p[i] >= p_top && p_top >= p[i + 1]) {
      const double l0 = vm::log(p[i]);
      const double l1 = vm::log(p[i + 1]);
      if (l1 == l0) {
        t_top = t[i];
        td_top = td[i];
      } else {
        const double lt = vm::log(p_top);
        t_top = t[i] + (t[i + 1] - t[i]) * (lt - l0) / (l1 - l0);
        td_top = td[i] + (td[i + 1] - td[i]) * (lt - l0) / (l1 - l0);
      }
      break;
    }
  }
  double s_theta = potential_temperature_k(p_top, t_top) + potential_temperature_k(p0, t[0]);
  double s_td = td_top + td[0];
  double s_p = p_top + p0;
  double w = 2;
  for (std::size_t j = 1; j <= n - 1 && p[j] > p_top; ++j) {
    s_theta += 2 * potential_temperature_k(p[j], t[j]);
    s_td += 2 * td[j];
    s_p += 2 * p[j];
    w += 2;
  }
  const double theta_m = s_theta / w;
  const double td_m = s_td / w;
  const double p_m = s_p / w;
  ParcelState out;
  out.parcel_pressure_hpa = p0;
  out.parcel_temperature_c = theta_m * vm::pow(p0 / 1000, 0.2857142857142857) - 273.15;
  out.parcel_dewpoint_c = temperature_at_mixing_ratio_c(mixing_ratio_gkg(p_m, td_m), p0);
  return out;
}

std::expected<ParcelState, CalcoraError> most_unstable_parcel_state(std::span<const double> p,
                                                                    std::span<const double> t,
                                                                    std::span<const double> td, double depth_hpa) {
  const std::size_t n = p.size();
  if (n == 0) return std::unexpected(CalcoraError::EmptyProfile);
  if (t.size() < n || td.size() < n) return std::unexpected(CalcoraError::LengthMismatch);
  const double p_top = p[0] - depth_hpa;
  std::size_t m = 0;
  while (m < n && p[m] >= p_top) ++m;
  // The levels' equivalent potential temperatures in lanes, a short rest one
  // by one (the same bits either way), the first highest kept.
  double best = -999;
  std::size_t k = 0;
  double e[vm::kLanes];
  for (std::size_t i = 0; i < m; i += vm::kLanes) {
    const std::size_t c = std::min(vm::kLanes, m - i);
    if (c > lift::kScalarRest) {
      const auto v = formulas::equivalent_potential_temperature_v(
          lift::load(p.data() + i, c), lift::load(t.data() + i, c), lift::load(td.data() + i, c));
      lift::store(v, e, c);
    } else {
      for (std::size_t l = 0; l < c; ++l) e[l] = equivalent_potential_temperature_c(p[i + l], t[i + l], td[i + l]);
    }
    for (std::size_t l = 0; l < c; ++l) {
      if (e[l] > best) {
        k = i + l;
        best = e[l];
      }
    }
  }
  return ParcelState{p[k], t[k], td[k]};
}

namespace detail {

ParcelKind parcel_kind(std::string_view parcel_type) noexcept {
  if (parcel_type == "ml") return ParcelKind::MixedLayer;
  if (parcel_type == "mu") return ParcelKind::MostUnstable;
  return ParcelKind::Surface;
}

std::expected<bool, CalcoraError> column_first_half(std::span<const double> level_pressure,
                                                    std::span<const double> level_temperature,
                                                    std::span<const double> level_dewpoint,
                                                    std::span<const double> level_height_agl_m, double surface_pressure,
                                                    double surface_temperature, double surface_dewpoint,
                                                    ParcelKind kind, double ml_depth_hpa, double mu_depth_hpa,
                                                    std::optional<double> top_m, ColumnScratch& scratch) {
  const std::size_t n = level_pressure.size();
  if (level_temperature.size() < n || level_dewpoint.size() < n || level_height_agl_m.size() < n)
    return std::unexpected(CalcoraError::LengthMismatch);
  ColumnState& st = scratch.state;

  // 1-2. Units and working profiles, surface first.
  const bool pa = surface_pressure > 2000;
  const bool kelvin = surface_temperature > 150;
  const std::size_t r = n + 1;
  auto& P = scratch.P;
  auto& T = scratch.T;
  auto& Td = scratch.Td;
  auto& H = scratch.H;
  P.resize(r);
  T.resize(r);
  Td.resize(r);
  H.resize(r);
  double ps = surface_pressure, ts = surface_temperature, tds = surface_dewpoint;
  if (pa) ps /= 100;
  if (kelvin) {
    ts -= 273.15;
    tds -= 273.15;
  }
  P[0] = ps;
  T[0] = ts;
  Td[0] = (ts < tds) ? ts : tds;
  H[0] = 0;
  for (std::size_t i = 0; i < n; ++i) {
    double p = level_pressure[i], t = level_temperature[i], td = level_dewpoint[i];
    if (pa) p /= 100;
    if (kelvin) {
      t -= 273.15;
      td -= 273.15;
    }
    P[i + 1] = p;
    T[i + 1] = t;
    Td[i + 1] = (td <= t) ? td : t;
    H[i + 1] = level_height_agl_m[i];
  }
  const std::size_t top = r - 1;
  st.any_height = false;
  for (double x : level_height_agl_m.first(n)) {
    if (x > 0) {
      st.any_height = true;
      break;
    }
  }

  // 3. Parcel.
  ParcelState parcel{P[0], T[0], Td[0]};
  if (kind == ParcelKind::MixedLayer) {
    TESSOR_ASSIGN_OR_RETURN(auto s, mixed_layer_parcel_state(P, T, Td, ml_depth_hpa));
    parcel = s;
  } else if (kind == ParcelKind::MostUnstable) {
    TESSOR_ASSIGN_OR_RETURN(auto s, most_unstable_parcel_state(P, T, Td, mu_depth_hpa));
    parcel = s;
  }
  st.pp = parcel.parcel_pressure_hpa;
  st.tdp = parcel.parcel_dewpoint_c;
  const double tp = parcel.parcel_temperature_c;

  // 4-5. LCL and the reference of the saturated lift.
  st.t_lcl = lcl_temperature_c(tp, st.tdp);
  st.theta = potential_temperature_k(st.pp, tp);
  st.p_lcl = lcl_pressure_hpa(st.t_lcl + 273.15, st.theta);
  const double p_lcl = st.p_lcl;
  // The working lists are never empty and of one length, so the height
  // look-ups below cannot be refused.
  st.lcl_height = height_at_pressure(p_lcl, P, H).value_or(kNaN);
  const double th_c = (st.t_lcl + 273.15) * vm::pow(1000 / p_lcl, 0.2857142857142857) - 273.15;
  const double thetam = th_c - wobus_correction(th_c) + wobus_correction(st.t_lcl);

  // 6. Start level.
  std::size_t s = 0;
  for (std::size_t i = 0; i < r; ++i) {
    if (P[i] <= p_lcl) {
      s = i;
      break;
    }
  }

  // Per-level values: the environment's virtual temperature, (p/1000)^kappa
  // and ln p of every level, each computed once.
  auto& env_tv = scratch.env_tv;
  auto& exner = scratch.exner;
  auto& log_p = scratch.log_p;
  env_tv.resize(r);
  exner.resize(r);
  log_p.resize(r);
  virtual_temperatures(P.data(), T.data(), Td.data(), r, env_tv.data());
  lift::exner_factors(P.data(), r, 0.2857142857142857, exner.data());
  lift::logarithms(P.data(), r, log_p.data());

  // 7-8. Buoyancy of the saturated lift, the levels in lanes; LFC and EL of
  // the last positive run.
  const std::size_t b_from = s == 0 ? 0 : s - 1;
  auto& b = scratch.b;
  auto& tw = scratch.tw;
  b.assign(r, kNaN);
  tw.assign(r, kNaN);
  lift::saturated_temperatures(P.data() + b_from, exner.data() + b_from, r - b_from, thetam, wobus_correction(thetam),
                               tw.data() + b_from);
  virtual_temperatures(P.data() + b_from, tw.data() + b_from, tw.data() + b_from, r - b_from, b.data() + b_from);
  for (std::size_t i = b_from; i < r; ++i) b[i] = b[i] - env_tv[i];
  double lfc_p = p_lcl, el_p = p_lcl;
  bool positive = false, found = false;
  for (std::size_t i = s; i < r; ++i) {
    const double bi = b[i];
    if (!positive && bi > 0) {
      if (i == 0) {
        lfc_p = P[0];
      } else if (b[i - 1] >= 0) {
        lfc_p = p_lcl;
      } else if (bi == b[i - 1]) {
        lfc_p = P[i];
      } else {
        lfc_p = P[i - 1] + (P[i] - P[i - 1]) * (0 - b[i - 1]) / (bi - b[i - 1]);
      }
      el_p = P[top];
      positive = true;
      found = true;
    } else if (positive && bi <= 0) {
      if (bi == b[i - 1]) {
        el_p = P[i];
      } else {
        el_p = P[i - 1] + (P[i] - P[i - 1]) * (0 - b[i - 1]) / (bi - b[i - 1]);
      }
      positive = false;
    }
  }
  // 9.
  if (!found) {
    st.result = CapeCinResult{0, 0, st.lcl_height, kNaN};
    return true;
  }
  // 10-11.
  if (positive) el_p = P[top];
  const double q = std::isnan(lfc_p) ? p_lcl : std::fmin(p_lcl, lfc_p);
  st.lfc_height = height_at_pressure(q, P, H).value_or(kNaN);

  // 12. Top cap: pressure at height top_m from the reversed lists.
  if (top_m) {
    auto& h_rev = scratch.h_rev;
    auto& p_rev = scratch.p_rev;
    h_rev.assign(H.rbegin(), H.rend());
    p_rev.assign(P.rbegin(), P.rend());
    const double p_cap = height_at_pressure(*top_m, h_rev, p_rev).value_or(kNaN);
    if (p_cap >= el_p) el_p = std::fmax(p_cap, P[top]);
  }
  st.el_p = el_p;

  // 13. The moist path from the LCL; its adiabat is integrated by
  // moist_adiabats, possibly in a lane beside other columns.
  auto& pm = scratch.pm;
  auto& pm_level = scratch.pm_level;
  pm.assign(1, p_lcl);
  pm_level.assign(1, 0);
  for (std::size_t i = 0; i < r; ++i) {
    if (0 < P[i] && P[i] < p_lcl) {
      pm.push_back(P[i]);
      pm_level.push_back(i);
    }
  }
  auto& tm = scratch.tm;
  tm.assign(pm.size(), kNaN);
  tm[0] = st.t_lcl;
  scratch.path = MoistPath{pm.data(), pm.size() >= 2 ? pm.size() : 0, tm.data()};
  // The path may end where it has settled when the levels' pressures fall
  // (its points are then the levels in order) and some of them lie above
  // the equilibrium level, from the last point at or below it on: only
  // levels at or below it are integrated.
  st.falling = true;
  for (std::size_t i = 0; i + 1 < r && st.falling; ++i) st.falling = P[i] >= P[i + 1];
  if (scratch.settle && st.falling && el_p > 0 && pm.back() < el_p) {
    auto& env = scratch.pm_env_tv;
    env.resize(pm.size());
    env[0] = kNaN;
    std::size_t from = 0;
    for (std::size_t j = 1; j < pm.size(); ++j) {
      env[j] = env_tv[pm_level[j]];
      if (pm[j] >= el_p) from = j;
    }
    scratch.path.env_tv = env.data();
    scratch.path.settle_from = from;
  }
  return false;
}

CapeCinResult column_second_half(ColumnScratch& scratch) {
  const ColumnState& st = scratch.state;
  const auto& P = scratch.P;
  const auto& pm = scratch.pm;
  const auto& tm = scratch.tm;
  const std::size_t r = P.size();
  const std::size_t top = r - 1;
  const double p_lcl = st.p_lcl;
  // Logarithms of the moist path's pressures: ln p_lcl, and those of its
  // levels.
  auto& log_pm = scratch.log_pm;
  log_pm.resize(pm.size());
  log_pm[0] = vm::log(pm[0]);
  for (std::size_t j = 1; j < pm.size(); ++j) log_pm[j] = scratch.log_p[scratch.pm_level[j]];

  // 14. Virtual temperatures of environment and parcel.
  const double rmix = mixing_ratio_gkg(st.pp, st.tdp) / 1000;
  auto& tve = scratch.tve;
  auto& tvp = scratch.tvp;
  tve.assign(r, 0.0);
  tvp.assign(r, kNaN);
  // The first j with P[i] >= pm[j + 1] never falls from one level to the next
  // in a column whose pressures never rise (and hold no NaN): the search then
  // goes on from the last one.
  const bool falling = st.falling;
  std::size_t from = 0;
  auto& u_of = scratch.u;
  u_of.assign(r, kNaN);
  for (std::size_t i = 0; i < r; ++i) {
    if (!(P[i] > 0)) continue;
    tve[i] = scratch.env_tv[i];
    if (P[i] >= p_lcl) {
      const double tk = st.theta * scratch.exner[i];
      tvp[i] = tk * (1 + rmix / 0.6219569100577033) / (1 + rmix) - 273.15;
    } else {
      double u;
      if (P[i] >= pm[0]) {
        u = tm[0];
      } else if (P[i] <= pm.back()) {
        u = tm.back();
      } else {
        u = tm.back();
        if (!falling) from = 0;
        for (std::size_t j = from; j + 1 < pm.size(); ++j) {
          if (P[i] >= pm[j + 1]) {
            from = j;
            const double l0 = log_pm[j];
            const double l1 = log_pm[j + 1];
            u = tm[j] + (tm[j + 1] - tm[j]) * (scratch.log_p[i] - l0) / (l1 - l0);
            break;
          }
        }
      }
      u_of[i] = u;
    }
  }
  virtual_temperatures(P.data(), u_of.data(), u_of.data(), r, scratch.b.data());
  for (std::size_t i = 0; i < r; ++i) {
    if (P[i] > 0 && P[i] < p_lcl) tvp[i] = scratch.b[i];
  }

  // 15. Heights: given, or hypsometric when none is above ground.
  auto& z = scratch.z;
  if (st.any_height) {
    z.assign(scratch.H.begin(), scratch.H.end());
  } else {
    z.assign(r, 0.0);
    for (std::size_t i = 0; i + 1 < r; ++i) {
      if (P[i] <= 0 || P[i + 1] <= 0) {
        z[i + 1] = z[i];
      } else {
        z[i + 1] =
            z[i] + vm::log(P[i] / P[i + 1]) * (287.04749097718457 / 9.80665) * ((tve[i] + tve[i + 1]) / 2 + 273.15);
      }
    }
  }

  // 16.
  double el_p = st.el_p;
  if (!(el_p > 0)) el_p = P[top];
  if (r == 1) return CapeCinResult{0, 0, st.lcl_height, st.lfc_height};

  // 17. Last crossing from negative to positive buoyancy.
  std::size_t kc = 0;
  bool crossing = false;
  for (std::size_t i = top; i >= 1; --i) {
    if (std::isnan(tvp[i]) || std::isnan(tvp[i - 1])) continue;
    if ((tve[i] + 273.15) < (tvp[i] + 273.15) && (tvp[i - 1] + 273.15) - (tve[i - 1] + 273.15) <= 0) {
      kc = i;
      crossing = true;
      break;
    }
  }

  // 18. Integration of the relative virtual-temperature excess.
  double cape = 0, cin = 0;
  auto excess = [&](std::size_t k) { return (tvp[k] + 273.15 - (tve[k] + 273.15)) / (tve[k] + 273.15); };
  // A level's excess serves the layers below and above it; the last one
  // made is kept for the next layer.
  std::size_t held_at = r;
  double held = 0;
  for (std::size_t i = 1; i <= top; ++i) {
    if (P[i] <= 0) continue;
    if (std::isnan(tvp[i]) || std::isnan(tvp[i - 1])) continue;
    if (P[i] < el_p) continue;
    if (!(std::fabs(z[i] - z[i - 1]) >= 1e-6)) continue;
    if (!(tve[i] + 273.15 > 0) || !(tve[i - 1] + 273.15 > 0)) continue;
    const double lower = held_at == i - 1 ? held : excess(i - 1);
    held = excess(i);
    held_at = i;
    const double a = 9.80665 * 0.5 * (lower + held) * (z[i] - z[i - 1]);
    if (crossing) {
      if (i >= kc && a > 0) {
        cape += a;
      } else if (i <= kc && a < 0) {
        cin += a;
      }
    } else {
      if (a > 0) {
        cape += a;
      } else {
        cin += a;
      }
    }
  }
  return CapeCinResult{cape, cin, st.lcl_height, st.lfc_height};
}

std::expected<CapeCinResult, CalcoraError> column_cape_cin(
    std::span<const double> level_pressure, std::span<const double> level_temperature,
    std::span<const double> level_dewpoint, std::span<const double> level_height_agl_m, double surface_pressure,
    double surface_temperature, double surface_dewpoint, ParcelKind kind, double ml_depth_hpa, double mu_depth_hpa,
    std::optional<double> top_m, ColumnScratch& scratch) {
  TESSOR_ASSIGN_OR_RETURN(
      const bool done,
      column_first_half(level_pressure, level_temperature, level_dewpoint, level_height_agl_m, surface_pressure,
                        surface_temperature, surface_dewpoint, kind, ml_depth_hpa, mu_depth_hpa, top_m, scratch));
  if (done) return scratch.state.result;
  MoistPath* const one[] = {&scratch.path};
  moist_adiabats(one);
  return column_second_half(scratch);
}

}  // namespace detail

std::expected<CapeCinResult, CalcoraError> column_cape_cin(
    std::span<const double> level_pressure, std::span<const double> level_temperature,
    std::span<const double> level_dewpoint, std::span<const double> level_height_agl_m, double surface_pressure,
    double surface_temperature, double surface_dewpoint, std::string_view parcel_type, double ml_depth_hpa,
    double mu_depth_hpa, std::optional<double> top_m) {
  detail::ColumnScratch scratch;
  return detail::column_cape_cin(level_pressure, level_temperature, level_dewpoint, level_height_agl_m,
                                 surface_pressure, surface_temperature, surface_dewpoint,
                                 detail::parcel_kind(parcel_type), ml_depth_hpa, mu_depth_hpa, top_m, scratch);
}

}  // namespace calcora
