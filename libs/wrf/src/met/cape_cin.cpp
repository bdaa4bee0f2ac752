#include "morvent/met/thermo.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <vector>

#include "calcora/saturated_lift.hpp"
#include "calcora/vector_math.hpp"
#include "thermo_kernels.hpp"
#include "thermo_levels.hpp"

namespace morvent::met::thermo {

namespace {

bool same_bits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

// el() over (p, t, td), the parcel at level 0, with tp_at(k) giving the
// saturated parcel temperature at level k when another lift of the same
// parcel already holds it (NaN otherwise).
template <class TpAt>
std::optional<std::pair<double, double>> el_impl(std::span<const double> p, std::span<const double> t,
                                                 std::span<const double> td, TpAt&& tp_at) {
  const std::size_t n = common_len(p, t, td);
  if (n == 0) return std::nullopt;
  const Lcl l = lcl_of(p[0], t[0], td[0]);
  const double factor = 1.0 + 0.61 * sat_mixing_ratio(p[0], td[0]) / 1000.0;
  const SaturatedParcel ascent{l.theta_m, wobus(l.theta_m)};
  std::vector<double> b(n);
  for (std::size_t k = 0; k < n; ++k) {
    double parcel;
    if (p[k] > l.p_lcl) {
      parcel = l.theta * calcora::vm::pow(p[k] / 1000.0, kKappa) * factor - kT0;
    } else {
      double tp = tp_at(k);
      if (std::isnan(tp)) tp = ascent.at(p[k]);
      parcel = virtual_temp(tp, sat_mixing_ratio(p[k], tp));
    }
    b[k] = parcel - virtual_temp(t[k], sat_mixing_ratio(p[k], td[k]));
  }
  std::optional<std::pair<double, double>> result;
  bool seen = false;
  for (std::size_t j = 0; j + 1 < n; ++j) {
    if (p[j + 1] > l.p_lcl) continue;
    if (b[j + 1] > 0.0) {
      seen = true;
    } else if (b[j + 1] <= 0.0 && b[j] > 0.0 && seen) {
      const double f = (0.0 - b[j]) / (b[j + 1] - b[j]);
      result = std::pair{p[j] + f * (p[j + 1] - p[j]), t[j] + f * (t[j + 1] - t[j])};
    }
  }
  return result;
}

// The most sub-layers a layer of the CAPE integration is split into: far
// beyond any real column (a 10^6 hPa deep layer), and it keeps absurd input
// from running without end.
constexpr double kMaxSubLayers = 1e5;

// The sub-layers of one layer of the CAPE integration, from cur down to
// next: dp/10 rounded down plus one equal parts when dp > 10 hPa, else one.
void split_layer(double cur, double next, std::vector<double>& pb, std::vector<double>& pt, std::vector<double>& mid) {
  const double dp = cur - next;
  const std::size_t parts =
      dp > 10.0 ? static_cast<std::size_t>(std::min(std::floor(dp / 10.0), kMaxSubLayers)) + 1 : 1;
  for (std::size_t q = 0; q < parts; ++q) {
    const double lo = cur - static_cast<double>(q) * dp / static_cast<double>(parts);
    const double hi = cur - static_cast<double>(q + 1) * dp / static_cast<double>(parts);
    pb.push_back(lo);
    pt.push_back(hi);
    mid.push_back((lo + hi) / 2.0);
  }
}

// The values of sub-layers that do not depend on the parcel: (mid/1000)^kappa,
// ln(pb/pt), and the environment's virtual temperature at mid, interpolated
// in ln p over the profile (P, log_p, T, D). `falling`: the profile's
// pressures never rise, so that look-ups of falling pressures go on from the
// last bracket. work holds count values.
void sub_layer_environment(const double* pb, const double* pt, const double* mid, std::size_t count,
                           std::span<const double> P, std::span<const double> log_p, std::span<const double> T,
                           std::span<const double> D, bool falling, double* exner, double* ratio_log, double* vt_env,
                           double* work) {
  if (count == 0) return;
  exner_of(mid, count, exner);
  for (std::size_t i = 0; i < count; ++i) ratio_log[i] = pb[i] / pt[i];
  logs_of(ratio_log, count, ratio_log);
  logs_of(mid, count, work);
  std::size_t from = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (!falling) from = 0;
    const auto [te, tde] = interp_with_logs(mid[i], work[i], P, log_p, T, D, from);
    vt_env[i] = te;
    work[i] = tde;
  }
  virtual_temps(mid, vt_env, work, count, vt_env);
}

// What a lift is asked for beyond parcel_cape_cin's arguments.
struct LiftOptions {
  // Shared per-level values of the column: working level k (k >= 1) is column
  // level first + k - 1, working level 0 column level first; they are read
  // only where the inputs agree bit for bit.
  const ColumnLevels* levels = nullptr;
  std::size_t first = 0;
  LiftShare* share = nullptr;
  // Stop as soon as the CIN is below -250 J/kg (the effective-layer test).
  bool layer_test = false;
  bool* stopped = nullptr;
};

CapeCinResult lift(std::span<const double> p, std::span<const double> t, std::span<const double> td,
                   std::span<const double> h, double p_sfc, double t_sfc, double td_sfc, std::string_view parcel_type,
                   double ml_depth, double mu_depth, std::optional<double> top_m, const LiftOptions& opt,
                   LiftScratch& s) {
  LiftShare* const share = opt.share;
  const ColumnLevels* const levels = opt.levels;
  const std::size_t m = std::min(common_len(p, t, td), h.size());
  const bool in_pa = p_sfc > 2000.0;
  const bool in_k = t_sfc > 150.0;
  if (in_pa) p_sfc /= 100.0;
  if (in_k) {
    t_sfc -= kT0;
    td_sfc -= kT0;
  }
  const std::size_t n = m + 1;
  auto& P = s.P;
  auto& T = s.T;
  auto& D = s.D;
  auto& H = s.H;
  P.resize(n);
  T.resize(n);
  D.resize(n);
  H.resize(n);
  P[0] = p_sfc;
  T[0] = t_sfc;
  D[0] = std::min(t_sfc, td_sfc);
  H[0] = 0.0;
  for (std::size_t k = 0; k < m; ++k) {
    const double pk = in_pa ? p[k] / 100.0 : p[k];
    const double tk = in_k ? t[k] - kT0 : t[k];
    const double dk = in_k ? td[k] - kT0 : td[k];
    P[k + 1] = pk;
    T[k + 1] = tk;
    D[k + 1] = std::min(tk, dk);
    H[k + 1] = h[k];
  }

  Parcel parcel{P[0], T[0], D[0]};
  bool surface_parcel = true;
  if (parcel_type == "ml") {
    parcel = mixed_layer_parcel(P, T, D, ml_depth);
    surface_parcel = false;
  } else if (parcel_type == "mu") {
    const std::size_t k = most_unstable_index(P, T, D, n, mu_depth);
    parcel = Parcel{P[k], T[k], D[k]};
    surface_parcel = k == 0;
  }
  // The parcel of el() is this one when the given dewpoints need no cap (el
  // takes them as they are) and el() chooses it from the same profile (a
  // mixed-layer or most-unstable parcel only when the levels keep their
  // order); it then sees the same parcel temperatures. Working level k holds
  // el level el_level(k - 1).
  const bool el_reversed = share != nullptr && share->el_levels_reversed;
  auto el_level = [&](std::size_t k) { return el_reversed ? m - 1 - k : k; };
  bool el_same_parcel = false;
  if (share != nullptr && share->want_el) {
    el_same_parcel = !in_pa && !in_k && share->el_p.size() == m && share->el_t.size() >= m &&
                     share->el_td.size() >= m && (!el_reversed || (parcel_type != "ml" && parcel_type != "mu"));
    for (std::size_t k = 0; el_same_parcel && k < m; ++k) {
      const std::size_t j = el_level(k);
      el_same_parcel = same_bits(share->el_p[j], P[k + 1]) && same_bits(share->el_t[j], T[k + 1]) &&
                       same_bits(share->el_td[j], D[k + 1]);
    }
  }
  if (share != nullptr) share->el_parcel_same = el_same_parcel;
  // The surface parcel's own lift, when the caller holds it.
  if (share != nullptr && share->surface != nullptr && surface_parcel) {
    share->surface_taken = true;
    return *share->surface;
  }
  const Lcl l = lcl_of(parcel.pressure, parcel.temperature, parcel.dewpoint);
  const double lcl_height = get_height_at_pres(l.p_lcl, P, H);

  std::size_t start = 0;
  for (std::size_t k = 0; k < n; ++k) {
    if (P[k] <= l.p_lcl) {
      start = k;
      break;
    }
  }

  // Per-level values: the shared ones of the column where the working level
  // holds the same bits, the rest computed here.
  auto shared_level = [&](std::size_t k) -> std::optional<std::size_t> {
    if (levels == nullptr) return std::nullopt;
    const std::size_t i = opt.first + (k == 0 ? 0 : k - 1);
    if (i >= levels->p.size() || i >= levels->log_p.size()) return std::nullopt;
    if (!same_bits(levels->p[i], P[k]) || !same_bits(levels->t[i], T[k]) || !same_bits(levels->d[i], D[k]))
      return std::nullopt;
    return i;
  };
  auto& env_tv = s.env_tv;
  auto& exner = s.exner;
  auto& log_p = s.log_p;
  env_tv.resize(n);
  exner.resize(n);
  log_p.resize(n);
  bool all_shared = levels != nullptr;
  for (std::size_t k = 0; k < n; ++k) {
    if (const auto i = shared_level(k)) {
      env_tv[k] = levels->env_tv[*i];
      exner[k] = levels->exner[*i];
      log_p[k] = levels->log_p[*i];
    } else {
      all_shared = false;
    }
  }
  if (!all_shared) {
    // Recomputed for every level: a level's value does not depend on how the
    // levels were batched.
    std::vector<double>& tmp = s.tp;
    tmp.resize(3 * n);
    virtual_temps(P.data(), T.data(), D.data(), n, tmp.data());
    exner_of(P.data(), n, tmp.data() + n);
    logs_of(P.data(), n, tmp.data() + 2 * n);
    for (std::size_t k = 0; k < n; ++k) {
      if (shared_level(k)) continue;
      env_tv[k] = tmp[k];
      exner[k] = tmp[n + k];
      log_p[k] = tmp[2 * n + k];
    }
  }

  // Buoyancy of the saturated parcel from the level below the start up: one
  // secant iteration per level, the levels in lanes.
  const double wobus_tm = wobus(l.theta_m);
  const std::size_t b_from = start == 0 ? 0 : start - 1;
  auto& tp = s.tp;
  auto& b = s.b;
  tp.assign(n, kNaN);
  b.assign(n, kNaN);
  saturated_temps(P.data() + b_from, exner.data() + b_from, n - b_from, l.theta_m, wobus_tm, tp.data() + b_from);
  virtual_temps(P.data() + b_from, tp.data() + b_from, tp.data() + b_from, n - b_from, b.data() + b_from);
  for (std::size_t k = b_from; k < n; ++k) b[k] = b[k] - env_tv[k];

  auto crossing = [&](std::size_t k) {
    if (k == 0) return P[k];
    if (b[k] == b[k - 1]) return P[k];
    return P[k - 1] + (P[k] - P[k - 1]) * (0.0 - b[k - 1]) / (b[k] - b[k - 1]);
  };
  bool positive = false, lfc_found = false;
  double lfc_p = kNaN, el_p = kNaN;
  for (std::size_t k = start; k < n; ++k) {
    if (b[k] > 0.0) {
      if (!positive) {
        lfc_p = crossing(k);
        el_p = P[n - 1];
        lfc_found = true;
        positive = true;
      }
    } else if (positive) {
      el_p = crossing(k);
      positive = false;
    }
  }
  if (positive) el_p = P[n - 1];
  if (el_same_parcel) {
    // el() lifts the parcel through the levels above its own pressure.
    std::vector<double> lp{parcel.pressure}, lt{parcel.temperature}, ld{parcel.dewpoint};
    std::vector<std::size_t> at{0};
    for (std::size_t j = 0; j < m; ++j) {
      if (share->el_p[j] < parcel.pressure) {
        lp.push_back(share->el_p[j]);
        lt.push_back(share->el_t[j]);
        ld.push_back(share->el_td[j]);
        at.push_back(el_level(j) + 1);
      }
    }
    if (lp.size() >= 2) {
      share->el_result = el_impl(lp, lt, ld, [&](std::size_t j) { return j == 0 ? kNaN : tp[at[j]]; });
    } else {
      share->el_result.reset();
    }
    share->el_done = true;
  }
  if (!lfc_found) return CapeCinResult{0.0, 0.0, lcl_height, kNaN};

  const double lfc_height = get_height_at_pres(std::min(lfc_p, l.p_lcl), P, H);

  if (top_m) {
    double p_cap = P[n - 1];
    for (std::size_t k = 0; k + 1 < n; ++k) {
      if (H[k] <= *top_m && *top_m <= H[k + 1]) {
        p_cap = (H[k + 1] == H[k]) ? P[k] : P[k] + (P[k + 1] - P[k]) * (*top_m - H[k]) / (H[k + 1] - H[k]);
        break;
      }
    }
    if (el_p <= 0.0 || p_cap > el_p) el_p = p_cap;
  }

  // The look-ups of falling pressures can go on from their last bracket in a
  // column whose pressures never rise (and hold no NaN).
  bool falling = true;
  for (std::size_t k = 0; k + 1 < n && falling; ++k) falling = P[k] >= P[k + 1];
  auto stop = [&](double cin) {
    if (!opt.layer_test || !(cin < -250.0)) return false;
    if (opt.stopped != nullptr) *opt.stopped = true;
    return true;
  };

  // Negative area below the LCL: a dry ascent with the parcel's own mixing ratio.
  double cin = 0.0;
  {
    const double factor = 1.0 + 0.61 * sat_mixing_ratio(parcel.pressure, parcel.dewpoint) / 1000.0;
    double cur = parcel.pressure;
    std::size_t j = start;
    std::size_t from = 0;
    while (cur > l.p_lcl) {
      std::size_t jn = j;
      while (jn < n && !(P[jn] < cur - 0.01)) ++jn;
      const bool found = jn < n;
      const double next = found ? std::max(P[jn], l.p_lcl) : l.p_lcl;
      const double mid = (cur + next) / 2.0;
      if (!falling) from = 0;
      const auto [te, tde] = interp_with_logs(mid, calcora::vm::log(mid), P, log_p, T, D, from);
      const double tv_parcel = l.theta * calcora::vm::pow(mid / 1000.0, kKappa) * factor - kT0;
      const double tv_env = virtual_temp(te, sat_mixing_ratio(mid, tde));
      const double a = kRd * (tv_parcel - tv_env) * calcora::vm::log(cur / next);
      if (a < 0.0) cin += a;
      if (!(next < cur)) break;  // no progress (NaN pressures): stop rather than loop
      cur = next;
      if (found) j = jn;
    }
  }
  if (stop(cin)) return CapeCinResult{0.0, cin, lcl_height, lfc_height};

  // Positive and negative area from the LCL to the equilibrium level, in
  // sub-layers of at most 10 hPa: first the sub-layers, then their values in
  // lanes, then the sums in order. A layer between two levels of a column
  // whose values are shared is the same for every parcel: its sub-layers
  // and their environment come from the column.
  const bool column_layers = levels != nullptr && all_shared && levels->falling;
  double cape = 0.0;
  auto& pb = s.pb;
  auto& pt = s.pt;
  auto& mid = s.mid;
  auto& mid_exner = s.mid_exner;
  auto& ratio_log = s.ratio_log;
  auto& vt_env = s.vt_env;
  for (auto* v : {&pb, &pt, &mid, &mid_exner, &ratio_log, &vt_env}) v->clear();
  auto& fresh = s.fresh;
  fresh.clear();
  {
    double cur = l.p_lcl;
    std::size_t j = n;
    for (std::size_t k = 0; k < n; ++k) {
      if (P[k] <= l.p_lcl) {
        j = k;
        break;
      }
    }
    bool at_level = false;  // cur is the pressure of working level j
    while (cur > el_p) {
      std::size_t jn = j;
      while (jn < n && !(P[jn] < cur - 0.01)) ++jn;
      const bool found = jn < n;
      const double next = (!found || P[jn] < el_p) ? el_p : P[jn];
      const std::size_t column = opt.first + (j == 0 ? 0 : j - 1);
      if (column_layers && at_level && j >= 1 && found && next == P[jn] &&
          levels->layer_next[column] == opt.first + jn - 1) {
        const auto b0 = static_cast<std::ptrdiff_t>(levels->layer_begin[column]);
        const auto b1 = static_cast<std::ptrdiff_t>(levels->layer_begin[column + 1]);
        auto append = [&](std::vector<double>& to, const std::vector<double>& from) {
          to.insert(to.end(), from.begin() + b0, from.begin() + b1);
        };
        append(pb, levels->sub_pb);
        append(pt, levels->sub_pt);
        append(mid, levels->sub_mid);
        append(mid_exner, levels->sub_exner);
        append(ratio_log, levels->sub_ratio_log);
        append(vt_env, levels->sub_vt_env);
      } else {
        const std::size_t first_new = mid.size();
        split_layer(cur, next, pb, pt, mid);
        for (std::size_t q = first_new; q < mid.size(); ++q) fresh.push_back(q);
        mid_exner.resize(mid.size());
        ratio_log.resize(mid.size());
        vt_env.resize(mid.size());
      }
      if (!(next < cur)) break;
      cur = next;
      at_level = found && next == P[jn];
      if (found) j = jn;
    }
  }
  const std::size_t layers = mid.size();
  // The environment of the sub-layers computed here, in lanes.
  if (!fresh.empty()) {
    auto& w = s.work;
    const std::size_t f = fresh.size();
    w.resize(7 * f);
    for (std::size_t i = 0; i < f; ++i) {
      w[i] = pb[fresh[i]];
      w[f + i] = pt[fresh[i]];
      w[2 * f + i] = mid[fresh[i]];
    }
    sub_layer_environment(w.data(), w.data() + f, w.data() + 2 * f, f, P, log_p, T, D, falling, w.data() + 3 * f,
                          w.data() + 4 * f, w.data() + 5 * f, w.data() + 6 * f);
    for (std::size_t i = 0; i < f; ++i) {
      mid_exner[fresh[i]] = w[3 * f + i];
      ratio_log[fresh[i]] = w[4 * f + i];
      vt_env[fresh[i]] = w[5 * f + i];
    }
  }
  auto& mid_tp = s.mid_tp;
  auto& vt_parcel = s.vt_parcel;
  mid_tp.resize(layers);
  vt_parcel.resize(layers);
  // The parcel's side in chunks, so that the layer test can stop early.
  constexpr std::size_t kChunk = 16;
  for (std::size_t c0 = 0; c0 < layers; c0 += kChunk) {
    const std::size_t cn = std::min(kChunk, layers - c0);
    const double* mids = mid.data() + c0;
    saturated_temps(mids, mid_exner.data() + c0, cn, l.theta_m, wobus_tm, mid_tp.data() + c0);
    virtual_temps(mids, mid_tp.data() + c0, mid_tp.data() + c0, cn, vt_parcel.data() + c0);
    for (std::size_t i = c0; i < c0 + cn; ++i) {
      const double a = kRd * (vt_parcel[i] - vt_env[i]) * ratio_log[i];
      if (a > 0.0) {
        cape += a;
      } else {
        cin += a;
      }
    }
    if (stop(cin)) break;
  }
  return CapeCinResult{cape, cin, lcl_height, lfc_height};
}

}  // namespace

CapeCinResult parcel_cape_cin(std::span<const double> p, std::span<const double> t, std::span<const double> td,
                              std::span<const double> h, double p_sfc, double t_sfc, double td_sfc,
                              std::string_view parcel_type, double ml_depth, double mu_depth,
                              std::optional<double> top_m) {
  LiftScratch scratch;
  return lift(p, t, td, h, p_sfc, t_sfc, td_sfc, parcel_type, ml_depth, mu_depth, top_m, {}, scratch);
}

void column_levels(std::span<const double> p, std::span<const double> t, std::span<const double> td,
                   ColumnLevels& out) {
  const std::size_t n = common_len(p, t, td);
  out.p.assign(p.begin(), p.begin() + static_cast<std::ptrdiff_t>(n));
  out.t.assign(t.begin(), t.begin() + static_cast<std::ptrdiff_t>(n));
  out.d.resize(n);
  out.env_tv.resize(n);
  out.exner.resize(n);
  out.log_p.resize(n);
  for (std::size_t k = 0; k < n; ++k) out.d[k] = std::min(t[k], td[k]);
  virtual_temps(out.p.data(), out.t.data(), out.d.data(), n, out.env_tv.data());
  exner_of(out.p.data(), n, out.exner.data());
  logs_of(out.p.data(), n, out.log_p.data());
  // The sub-layers between every level and the next one more than 0.01 hPa
  // lower, when the pressures never rise.
  out.falling = true;
  for (std::size_t k = 0; k + 1 < n && out.falling; ++k) out.falling = out.p[k] >= out.p[k + 1];
  for (std::size_t k = 0; k < n && out.falling; ++k) out.falling = !std::isnan(out.p[k]);
  for (auto* v : {&out.sub_pb, &out.sub_pt, &out.sub_mid}) v->clear();
  out.layer_begin.assign(1, 0);
  out.layer_next.assign(n, kNoLevel);
  if (!out.falling) {
    out.layer_begin.assign(n + 1, 0);
    return;
  }
  for (std::size_t k = 0; k < n; ++k) {
    std::size_t next = k;
    while (next < n && !(out.p[next] < out.p[k] - 0.01)) ++next;
    if (next < n) {
      out.layer_next[k] = next;
      split_layer(out.p[k], out.p[next], out.sub_pb, out.sub_pt, out.sub_mid);
    }
    out.layer_begin.push_back(out.sub_mid.size());
  }
  const std::size_t m = out.sub_mid.size();
  out.sub_exner.resize(m);
  out.sub_ratio_log.resize(m);
  out.sub_vt_env.resize(m);
  out.sub_work.resize(m);
  sub_layer_environment(out.sub_pb.data(), out.sub_pt.data(), out.sub_mid.data(), m, out.p, out.log_p, out.t, out.d,
                        true, out.sub_exner.data(), out.sub_ratio_log.data(), out.sub_vt_env.data(),
                        out.sub_work.data());
}

CapeCinResult parcel_cape_cin_from_level(std::span<const double> p, std::span<const double> t,
                                         std::span<const double> td, std::span<const double> h, double p_sfc,
                                         double t_sfc, double td_sfc, std::string_view parcel_type, double ml_depth,
                                         double mu_depth, std::optional<double> top_m, const ColumnLevels& levels,
                                         std::size_t first, LiftScratch& scratch) {
  LiftOptions opt;
  opt.levels = &levels;
  opt.first = first;
  return lift(p, t, td, h, p_sfc, t_sfc, td_sfc, parcel_type, ml_depth, mu_depth, top_m, opt, scratch);
}

LayerLift effective_layer_lift(std::span<const double> p, std::span<const double> t, std::span<const double> td,
                               std::span<const double> h, const ColumnLevels& levels, std::size_t first,
                               LiftScratch& scratch) {
  LayerLift out;
  if (p.empty() || t.empty() || td.empty()) return out;
  LiftOptions opt;
  opt.levels = &levels;
  opt.first = first;
  opt.layer_test = true;
  opt.stopped = &out.stopped;
  const auto r = lift(p, t, td, h, p[0], t[0], td[0], "sb", 100.0, 300.0, std::nullopt, opt, scratch);
  out.cape = r.cape;
  out.cin = r.cin;
  return out;
}

CapeCinResult parcel_cape_cin_shared(std::span<const double> p, std::span<const double> t, std::span<const double> td,
                                     std::span<const double> h, double p_sfc, double t_sfc, double td_sfc,
                                     std::string_view parcel_type, double ml_depth, double mu_depth,
                                     std::optional<double> top_m, LiftShare& share, LiftScratch& scratch) {
  share.surface_taken = false;
  share.el_parcel_same = false;
  share.el_done = false;
  share.el_result.reset();
  LiftOptions opt;
  opt.share = &share;
  return lift(p, t, td, h, p_sfc, t_sfc, td_sfc, parcel_type, ml_depth, mu_depth, top_m, opt, scratch);
}

std::optional<std::pair<double, double>> el(std::span<const double> p, std::span<const double> t,
                                            std::span<const double> td) {
  return el_impl(p, t, td, [](std::size_t) { return kNaN; });
}

double column_el_height(std::span<const double> p, std::span<const double> t, std::span<const double> td,
                        std::span<const double> h, double p_sfc, double t_sfc, double td_sfc,
                        std::string_view parcel_type, const std::optional<std::pair<double, double>>* lifted) {
  const std::size_t nz = common_len(p, t, td);
  std::optional<std::pair<double, double>> e;
  if (lifted != nullptr) {
    e = *lifted;
  } else {
    Parcel start{p_sfc, t_sfc, td_sfc};
    if (parcel_type == "ml" || parcel_type == "mu") {
      std::vector<double> sp{p_sfc}, st{t_sfc}, sd{td_sfc};
      sp.insert(sp.end(), p.begin(), p.begin() + static_cast<std::ptrdiff_t>(nz));
      st.insert(st.end(), t.begin(), t.begin() + static_cast<std::ptrdiff_t>(nz));
      sd.insert(sd.end(), td.begin(), td.begin() + static_cast<std::ptrdiff_t>(nz));
      start = parcel_type == "ml" ? mixed_layer_parcel(sp, st, sd, 100.0) : most_unstable_parcel(sp, st, sd, 300.0);
    }
    std::vector<double> lp{start.pressure}, lt{start.temperature}, ld{start.dewpoint};
    for (std::size_t k = 0; k < nz; ++k) {
      if (p[k] < start.pressure) {
        lp.push_back(p[k]);
        lt.push_back(t[k]);
        ld.push_back(td[k]);
      }
    }
    if (lp.size() < 2) return kNaN;
    e = el(lp, lt, ld);
  }
  // A parcel without an equilibrium level has no EL height: missing.
  if (e && e->first > 0.0) return get_height_at_pres(e->first, p, h);
  return kNaN;
}

}  // namespace morvent::met::thermo
