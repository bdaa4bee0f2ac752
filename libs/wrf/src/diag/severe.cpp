// Severe-weather composites: tornado, supercell, hail and helicity composites,
// the bulk Richardson number, the effective bulk wind difference and the
// critical angle.
#include <cmath>

#include "base/result.hpp"
#include "common.hpp"
#include "morvent/diag/cape.hpp"
#include "morvent/diag/effective_layer.hpp"
#include "morvent/diag/srh.hpp"
#include "morvent/met/composite.hpp"
#include "par/pool.hpp"
#include "rows.hpp"
#include "severe_terms.hpp"

namespace morvent::diag {
namespace {

using Result = WrfResult<std::vector<double>>;
using severe::interp_profile_at_height;
using severe::Profile;

// Grid-relative profile of column c into p (its storage reused from column
// to column): the 10 m wind at 0 m, then every level (m AGL).
void profile_with_surface_level(Profile& p, std::span<const double> u, std::span<const double> v, const OneStepView& h,
                                double u10, double v10, std::size_t nz, std::size_t ncols, std::size_t c) {
  // The profile has one entry more than the model: entry 0 is the surface and model level k sits
  // at k + 1. Once a block has done its first column the size no longer changes, so nothing is
  // allocated again.
  p.u.resize(nz + 1);
  p.v.resize(nz + 1);
  p.z.resize(nz + 1);
  p.u[0] = u10;
  p.v[0] = v10;
  p.z[0] = 0.0;
  for (std::size_t k = 0; k < nz; ++k) {
    p.u[k + 1] = u[k * ncols + c];
    p.v[k + 1] = v[k * ncols + c];
  }
  // Heights are written from entry 1 on, which leaves the 0 m of the surface entry in place.
  h.gather_column(c, ncols, nz, p.z.data() + 1);
}

// Passes no top height, so a top_m in the options does not limit the CAPE of the composites that
// use this stack; of the options only the lake setting goes through.
WrfResult<CapeStack> full_stack(const WrfFile& f, std::uint64_t t, const ComputeOpts& o, const char* parcel) {
  return cape_stack(f, t, parcel, std::nullopt, o.lake_fill_km2);
}

// Works on a copy: the parcel is forced to mixed-layer and the height and pressure limits are
// cleared, so that limits the caller set do not cut the parcel ascent. Everything else, such as
// the lake setting, is kept.
ComputeOpts mixed_layer_opts(const ComputeOpts& o) {
  ComputeOpts m = o;
  m.parcel_type = "ml";
  m.top_m.reset();
  m.bottom_m.reset();
  m.bottom_p.reset();
  m.top_p.reset();
  return m;
}

// One value per column in each vector. tornadic_ingredients fills it and tornadic_column reads it.
struct Tornadic {
  std::vector<double> srh1, mlcape, mlcape03, s06, mllcl, mlcin, sbcin;
};

// Collects the shared input of tts and tehi. The calls run one after another and the first failure
// ends the collection with its error.
WrfResult<Tornadic> tornadic_ingredients(const WrfFile& f, std::uint64_t t, const ComputeOpts& o) {
  const ComputeOpts ml = mixed_layer_opts(o);
  ComputeOpts ml03 = ml;
  // Same mixed-layer parcel with the top set at 3000 m, for the low-level CAPE in mlcape03.
  ml03.top_m = 3000.0;
  Tornadic r;
  // Moves a row's values into their member or hands its error on, so that each call below fits on
  // one line.
  auto take = [](Result x, std::vector<double>& dst) -> WrfResult<void> {
    if (!x) return std::unexpected(x.error());
    dst = std::move(*x);
    return {};
  };
  TESSOR_TRY(take(mlcape(f, t, ml), r.mlcape));
  TESSOR_TRY(take(mlcin(f, t, ml), r.mlcin));
  TESSOR_TRY(take(lcl(f, t, ml), r.mllcl));
  TESSOR_TRY(take(mlcape(f, t, ml03), r.mlcape03));
  // Gets the caller's options and not ml, so limits set by the caller still reach this row.
  TESSOR_TRY(take(sbcin(f, t, o), r.sbcin));
  TESSOR_TRY(take(compute_srh_for_depth(f, t, 1000.0, o.storm_motion, o.storm_motion_method), r.srh1));
  TESSOR_TRY(take(bulk_shear_for_layer(f, t, 0.0, 6000.0), r.s06));
  // The length of srh1 counts as the number of columns, because tts and tehi size their output by
  // it. The other vectors may be longer but not shorter.
  const std::size_t n = r.srh1.size();
  for (auto* a : {&r.mlcape, &r.mlcape03, &r.s06, &r.mllcl, &r.mlcin, &r.sbcin}) {
    if (a->size() < n) return wrf_error(WrfErrorKind::DimMismatch, "tornadic ingredients differ in length");
  }
  return r;
}

// The values are matched by position and are all doubles, so the compiler would not notice two
// that are swapped. Keep this order in step with severe::TornadicColumn.
severe::TornadicColumn tornadic_column(const Tornadic& r, std::size_t c) {
  return {r.srh1[c], r.mlcape[c], r.mlcape03[c], r.s06[c], r.mllcl[c], r.mlcin[c], r.sbcin[c]};
}

// Despite its name it accepts longer arrays: it only makes sure that indexes below n are valid in
// each one.
WrfResult<void> same_length(std::size_t n, std::initializer_list<const std::vector<double>*> arrays) {
  for (const auto* a : arrays) {
    if (a->size() < n) return wrf_error(WrfErrorKind::DimMismatch, "composite ingredients differ in length");
  }
  return {};
}

}  // namespace

// Wind difference over the part of the column that the effective layer of that column defines. The
// layer comes from the effective-layer stack, the winds from the 10 m fields and the destaggered
// levels.
Result ebwd(const WrfFile& f, std::uint64_t t, const ComputeOpts& o) {
  TESSOR_ASSIGN_OR_RETURN(auto view, effective_layer_stack(f, t, o));
  TESSOR_ASSIGN_OR_RETURN(const OneStepView h, wrf_view_height_agl(f, t));
  TESSOR_ASSIGN_OR_RETURN(const DestaggeredWinds winds, wrf_get_winds_destag(f, t));
  const std::vector<double>& u = *winds.u;
  const std::vector<double>& v = *winds.v;
  TESSOR_ASSIGN_OR_RETURN(const SharedField u10_field, wrf_get_u10(f, t));
  const std::vector<double>& u10 = *u10_field;
  TESSOR_ASSIGN_OR_RETURN(const SharedField v10_field, wrf_get_v10(f, t));
  const std::vector<double>& v10 = *v10_field;
  const std::size_t ncols = static_cast<std::size_t>(f.nx * f.ny), nz = static_cast<std::size_t>(f.nz);
  if (h.size() < nz * ncols || u.size() < nz * ncols || v.size() < nz * ncols || u10.size() < ncols ||
      v10.size() < ncols) {
    return wrf_error(WrfErrorKind::DimMismatch, "effective bulk wind difference inputs are shorter than the grid");
  }
  std::vector<double> out(ncols);
  for_column_blocks(ncols, [&](std::size_t begin, std::size_t end) {
    // One profile for each block, declared inside the lambda so that blocks do not share its
    // storage.
    Profile p;
    for (std::size_t c = begin; c < end; ++c) {
      // A column without an effective layer gets 0, and the composites that take this row see no
      // shear there.
      const auto layer = effective_layer_at(view, c);
      if (!layer) {
        out[c] = 0.0;
        continue;
      }
      profile_with_surface_level(p, u, v, h, u10[c], v10[c], nz, ncols, c);
      // Both layer heights are above ground, as are the heights in p, so they can be compared
      // directly.
      out[c] = severe::ebwd_value(layer->base_height_agl, layer->el_height_agl, p);
    }
  });
  return out;
}

// Surface-based CAPE combined with storm-relative helicity over depth_m, or over the lowest 1000 m
// if the caller gives no depth.
Result compute_ehi_row(const WrfFile& f, std::uint64_t t, const ComputeOpts& o) {
  TESSOR_ASSIGN_OR_RETURN(auto sb, full_stack(f, t, o, "sb"));
  auto srh = compute_srh_for_depth(f, t, o.depth_m.value_or(1000.0), o.storm_motion, o.storm_motion_method);
  if (!srh) return srh;
  return met::composite::compute_ehi(sb[0], *srh);
}

Result compute_ecape_ehi(const WrfFile& f, std::uint64_t t, const ComputeOpts& o) {
  ComputeOpts c = o;
  // Only a missing parcel type is filled in; one chosen by the caller is kept. The copy goes to
  // ecape alone, and the helicity call still reads the caller's options.
  if (!c.parcel_type) c.parcel_type = "sb";
  auto e = ecape(f, t, c);
  if (!e) return e;
  auto srh = compute_srh_for_depth(f, t, o.depth_m.value_or(1000.0), o.storm_motion, o.storm_motion_method);
  if (!srh) return srh;
  return met::composite::compute_ehi(*e, *srh);
}

// Uses the CAPE of the full most-unstable stack, while helicity and shear both belong to the
// effective layer.
Result scp(const WrfFile& f, std::uint64_t t, const ComputeOpts& o) {
  TESSOR_ASSIGN_OR_RETURN(auto mu, full_stack(f, t, o, "mu"));
  auto esrh = effective_srh(f, t, o);
  if (!esrh) return esrh;
  auto shear = ebwd(f, t, o);
  if (!shear) return shear;
  return met::composite::compute_scp(mu[0], *esrh, *shear);
}

Result ecape_scp(const WrfFile& f, std::uint64_t t, const ComputeOpts& o) {
  ComputeOpts c = o;
  // The default here is the most-unstable parcel, to match scp. effective_srh and ebwd receive o,
  // so this default does not reach them.
  if (!c.parcel_type) c.parcel_type = "mu";
  auto e = ecape(f, t, c);
  if (!e) return e;
  auto esrh = effective_srh(f, t, o);
  if (!esrh) return esrh;
  auto shear = ebwd(f, t, o);
  if (!shear) return shear;
  return met::composite::compute_scp(*e, *esrh, *shear);
}

// The layers are constants, 1000 m for helicity and 6000 m for shear, so depth_m has no influence
// here as it has in compute_ehi_row.
Result stp_fixed(const WrfFile& f, std::uint64_t t, const ComputeOpts& o) {
  // The fields the shear reads, read first (the first that cannot be read
  // decides the error).
  TESSOR_TRY(wrf_view_height_agl(f, t));
  TESSOR_TRY(wrf_get_winds_destag(f, t));
  TESSOR_ASSIGN_OR_RETURN(auto sb, full_stack(f, t, o, "sb"));
  auto srh1 = compute_srh_for_depth(f, t, 1000.0, o.storm_motion, o.storm_motion_method);
  if (!srh1) return srh1;
  // The shear of the held row (the same fields, the same values).
  auto s06 = bulk_shear_for_layer(f, t, 0.0, 6000.0);
  if (!s06) return s06;
  return severe::stp_fixed_values(sb[0], sb[2], *srh1, *s06);
}

// The counterpart of stp_fixed: a mixed-layer parcel, and helicity and shear from the effective
// layer in place of fixed depths.
Result stp_effective(const WrfFile& f, std::uint64_t t, const ComputeOpts& o) {
  TESSOR_ASSIGN_OR_RETURN(auto ml, full_stack(f, t, o, "ml"));
  auto esrh = effective_srh(f, t, o);
  if (!esrh) return esrh;
  auto shear = ebwd(f, t, o);
  if (!shear) return shear;
  return severe::stp_effective_values(ml[0], ml[1], ml[2], *esrh, *shear);
}

// Only the exact word "effective" selects the effective form. No layer type, or any other text,
// gives the fixed form without an error.
Result stp(const WrfFile& f, std::uint64_t t, const ComputeOpts& o) {
  if (o.layer_type && *o.layer_type == "effective") return stp_effective(f, t, o);
  return stp_fixed(f, t, o);
}

// All ingredients are complete planes before the loop starts, so the loop itself cannot fail.
Result tts(const WrfFile& f, std::uint64_t t, const ComputeOpts& o) {
  TESSOR_ASSIGN_OR_RETURN(auto r, tornadic_ingredients(f, t, o));
  std::vector<double> out(r.srh1.size());
  for (std::size_t c = 0; c < out.size(); ++c) out[c] = severe::tts_value(tornadic_column(r, c));
  return out;
}

// Same ingredients as tts; only the formula applied to each column differs.
Result tehi(const WrfFile& f, std::uint64_t t, const ComputeOpts& o) {
  TESSOR_ASSIGN_OR_RETURN(auto r, tornadic_ingredients(f, t, o));
  std::vector<double> out(r.srh1.size());
  for (std::size_t c = 0; c < out.size(); ++c) out[c] = severe::tehi_value(tornadic_column(r, c));
  return out;
}

// Gathers its own input instead of calling tornadic_ingredients, because helicity and shear come
// from the effective layer here and a lapse rate is added.
Result vtp_mod(const WrfFile& f, std::uint64_t t, const ComputeOpts& o) {
  const ComputeOpts ml = mixed_layer_opts(o);
  ComputeOpts ml03 = ml;
  ml03.top_m = 3000.0;
  auto cape = mlcape(f, t, ml);
  if (!cape) return cape;
  auto cin = mlcin(f, t, ml);
  if (!cin) return cin;
  auto lclv = lcl(f, t, ml);
  if (!lclv) return lclv;
  auto cape03 = mlcape(f, t, ml03);
  if (!cape03) return cape03;
  auto esrh = effective_srh(f, t, o);
  if (!esrh) return esrh;
  auto shear = ebwd(f, t, o);
  if (!shear) return shear;
  auto lr = lapse_rate_700_500(f, t, o);
  if (!lr) return lr;
  // CAPE sets the number of columns, and the six other inputs are checked against it before they
  // are indexed.
  const std::size_t n = cape->size();
  TESSOR_TRY(same_length(n, {&*cin, &*lclv, &*cape03, &*esrh, &*shear, &*lr}));
  std::vector<double> out(n);
  for (std::size_t c = 0; c < n; ++c) {
    out[c] = severe::vtp_mod_value((*cape)[c], (*cin)[c], (*lclv)[c], (*cape03)[c], (*esrh)[c], (*shear)[c], (*lr)[c]);
  }
  return out;
}

Result ship(const WrfFile& f, std::uint64_t t, const ComputeOpts& o) {
  TESSOR_ASSIGN_OR_RETURN(const SharedField p_pa_field, wrf_get_pressure(f, t));
  const std::vector<double>& p_pa = *p_pa_field;
  TESSOR_ASSIGN_OR_RETURN(const OneStepView tc, wrf_view_temp_c(f, t));
  TESSOR_ASSIGN_OR_RETURN(const SharedField qv_field, wrf_get_qvapor(f, t));
  const std::vector<double>& qv = *qv_field;
  // The results of these two reads are dropped. They fix which error is reported first, ahead of
  // the CAPE stack, as in stp_fixed.
  TESSOR_TRY(wrf_view_height_agl(f, t));
  TESSOR_TRY(wrf_get_winds_destag(f, t));
  TESSOR_ASSIGN_OR_RETURN(auto mu, full_stack(f, t, o, "mu"));
  const std::size_t ncols = static_cast<std::size_t>(f.nx * f.ny), nz = static_cast<std::size_t>(f.nz);
  // The shear of the held row (the same fields, the same values).
  auto s06 = bulk_shear_for_layer(f, t, 0.0, 6000.0);
  if (!s06) return s06;
  // The pressure bounds are overridden on a copy, so the lapse rate covers 700 to 500 hPa whatever
  // bounds the caller set.
  ComputeOpts lo = o;
  lo.bottom_p = 700.0;
  lo.top_p = 500.0;
  auto lr = lapse_rate(f, t, lo);
  if (!lr) return lr;
  if (p_pa.size() < nz * ncols || tc.size() < nz * ncols || qv.size() < nz * ncols) {
    return wrf_error(WrfErrorKind::DimMismatch, "hail parameter inputs are shorter than the grid");
  }
  // The planes made by other rows need only one value per column, unlike the volumes checked
  // above.
  TESSOR_TRY(same_length(ncols, {&mu[0], &*s06, &*lr}));
  std::vector<double> out(ncols, 0.0);
  for_column_blocks(ncols, [&](std::size_t begin, std::size_t end) {
    for (std::size_t c = begin; c < end; ++c) {
      // These stay 0 where no pair of neighbouring levels encloses 500 hPa.
      double t500 = 0.0, q500 = 0.0;
      // Written as k + 1 < nz because nz - 1 would wrap around for an unsigned nz of 0.
      for (std::size_t k = 0; k + 1 < nz; ++k) {
        const double pa = p_pa[k * ncols + c] / 100.0, pb = p_pa[(k + 1) * ncols + c] / 100.0;
        // The first crossing from below is used. The two tests make pa strictly larger than pb, so
        // the division below cannot be by zero.
        if (pa >= 500.0 && pb < 500.0) {
          // The weight of the lower level, linear in pressure: with pa = 510 and pb = 470 it is 30
          // / 40 = 0.75, and a lower level exactly at 500 hPa gets the full weight.
          const double fr = (500.0 - pb) / (pa - pb);
          t500 = tc[(k + 1) * ncols + c] + fr * (tc[k * ncols + c] - tc[(k + 1) * ncols + c]);
          // A negative interpolated mixing ratio is set to 0, and the factor 1000 converts kg/kg
          // to g/kg.
          q500 = std::max(qv[(k + 1) * ncols + c] + fr * (qv[k * ncols + c] - qv[(k + 1) * ncols + c]), 0.0) * 1000.0;
          break;
        }
      }
      out[c] = severe::ship_value(t500, mu[0][c], q500, (*lr)[c], (*s06)[c]);
    }
  });
  return out;
}

// Relates surface-based CAPE to the difference between two mean winds, from the surface to 6000 m
// and from the surface to 500 m. The shear plane is filled first, then combined with CAPE in a
// second pass.
Result bri(const WrfFile& f, std::uint64_t t, const ComputeOpts& o) {
  TESSOR_ASSIGN_OR_RETURN(const OneStepView p, wrf_view_pressure_hpa(f, t));
  TESSOR_ASSIGN_OR_RETURN(const OneStepView h, wrf_view_height_agl(f, t));
  TESSOR_ASSIGN_OR_RETURN(const SharedField psfc_field, wrf_get_psfc(f, t));
  const std::vector<double>& psfc = *psfc_field;
  TESSOR_ASSIGN_OR_RETURN(const DestaggeredWinds winds, wrf_get_winds_destag(f, t));
  const std::vector<double>& u = *winds.u;
  const std::vector<double>& v = *winds.v;
  TESSOR_ASSIGN_OR_RETURN(const SharedField u10_field, wrf_get_u10(f, t));
  const std::vector<double>& u10 = *u10_field;
  TESSOR_ASSIGN_OR_RETURN(const SharedField v10_field, wrf_get_v10(f, t));
  const std::vector<double>& v10 = *v10_field;
  TESSOR_ASSIGN_OR_RETURN(auto sb, full_stack(f, t, o, "sb"));
  const std::size_t ncols = static_cast<std::size_t>(f.nx * f.ny), nz = static_cast<std::size_t>(f.nz);
  if (p.size() < nz * ncols || h.size() < nz * ncols || u.size() < nz * ncols || v.size() < nz * ncols ||
      psfc.size() < ncols || u10.size() < ncols || v10.size() < ncols || sb[0].size() < ncols) {
    return wrf_error(WrfErrorKind::DimMismatch, "bulk Richardson number inputs are shorter than the grid");
  }
  std::vector<double> shear(ncols);
  for_column_blocks(ncols, [&](std::size_t begin, std::size_t end) {
    Profile pr;
    // Needs nz + 1 entries to run parallel to the profile, with the surface pressure in front.
    std::vector<double> pp(nz + 1);
    for (std::size_t c = begin; c < end; ++c) {
      profile_with_surface_level(pr, u, v, h, u10[c], v10[c], nz, ncols, c);
      // Surface pressure comes in Pa, whereas the view p is already in hPa; the weights need one
      // unit throughout.
      pp[0] = psfc[c] / 100.0;
      p.gather_column(c, ncols, nz, pp.data() + 1);
      const auto m6 = severe::pressure_weighted_mean_wind_from_surface(pr.u, pr.v, pr.z, pp, 6000.0);
      const auto m05 = severe::pressure_weighted_mean_wind_from_surface(pr.u, pr.v, pr.z, pp, 500.0);
      // Length of the vector difference, not the difference of two speeds: means of (15, 10) and
      // (3, 5) differ by (12, 5), which gives 13.
      shear[c] = std::hypot(m6.first - m05.first, m6.second - m05.second);
    }
  });
  std::vector<double> out(ncols, 0.0);
  for (std::size_t c = 0; c < ncols; ++c) {
    out[c] = severe::bri_value(sb[0][c], shear[c]);
  }
  return out;
}

// Compares the wind at the bottom of the profile, the wind at 500 m and the storm motion in each
// column. The motion is the caller's if one is given, otherwise the Bunkers right mover.
Result critical_angle(const WrfFile& f, std::uint64_t t, const ComputeOpts& o) {
  TESSOR_ASSIGN_OR_RETURN(auto in, read_wind_inputs(f, t, true));
  TESSOR_TRY(check_lengths(f, in));
  const std::size_t ncols = static_cast<std::size_t>(f.nx * f.ny);
  if (o.storm_motion) {
    // Only a gridded motion has a length to check. This must come before the loop, where
    // storm_motion_at is asked for every column.
    if (const auto* g = std::get_if<StormMotionGrid>(&*o.storm_motion);
        g && (g->u.size() < ncols || g->v.size() < ncols)) {
      return wrf_error(WrfErrorKind::InvalidParam,
                       "storm_motion grids must hold " + std::to_string(ncols) + " values, one per column");
    }
  }
  // Without a given motion, the right mover of each column's profile: the
  // Bunkers stack of the time holds it (a plane of every column each).
  BunkersStack bunkers;
  // The stack is computed only when it is needed. With a given motion bunkers is left as declared,
  // and the choice in the loop does not touch it.
  if (!o.storm_motion) {
    TESSOR_ASSIGN_OR_RETURN(bunkers, bunkers_stack(f, t, o.storm_motion_method));
  }
  std::vector<double> out(ncols, 0.0);
  for_column_blocks(ncols, [&](std::size_t begin, std::size_t end) {
    // Refilled for every column and kept per block, like the profile in ebwd.
    WindProfile w;
    for (std::size_t c = begin; c < end; ++c) {
      fill_wind_profile(f, in, c, w);
      // Planes 0 and 1 of the stack are the u and v of the right mover.
      const std::pair<double, double> m =
          o.storm_motion ? storm_motion_at(*o.storm_motion, c) : std::pair{bunkers[0][c], bunkers[1][c]};
      // Interpolated between profile levels, since 500 m rarely falls on one of them.
      const auto v500 = interp_profile_at_height(w.u, w.v, w.h, 500.0);
      out[c] = severe::critical_angle_value(w.u[0], w.v[0], m.first, m.second, v500.first, v500.second);
    }
  });
  return out;
}

}  // namespace morvent::diag
