#include "parcel_lift.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "calcora/vector_math.hpp"

namespace morvent::met::thermo {

namespace {

// The most sub-layers a layer of the CAPE integration is split into: far
// beyond any real column (a 10^6 hPa deep layer), and it keeps absurd input
// from running without end.
constexpr double kMaxSubLayers = 1e5;

// Sub-layers of the integration handed to the kernels at a time, between two
// looks at the effective-layer test.
constexpr std::size_t kChunk = 32;

// Every per-level list of the column as long as its pressures.
bool column_lists_whole(const ColumnLevels& levels) {
  const std::size_t n = levels.p.size();
  return levels.t.size() == n && levels.d.size() == n && levels.env_tv.size() == n && levels.exner.size() == n &&
         levels.log_p.size() == n;
}

// The working profile of the lift of the parcel of column level `first`
// through the levels from there to the top, and its per-level values, in
// the scratch's up_ lists from place `first` on: the column's lists one
// place up (level i at place i + 1), with level `first` at place `first`
// too. A lift changes its own place only, which the lifts from higher
// levels do not read: from one fill of the column (serial) they go upward
// on the same lists; a lift from a lower level lays them anew.
void profile_in_place(const ColumnLevels& levels, std::size_t first, LiftScratch& s) {
  const std::vector<double>* const from[] = {&levels.p,      &levels.t,     &levels.d,
                                             &levels.env_tv, &levels.exner, &levels.log_p};
  std::vector<double>* const to[] = {&s.up_p, &s.up_t, &s.up_d, &s.up_env_tv, &s.up_exner, &s.up_log_p};
  const std::size_t n = levels.p.size();
  if (s.up_of != &levels || s.up_serial != levels.serial || first < s.up_first || s.up_p.size() != n + 1) {
    for (std::size_t i = 0; i < 6; ++i) {
      to[i]->resize(n + 1);
      std::copy(from[i]->begin(), from[i]->end(), to[i]->begin() + 1);
    }
    s.up_of = &levels;
    s.up_serial = levels.serial;
  }
  for (std::size_t i = 0; i < 6; ++i) (*to[i])[first] = (*from[i])[first];
  s.up_first = first;
}

// The first k values of a scratch list, which grows to hold them and never
// shrinks (what lies beyond them is not read).
double* room(std::vector<double>& v, std::size_t k) {
  if (v.size() < k) v.resize(k);
  return v.data();
}

}  // namespace

void split_layer(double cur, double next, std::vector<double>& pb, std::vector<double>& pt, std::vector<double>& mid) {
  const double dp = cur - next;
  const std::size_t parts =
      dp > 10.0 ? static_cast<std::size_t>(std::min(std::floor(dp / 10.0), kMaxSubLayers)) + 1 : 1;
  // The top of each part is the bottom of the next: one expression, computed
  // once (the first bottom written as for every part, for the bits of a NaN
  // or infinite dp).
  double lo = cur - 0.0 * dp / static_cast<double>(parts);
  for (std::size_t q = 0; q < parts; ++q) {
    const double hi = cur - static_cast<double>(q + 1) * dp / static_cast<double>(parts);
    pb.push_back(lo);
    pt.push_back(hi);
    mid.push_back((lo + hi) / 2.0);
    lo = hi;
  }
}

void sub_layer_environment(const double* pb, const double* pt, const double* mid, std::size_t count,
                           std::span<const double> P, std::span<const double> log_p, std::span<const double> T,
                           std::span<const double> D, bool falling, double* exner, double* ratio_log, double* vt_env,
                           double* work) {
  if (count == 0) return;
  exner_of(mid, count, exner);
  // ln(pb/pt) and ln(mid) in one call of the lanes (a value's logarithm does
  // not depend on its batch).
  double* const logs = work + count;
  for (std::size_t i = 0; i < count; ++i) {
    work[i] = pb[i] / pt[i];
    logs[i] = mid[i];
  }
  logs_of(work, 2 * count, work);
  std::copy(work, work + count, ratio_log);
  // Over pressures that never rise, the search skips the levels whose
  // level below is above the sub-layer's middle: none of them brackets it.
  const std::size_t levels = std::min(common_len(P, T, D), log_p.size());
  std::size_t from = 0;
  for (std::size_t i = 0; i < count; ++i) {
    from = falling ? bracket_search_start(P.data(), levels, mid[i], from) : 0;
    const auto [te, tde] = interp_with_logs(mid[i], logs[i], P, log_p, T, D, from);
    vt_env[i] = te;
    work[i] = tde;
  }
  virtual_temps(mid, vt_env, work, count, vt_env);
}

CapeCinResult lift(std::span<const double> p, std::span<const double> t, std::span<const double> td,
                   std::span<const double> h, double p_sfc, double t_sfc, double td_sfc, std::string_view parcel_type,
                   double ml_depth, double mu_depth, std::optional<double> top_m, const LiftOptions& opt,
                   LiftScratch& s) {
  LiftShare* const share = opt.share;
  const ColumnLevels* const levels = opt.levels;
  const LiftKernels& kern = lift_kernels();
  const std::size_t m = std::min(common_len(p, t, td), h.size());
  const bool in_pa = pressure_in_pa(p_sfc);
  const bool in_k = temperature_in_k(t_sfc);
  if (in_pa) p_sfc /= 100.0;
  if (in_k) {
    t_sfc -= kT0;
    td_sfc -= kT0;
  }
  const std::size_t n = m + 1;
  // The working profile: n levels, bounds known, read through raw pointers
  // (and spans of n) below: every index of the loops in this function is
  // below n. The scratch lists only grow, from lift to lift. Levels whose
  // values the caller showed to be the column's own from `first` to its
  // top, the parcel their first (see LiftOptions::held), are read in place
  // with their per-level values.
  const bool held = opt.held && levels != nullptr && !opt.identity && !in_pa && !in_k && m > 0 &&
                    opt.first + m == levels->p.size() && column_lists_whole(*levels);
  if (held) profile_in_place(*levels, opt.first, s);
  double* const P = held ? s.up_p.data() + opt.first : room(s.P, n);
  double* const T = held ? s.up_t.data() + opt.first : room(s.T, n);
  double* const D = held ? s.up_d.data() + opt.first : room(s.D, n);
  // The heights are read for the LCL and LFC heights and the top only.
  const bool want_h = opt.heights || top_m.has_value();
  double* const H = want_h ? room(s.H, n) : nullptr;
  const std::span<const double> Ps(P, n), Ts(T, n), Ds(D, n), Hs(H, want_h ? n : 0);
  if (want_h) H[0] = 0.0;
  // m is at most the length of every input.
  const double *pin = p.data(), *tin = t.data(), *dwin = td.data(), *hin = h.data();
  if (!held) {
    P[0] = p_sfc;
    T[0] = t_sfc;
    D[0] = std::min(t_sfc, td_sfc);
    if (!in_pa && !in_k) {
      std::copy(pin, pin + m, P + 1);
      std::copy(tin, tin + m, T + 1);
      for (std::size_t k = 0; k < m; ++k) D[k + 1] = std::min(tin[k], dwin[k]);
    } else {
      for (std::size_t k = 0; k < m; ++k) {
        const double tk = in_k ? tin[k] - kT0 : tin[k];
        const double dk = in_k ? dwin[k] - kT0 : dwin[k];
        P[k + 1] = in_pa ? pin[k] / 100.0 : pin[k];
        T[k + 1] = tk;
        D[k + 1] = std::min(tk, dk);
      }
    }
  }
  if (want_h) std::copy(hin, hin + m, H + 1);

  Parcel parcel{P[0], T[0], D[0]};
  bool surface_parcel = true;
  // The working level the parcel is taken from, when it is one.
  std::optional<std::size_t> parcel_level = 0;
  if (parcel_type == "ml") {
    parcel = mixed_layer_parcel(Ps, Ts, Ds, ml_depth);
    surface_parcel = false;
    parcel_level.reset();
  } else if (parcel_type == "mu") {
    const std::size_t k = most_unstable_index(Ps, Ts, Ds, n, mu_depth);
    parcel = Parcel{P[k], T[k], D[k]};
    surface_parcel = k == 0;
    parcel_level = k;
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
  // The LCL: the column's, when the parcel is a column level with the same
  // bits, else computed.
  Lcl l{};
  double wobus_tm = 0.0;
  bool lcl_known = false;
  if (levels != nullptr && parcel_level) {
    const std::size_t k = *parcel_level;
    const std::size_t c = opt.first + (opt.identity || k == 0 ? k : k - 1);
    if (c < levels->p.size() && level_lcls(*levels, c) && same_bits(levels->p[c], P[k]) &&
        same_bits(levels->t[c], T[k]) && same_bits(levels->d[c], D[k])) {
      l = Lcl{levels->lcl_t[c], levels->lcl_theta[c], levels->lcl_p[c], levels->lcl_theta_m[c]};
      wobus_tm = levels->lcl_wobus[c];
      lcl_known = true;
    }
  }
  if (!lcl_known) {
    l = lcl_of(parcel.pressure, parcel.temperature, parcel.dewpoint);
    wobus_tm = wobus(l.theta_m);
  }
  const double lcl_height = opt.heights ? get_height_at_pres(l.p_lcl, Ps, Hs) : kNaN;

  std::size_t start = 0;
  for (std::size_t k = 0; k < n; ++k) {
    if (P[k] <= l.p_lcl) {
      start = k;
      break;
    }
  }

  // Per-level values: the shared ones of the column where the working level
  // holds the same bits, the rest computed here.
  double* const env_tv = held ? s.up_env_tv.data() + opt.first : room(s.env_tv, n);
  double* const exner = held ? s.up_exner.data() + opt.first : room(s.exner, n);
  double* const log_p = held ? s.up_log_p.data() + opt.first : room(s.log_p, n);
  const std::span<const double> log_ps(log_p, n);
  auto& unshared = s.unshared;
  unshared.clear();
  if (levels != nullptr && !held) {
    const std::size_t have = std::min({levels->p.size(), levels->t.size(), levels->d.size(), levels->env_tv.size(),
                                       levels->exner.size(), levels->log_p.size()});
    const double *lp = levels->p.data(), *lt = levels->t.data(), *ld = levels->d.data();
    // Working levels 1 .. n - 1 (0 .. n - 1 when identity) are column levels
    // from `first` on: when all of them and level 0 hold the column's bits,
    // the column's values are copied as they stand.
    const std::size_t w0 = opt.identity ? 0 : 1;
    const std::size_t count = n - w0;
    const auto same_run = [&](const double* a, const double* col) {
      return std::memcmp(a + w0, col + opt.first, count * sizeof(double)) == 0;
    };
    if (opt.first < have && opt.first + count <= have && same_bits(lp[opt.first], P[0]) &&
        same_bits(lt[opt.first], T[0]) && same_bits(ld[opt.first], D[0]) && same_run(P, lp) && same_run(T, lt) &&
        same_run(D, ld)) {
      const auto take = [&](const std::vector<double>& from, double* to) {
        std::copy(from.data() + opt.first, from.data() + opt.first + count, to + w0);
        to[0] = from.data()[opt.first];
      };
      take(levels->env_tv, env_tv);
      take(levels->exner, exner);
      take(levels->log_p, log_p);
    } else {
      for (std::size_t k = 0; k < n; ++k) {
        const std::size_t i = opt.first + (opt.identity || k == 0 ? k : k - 1);
        if (i < have && same_bits(lp[i], P[k]) && same_bits(lt[i], T[k]) && same_bits(ld[i], D[k])) {
          env_tv[k] = levels->env_tv.data()[i];
          exner[k] = levels->exner.data()[i];
          log_p[k] = levels->log_p.data()[i];
        } else {
          unshared.push_back(k);
        }
      }
    }
  }
  const bool all_shared = levels != nullptr && unshared.empty();
  if (levels == nullptr) {
    virtual_temps(P, T, D, n, env_tv);
    exner_of(P, n, exner);
    logs_of(P, n, log_p);
  } else if (!unshared.empty()) {
    // Recomputed for every level: a level's value does not depend on how the
    // levels were batched.
    std::vector<double>& tmp = s.tp;
    tmp.resize(3 * n);
    virtual_temps(P, T, D, n, tmp.data());
    exner_of(P, n, tmp.data() + n);
    logs_of(P, n, tmp.data() + 2 * n);
    for (const std::size_t k : unshared) {
      env_tv[k] = tmp[k];
      exner[k] = tmp[n + k];
      log_p[k] = tmp[2 * n + k];
    }
  }

  // Buoyancy of the saturated parcel from the level below the start up: one
  // secant iteration per level, the levels in lanes.
  const std::size_t b_from = start == 0 ? 0 : start - 1;
  s.tp.assign(n, kNaN);
  double* const tp = s.tp.data();
  // Buoyancies are read from b_from up only.
  double* const b = room(s.b, n);
  std::fill(b + b_from, b + n, kNaN);
  const bool bounded = levels != nullptr && all_shared && levels->not_buoyant_below.size() == levels->p.size() &&
                       levels->buoyant_above.size() == levels->p.size() &&
                       levels->not_buoyant_below_above.size() == levels->p.size() && l.theta_m >= kSureLowest &&
                       l.theta_m <= kSureHighest;
  // The scans of the buoyancy below read levels start .. scan_end - 1 only:
  // above them the parcel is nowhere buoyant (see the bounded case).
  std::size_t scan_end = n;
  if (!bounded) {
    kern.buoyancy(P + b_from, exner + b_from, env_tv + b_from, n - b_from, l.theta_m, wobus_tm, tp + b_from,
                  b + b_from);
  } else {
    // The LFC and EL scan reads only the sign of a level's buoyancy, and its
    // value where a positive run starts or ends (there and one level below).
    // A level whose sign the column's bounds decide holds +1 or -1 until a
    // run turns there; the others are lifted. Every value read is the one a
    // lift of every level gives.
    //
    // From the first level whose bound and those of every level above it
    // (not_buoyant_below_above, over the column levels from that one up,
    // which hold every working level from k up) show the parcel at most 0,
    // each level holds -1: no level there is lifted, no run starts there,
    // and a run that reached it ends at it. The scans stop after that level
    // (scan_end), and the levels above it are left unset.
    const double* lo = levels->not_buoyant_below.data();
    const double* hi = levels->buoyant_above.data();
    const double* lo_above = levels->not_buoyant_below_above.data();
    // Read from b_from up only, as b.
    if (s.known.size() < n) s.known.resize(n);
    unsigned char* const known = s.known.data();
    std::fill(known + b_from, known + n, static_cast<unsigned char>(0));
    auto& todo = s.todo;
    todo.clear();
    for (std::size_t k = b_from; k < n; ++k) {
      const std::size_t c = opt.first + (opt.identity || k == 0 ? k : k - 1);
      if (l.theta_m <= lo[c]) {
        b[k] = -1.0;
        if (l.theta_m <= lo_above[c]) {
          scan_end = k + 1;
          break;
        }
      } else if (l.theta_m >= hi[c]) {
        b[k] = 1.0;
      } else {
        todo.push_back(k);
        known[k] = 1;
      }
    }
    auto lift_levels = [&] {
      const std::size_t q = todo.size();
      if (q == 0) return;
      double* const g = room(s.work, 5 * q);
      for (std::size_t i = 0; i < q; ++i) {
        g[i] = P[todo[i]];
        g[q + i] = exner[todo[i]];
        g[2 * q + i] = env_tv[todo[i]];
      }
      kern.buoyancy(g, g + q, g + 2 * q, q, l.theta_m, wobus_tm, g + 3 * q, g + 4 * q);
      for (std::size_t i = 0; i < q; ++i) {
        tp[todo[i]] = g[3 * q + i];
        b[todo[i]] = g[4 * q + i];
      }
    };
    // The scan below turns only beside a level the bounds leave open or
    // between two levels they give opposite signs: those are lifted with
    // the open ones, in the same lanes, so that the scan rarely needs a
    // second lift (the bounds give a lifted level's sign too).
    const std::size_t open = todo.size();
    auto add = [&](std::size_t k) {
      if (k >= b_from && k < scan_end && !known[k]) {
        todo.push_back(k);
        known[k] = 1;
      }
    };
    for (std::size_t i = 0; i < open; ++i) {
      if (todo[i] >= 1) add(todo[i] - 1);
      add(todo[i] + 1);
    }
    for (std::size_t k = start; k < scan_end; ++k) {
      if (known[k]) continue;
      const bool before = k > start && b[k - 1] > 0.0;
      if ((b[k] > 0.0) != before) {
        add(k);
        if (k >= 1) add(k - 1);
      }
    }
    lift_levels();
    todo.clear();
    bool run = false;
    for (std::size_t k = start; k < scan_end; ++k) {
      const bool up = b[k] > 0.0;
      if (up == run) continue;
      run = up;
      if (!known[k]) {
        todo.push_back(k);
        known[k] = 1;
      }
      if (k >= 1 && k - 1 >= b_from && !known[k - 1]) {
        todo.push_back(k - 1);
        known[k - 1] = 1;
      }
    }
    lift_levels();
  }

  auto crossing = [&](std::size_t k) {
    if (k == 0) return P[k];
    if (b[k] == b[k - 1]) return P[k];
    return P[k - 1] + (P[k] - P[k - 1]) * (0.0 - b[k - 1]) / (b[k] - b[k - 1]);
  };
  bool positive = false, lfc_found = false;
  double lfc_p = kNaN, el_p = kNaN;
  for (std::size_t k = start; k < scan_end; ++k) {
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
    std::vector<double>&lp = s.el_p, &lt = s.el_t, &ld = s.el_d;
    std::vector<std::size_t>& at = s.el_at;
    lp.assign(1, parcel.pressure);
    lt.assign(1, parcel.temperature);
    ld.assign(1, parcel.dewpoint);
    at.assign(1, 0);
    for (std::size_t j = 0; j < m; ++j) {
      if (share->el_p[j] < parcel.pressure) {
        lp.push_back(share->el_p[j]);
        lt.push_back(share->el_t[j]);
        ld.push_back(share->el_td[j]);
        at.push_back(el_level(j) + 1);
      }
    }
    if (lp.size() >= 2) {
      share->el_result = el_impl(
          lp, lt, ld, [&](std::size_t j) { return j == 0 ? kNaN : tp[at[j]]; }, no_sign_known);
    } else {
      share->el_result.reset();
    }
    share->el_done = true;
  }
  if (!lfc_found) return CapeCinResult{0.0, 0.0, lcl_height, kNaN};

  const double lfc_height = opt.heights ? get_height_at_pres(std::min(lfc_p, l.p_lcl), Ps, Hs) : kNaN;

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
  // Every working level holding a level of a falling column is falling.
  bool falling = true;
  if (!(levels != nullptr && all_shared && levels->falling)) {
    for (std::size_t k = 0; k + 1 < n && falling; ++k) falling = P[k] >= P[k + 1];
  }
  auto stop = [&](double cin) {
    if (!opt.layer_test || !(cin < -250.0)) return false;
    if (opt.stopped != nullptr) *opt.stopped = true;
    return true;
  };

  // Negative area below the LCL: a dry ascent with the parcel's own mixing ratio.
  double cin = 0.0;
  if (!opt.cape_only) {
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
      const auto [te, tde] = interp_with_logs(mid, calcora::vm::log(mid), Ps, log_ps, Ts, Ds, from);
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
  // and their environment are read from the column where they lie.
  const bool column_layers = levels != nullptr && all_shared && levels->falling;
  auto& segments = s.segments;
  segments.clear();
  for (auto* v : {&s.pb, &s.pt, &s.mid}) v->clear();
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
    const bool runs = column_layers && levels->consecutive_layers;
    while (cur > el_p) {
      if (runs && at_level && (opt.identity || j >= 1)) {
        // From a column level on, each layer ends at the next level and is
        // the column's own down to the last level at or above el_p: the
        // layers up to there are one run of shared sub-layers.
        std::size_t e = j;
        while (e + 1 < n && P[e + 1] >= el_p) ++e;
        if (e > j) {
          const std::size_t c0 = opt.first + (opt.identity ? j : j - 1);
          const std::size_t b0 = levels->layer_begin[c0], b1 = levels->layer_begin[c0 + (e - j)];
          if (!segments.empty() && segments.back().shared && segments.back().end == b0)
            segments.back().end = b1;
          else
            segments.push_back({true, b0, b1});
          cur = P[e];
          j = e;
          continue;
        }
      }
      std::size_t jn = j;
      while (jn < n && !(P[jn] < cur - 0.01)) ++jn;
      const bool found = jn < n;
      const double next = (!found || P[jn] < el_p) ? el_p : P[jn];
      const bool column_start = opt.identity || j >= 1;
      const std::size_t column = opt.first + (opt.identity || j == 0 ? j : j - 1);
      const std::size_t column_next = opt.first + (opt.identity ? jn : jn - 1);
      if (column_layers && at_level && column_start && found && next == P[jn] &&
          levels->layer_next[column] == column_next) {
        const std::size_t b0 = levels->layer_begin[column], b1 = levels->layer_begin[column + 1];
        if (!segments.empty() && segments.back().shared && segments.back().end == b0)
          segments.back().end = b1;
        else
          segments.push_back({true, b0, b1});
      } else {
        const std::size_t first_new = s.mid.size();
        split_layer(cur, next, s.pb, s.pt, s.mid);
        if (!segments.empty() && !segments.back().shared && segments.back().end == first_new)
          segments.back().end = s.mid.size();
        else
          segments.push_back({false, first_new, s.mid.size()});
      }
      if (!(next < cur)) break;
      cur = next;
      at_level = found && next == P[jn];
      if (found) j = jn;
    }
  }
  // The environment of the sub-layers made here, in lanes.
  const std::size_t fresh = s.mid.size();
  if (fresh > 0) {
    sub_layer_environment(s.pb.data(), s.pt.data(), s.mid.data(), fresh, Ps, log_ps, Ts, Ds, falling,
                          room(s.mid_exner, fresh), room(s.ratio_log, fresh), room(s.vt_env, fresh),
                          room(s.work, 2 * fresh));
  }
  // The parcel's side: the sub-layers made here in one call of the lanes
  // (those from the LCL to the first level and from the last level to the
  // EL share their packs), the column's shared ones in place (those an
  // earlier lift of this theta_m left in the column are read), then the sums
  // in the order of the sub-layers. The layer test looks at the CIN after
  // every kChunk shared sub-layers, so that it can stop early; a lift without
  // it takes each segment whole.
  double cape = 0.0;
  auto add_up = [&](const double* energy, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      const double a = energy[i];
      if (a > 0.0) {
        cape += a;
      } else {
        cin += a;
      }
    }
  };
  room(s.energy, fresh);
  if (fresh > 0) {
    kern.layer_energies(s.mid.data(), s.mid_exner.data(), s.vt_env.data(), s.ratio_log.data(), fresh, l.theta_m,
                        wobus_tm, s.energy.data());
  }
  ColumnLevels::SharedEnergies* const known_energies =
      column_layers ? shared_energies(*levels, l.theta_m, wobus_tm, !opt.layer_test && opt.keep_energies) : nullptr;
  for (const LiftSegment& g : segments) {
    if (!g.shared) {
      add_up(s.energy.data() + g.begin, g.end - g.begin);
      if (stop(cin)) return CapeCinResult{cape, cin, lcl_height, lfc_height};
      continue;
    }
    const double* mid = levels->sub_mid.data();
    const double* pi = levels->sub_exner.data();
    const double* env = levels->sub_vt_env.data();
    const double* rl = levels->sub_ratio_log.data();
    const std::size_t step = opt.layer_test ? kChunk : g.end - g.begin;
    for (std::size_t c0 = g.begin; c0 < g.end; c0 += step) {
      const std::size_t cn = std::min(step, g.end - c0);
      if (known_energies != nullptr) {
        // The sub-layers of the chunk no earlier lift of this theta_m
        // reached, then the chunk as the column holds it.
        unsigned char* const have = known_energies->have.data();
        double* const held = known_energies->energy.data();
        std::size_t lo = c0, hi = c0 + cn;
        while (lo < hi && have[lo] != 0) ++lo;
        while (hi > lo && have[hi - 1] != 0) --hi;
        if (lo < hi) {
          kern.layer_energies(mid + lo, pi + lo, env + lo, rl + lo, hi - lo, l.theta_m, wobus_tm, held + lo);
          std::fill(have + lo, have + hi, static_cast<unsigned char>(1));
        }
        add_up(held + c0, cn);
      } else {
        double* const out = room(s.work, cn);
        kern.layer_energies(mid + c0, pi + c0, env + c0, rl + c0, cn, l.theta_m, wobus_tm, out);
        add_up(out, cn);
      }
      if (stop(cin)) return CapeCinResult{cape, cin, lcl_height, lfc_height};
    }
  }
  return CapeCinResult{cape, cin, lcl_height, lfc_height};
}

}  // namespace morvent::met::thermo
