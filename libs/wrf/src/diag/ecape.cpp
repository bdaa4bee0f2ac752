// Entraining CAPE rows.
#include "morvent/diag/ecape.hpp"

#include <bit>
#include <cmath>
#include <cstdio>

#include "base/result.hpp"
#include "common.hpp"
#include "entrainer/ecape.hpp"
#include "morvent/met/composite.hpp"
#include "par/pool.hpp"
#include "quorval/sounding.hpp"
#include "rows.hpp"

namespace morvent::diag {
namespace {

// Spells out the exact bits of the double, so two settings share a cache key only when they are
// bit for bit equal; 1.0 gives 3ff0000000000000. The buffer holds 16 digits and the terminator.
std::string hex16(double x) {
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(std::bit_cast<std::uint64_t>(x)));
  return buf;
}

struct Resolved {
  entrainer::CapeType cape_type;
  entrainer::StormMotionType motion_type;
};

constexpr const char* kCustomParcel =
    "ecape variables do not support custom parcel thermodynamics; use parcel_type=\"sb\", \"ml\", or \"mu\"";

// Refuses the options these rows cannot honour and parses the two names. ecape_stack calls it
// before any read or cache lookup, so a bad request fails without touching the file.
WrfResult<Resolved> resolve_ecape_opts(const ComputeOpts& o) {
  if (o.parcel_pressure || o.parcel_temperature || o.parcel_dewpoint) {
    return wrf_error(WrfErrorKind::InvalidParam, kCustomParcel);
  }
  // The method name is refused only on its own; with an explicit storm_motion the request goes
  // through, and the vector decides the motion.
  if (o.storm_motion_method && !o.storm_motion) {
    return wrf_error(WrfErrorKind::InvalidParam,
                     "ecape variables do not use storm_motion_method; use storm_motion for an explicit vector or "
                     "storm_motion_type=\"bunkers_rm\"|\"bunkers_lm\"|\"mean_wind\"");
  }
  if (o.top_m || o.bottom_m || o.depth_m || o.bottom_p || o.top_p) {
    return wrf_error(WrfErrorKind::InvalidParam,
                     "ecape variables do not support CAPE/SRH layer-bound options like top_m, bottom_m, depth_m, "
                     "bottom_p, or top_p");
  }
  const std::string parcel = o.parcel_type.value_or("sb");
  auto cape_type = entrainer::parse_cape_type(parcel);
  if (!cape_type) {
    return wrf_error(WrfErrorKind::InvalidParam,
                     "unsupported ECAPE parcel_type '" + parcel + "'; expected 'sb', 'ml', or 'mu'");
  }
  // The parser can also yield UserDefined, which needs the parcel values refused above, so it ends
  // in the same message.
  if (*cape_type == entrainer::CapeType::UserDefined) return wrf_error(WrfErrorKind::InvalidParam, kCustomParcel);
  const std::string motion = o.storm_motion_type.value_or("right_moving");
  auto motion_type = entrainer::parse_storm_motion_type(motion);
  if (!motion_type) {
    return wrf_error(WrfErrorKind::InvalidParam, "unsupported ECAPE storm_motion_type '" + motion +
                                                     "'; expected 'bunkers_rm', 'bunkers_lm', or 'mean_wind'");
  }
  return Resolved{*cape_type, *motion_type};
}

// Builds the cache key from the options that shape the stack. An option added later that changes
// the values must join the key, or one request would be served another's result. With sb,
// RightMoving and nothing else set, the key is
// ecape_stack_sb_bunkers_rm_auto_default_none_default_silent.
std::optional<std::string> ecape_stack_key(const ComputeOpts& o, const Resolved& r) {
  // A motion given per column has no short spelling, so such a stack gets no key and is computed
  // on each call. This return also guarantees that the std::get of the uniform vector below cannot
  // throw.
  if (o.storm_motion && std::holds_alternative<StormMotionGrid>(*o.storm_motion)) return std::nullopt;
  const char* parcel = r.cape_type == entrainer::CapeType::MostUnstable ? "mu"
                       : r.cape_type == entrainer::CapeType::MixedLayer ? "ml"
                                                                        : "sb";
  std::string motion;
  // An explicit vector overrides the named motion in ecape_column, so the name is left out of the
  // key and requests differing only in it share one stack.
  if (o.storm_motion) {
    motion = "user_defined";
  } else {
    switch (r.motion_type) {
      case entrainer::StormMotionType::RightMoving:
        motion = "bunkers_rm";
        break;
      case entrainer::StormMotionType::LeftMoving:
        motion = "bunkers_lm";
        break;
      case entrainer::StormMotionType::MeanWind:
        motion = "mean_wind";
        break;
      case entrainer::StormMotionType::UserDefined:
        motion = "user_defined";
        break;
    }
  }
  const std::string entrainment = o.entrainment_rate ? hex16(*o.entrainment_rate) : "auto";
  // Unset stays distinct from both true and false, because the solver receives the optional as it
  // is.
  const std::string pseudo = !o.pseudoadiabatic ? "default" : (*o.pseudoadiabatic ? "1" : "0");
  const std::string lake = o.lake_fill_km2 ? hex16(*o.lake_fill_km2) : "none";
  std::string vector = "default";
  if (o.storm_motion) {
    const auto& u = std::get<StormMotionUniform>(*o.storm_motion);
    vector = "uniform_" + hex16(u.u) + "_" + hex16(u.v);
  }
  // Strictness is part of the key so that a stack with zero-filled columns, held by a silent
  // request, does not answer a strict one.
  const std::string mode = o.ecape_strict.value_or(false) ? "strict" : "silent";
  return "ecape_stack_" + std::string(parcel) + "_" + motion + "_" + entrainment + "_" + pseudo + "_" + lake + "_" +
         vector + "_" + mode;
}

// Dewpoint (K) of a mixing ratio at p Pa, never above T.
double capped_dewpoint_k(double q, double p, double t) {
  // The floor keeps the logarithm below finite for zero, negative or NaN moisture, which then
  // gives a very low dewpoint instead of NaN.
  const double qq = std::isnan(q) ? 1e-10 : std::max(q, 1e-10);
  const double e = (p / 100.0) * qq / (qq + 0.622);
  const double x = std::log((std::isnan(e) ? 1e-10 : std::max(e, 1e-10)) / 6.112);
  // Inverts the formula of es_bolton, then converts to K. For q = 0.01 at 100000 Pa, e is about
  // 15.8 hPa and the result about 287.0 K; with t = 285 the cap returns 285.
  const double td = 243.5 * x / (17.67 - x) + 273.15;
  return std::isnan(td) ? t : std::min(t, td);
}

enum class ColumnStatus { Insufficient, SolverError, Success };

// The values start as zeros and are set only on success, so a failed column reads as zeros in the
// stack.
struct ColumnRecord {
  std::array<double, 6> values{};
  ColumnStatus status = ColumnStatus::Success;
};

// Needs at least 6 * n values, with plane a starting at a * n. It copies, so the caller can still
// hand the flat vector to the cache.
EcapeStack split6(const std::vector<double>& flat, std::size_t n) {
  EcapeStack s;
  for (std::size_t a = 0; a < 6; ++a) {
    s[a].assign(flat.begin() + static_cast<std::ptrdiff_t>(a * n),
                flat.begin() + static_cast<std::ptrdiff_t>((a + 1) * n));
  }
  return s;
}

// What every column of the ECAPE stack reads: the 3-D fields (level k of
// column c at k * ncols + c), the surface planes and the options.
struct EcapeInputs {
  // Apart from the two sizes, the members are references, so the fields, options and resolved
  // names must outlive this struct. It is filled by position and many members share a type: two
  // swapped arguments would still compile.
  std::size_t ncols, nz;
  const std::vector<double>& p;
  const std::vector<double>& tk;
  const std::vector<double>& qv;
  const OneStepView& h;
  const std::vector<double>& u;
  const std::vector<double>& v;
  const std::vector<double>& psfc;
  const std::vector<double>& t2;
  const std::vector<double>& q2;
  const std::vector<double>& u10;
  const std::vector<double>& v10;
  const std::vector<double>& sina;
  const std::vector<double>& cosa;
  const ComputeOpts& opts;
  const Resolved& resolved;
};

// The record of column c: its six values, or why it has none.
ColumnRecord ecape_column(const EcapeInputs& in, std::size_t c) {
  ColumnRecord rec;
  quorval::EcapeSounding s;
  s.pressure.reserve(in.nz + 1);
  const double ks = in.cosa[c], ss = in.sina[c];
  // Turns grid-relative wind to earth-relative with the column's sine and cosine. With sine 1 and
  // cosine 0, a wind of (10, 0) becomes (0, 10).
  auto earth = [&](double uu, double vv) { return std::pair{uu * ks - vv * ss, vv * ks + uu * ss}; };
  const auto [su10, sv10] = earth(in.u10[c], in.v10[c]);
  // The surface goes in first, at height 0, so the sounding starts at the ground and the model
  // levels follow from k = 0.
  quorval::push_ecape_level(s, in.psfc[c], 0.0, in.t2[c], capped_dewpoint_k(in.q2[c], in.psfc[c], in.t2[c]), su10,
                            sv10);
  for (std::size_t k = 0; k < in.nz; ++k) {
    const std::size_t i = k * in.ncols + c;
    const auto [ue, ve] = earth(in.u[i], in.v[i]);
    quorval::push_ecape_level(s, in.p[i], in.h[i], in.tk[i], capped_dewpoint_k(in.qv[i], in.p[i], in.tk[i]), ue, ve);
  }
  // Counts the levels the sounding really holds, not nz; with fewer than two the solver is not
  // called.
  if (s.pressure.size() < 2) {
    rec.status = ColumnStatus::Insufficient;
    return rec;
  }
  entrainer::EcapeOptions eo;
  // These three settings are the same for every column and request, so they are not in the cache
  // key; turning one into an option means adding it there.
  eo.mixed_layer_depth_pa = 10000.0;
  eo.inflow_bottom_m = 0.0;
  eo.inflow_top_m = 1000.0;
  eo.entrainment_rate = in.opts.entrainment_rate;
  eo.pseudoadiabatic = in.opts.pseudoadiabatic;
  eo.cape_type = in.resolved.cape_type;
  eo.storm_motion_type = in.resolved.motion_type;
  // The given vector is passed on without the rotation applied to the winds, so it has to be
  // earth-relative already.
  if (in.opts.storm_motion) {
    if (const auto* uni = std::get_if<StormMotionUniform>(&*in.opts.storm_motion)) {
      eo.storm_u = uni->u;
      eo.storm_v = uni->v;
    } else {
      const auto& g = std::get<StormMotionGrid>(*in.opts.storm_motion);
      eo.storm_u = g.u[c];
      eo.storm_v = g.v[c];
    }
    // Replaces the named motion set above; without it the solver would still be told to use that
    // one.
    eo.storm_motion_type = entrainer::StormMotionType::UserDefined;
  }
  auto r = entrainer::compute_column_ecape_diag(s.height, s.pressure, s.temperature, s.dewpoint, s.u, s.v, eo);
  if (!r) {
    rec.status = ColumnStatus::SolverError;
    return rec;
  }
  // The order here fixes the plane numbers used by the rows at the end of the file. A missing LFC
  // or EL becomes 0.0, which cannot be told apart from a failed column's zero.
  rec.values = {r->ecape, r->ncape, r->cape, r->cin, r->lfc.value_or(0.0), r->el.value_or(0.0)};
  return rec;
}

// Nothing, or the strict-mode refusal of the columns that failed.
WrfResult<void> check_ecape_failures(std::size_t insufficient, std::size_t solver, const ComputeOpts& opts) {
  // In the default mode failures pass and stay zeros. In strict mode one failed column refuses the
  // whole stack: 2 insufficient and 1 solver error are reported as 3.
  if (opts.ecape_strict.value_or(false) && insufficient + solver > 0) {
    return wrf_error(WrfErrorKind::Compute, "ECAPE strict mode found " + std::to_string(insufficient + solver) +
                                                " failed columns (" + std::to_string(insufficient) +
                                                " insufficient-column, " + std::to_string(solver) +
                                                " solver-error); default mode silently zero-fills these columns");
  }
  return {};
}

}  // namespace

// Answers from the cache when it can; otherwise reads all fields, solves every column on the pool
// and joins the records into six planes.
WrfResult<EcapeStack> ecape_stack(const WrfFile& f, std::uint64_t t, const ComputeOpts& opts) {
  TESSOR_ASSIGN_OR_RETURN(auto resolved, resolve_ecape_opts(opts));
  const std::size_t ncols = static_cast<std::size_t>(f.nx * f.ny), nz = static_cast<std::size_t>(f.nz);
  const auto key = ecape_stack_key(opts, resolved);
  if (key) {
    // A held entry of another size is ignored and the stack is computed again.
    if (auto hit = cache_get(f, *key); hit && hit->size() == 6 * ncols) return split6(*hit, ncols);
  }
  TESSOR_ASSIGN_OR_RETURN(const SharedField p_field, wrf_get_pressure(f, t));
  // The reference looks into the shared field, which must stay in scope until the columns are
  // done; the same holds for the fields below.
  const std::vector<double>& p = *p_field;
  TESSOR_ASSIGN_OR_RETURN(const SharedField tk_field, wrf_get_temp(f, t));
  const std::vector<double>& tk = *tk_field;
  TESSOR_ASSIGN_OR_RETURN(const SharedField qv_field, wrf_get_qvapor(f, t));
  const std::vector<double>& qv = *qv_field;
  TESSOR_ASSIGN_OR_RETURN(const OneStepView h, wrf_view_height_agl(f, t));
  TESSOR_ASSIGN_OR_RETURN(const SharedField psfc_field, wrf_get_psfc(f, t));
  const std::vector<double>& psfc = *psfc_field;
  TESSOR_ASSIGN_OR_RETURN(auto t2, wrf_t2_for_opts(f, t, opts));
  TESSOR_ASSIGN_OR_RETURN(auto q2, wrf_q2_for_opts(f, t, opts));
  TESSOR_ASSIGN_OR_RETURN(const DestaggeredWinds winds, wrf_get_winds_destag(f, t));
  const std::vector<double>& u = *winds.u;
  const std::vector<double>& v = *winds.v;
  TESSOR_ASSIGN_OR_RETURN(const SharedField u10_field, wrf_get_u10(f, t));
  const std::vector<double>& u10 = *u10_field;
  TESSOR_ASSIGN_OR_RETURN(const SharedField v10_field, wrf_get_v10(f, t));
  const std::vector<double>& v10 = *v10_field;
  TESSOR_ASSIGN_OR_RETURN(const SharedField sina_field, wrf_sinalpha_for_winds(f, t));
  const std::vector<double>& sina = *sina_field;
  TESSOR_ASSIGN_OR_RETURN(const SharedField cosa_field, wrf_cosalpha_for_winds(f, t));
  const std::vector<double>& cosa = *cosa_field;
  const std::size_t need = nz * ncols;
  // ecape_column indexes these fields without bounds checks and relies on this test. Longer fields
  // are accepted.
  if (p.size() < need || tk.size() < need || qv.size() < need || h.size() < need || u.size() < need ||
      v.size() < need || psfc.size() < ncols || t2.size() < ncols || q2.size() < ncols || u10.size() < ncols ||
      v10.size() < ncols || sina.size() < ncols || cosa.size() < ncols) {
    return wrf_error(WrfErrorKind::DimMismatch, "ECAPE inputs are shorter than the grid");
  }
  if (opts.storm_motion) {
    if (const auto* g = std::get_if<StormMotionGrid>(&*opts.storm_motion);
        g && (g->u.size() < ncols || g->v.size() < ncols)) {
      return wrf_error(WrfErrorKind::InvalidParam,
                       "storm_motion grids must hold " + std::to_string(ncols) + " values, one per column");
    }
  }
  const EcapeInputs inputs{ncols, nz, p, tk, qv, h, u, v, psfc, t2, q2, u10, v10, sina, cosa, opts, resolved};
  // Columns run in parallel, but each only reads the shared inputs and returns its own record, so
  // no locking is needed and the counting can wait until all are done.
  auto records =
      met::composite::default_pool().map<ColumnRecord>(ncols, [&](std::size_t c) { return ecape_column(inputs, c); });
  std::size_t insufficient = 0, solver = 0;
  for (const auto& r : records) {
    insufficient += r.status == ColumnStatus::Insufficient;
    solver += r.status == ColumnStatus::SolverError;
  }
  // Comes before the cache insert, so a refused strict request leaves nothing held.
  TESSOR_TRY(check_ecape_failures(insufficient, solver, opts));
  std::vector<double> flat(6 * ncols, 0.0);
  for (std::size_t c = 0; c < ncols; ++c) {
    // Regroups from one record per column to one plane per quantity: with 100 columns, value 2 of
    // column 7 lands at 207.
    for (std::size_t a = 0; a < 6; ++a) flat[a * ncols + c] = records[c].values[a];
  }
  // The split must come before the insert, which moves flat away.
  EcapeStack out = split6(flat, ncols);
  if (key) cache_insert(f, *key, std::move(flat));
  return out;
}

namespace {

// Each row asks for the whole stack and keeps one plane, so later rows with the same options can
// be served from the held stack. The index a must be below 6.
WrfResult<std::vector<double>> plane(const WrfFile& f, std::uint64_t t, const ComputeOpts& opts, std::size_t a) {
  TESSOR_ASSIGN_OR_RETURN(auto s, ecape_stack(f, t, opts));
  return std::move(s[a]);
}

}  // namespace

WrfResult<std::vector<double>> ecape(const WrfFile& f, std::uint64_t t, const ComputeOpts& o) {
  return plane(f, t, o, 0);
}
WrfResult<std::vector<double>> ncape(const WrfFile& f, std::uint64_t t, const ComputeOpts& o) {
  return plane(f, t, o, 1);
}
WrfResult<std::vector<double>> ecape_cape(const WrfFile& f, std::uint64_t t, const ComputeOpts& o) {
  return plane(f, t, o, 2);
}
WrfResult<std::vector<double>> ecape_cin(const WrfFile& f, std::uint64_t t, const ComputeOpts& o) {
  return plane(f, t, o, 3);
}
WrfResult<std::vector<double>> ecape_lfc(const WrfFile& f, std::uint64_t t, const ComputeOpts& o) {
  return plane(f, t, o, 4);
}
WrfResult<std::vector<double>> ecape_el(const WrfFile& f, std::uint64_t t, const ComputeOpts& o) {
  return plane(f, t, o, 5);
}

}  // namespace morvent::diag
