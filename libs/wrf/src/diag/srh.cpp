// Storm motion after Bunkers, helicity and shear rows.
#include "morvent/diag/srh.hpp"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

#include "base/result.hpp"
#include "common.hpp"
#include "morvent/diag/effective_layer.hpp"
#include "morvent/met/composite.hpp"
#include "morvent/met/wind.hpp"
#include "par/pool.hpp"
#include "rows.hpp"

namespace morvent::diag {
namespace {

// Computes storm motion, helicity, bulk shear and mean wind for each grid column. The
// profile-based rows follow one path: read_wind_inputs fetches the fields, check_lengths verifies
// them, and fill_wind_profile builds an earth-relative column that the met routines reduce to
// numbers. The length check has to come before any profile is built, because columns are indexed
// without bounds checks. Results for the Bunkers motion and for bulk shear are kept in the
// derived-field cache, while a motion given by the caller bypasses the held helicity rows. An
// unset method counts as pressure weighted.
bool pressure_weighted(std::optional<StormMotionMethod> method) {
  return !method || *method == StormMotionMethod::PressureWeighted;
}

// The key under which the Bunkers stack of the time is held: its six planes
// one after another, right mover first.
std::string bunkers_key(std::optional<StormMotionMethod> method) {
  // bunkers_stack stores under this key and srh_for_depth looks it up, so both have to build it
  // here.
  return pressure_weighted(method) ? "bunkers_stack_pw" : "bunkers_stack_npw";
}

std::string bits_hex(double x) {
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(std::bit_cast<std::uint64_t>(x)));
  return buf;
}

// A row of one time that several rows read, kept in the derived-field cache
// under `key` once made (only what succeeded is kept: the inputs that made it
// can be read again).
template <class Make>
WrfResult<std::vector<double>> held(const WrfFile& f, const std::string& key, std::size_t size, Make&& make) {
  // The key has to name every option that changes the values, since a hit is checked for its
  // length alone. An entry of another length is treated as a miss and computed again.
  if (auto hit = cache_get(f, key); hit && hit->size() == size) return *hit;
  auto made = make();
  // A result of unexpected length is still returned to the caller but not stored.
  if (made && made->size() == size) cache_insert(f, key, *made);
  return made;
}

// The rows held by the wrappers below, computed.
WrfResult<std::vector<double>> srh_for_depth(const WrfFile& f, std::uint64_t t, double depth,
                                             const std::optional<StormMotion>& motion,
                                             std::optional<StormMotionMethod> method);
WrfResult<std::vector<double>> shear_for_layer(const WrfFile& f, std::uint64_t t, double bottom, double top);
WrfResult<std::vector<double>> effective_srh_of(const WrfFile& f, std::uint64_t t, const ComputeOpts& opts);

}  // namespace

// The inputs every wind-profile routine reads, in the order they are read.
WrfResult<WindInputs> read_wind_inputs(const WrfFile& f, std::uint64_t t, bool with_pressure) {
  WindInputs in;
  // The result is taken by value, so the caller's r still holds its error after get has returned
  // false.
  auto get = [&](SharedField& dst, WrfResult<SharedField> r) -> bool {
    if (!r) return false;
    dst = std::move(*r);
    return true;
  };
  TESSOR_ASSIGN_OR_RETURN(DestaggeredWinds winds, wrf_get_winds_destag(f, t));
  in.u = std::move(winds.u);
  in.v = std::move(winds.v);
  WrfResult<SharedField> r = wrf_sinalpha_for_winds(f, t);
  if (!get(in.sina, r)) return std::unexpected(r.error());
  if (r = wrf_cosalpha_for_winds(f, t); !get(in.cosa, r)) return std::unexpected(r.error());
  TESSOR_ASSIGN_OR_RETURN(in.h, wrf_view_height_agl(f, t));
  // A caller that passes false gets no pressure; check_lengths and fill_wind_profile test
  // in.p.data to tell the two cases apart.
  if (with_pressure) {
    TESSOR_ASSIGN_OR_RETURN(in.p, wrf_view_pressure_hpa(f, t));
    if (r = wrf_get_psfc(f, t); !get(in.psfc, r)) return std::unexpected(r.error());
  }
  if (r = wrf_get_u10(f, t); !get(in.u10, r)) return std::unexpected(r.error());
  if (r = wrf_get_v10(f, t); !get(in.v10, r)) return std::unexpected(r.error());
  return in;
}

WrfResult<void> check_lengths(const WrfFile& f, const WindInputs& in) {
  // Fields longer than the grid are accepted and only shorter ones rejected. A grid of 100 x 80 x
  // 40 needs 320000 values per volume and 8000 per plane.
  const std::size_t ncols = static_cast<std::size_t>(f.nx * f.ny), need = static_cast<std::size_t>(f.nz) * ncols;
  bool ok = in.u->size() >= need && in.v->size() >= need && in.h.size() >= need && in.sina->size() >= ncols &&
            in.cosa->size() >= ncols && in.u10->size() >= ncols && in.v10->size() >= ncols;
  // psfc is dereferenced only when pressure is present, because read_wind_inputs sets the two
  // together.
  if (in.p.data) ok = ok && in.p.size() >= need && in.psfc->size() >= ncols;
  if (!ok) return wrf_error(WrfErrorKind::DimMismatch, "wind inputs are shorter than the grid");
  return {};
}

// Point 0: the earth-relative 10 m wind at 0 m and PSFC; point k + 1: level k.
void fill_wind_profile(const WrfFile& f, const WindInputs& in, std::size_t c, WindProfile& w) {
  // The profile has nz + 1 points, one more than the model levels. A caller may pass the same
  // WindProfile again for the next column; the sizes then stay the same and the buffers are
  // reused.
  const std::size_t ncols = static_cast<std::size_t>(f.nx * f.ny), nz = static_cast<std::size_t>(f.nz);
  const double s = (*in.sina)[c], k = (*in.cosa)[c];
  w.u.resize(nz + 1);
  w.v.resize(nz + 1);
  w.h.resize(nz + 1);
  // Rotates grid-relative components to earth-relative ones with the column's sine s and cosine k.
  // With s = 1 and k = 0, a wind of (10, 0) becomes (0, 10).
  auto put = [&](std::size_t at, double u, double v) {
    w.u[at] = u * k - v * s;
    w.v[at] = u * s + v * k;
  };
  put(0, (*in.u10)[c], (*in.v10)[c]);
  const std::vector<double>& u = *in.u;
  const std::vector<double>& v = *in.v;
  // Volumes are stored level by level, so neighbouring levels of one column lie ncols values
  // apart.
  for (std::size_t lev = 0; lev < nz; ++lev) put(lev + 1, u[lev * ncols + c], v[lev * ncols + c]);
  w.h[0] = 0.0;
  in.h.gather_column(c, ncols, nz, w.h.data() + 1);
  if (in.p.data) {
    w.p.resize(nz + 1);
    // PSFC is divided by 100 to match the hPa levels above it: 100000 becomes 1000.
    w.p[0] = (*in.psfc)[c] / 100.0;
    in.p.gather_column(c, ncols, nz, w.p.data() + 1);
  } else {
    // A reused profile would otherwise keep the pressures of an earlier column.
    w.p.clear();
  }
}

// Allocates a new profile on each call, so columns handled in parallel share no buffer.
WindProfile wind_profile(const WrfFile& f, const WindInputs& in, std::size_t c) {
  WindProfile w;
  fill_wind_profile(f, in, c, w);
  return w;
}

std::pair<double, double> storm_motion_at(const StormMotion& m, std::size_t c) {
  if (const auto* u = std::get_if<StormMotionUniform>(&m)) return {u->u, u->v};
  const auto& g = std::get<StormMotionGrid>(m);
  const double nan = std::nan("");
  // A column beyond the end of a supplied grid gets a NaN motion instead of a read past the array.
  return {c < g.u.size() ? g.u[c] : nan, c < g.v.size() ? g.v[c] : nan};
}

// Takes the 0-6 km mean wind and the shear from the 0-500 m mean to the 5.5-6 km mean, then shifts
// the mean wind by 7.5 at right angles to that shear, once to each side.
Bunkers bunkers_of(const WindProfile& w, bool pressure_weighted) {
  std::pair<double, double> m, l, hh;
  if (pressure_weighted) {
    m = met::composite::pressure_weighted_mean_wind(w.h, w.u, w.v, w.p, 0.0, 6000.0);
    l = met::composite::pressure_weighted_mean_wind(w.h, w.u, w.v, w.p, 0.0, 500.0);
    hh = met::composite::pressure_weighted_mean_wind(w.h, w.u, w.v, w.p, 5500.0, 6000.0);
  } else {
    // A layer without a mean becomes NaN and carries through to the motion, so this function has
    // no error of its own.
    m = met::wind::layer_mean_wind(w.u, w.v, w.h, 0.0, 6000.0).value_or(std::pair{NAN, NAN});
    l = met::wind::layer_mean_wind(w.u, w.v, w.h, 0.0, 500.0).value_or(std::pair{NAN, NAN});
    hh = met::wind::layer_mean_wind(w.u, w.v, w.h, 5500.0, 6000.0).value_or(std::pair{NAN, NAN});
  }
  const double su = hh.first - l.first, sv = hh.second - l.second;
  const double mag = std::sqrt(su * su + sv * sv);
  // Each method has its own limit for negligible shear. A NaN magnitude fails either test and
  // flows into the result.
  const bool none = pressure_weighted ? mag <= 0.1 : mag < 1e-10;
  // Without a shear direction there is no side to shift to, and dividing by mag would blow up, so
  // both movers equal the mean wind.
  if (none) return {m.first, m.second, m.first, m.second, m.first, m.second};
  // The offset is the unit shear vector turned clockwise. Shear (30, 0) gives the offset (0,
  // -7.5), so a mean wind of (15, 5) yields a right mover of (15, -2.5) and a left mover of (15,
  // 12.5).
  const double du = 7.5 * sv / mag, dv = 7.5 * -su / mag;
  return {m.first + du, m.second + dv, m.first - du, m.second - dv, m.first, m.second};
}

WrfResult<std::vector<double>> compute_srh_for_depth(const WrfFile& f, std::uint64_t t, double depth,
                                                     const std::optional<StormMotion>& motion,
                                                     std::optional<StormMotionMethod> method) {
  // The helicity of a depth with the Bunkers motion is read by several rows.
  if (!motion) {
    // The key carries depth and method but no motion, which is why a supplied motion must not
    // reach this branch. The default 1000 m row is held as srh_408f400000000000_pw.
    const std::string key = "srh_" + bits_hex(depth) + (pressure_weighted(method) ? "_pw" : "_npw");
    return held(f, key, static_cast<std::size_t>(f.nx * f.ny),
                [&] { return srh_for_depth(f, t, depth, motion, method); });
  }
  return srh_for_depth(f, t, depth, motion, method);
}

namespace {

WrfResult<std::vector<double>> srh_for_depth(const WrfFile& f, std::uint64_t t, double depth,
                                             const std::optional<StormMotion>& motion,
                                             std::optional<StormMotionMethod> method) {
  // Pressure is read on both paths below, so a failed pressure read ends the row even when a
  // motion is supplied.
  TESSOR_ASSIGN_OR_RETURN(auto in, read_wind_inputs(f, t, true));
  TESSOR_TRY(check_lengths(f, in));
  const std::size_t ncols = static_cast<std::size_t>(f.nx * f.ny);
  if (motion) {
    // Every column is computed; the first failing column (in column order)
    // decides the error.
    std::vector<double> out(ncols);
    // Each column writes only its own slot, so the blocks need no lock, and the scan afterwards
    // finds the same first error whatever order the threads ran in.
    std::vector<std::optional<WrfError>> failed(ncols);
    for_column_blocks(ncols, [&](std::size_t begin, std::size_t end) {
      for (std::size_t c = begin; c < end; ++c) {
        const WindProfile w = wind_profile(f, in, c);
        const auto [su, sv] = storm_motion_at(*motion, c);
        auto r = met::wind::storm_relative_helicity(w.u, w.v, w.h, depth, su, sv);
        if (r)
          out[c] = r->total;
        else
          failed[c].emplace(std::move(r.error()));
      }
    });
    for (auto& e : failed)
      if (e) return std::unexpected(std::move(*e));
    return out;
  }
  // Each column's profile goes straight into the helicity, so no volume of
  // profiles is ever held; the values equal those of compute_srh_with_pressure
  // over the stacked profiles.
  // The right mover of a profile whose heights rise is the Bunkers stack's
  // (the same means; a finite motion has the same bits either way), so a
  // held stack gives it; any other column finds its own.
  const bool weighted = pressure_weighted(method);
  // This only looks for a held stack and does not make one; a miss leaves rm_u null and each
  // column finds its own motion. The local bunkers has to outlive the loop, because rm_u and rm_v
  // point into it.
  const SharedField bunkers = cache_get(f, bunkers_key(method));
  const double* rm_u = bunkers && bunkers->size() == 6 * ncols ? bunkers->data() : nullptr;
  // The u and v of the right mover are planes 0 and 1, so v starts ncols values after u.
  const double* rm_v = rm_u ? rm_u + ncols : nullptr;
  std::vector<double> out(ncols, 0.0);
  for_column_blocks(ncols, [&](std::size_t begin, std::size_t end) {
    // One profile per block, refilled for each column, saves an allocation per column without
    // sharing it between blocks.
    WindProfile w;
    for (std::size_t c = begin; c < end; ++c) {
      fill_wind_profile(f, in, c, w);
      // Only the first and last heights are compared, so a profile counts as rising unless it ends
      // below its start.
      const bool rising = !(w.h.size() >= 2 && w.h.front() > w.h.back());
      if (rm_u && rising && std::isfinite(rm_u[c]) && std::isfinite(rm_v[c])) {
        out[c] = met::composite::column_srh_about(w.u, w.v, w.h, depth, rm_u[c], rm_v[c]);
        continue;
      }
      // The empty span stands for the method without pressure weighting.
      out[c] =
          met::composite::column_srh(w.u, w.v, w.h, weighted ? std::span<double>(w.p) : std::span<double>(), depth);
    }
  });
  return out;
}

}  // namespace

WrfResult<std::vector<double>> bulk_shear_for_layer(const WrfFile& f, std::uint64_t t, double bottom, double top) {
  // Both bounds are part of the key, so each layer is held separately.
  return held(f, "bulk_shear_" + bits_hex(bottom) + "_" + bits_hex(top), static_cast<std::size_t>(f.nx * f.ny),
              [&]() -> WrfResult<std::vector<double>> { return shear_for_layer(f, t, bottom, top); });
}

namespace {

WrfResult<std::vector<double>> shear_for_layer(const WrfFile& f, std::uint64_t t, double bottom, double top) {
  TESSOR_ASSIGN_OR_RETURN(const DestaggeredWinds winds, wrf_get_winds_destag(f, t));
  const std::vector<double>& u = *winds.u;
  const std::vector<double>& v = *winds.v;
  // The heights above ground are taken column by column from the view: no
  // volume of them is made for the shear alone.
  TESSOR_ASSIGN_OR_RETURN(const OneStepView h, wrf_view_height_agl(f, t));
  const auto nx = static_cast<std::size_t>(f.nx), ny = static_cast<std::size_t>(f.ny);
  const auto nz = static_cast<std::size_t>(f.nz);
  // The shortcut needs a view that is a volume minus one plane of exactly nx * ny cells. Any other
  // view falls through to the full height field.
  if (h.step == OneStepView::Step::MinusPlane && h.cells == nx * ny) {
    return met::composite::compute_shear_above_ground(u, v, *h.data, *h.plane, nx, ny, nz, bottom, top);
  }
  TESSOR_ASSIGN_OR_RETURN(const SharedField h_field, wrf_get_height_agl(f, t));
  return met::composite::compute_shear(u, v, *h_field, nx, ny, nz, bottom, top);
}

}  // namespace

WrfResult<BunkersStack> bunkers_stack(const WrfFile& f, std::uint64_t t, std::optional<StormMotionMethod> method) {
  const bool pw = pressure_weighted(method);
  const std::string key = bunkers_key(method);
  const std::size_t ncols = static_cast<std::size_t>(f.nx * f.ny);
  // The held vector is flat, so it is cut back into its six planes before it is returned.
  if (auto hit = cache_get(f, key); hit && hit->size() == 6 * ncols) return split_planes<6>(*hit, ncols);
  TESSOR_ASSIGN_OR_RETURN(auto in, read_wind_inputs(f, t, true));
  TESSOR_TRY(check_lengths(f, in));
  std::vector<double> flat(6 * ncols);
  met::composite::default_pool().for_each_index(ncols, [&](std::size_t c) {
    const Bunkers b = bunkers_of(wind_profile(f, in, c), pw);
    const double vals[6] = {b.rm_u, b.rm_v, b.lm_u, b.lm_v, b.mean_u, b.mean_v};
    // Values are laid out plane by plane: with 8000 columns, the left mover's u (plane 2) of
    // column 5 sits at 2 * 8000 + 5 = 16005.
    for (std::size_t a = 0; a < 6; ++a) flat[a * ncols + c] = vals[a];
  });
  // The planes must be taken before flat is moved into the cache on the next step.
  BunkersStack out = split_planes<6>(flat, ncols);
  cache_insert(f, key, std::move(flat));
  return out;
}

WrfResult<std::vector<double>> effective_srh(const WrfFile& f, std::uint64_t t, const ComputeOpts& opts) {
  // With the Bunkers motion, several rows read it.
  if (!opts.storm_motion) {
    // Besides the method, the key includes lake_key_part(opts), because the 2 m temperature and
    // moisture are fetched with opts.
    const std::string key = std::string("effective_srh_") +
                            (pressure_weighted(opts.storm_motion_method) ? "pw_" : "npw_") + lake_key_part(opts);
    return held(f, key, static_cast<std::size_t>(f.nx * f.ny), [&] { return effective_srh_of(f, t, opts); });
  }
  return effective_srh_of(f, t, opts);
}

namespace {

WrfResult<std::vector<double>> effective_srh_of(const WrfFile& f, std::uint64_t t, const ComputeOpts& opts) {
  TESSOR_ASSIGN_OR_RETURN(auto in, read_wind_inputs(f, t, true));
  // Read in the documented order so the first missing input decides the error.
  TESSOR_TRY(wrf_view_temp_c(f, t));
  // The values of these reads are dropped here; they serve only to return an error before the
  // costly layer search.
  TESSOR_TRY(wrf_get_qvapor(f, t));
  TESSOR_TRY(wrf_t2_for_opts(f, t, opts));
  TESSOR_TRY(wrf_q2_for_opts(f, t, opts));
  TESSOR_TRY(check_lengths(f, in));
  TESSOR_ASSIGN_OR_RETURN(auto view, effective_layer_stack(f, t, opts));
  const std::size_t ncols = static_cast<std::size_t>(f.nx * f.ny);
  // Without a given motion, the right mover of each column's profile: the
  // Bunkers stack of the time holds it (a plane of every column each).
  BunkersStack bunkers;
  // The stack is built only when it is needed; with a supplied motion it stays empty and must not
  // be indexed.
  if (!opts.storm_motion) {
    TESSOR_ASSIGN_OR_RETURN(bunkers, bunkers_stack(f, t, opts.storm_motion_method));
  }
  std::vector<double> out(ncols, 0.0);
  met::composite::default_pool().for_each_index(ncols, [&](std::size_t c) {
    const auto layer = effective_layer_at(view, c);
    // Columns without an effective layer keep the 0.0 they were initialised with. The negated
    // comparison also skips layers with a NaN height.
    if (!layer || !(layer->base_height_agl < layer->top_height_agl)) return;
    const WindProfile w = wind_profile(f, in, c);
    const auto [su, sv] =
        opts.storm_motion ? storm_motion_at(*opts.storm_motion, c) : std::pair{bunkers[0][c], bunkers[1][c]};
    // Clamping to the profile length keeps the subtraction below from wrapping around. An index of
    // 50 in a profile of 41 points gives b0 = 41 and three empty spans.
    const std::size_t b0 = static_cast<std::size_t>(std::min<std::uint64_t>(layer->base_index, w.u.size()));
    const std::span<const double> cu(w.u.data() + b0, w.u.size() - b0), cv(w.v.data() + b0, w.v.size() - b0),
        ch(w.h.data() + b0, w.h.size() - b0);
    auto r = met::wind::storm_relative_helicity(cu, cv, ch, layer->top_height_agl, su, sv);
    // A failed helicity counts as 0 here, unlike in srh_for_depth with a supplied motion, where it
    // fails the row.
    out[c] = r ? r->total : 0.0;
  });
  return out;
}

}  // namespace

WrfResult<std::vector<double>> srh1(const WrfFile& f, std::uint64_t t, const ComputeOpts& opts) {
  return compute_srh_for_depth(f, t, 1000.0, opts.storm_motion, opts.storm_motion_method);
}
WrfResult<std::vector<double>> srh3(const WrfFile& f, std::uint64_t t, const ComputeOpts& opts) {
  return compute_srh_for_depth(f, t, 3000.0, opts.storm_motion, opts.storm_motion_method);
}
WrfResult<std::vector<double>> srh(const WrfFile& f, std::uint64_t t, const ComputeOpts& opts) {
  // Without depth_m this asks for the same depth as srh3, so with the Bunkers motion both read one
  // held entry.
  return compute_srh_for_depth(f, t, opts.depth_m.value_or(3000.0), opts.storm_motion, opts.storm_motion_method);
}
WrfResult<std::vector<double>> effective_srh_row(const WrfFile& f, std::uint64_t t, const ComputeOpts& opts) {
  return effective_srh(f, t, opts);
}

namespace {

// Joins planes a and a + 1 into one vector of 2 * ncols values, all u first and then all v. The
// index a must be 0, 2 or 4, where the right mover, left mover and mean wind begin.
WrfResult<std::vector<double>> two_planes(const WrfFile& f, std::uint64_t t, const ComputeOpts& opts, std::size_t a) {
  TESSOR_ASSIGN_OR_RETURN(auto s, bunkers_stack(f, t, opts.storm_motion_method));
  std::vector<double> out = std::move(s[a]);
  out.insert(out.end(), s[a + 1].begin(), s[a + 1].end());
  return out;
}

}  // namespace

WrfResult<std::vector<double>> bunkers_rm(const WrfFile& f, std::uint64_t t, const ComputeOpts& opts) {
  return two_planes(f, t, opts, 0);
}
WrfResult<std::vector<double>> bunkers_lm(const WrfFile& f, std::uint64_t t, const ComputeOpts& opts) {
  return two_planes(f, t, opts, 2);
}
WrfResult<std::vector<double>> mean_wind_0_6km(const WrfFile& f, std::uint64_t t, const ComputeOpts& opts) {
  return two_planes(f, t, opts, 4);
}

WrfResult<std::vector<double>> shear_0_1km(const WrfFile& f, std::uint64_t t, const ComputeOpts&) {
  return bulk_shear_for_layer(f, t, 0.0, 1000.0);
}
WrfResult<std::vector<double>> shear_0_6km(const WrfFile& f, std::uint64_t t, const ComputeOpts&) {
  return bulk_shear_for_layer(f, t, 0.0, 6000.0);
}
WrfResult<std::vector<double>> bulk_shear(const WrfFile& f, std::uint64_t t, const ComputeOpts& opts) {
  // With both bounds unset this is the 0-6 km layer and shares the held entry of shear_0_6km.
  return bulk_shear_for_layer(f, t, opts.bottom_m.value_or(0.0), opts.top_m.value_or(6000.0));
}

WrfResult<std::vector<double>> mean_wind(const WrfFile& f, std::uint64_t t, const ComputeOpts& opts) {
  // The mean is weighted by height, so pressure is not requested and a file without it can still
  // give this row.
  TESSOR_ASSIGN_OR_RETURN(auto in, read_wind_inputs(f, t, false));
  TESSOR_TRY(check_lengths(f, in));
  const std::size_t ncols = static_cast<std::size_t>(f.nx * f.ny);
  const double bottom = opts.bottom_m.value_or(0.0), top = opts.top_m.value_or(6000.0);
  std::vector<double> out(2 * ncols);
  // As each column has its own slot, all of them run to the end, and the error returned is that of
  // the lowest failing column.
  std::vector<std::optional<WrfError>> errors(ncols);
  met::composite::default_pool().for_each_index(ncols, [&](std::size_t c) {
    const WindProfile w = wind_profile(f, in, c);
    auto m = met::wind::height_weighted_mean_wind(w.u, w.v, w.h, bottom, top);
    if (!m) {
      errors[c] = m.error();
      return;
    }
    // The u mean fills the first ncols values and the v mean the second.
    out[c] = m->first;
    out[ncols + c] = m->second;
  });
  for (auto& e : errors) {
    if (e) return std::unexpected(*e);
  }
  return out;
}

}  // namespace morvent::diag
