// The effective inflow layer stack and its two rows.
#include "morvent/diag/effective_layer.hpp"

#include <bit>
#include <cmath>
#include <cstdio>
#include <limits>

#include "base/result.hpp"
#include "common.hpp"
#include "morvent/diag/cape.hpp"
#include "morvent/met/composite.hpp"
#include "morvent/met/thermo.hpp"
#include "par/pool.hpp"
#include "rows.hpp"
#include "parcel_stacks.hpp"
#include "../met/thermo_levels.hpp"

namespace morvent::diag {
namespace {

// Marks a column without an effective layer. The stack starts out filled with it, and
// effective_layer_at reads a non-finite first value as no layer.
constexpr double kNoLayer = std::numeric_limits<double>::quiet_NaN();

}  // namespace

// Puts the 2 m parcel at index 0 and model level k at index k + 1, so the profile has nz + 1
// points. A base index of 3 in the finished record therefore means model level 2, and 0 means the
// surface point.
ColumnProfile column_profile_with_surface(const OneStepView& p_hpa, const OneStepView& t_c, std::span<const double> qv,
                                          const OneStepView& h_agl, double psfc_pa, double t2_k, double q2,
                                          std::size_t nz, std::size_t ncols, std::size_t c) {
  ColumnProfile col;
  col.p.reserve(nz + 1);
  col.t.reserve(nz + 1);
  col.td.reserve(nz + 1);
  col.h.reserve(nz + 1);
  const SurfaceParcel s = surface_parcel_from_2m(psfc_pa, t2_k, q2);
  col.p.push_back(s.pressure);
  col.t.push_back(s.temperature);
  col.td.push_back(s.dewpoint);
  col.h.push_back(0.0);
  for (std::size_t k = 0; k < nz; ++k) {
    const std::size_t i = k * ncols + c;
    col.p.push_back(p_hpa[i]);
    col.t.push_back(t_c[i]);
    // prepare_parcel_stacks caps the dewpoints the same way and stores under the same cache key.
    // The two profiles must stay alike, or the result would depend on which of them ran first.
    col.td.push_back(capped_dewpoint(met::composite::dewpoint_from_q(qv[i], p_hpa[i]), t_c[i]));
    col.h.push_back(h_agl[i]);
  }
  return col;
}

// An area that is unset, zero, negative or NaN gives "none". Any other value is written as its bit
// pattern, so areas that would print alike in decimal still get separate keys: 1.0 gives
// 3ff0000000000000.
std::string lake_key_part(const ComputeOpts& opts) {
  if (!opts.lake_fill_km2 || !(*opts.lake_fill_km2 > 0.0)) return "none";
  // Sixteen hex digits and the terminating zero.
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx",
                static_cast<unsigned long long>(std::bit_cast<std::uint64_t>(*opts.lake_fill_km2)));
  return buf;
}

// Finds the lowest unbroken run of points whose parcels pass the CAPE and CIN limits. It writes
// six values to rec: base index, base height, top height, largest CAPE, a flag for the equilibrium
// level, and that level's height. Without a layer rec is left untouched, so the caller must fill
// it with NaN beforehand.
void effective_layer_column(const ColumnProfile& col, const met::thermo::ColumnLevels& levels,
                            EffectiveLayerScratch& scratch, double* rec) {
  const std::size_t n = col.p.size();
  std::optional<std::size_t> base, top, most;
  double best = -std::numeric_limits<double>::infinity();
  // Every lift below reads the column's values of its levels: checked once.
  const bool held = met::thermo::column_levels_hold(levels, col.p, col.t, col.td);
  // The topmost point is not tried, as it has nothing above it to be lifted through.
  for (std::size_t k = 0; k + 1 < n; ++k) {
    // The parcel of point k lifted through points k to n - 1.
    const std::size_t len = n - k;
    const std::span<const double> pp(col.p.data() + k, len), tt(col.t.data() + k, len), dd(col.td.data() + k, len),
        hh(col.h.data() + k, len);
    // A point whose parcel is nowhere buoyant fails (CAPE 0) without a
    // lift; a lift stops as soon as its CIN rules the point out.
    bool ok = false;
    met::thermo::LayerLift r;
    if (!met::thermo::level_parcel_never_buoyant(levels, k)) {
      r = met::thermo::effective_layer_lift(pp, tt, dd, hh, levels, k, scratch.lift, held);
      // Both limits are inclusive. A NaN CAPE or CIN fails the comparison, so such a point cannot
      // belong to the layer.
      ok = !r.stopped && r.cape >= 100.0 && r.cin >= -250.0;
    }
    if (ok) {
      if (!base) base = k;
      top = k;
      // The strict comparison keeps the lowest point when two have equal CAPE.
      if (!most || r.cape > best) {
        best = r.cape;
        most = k;
        // The parcel temperatures of the most unstable point's lift, for
        // its equilibrium level.
        scratch.best_tp.assign(scratch.lift.tp.begin(), scratch.lift.tp.end());
      }
    } else if (base) {
      // The layer ends at the first failure above its base. If points 1 to 3 pass, 4 fails and 5
      // would pass, the base is 1, the top is 3, and point 5 is never lifted.
      break;
    }
  }
  if (!base) return;
  rec[0] = static_cast<double>(*base);
  rec[1] = col.h[*base];
  rec[2] = col.h[*top];
  rec[3] = best;
  // The saved parcel temperatures begin at the most unstable point, so the profile spans are cut
  // at the same index to line up with them.
  const std::size_t m = *most;
  const auto e =
      met::thermo::el_after_lift(std::span<const double>(col.p).subspan(m), std::span<const double>(col.t).subspan(m),
                                 std::span<const double>(col.td).subspan(m), scratch.best_tp, levels, m);
  // The first member of the result is a pressure, turned into a height on the full profile.
  // Without a positive one the flag is 0 and rec[5] keeps its fill value.
  if (e && e->first > 0.0) {
    rec[4] = 1.0;
    rec[5] = met::thermo::get_height_at_pres(e->first, col.p, col.h);
  } else {
    rec[4] = 0.0;
  }
}

std::string effective_layer_key(std::uint64_t t, const ComputeOpts& opts) {
  return "effective_layer_stack_" + std::to_string(t) + "_" + lake_key_part(opts);
}

WrfResult<EffectiveLayerView> effective_layer_stack(const WrfFile& f, std::uint64_t t, const ComputeOpts& opts) {
  const std::size_t ncols = static_cast<std::size_t>(f.nx * f.ny), nz = static_cast<std::size_t>(f.nz);
  const std::string key = effective_layer_key(t, opts);
  // A held entry of another size is ignored and the stack is computed again.
  if (auto hit = cache_get(f, key); hit && hit->size() == 6 * ncols) return EffectiveLayerView{hit, ncols};
  // Pressure in hPa, temperature in degC and height above ground are read
  // through views of the held fields, not as converted copies.
  TESSOR_ASSIGN_OR_RETURN(const OneStepView p, wrf_view_pressure_hpa(f, t));
  TESSOR_ASSIGN_OR_RETURN(const OneStepView tc, wrf_view_temp_c(f, t));
  TESSOR_ASSIGN_OR_RETURN(const SharedField qv_field, wrf_get_qvapor(f, t));
  const std::vector<double>& qv = *qv_field;
  TESSOR_ASSIGN_OR_RETURN(const OneStepView h, wrf_view_height_agl(f, t));
  TESSOR_ASSIGN_OR_RETURN(const SharedField psfc_field, wrf_get_psfc(f, t));
  const std::vector<double>& psfc = *psfc_field;
  TESSOR_ASSIGN_OR_RETURN(auto t2, wrf_t2_for_opts(f, t, opts));
  TESSOR_ASSIGN_OR_RETURN(auto q2, wrf_q2_for_opts(f, t, opts));
  const std::size_t need = nz * ncols;
  // The workers index these fields without bounds checks, so the sizes must be settled before the
  // loop starts.
  if (p.size() < need || tc.size() < need || qv.size() < need || h.size() < need || psfc.size() < ncols ||
      t2.size() < ncols || q2.size() < ncols) {
    return wrf_error(WrfErrorKind::DimMismatch, "effective-layer inputs are shorter than the grid");
  }
  // Each column's six values lie side by side, unlike the CAPE stacks, which hold one row of ncols
  // values after another. Workers thus write to separate ranges and need no lock.
  std::vector<double> stack(6 * ncols, kNoLayer);
  met::composite::default_pool().for_each_index(ncols, [&](std::size_t c) {
    // Working storage of this worker, kept from column to column.
    thread_local met::thermo::ColumnLevels levels;
    thread_local EffectiveLayerScratch scratch;
    const ColumnProfile col = column_profile_with_surface(p, tc, qv, h, psfc[c], t2[c], q2[c], nz, ncols, c);
    // Every parcel of the column sees the same points: their shared values
    // are computed once.
    met::thermo::column_levels(col.p, col.t, col.td, levels);
    effective_layer_column(col, levels, scratch, stack.data() + 6 * c);
  });
  auto held = cache_insert(f, key, std::move(stack));
  return EffectiveLayerView{held, ncols};
}

std::optional<EffectiveLayer> effective_layer_at(const EffectiveLayerView& view, std::size_t c) {
  if (!view.stack || c >= view.ncols || view.stack->size() < 6 * (c + 1)) return std::nullopt;
  const double* rec = view.stack->data() + 6 * c;
  if (!std::isfinite(rec[0]) || rec[0] < 0.0) return std::nullopt;
  EffectiveLayer l;
  // The double literal rounds to 2^64, which no 64-bit integer can hold, and converting such a
  // value would be undefined. It is replaced by the largest index.
  l.base_index =
      rec[0] >= 18446744073709551615.0 ? std::numeric_limits<std::uint64_t>::max() : static_cast<std::uint64_t>(rec[0]);
  l.base_height_agl = rec[1];
  l.top_height_agl = rec[2];
  l.max_cape = rec[3];
  if (rec[4] != 0.0 || std::isnan(rec[4])) l.el_height_agl = rec[5];
  return l;
}

// Returns two rows of ncols values, base heights and then top heights, with 0 in both where a
// column has no layer.
WrfResult<std::vector<double>> effective_inflow(const WrfFile& f, std::uint64_t t, const ComputeOpts& opts) {
  TESSOR_ASSIGN_OR_RETURN(auto view, effective_layer_stack(f, t, opts));
  std::vector<double> out(2 * view.ncols, 0.0);
  for (std::size_t c = 0; c < view.ncols; ++c) {
    if (auto l = effective_layer_at(view, c)) {
      out[c] = l->base_height_agl;
      out[view.ncols + c] = l->top_height_agl;
    }
  }
  return out;
}

// A 0 here means no layer, since a column with one holds at least the 100 J/kg that its points had
// to reach.
WrfResult<std::vector<double>> effective_cape(const WrfFile& f, std::uint64_t t, const ComputeOpts& opts) {
  TESSOR_ASSIGN_OR_RETURN(auto view, effective_layer_stack(f, t, opts));
  std::vector<double> out(view.ncols, 0.0);
  for (std::size_t c = 0; c < view.ncols; ++c) {
    if (auto l = effective_layer_at(view, c)) out[c] = l->max_cape;
  }
  return out;
}

}  // namespace morvent::diag
