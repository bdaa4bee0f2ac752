/*
 * Prepares options for the shared lift() and el_impl() routines and turns their results into CAPE,
 * CIN and equilibrium-level (EL) heights for a column. For gridded data, gather_cape_column fills
 * a CapeColumn in hPa and degC, cape_column lifts a parcel through it, and column_el_height
 * converts the EL pressure to a height. A LiftShare takes a known surface result into the lift and
 * brings EL findings back out. ColumnLevels holds values computed beforehand for each level, and
 * `first` is the column level that p[0] stands for.
 */
#include "morvent/met/thermo.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "morvent/met/composite.hpp"
#include "parcel_lift.hpp"

namespace morvent::met::thermo {

CapeCinResult parcel_cape_cin(std::span<const double> p, std::span<const double> t, std::span<const double> td,
                              std::span<const double> h, double p_sfc, double t_sfc, double td_sfc,
                              std::string_view parcel_type, double ml_depth, double mu_depth,
                              std::optional<double> top_m) {
  LiftScratch scratch;
  return lift(p, t, td, h, p_sfc, t_sfc, td_sfc, parcel_type, ml_depth, mu_depth, top_m, {}, scratch);
}

// p[0] must be level `first` of `levels`. The options keep only a pointer to `levels`, so the
// object has to live until the lift returns.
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

namespace {

// The lists of a lift from level `first` of a held column are its levels
// from there to its top.
bool held_span(const ColumnLevels& levels, std::size_t first, std::span<const double> p, std::span<const double> t,
               std::span<const double> td, std::span<const double> h) {
  const std::size_t n = levels.p.size();
  // first < n is tested before the subtraction, which would otherwise wrap around in unsigned
  // arithmetic. For a 40-level column and first = 5 the lists must have 35 entries each. Only
  // lengths are compared, so the caller's `held` flag has to vouch for the values.
  return first < n && p.size() == n - first && t.size() == p.size() && td.size() == p.size() && h.size() == p.size();
}

}  // namespace

// Tells whether `levels` was filled from exactly these lists. Of the derived arrays only the sizes
// are checked, since column_levels computes env_tv, exner and log_p from p, t and d alone.
bool column_levels_hold(const ColumnLevels& levels, std::span<const double> p, std::span<const double> t,
                        std::span<const double> td) {
  const std::size_t n = p.size();
  if (t.size() != n || td.size() != n || levels.p.size() != n || levels.t.size() != n || levels.d.size() != n ||
      levels.env_tv.size() != n || levels.exner.size() != n || levels.log_p.size() != n)
    return false;
  for (std::size_t k = 0; k < n; ++k) {
    // column_levels stores the dewpoint capped at the temperature, so the input gets the same cap
    // before the comparison. With t = 10 and td = 12 the stored value is 10 and the level still
    // matches.
    if (!same_bits(levels.p[k], p[k]) || !same_bits(levels.t[k], t[k]) ||
        !same_bits(levels.d[k], std::min(t[k], td[k])))
      return false;
  }
  return true;
}

// CAPE of the parcel that starts at the first entry of the lists. Empty lists give 0.0, and so
// does a parcel that the precomputed bounds rule out, which spares the whole lift.
double level_parcel_cape(std::span<const double> p, std::span<const double> t, std::span<const double> td,
                         std::span<const double> h, const ColumnLevels& levels, std::size_t first, LiftScratch& scratch,
                         bool held) {
  if (p.empty() || t.empty() || td.empty()) return 0.0;
  // The lift takes the parcel as it stands (hPa and degC, as the levels
  // hold it) unless its values read as Pa or K; the bounds speak of the
  // former only.
  if (!pressure_in_pa(p[0]) && !temperature_in_k(t[0]) && level_parcel_never_buoyant(levels, first)) return 0.0;
  LiftOptions opt;
  opt.levels = &levels;
  opt.first = first;
  opt.held = held && held_span(levels, first, p, t, td, h);
  // The caller receives nothing but the CAPE, so the lift is asked for neither heights nor the
  // other results.
  opt.heights = false;
  opt.cape_only = true;
  // Each level's parcel is lifted once.
  opt.keep_energies = false;
  return lift(p, t, td, h, p[0], t[0], td[0], "sb", 100.0, 300.0, std::nullopt, opt, scratch).cape;
}

// Lifts the first entry of the lists as a surface parcel, as level_parcel_cape does, but returns
// CIN as well and runs with layer_test set. Empty lists return a default LayerLift without a lift.
LayerLift effective_layer_lift(std::span<const double> p, std::span<const double> t, std::span<const double> td,
                               std::span<const double> h, const ColumnLevels& levels, std::size_t first,
                               LiftScratch& scratch, bool held) {
  LayerLift out;
  if (p.empty() || t.empty() || td.empty()) return out;
  LiftOptions opt;
  opt.levels = &levels;
  opt.first = first;
  opt.held = held && held_span(levels, first, p, t, td, h);
  opt.layer_test = true;
  // This value comes back through a pointer into `out`, while cape and cin are copied from the
  // lift's result afterwards.
  opt.stopped = &out.stopped;
  opt.heights = false;
  const auto r = lift(p, t, td, h, p[0], t[0], td[0], "sb", 100.0, 300.0, std::nullopt, opt, scratch);
  out.cape = r.cape;
  out.cin = r.cin;
  return out;
}

CapeCinResult parcel_cape_cin_shared(std::span<const double> p, std::span<const double> t, std::span<const double> td,
                                     std::span<const double> h, double p_sfc, double t_sfc, double td_sfc,
                                     std::string_view parcel_type, double ml_depth, double mu_depth,
                                     std::optional<double> top_m, LiftShare& share, LiftScratch& scratch) {
  // The output fields are cleared first because a share may be used for one lift after another,
  // and a flag left from the previous parcel would be read as a finding about this one. The input
  // fields, such as `surface` and `want_el`, stay as the caller set them.
  share.surface_taken = false;
  share.el_parcel_same = false;
  share.el_done = false;
  share.el_result.reset();
  LiftOptions opt;
  opt.share = &share;
  return lift(p, t, td, h, p_sfc, t_sfc, td_sfc, parcel_type, ml_depth, mu_depth, top_m, opt, scratch);
}

// Puts the high-pressure end first, so pressures stored as 200, 500, 1000 become 1000, 500, 200.
// The stored_ copies are refreshed only when the column is reversed. Otherwise they may still hold
// an earlier column, so readers must look at col.reversed before using them.
void turn_bottom_first(CapeColumn& col) {
  const std::size_t nz = col.p.size();
  // Only the two end pressures decide. An empty or single-level column, or a NaN at either end,
  // counts as not reversed.
  col.reversed = nz > 1 && col.p[nz - 1] > col.p[0];
  if (!col.reversed) return;
  // el() takes the model levels in their stored order.
  col.stored_p = col.p;
  col.stored_t = col.t;
  col.stored_td = col.td;
  col.stored_h = col.h;
  std::reverse(col.p.begin(), col.p.end());
  std::reverse(col.t.begin(), col.t.end());
  std::reverse(col.td.begin(), col.td.end());
  std::reverse(col.h.begin(), col.h.end());
}

// Copies column c out of the level-by-level grids and converts units: pressures from Pa to hPa and
// the 2 m temperature from K to degC, while temp_c is taken as it is. The vectors of `col` are
// reused from column to column and overwritten in full.
void gather_cape_column(std::span<const double> pres_pa, std::span<const double> temp_c, std::span<const double> qv,
                        std::span<const double> hgt, std::span<const double> psfc_pa, std::span<const double> t2_k,
                        std::span<const double> q2, std::size_t ncols, std::size_t nz, std::size_t c, CapeColumn& col) {
  col.p.resize(nz);
  col.t.resize(nz);
  col.td.resize(nz);
  col.h.resize(nz);
  for (std::size_t k = 0; k < nz; ++k) {
    const std::size_t i = k * ncols + c;
    col.p[k] = pres_pa[i] / 100.0;
    col.t[k] = temp_c[i];
    // dewpoint_from_q is given the pressure in hPa, so col.p[k] has to be set before this line.
    col.td[k] = composite::dewpoint_from_q(qv[i], col.p[k]);
    col.h[k] = hgt[i];
  }
  turn_bottom_first(col);
  col.p_sfc = psfc_pa[c] / 100.0;
  col.t_sfc = t2_k[c] - 273.15;
  col.td_sfc = composite::dewpoint_from_q(q2[c], col.p_sfc);
}

// Lifts one gathered column and, when el_height is not null, also finds the height of the
// equilibrium level. A non-null `levels` must describe the bottom-first lists of `col` from level
// 0, which is not checked here.
CapeCinResult cape_column(const CapeColumn& col, std::string_view parcel_type, const CapeCinResult* surface,
                          double surface_el, bool has_surface_el, double* el_height, const ColumnLevels* levels,
                          LiftScratch& scratch) {
  LiftShare share;
  share.surface = surface;
  if (el_height != nullptr) {
    share.want_el = true;
    // The spans view the vectors of `col` in the order the model stored them, so `col` must stay
    // unchanged until the lift returns.
    share.el_levels_reversed = col.reversed;
    share.el_p = col.reversed ? col.stored_p : col.p;
    share.el_t = col.reversed ? col.stored_t : col.t;
    share.el_td = col.reversed ? col.stored_td : col.td;
  }
  LiftOptions opt;
  opt.share = &share;
  if (levels != nullptr) {
    opt.levels = levels;
    opt.first = 0;
    opt.identity = true;
  }
  const auto r = lift(col.p, col.t, col.td, col.h, col.p_sfc, col.t_sfc, col.td_sfc, parcel_type, 100.0, 300.0,
                      std::nullopt, opt, scratch);
  if (el_height != nullptr) {
    double ts = col.t_sfc, tds = col.td_sfc;
    // A missing dewpoint, or one above the temperature, is replaced by the temperature, which
    // makes the parcel saturated. NaN needs its own test because the comparison alone would be
    // false for it.
    if (std::isnan(tds) || tds > ts) tds = ts;
    if (share.surface_taken && share.el_parcel_same && has_surface_el) {
      // The parcel is the surface one, and el() would take it too.
      *el_height = surface_el;
    } else {
      // A null pointer means that the lift did not work out the level, so column_el_height must do
      // it. A pointer to an empty optional means that it did and found none.
      const auto* lifted = share.el_done ? &share.el_result : nullptr;
      *el_height = col.reversed
                       ? column_el_height(col.stored_p, col.stored_t, col.stored_td, col.stored_h, col.p_sfc, ts, tds,
                                          parcel_type, lifted)
                       : column_el_height(col.p, col.t, col.td, col.h, col.p_sfc, ts, tds, parcel_type, lifted);
    }
  }
  return r;
}

// Like cape_column, but with the lift limited by top_m and without an EL height. `levels`, if
// given, must again match the lists from level 0.
CapeCinResult capped_column(std::span<const double> p, std::span<const double> t, std::span<const double> td,
                            std::span<const double> h, double p_sfc, double t_sfc, double td_sfc,
                            std::string_view parcel_type, double top_m, const CapeCinResult* surface,
                            const ColumnLevels* levels, LiftScratch& scratch) {
  LiftShare share;
  share.surface = surface;
  LiftOptions opt;
  opt.share = &share;
  if (levels != nullptr) {
    opt.levels = levels;
    opt.first = 0;
    opt.identity = true;
  }
  return lift(p, t, td, h, p_sfc, t_sfc, td_sfc, parcel_type, 100.0, 300.0, top_m, opt, scratch);
}

std::optional<std::pair<double, double>> el(std::span<const double> p, std::span<const double> t,
                                            std::span<const double> td) {
  return el_impl(
      p, t, td, [](std::size_t) { return kNaN; }, no_sign_known);
}

// Hands el_impl the values of an earlier lift. Level k reads lifted[k + 1], so with three entries
// levels 0 and 1 get lifted[1] and lifted[2], and later levels get NaN.
std::optional<std::pair<double, double>> el_after_lift(std::span<const double> p, std::span<const double> t,
                                                       std::span<const double> td, std::span<const double> lifted) {
  return el_impl(
      p, t, td, [&](std::size_t k) { return k + 1 < lifted.size() ? lifted[k + 1] : kNaN; }, no_sign_known);
}

std::optional<std::pair<double, double>> el_after_lift(std::span<const double> p, std::span<const double> t,
                                                       std::span<const double> td, std::span<const double> lifted,
                                                       const ColumnLevels& levels, std::size_t first) {
  const std::size_t n = levels.p.size();
  // The bounds are used only if the tables cover the whole column. first <= n also keeps the later
  // n - first from wrapping.
  const bool bounded = levels.not_buoyant_below.size() == n && levels.buoyant_above.size() == n &&
                       levels.exner.size() == n && levels.env_tv.size() == n && first <= n;
  auto sign_at = [&](std::size_t k, double pi, double env, double theta_m) {
    // The bounds speak of a lift through the column's own values at the
    // level, over the validated wet-bulb potential temperatures.
    if (!bounded || !(theta_m >= kSureLowest && theta_m <= kSureHighest) || k >= n - first) return 0;
    // Level k of the lists is column level first + k, so first = 3 and k = 2 address column level
    // 5.
    const std::size_t c = first + k;
    if (!same_bits(p[k], levels.p[c]) || !same_bits(t[k], levels.t[c]) || !same_bits(td[k], levels.d[c]) ||
        !same_bits(pi, levels.exner[c]) || !same_bits(env, levels.env_tv[c])) {
      return 0;
    }
    // With bounds of 10 and 14, a theta_m of 9 gives -1 (not buoyant), 15 gives 1 (buoyant) and 12
    // gives 0, which leaves the sign open.
    if (theta_m <= levels.not_buoyant_below[c]) return -1;
    if (theta_m >= levels.buoyant_above[c]) return 1;
    return 0;
  };
  // Levels holding the column's own bits from `first` on have its Exner
  // factors and virtual temperatures.
  const std::size_t m = common_len(p, t, td);
  const bool held = bounded && m <= n - first && levels.t.size() == n && levels.d.size() == n &&
                    std::memcmp(p.data(), levels.p.data() + first, m * sizeof(double)) == 0 &&
                    std::memcmp(t.data(), levels.t.data() + first, m * sizeof(double)) == 0 &&
                    std::memcmp(td.data(), levels.d.data() + first, m * sizeof(double)) == 0;
  return el_impl(
      p, t, td, [&](std::size_t k) { return k + 1 < lifted.size() ? lifted[k + 1] : kNaN; }, sign_at,
      held ? levels.exner.data() + first : nullptr, held ? levels.env_tv.data() + first : nullptr);
}

// Returns the height of the equilibrium level, or NaN if there is none. If `lifted` is given, its
// level is used and the surface values and parcel type play no part.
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
      // The model levels do not include the surface, so it is put in front before a mixed-layer or
      // most unstable parcel is chosen.
      std::vector<double> sp{p_sfc}, st{t_sfc}, sd{td_sfc};
      sp.insert(sp.end(), p.begin(), p.begin() + static_cast<std::ptrdiff_t>(nz));
      st.insert(st.end(), t.begin(), t.begin() + static_cast<std::ptrdiff_t>(nz));
      sd.insert(sd.end(), td.begin(), td.begin() + static_cast<std::ptrdiff_t>(nz));
      start = parcel_type == "ml" ? mixed_layer_parcel(sp, st, sd, 100.0) : most_unstable_parcel(sp, st, sd, 300.0);
    }
    std::vector<double> lp{start.pressure}, lt{start.temperature}, ld{start.dewpoint};
    for (std::size_t k = 0; k < nz; ++k) {
      // Only levels strictly above the parcel are kept. A parcel at 950 hPa with levels 1000, 950,
      // 900 and 850 gives the list 950, 900, 850, so its own pressure does not appear twice.
      if (p[k] < start.pressure) {
        lp.push_back(p[k]);
        lt.push_back(t[k]);
        ld.push_back(td[k]);
      }
    }
    // Only the parcel itself is in the list, so there is no level to lift it to.
    if (lp.size() < 2) return kNaN;
    e = el(lp, lt, ld);
  }
  // A parcel without an equilibrium level has no EL height: missing.
  if (e && e->first > 0.0) return get_height_at_pres(e->first, p, h);
  return kNaN;
}
}  // namespace morvent::met::thermo
