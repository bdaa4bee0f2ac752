// CAPE diagnostics: the CAPE stack and the rows built on it.
#include "morvent/diag/cape.hpp"

#include <bit>
#include <cmath>
#include <cstdio>

#include "base/result.hpp"
#include "base/text/utf8.hpp"
#include "common.hpp"
#include "morvent/diag/effective_layer.hpp"
#include "morvent/met/composite.hpp"
#include "morvent/met/thermo.hpp"
#include "par/pool.hpp"
#include "rows.hpp"
#include "parcel_stacks.hpp"
#include "../met/thermo_levels.hpp"

namespace morvent::diag {
namespace {

// Spells the exact bits of a double as 16 hex digits, so cache keys differ even when two values
// differ only in the last bit: 3000.0 gives 40a7700000000000. The buffer holds those digits and
// the terminating null.
std::string hex_bits(double x) {
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(std::bit_cast<std::uint64_t>(x)));
  return buf;
}

std::string ascii_lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

std::string parcel_of(const ComputeOpts& opts, const char* fallback) {
  return opts.parcel_type ? base::utf8::to_lower(*opts.parcel_type) : std::string(fallback);
}

struct ModelColumn {
  std::vector<double> p, t, td, h;
};

// Longer inputs pass, shorter ones fail. Callers run this before their column loops, which index
// the fields unchecked and, inside the pool, cannot return an error.
WrfResult<void> need_grid(std::size_t need, std::size_t ncols, std::initializer_list<std::size_t> vol_sizes,
                          std::initializer_list<const std::vector<double>*> planes) {
  for (const std::size_t size : vol_sizes) {
    if (size < need) return wrf_error(WrfErrorKind::DimMismatch, "a 3-D input is shorter than the grid");
  }
  for (const auto* v : planes) {
    if (v->size() < ncols) return wrf_error(WrfErrorKind::DimMismatch, "a 2-D input is shorter than the grid");
  }
  return {};
}

// The parcel kind the lifts take from a parcel name: "ml", "mu", or the
// surface parcel for any other text.
std::string_view parcel_kind(std::string_view parcel) {
  // The result views the argument's own text or a literal, so it must not outlive the caller's
  // string. The match is exact: MU in capitals would count as the surface parcel.
  if (parcel == "ml" || parcel == "mu") return parcel;
  return "sb";
}

}  // namespace

// This key names neither a depth cap nor a lake setting, so only heights from full-depth lifts
// with the plain 2 m fields may be stored under it.
std::string el_key(std::string_view parcel) { return "el_heights_" + std::string(parcel_kind(parcel)); }

// The parcel, the cap and the lake setting each change the stack, so all three are in the key. An
// uncapped ml stack with lake part none is cape_stack_ml_full_none.
std::string cape_stack_key(std::string_view parcel, std::optional<double> top_m, const ComputeOpts& lake) {
  return "cape_stack_" + std::string(parcel) + "_" + (top_m ? hex_bits(*top_m) : std::string("full")) + "_" +
         lake_key_part(lake);
}

// Pressure stays in pascals here, since the full-depth solver is given it that way and the capped
// path scales it column by column. The lake options reach only the 2 m temperature and humidity.
WrfResult<CapeStackInputs> cape_stack_inputs(const WrfFile& f, std::uint64_t t, const ComputeOpts& lake) {
  CapeStackInputs in;
  TESSOR_ASSIGN_OR_RETURN(in.p, wrf_get_pressure(f, t));
  TESSOR_ASSIGN_OR_RETURN(in.tc, wrf_view_temp_c(f, t));
  TESSOR_ASSIGN_OR_RETURN(in.qv, wrf_get_qvapor(f, t));
  TESSOR_ASSIGN_OR_RETURN(in.h, wrf_view_height_agl(f, t));
  TESSOR_ASSIGN_OR_RETURN(in.psfc, wrf_get_psfc(f, t));
  TESSOR_ASSIGN_OR_RETURN(in.t2, wrf_t2_for_opts(f, t, lake));
  TESSOR_ASSIGN_OR_RETURN(in.q2, wrf_q2_for_opts(f, t, lake));
  return in;
}

SurfaceParcel surface_parcel_from_2m(double psfc, double t2, double q2) {
  const double p = psfc / 100.0, t = t2 - 273.15;
  double td = met::composite::dewpoint_from_q(q2, p);
  // A parcel cannot be more than saturated, so a dewpoint of 28 over a temperature of 27 becomes
  // 27. The NaN test is separate because a comparison with NaN is false.
  if (std::isnan(td) || td > t) td = t;
  return {p, t, td};
}

// Returns four planes of ncols values in the order CAPE, CIN, LCL and LFC, from the cache when an
// entry of the right size exists. Other functions here pick planes by that index.
WrfResult<CapeStack> cape_stack(const WrfFile& f, std::uint64_t t, std::string_view parcel_type,
                                std::optional<double> top_m, std::optional<double> lake_fill_km2) {
  const std::size_t ncols = static_cast<std::size_t>(f.nx * f.ny), nz = static_cast<std::size_t>(f.nz);
  // Trimming and lowering first lets differently typed forms of ml share one cache entry.
  const std::string parcel = ascii_lower(base::utf8::trim(parcel_type));
  ComputeOpts lake;
  lake.lake_fill_km2 = lake_fill_km2;
  const std::string key = cape_stack_key(parcel, top_m, lake);
  if (auto hit = cache_get(f, key); hit && hit->size() == 4 * ncols) return split_planes<4>(*hit, ncols);
  TESSOR_ASSIGN_OR_RETURN(const CapeStackInputs in, cape_stack_inputs(f, t, lake));
  const SharedField& p_field = in.p;
  const std::vector<double>&p = *in.p, &qv = *in.qv, &psfc = *in.psfc, &t2 = in.t2, &q2 = in.q2;
  const OneStepView &tc = in.tc, &h = in.h;
  std::vector<double> flat(4 * ncols);
  // A most-unstable lift takes the surface parcel's result where its parcel
  // is the surface point, when that stack is at hand; a surface stack with
  // the plain 2 m fields leaves the equilibrium levels of its parcel for el.
  const std::string kind(parcel_kind(parcel));
  // The surface stack is looked up with the same cap and lake setting, as its values could not
  // stand in for a lift under other settings. A miss or a wrong size only means more work.
  const std::string surface_key = cape_stack_key("sb", top_m, lake);
  SharedField surface_hit = kind == "mu" ? cache_get(f, surface_key) : SharedField{};
  if (surface_hit && surface_hit->size() != 4 * ncols) surface_hit = nullptr;
  const bool plain_2m = lake_key_part(lake) == "none";
  met::composite::CapeCinFields surface_fields;
  SharedField surface_el;
  if (surface_hit) {
    const CapeStack q = split_planes<4>(*surface_hit, ncols);
    surface_fields = {q[0], q[1], q[2], q[3]};
    // The stored levels describe an uncapped lift from the plain 2 m fields, so they are read back
    // only under those same conditions.
    if (plain_2m && !top_m) {
      surface_el = cache_get(f, el_key("sb"));
      if (surface_el && surface_el->size() != ncols) surface_el = nullptr;
    }
  }
  std::vector<double> el_heights;
  const bool leave_el = kind == "sb" && plain_2m && !top_m;
  if (!top_m) {
    // The full-depth solver takes whole arrays: a converted field the cache
    // does not hold is formed for it and let go with it.
    std::vector<double> tc_own, h_own;
    // A view with no pending step is passed on without a copy. Otherwise the span points into own,
    // which is why tc_own and h_own are declared outside the lambda and must live until the solver
    // returns.
    auto whole = [](const OneStepView& v, std::vector<double>& own) -> std::span<const double> {
      if (v.step == OneStepView::Step::None) return *v.data;
      own.resize(v.size());
      for (std::size_t i = 0; i < own.size(); ++i) own[i] = v[i];
      return own;
    };
    const std::span<const double> tc_all = whole(tc, tc_own), h_all = whole(h, h_own);
    met::composite::CapeShare share;
    if (surface_hit) share.surface = &surface_fields;
    if (surface_el) share.surface_el = surface_el.get();
    if (leave_el) share.el = &el_heights;
    TESSOR_ASSIGN_OR_RETURN(auto r, met::composite::compute_cape_cin_shared(
                                        p, tc_all, qv, h_all, psfc, t2, q2, static_cast<std::size_t>(f.nx),
                                        static_cast<std::size_t>(f.ny), nz, parcel, nullptr, share));
    // The planes lie one after another: with ncols 100, cell 7 has its CAPE at 7, CIN at 107, LCL
    // at 207 and LFC at 307. The capped branch writes the same layout.
    std::copy(r.cape.begin(), r.cape.end(), flat.begin());
    std::copy(r.cin.begin(), r.cin.end(), flat.begin() + static_cast<std::ptrdiff_t>(ncols));
    std::copy(r.lcl.begin(), r.lcl.end(), flat.begin() + static_cast<std::ptrdiff_t>(2 * ncols));
    std::copy(r.lfc.begin(), r.lfc.end(), flat.begin() + static_cast<std::ptrdiff_t>(3 * ncols));
  } else {
    const std::size_t need = nz * ncols;
    if (p.size() < need || tc.size() < need || qv.size() < need || h.size() < need)
      return wrf_error(WrfErrorKind::DimMismatch, "a 3-D input is shorter than the grid");
    TESSOR_TRY(need_grid(need, ncols, {}, {&psfc, &t2, &q2}));
    // Pressure in hPa, temperature in degC and heights above ground are formed
    // as each column is gathered, not as copies of the whole fields.
    const OneStepView p_hpa{p_field, OneStepView::Step::HundredthOf};
    // Columns need no lock: each index writes only its own four slots and gathers into its own
    // ModelColumn, while the scratch is reused per thread.
    met::composite::default_pool().for_each_index(ncols, [&](std::size_t c) {
      ModelColumn col;
      model_column(p_hpa, tc, qv, h, nz, ncols, c, col);
      const SurfaceParcel s = surface_parcel_from_2m(psfc[c], t2[c], q2[c]);
      thread_local met::thermo::LiftScratch scratch;
      met::thermo::CapeCinResult surface_result{};
      if (surface_hit)
        surface_result = {surface_fields.cape[c], surface_fields.cin[c], surface_fields.lcl[c], surface_fields.lfc[c]};
      const auto r =
          met::thermo::capped_column(col.p, col.t, col.td, col.h, s.pressure, s.temperature, s.dewpoint, parcel, *top_m,
                                     surface_hit ? &surface_result : nullptr, nullptr, scratch);
      flat[c] = r.cape;
      flat[ncols + c] = r.cin;
      flat[2 * ncols + c] = r.lcl_height;
      flat[3 * ncols + c] = r.lfc_height;
    });
  }
  // The planes are split off before flat is moved into the cache, since its values must not be
  // relied on afterwards.
  CapeStack out = split_planes<4>(flat, ncols);
  cache_insert(f, key, std::move(flat));
  if (leave_el && el_heights.size() == ncols) cache_insert(f, el_key("sb"), std::move(el_heights));
  return out;
}

// An explicit parcel needs pressure, temperature and dewpoint together; if one is missing, the
// others are ignored and the named parcel is lifted through the cached stack. Explicit-parcel
// results are not cached here.
WrfResult<CapeStack> cape_cin_for_opts(const WrfFile& f, std::uint64_t t, const ComputeOpts& opts) {
  if (!(opts.parcel_pressure && opts.parcel_temperature && opts.parcel_dewpoint)) {
    return cape_stack(f, t, parcel_of(opts, "sb"), opts.top_m, opts.lake_fill_km2);
  }
  const std::size_t ncols = static_cast<std::size_t>(f.nx * f.ny), nz = static_cast<std::size_t>(f.nz);
  TESSOR_ASSIGN_OR_RETURN(const OneStepView p, wrf_view_pressure_hpa(f, t));
  TESSOR_ASSIGN_OR_RETURN(const OneStepView tc, wrf_view_temp_c(f, t));
  TESSOR_ASSIGN_OR_RETURN(const SharedField qv_field, wrf_get_qvapor(f, t));
  const std::vector<double>& qv = *qv_field;
  TESSOR_ASSIGN_OR_RETURN(const OneStepView h, wrf_view_height_agl(f, t));
  TESSOR_TRY(need_grid(nz * ncols, ncols, {p.size(), tc.size(), qv.size(), h.size()}, {}));
  CapeStack out{std::vector<double>(ncols, 0.0), std::vector<double>(ncols, 0.0), std::vector<double>(ncols, 0.0),
                std::vector<double>(ncols, 0.0)};
  const double pp = *opts.parcel_pressure;
  ModelColumn col, kept;
  for (std::size_t c = 0; c < ncols; ++c) {
    model_column(p, tc, qv, h, nz, ncols, c, col);
    kept = ModelColumn{};
    for (std::size_t k = 0; k < nz; ++k) {
      // Only levels at or above the parcel's starting point take part: with pp 850, levels 1000,
      // 925, 850 and 700 leave 850 and 700.
      if (col.p[k] <= pp) {
        kept.p.push_back(col.p[k]);
        kept.t.push_back(col.t[k]);
        kept.td.push_back(col.td[k]);
        kept.h.push_back(col.h[k]);
      }
    }
    // A column with fewer than two levels left is not lifted and keeps the zeros set above in all
    // four planes.
    if (kept.p.size() < 2) continue;
    const auto r = met::thermo::parcel_cape_cin(kept.p, kept.t, kept.td, kept.h, pp, *opts.parcel_temperature,
                                                *opts.parcel_dewpoint, "sb", 100.0, 300.0, opts.top_m);
    out[0][c] = r.cape;
    out[1][c] = r.cin;
    out[2][c] = r.lcl_height;
    out[3][c] = r.lfc_height;
  }
  return out;
}

namespace {

// Works out or fetches the whole stack and moves one plane out of this call's copy, so CAPE and
// then CIN with the same options need one lift while the entry stays cached.
WrfResult<std::vector<double>> stack_part(const WrfFile& f, std::uint64_t t, const ComputeOpts& opts,
                                          std::string_view parcel, std::size_t part) {
  TESSOR_ASSIGN_OR_RETURN(auto s, cape_stack(f, t, parcel, opts.top_m, opts.lake_fill_km2));
  return std::move(s[part]);
}

}  // namespace

// The parcel is fixed by name in these six rows, so opts.parcel_type has no effect; the cap and
// lake options still do.
WrfResult<std::vector<double>> sbcape(const WrfFile& f, std::uint64_t t, const ComputeOpts& o) {
  return stack_part(f, t, o, "sb", 0);
}
WrfResult<std::vector<double>> sbcin(const WrfFile& f, std::uint64_t t, const ComputeOpts& o) {
  return stack_part(f, t, o, "sb", 1);
}
WrfResult<std::vector<double>> mlcape(const WrfFile& f, std::uint64_t t, const ComputeOpts& o) {
  return stack_part(f, t, o, "ml", 0);
}
WrfResult<std::vector<double>> mlcin(const WrfFile& f, std::uint64_t t, const ComputeOpts& o) {
  return stack_part(f, t, o, "ml", 1);
}
WrfResult<std::vector<double>> mucape(const WrfFile& f, std::uint64_t t, const ComputeOpts& o) {
  return stack_part(f, t, o, "mu", 0);
}
WrfResult<std::vector<double>> mucin(const WrfFile& f, std::uint64_t t, const ComputeOpts& o) {
  return stack_part(f, t, o, "mu", 1);
}
// Unlike the six rows above, this height and the next follow opts.parcel_type, with the surface
// parcel as the default.
WrfResult<std::vector<double>> lcl(const WrfFile& f, std::uint64_t t, const ComputeOpts& o) {
  return stack_part(f, t, o, parcel_of(o, "sb"), 2);
}
WrfResult<std::vector<double>> lfc(const WrfFile& f, std::uint64_t t, const ComputeOpts& o) {
  return stack_part(f, t, o, parcel_of(o, "sb"), 3);
}

// The default parcel is ml here. The planes are joined to 4 * ncols values, which registry_shape
// turns into {4, ny, nx} for a two-dimensional row.
WrfResult<std::vector<double>> cape2d(const WrfFile& f, std::uint64_t t, const ComputeOpts& o) {
  TESSOR_ASSIGN_OR_RETURN(auto s, cape_stack(f, t, parcel_of(o, "ml"), o.top_m, o.lake_fill_km2));
  std::vector<double> out;
  for (auto& part : s) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// Reads the plain 2 m fields and passes no cap, which matches the conditions under which
// cape_stack stores heights under the same key.
WrfResult<std::vector<double>> compute_el(const WrfFile& f, std::uint64_t t, const ComputeOpts& opts) {
  const std::string parcel = parcel_of(opts, "sb");
  const std::size_t ncols = static_cast<std::size_t>(f.nx * f.ny), nz = static_cast<std::size_t>(f.nz);
  // A CAPE stack of the same parcel may have found them already.
  if (auto hit = cache_get(f, el_key(parcel)); hit && hit->size() == ncols) return *hit;
  TESSOR_ASSIGN_OR_RETURN(const OneStepView p, wrf_view_pressure_hpa(f, t));
  TESSOR_ASSIGN_OR_RETURN(const OneStepView tc, wrf_view_temp_c(f, t));
  TESSOR_ASSIGN_OR_RETURN(const SharedField qv_field, wrf_get_qvapor(f, t));
  const std::vector<double>& qv = *qv_field;
  TESSOR_ASSIGN_OR_RETURN(const OneStepView h, wrf_view_height_agl(f, t));
  TESSOR_ASSIGN_OR_RETURN(const SharedField psfc_field, wrf_get_psfc(f, t));
  const std::vector<double>& psfc = *psfc_field;
  TESSOR_ASSIGN_OR_RETURN(const SharedField t2_field, wrf_get_t2(f, t));
  const std::vector<double>& t2 = *t2_field;
  TESSOR_ASSIGN_OR_RETURN(const SharedField q2_field, wrf_get_q2(f, t));
  const std::vector<double>& q2 = *q2_field;
  TESSOR_TRY(need_grid(nz * ncols, ncols, {p.size(), tc.size(), qv.size(), h.size()}, {&psfc, &t2, &q2}));
  std::vector<double> out(ncols, 0.0);
  met::composite::default_pool().for_each_index(ncols, [&](std::size_t c) {
    ModelColumn col;
    model_column(p, tc, qv, h, nz, ncols, c, col);
    const SurfaceParcel s = surface_parcel_from_2m(psfc[c], t2[c], q2[c]);
    out[c] = met::thermo::column_el_height(col.p, col.t, col.td, col.h, s.pressure, s.temperature, s.dewpoint, parcel,
                                           nullptr);
  });
  return out;
}

WrfResult<std::vector<double>> cape3d(const WrfFile& f, std::uint64_t t, const ComputeOpts&) {
  const std::size_t ncols = static_cast<std::size_t>(f.nx * f.ny), nz = static_cast<std::size_t>(f.nz);
  TESSOR_ASSIGN_OR_RETURN(const OneStepView p, wrf_view_pressure_hpa(f, t));
  TESSOR_ASSIGN_OR_RETURN(const OneStepView tc, wrf_view_temp_c(f, t));
  TESSOR_ASSIGN_OR_RETURN(const SharedField qv_field, wrf_get_qvapor(f, t));
  const std::vector<double>& qv = *qv_field;
  TESSOR_ASSIGN_OR_RETURN(const OneStepView h, wrf_view_height_agl(f, t));
  TESSOR_TRY(need_grid(nz * ncols, ncols, {p.size(), tc.size(), qv.size(), h.size()}, {}));
  std::vector<double> out(nz * ncols, 0.0);
  ModelColumn col;
  // Every parcel of a column sees the same levels: the column is gathered
  // (and its dewpoints computed) once, then lifted from each level. Each value
  // depends on its own column and level only, so the order of the loops does
  // not show in the result.
  met::thermo::ColumnLevels levels;
  met::thermo::LiftScratch scratch;
  // The iterations share col, levels and scratch, so this loop must stay serial unless each thread
  // gets its own.
  for (std::size_t c = 0; c < ncols; ++c) {
    model_column(p, tc, qv, h, nz, ncols, c, col);
    met::thermo::column_levels(col.p, col.t, col.td, levels);
    const bool held = met::thermo::column_levels_hold(levels, col.p, col.t, col.td);
    // The top level keeps 0, as nothing lies above it to lift through. Writing k + 1 < nz also
    // copes with nz 0, where an unsigned nz - 1 would wrap.
    for (std::size_t k = 0; k + 1 < nz; ++k) {
      const std::size_t len = nz - k;
      // The spans start at the parcel's level and run to the top: with nz 40 and k 38, two levels
      // remain. The levels object is built from the whole column, so k is passed along with it.
      const std::span<const double> pp(col.p.data() + k, len), tt(col.t.data() + k, len), dd(col.td.data() + k, len),
          hh(col.h.data() + k, len);
      out[k * ncols + c] = met::thermo::level_parcel_cape(pp, tt, dd, hh, levels, k, scratch, held);
    }
  }
  return out;
}

// This row and cin accept an explicit parcel through cape_cin_for_opts, which sbcape and its
// siblings do not.
WrfResult<std::vector<double>> cape(const WrfFile& f, std::uint64_t t, const ComputeOpts& o) {
  TESSOR_ASSIGN_OR_RETURN(auto s, cape_cin_for_opts(f, t, o));
  return std::move(s[0]);
}

WrfResult<std::vector<double>> cin(const WrfFile& f, std::uint64_t t, const ComputeOpts& o) {
  TESSOR_ASSIGN_OR_RETURN(auto s, cape_cin_for_opts(f, t, o));
  return std::move(s[1]);
}

}  // namespace morvent::diag
