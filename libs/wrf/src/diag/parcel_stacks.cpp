// The parcel stacks of one time in one pass over the columns.
#include "parcel_stacks.hpp"

#include <utility>
#include <cmath>
#include <limits>
#include <string>

#include "base/result.hpp"
#include "common.hpp"
#include "morvent/diag/cape.hpp"
#include "morvent/met/composite.hpp"
#include "par/pool.hpp"

namespace morvent::diag {
namespace {

// Fill value of the effective-layer stack. A column without a layer keeps it, and
// effective_layer_at recognises it there.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// The top height of the tornadic ingredients' mixed-layer CAPE.
constexpr double kTornadicTop = 3000.0;

// An entry of the wrong size counts as absent, so its stack is computed again.
bool cached(const WrfFile& f, const std::string& key, std::size_t size) {
  const auto hit = cache_get(f, key);
  return hit && hit->size() == size;
}

// Stores one column in four consecutive rows: CAPE, CIN, LCL height, LFC height. With 100 columns,
// column 7 goes to indices 7, 107, 207 and 307.
void put(std::vector<double>& flat, std::size_t ncols, std::size_t c, const met::thermo::CapeCinResult& r) {
  flat[c] = r.cape;
  flat[ncols + c] = r.cin;
  flat[2 * ncols + c] = r.lcl_height;
  flat[3 * ncols + c] = r.lfc_height;
}

// One worker's column storage.
struct PassScratch {
  met::thermo::CapeColumn col;
  met::thermo::ColumnLevels levels, own_levels;
  met::thermo::LiftScratch lift;
  EffectiveLayerScratch effective;
  ColumnProfile profile;
  std::vector<double> raw_td;
};

}  // namespace

// Merges the needs of several rows, so that one pass can serve them all.
ParcelStacks& ParcelStacks::operator|=(const ParcelStacks& o) {
  surface = surface || o.surface;
  mixed_layer = mixed_layer || o.mixed_layer;
  most_unstable = most_unstable || o.most_unstable;
  mixed_layer_3km = mixed_layer_3km || o.mixed_layer_3km;
  effective_layer = effective_layer || o.effective_layer;
  return *this;
}

bool ParcelStacks::any() const { return surface || mixed_layer || most_unstable || mixed_layer_3km || effective_layer; }

// A name may appear in several lists: "scp" asks for the surface, most unstable and
// effective-layer stacks. An unknown name asks for none. The rows in the most unstable list are in
// the surface list too, as that stack is built with the surface result.
ParcelStacks parcel_stacks_of_row(std::string_view name) {
  ParcelStacks s;
  for (std::string_view r : {"sbcape", "sbcin", "lcl", "lfc", "el", "cape", "cin", "ehi", "stp", "stp_fixed", "bri",
                             "tehi", "tts", "ship", "mucape", "mucin", "scp"})
    if (name == r) s.surface = true;
  for (std::string_view r : {"mlcape", "mlcin", "tehi", "tts", "vtp_mod", "stp_effective"})
    if (name == r) s.mixed_layer = true;
  for (std::string_view r : {"mucape", "mucin", "ship", "scp"})
    if (name == r) s.most_unstable = true;
  for (std::string_view r : {"tehi", "tts", "vtp_mod"})
    if (name == r) s.mixed_layer_3km = true;
  for (std::string_view r :
       {"effective_inflow", "effective_cape", "effective_srh", "ebwd", "stp_effective", "scp", "vtp_mod", "ecape_scp"})
    if (name == r) s.effective_layer = true;
  return s;
}

// Leaves its results in the cache and returns only success or an error. Stacks already held are
// skipped, and the others share one reading of the inputs and one gathering of each column.
WrfResult<void> prepare_parcel_stacks(const WrfFile& f, std::uint64_t t, const ParcelStacks& which) {
  const std::size_t ncols = static_cast<std::size_t>(f.nx * f.ny), nz = static_cast<std::size_t>(f.nz);
  // Default options go into the keys and the inputs alike, so the pass serves requests made with
  // default options.
  const ComputeOpts plain;
  const std::string sb_key = cape_stack_key("sb", std::nullopt, plain),
                    ml_key = cape_stack_key("ml", std::nullopt, plain),
                    mu_key = cape_stack_key("mu", std::nullopt, plain),
                    ml3_key = cape_stack_key("ml", kTornadicTop, plain), eff_key = effective_layer_key(t, plain);
  const bool want_ml = which.mixed_layer && !cached(f, ml_key, 4 * ncols);
  const bool want_mu = which.most_unstable && !cached(f, mu_key, 4 * ncols);
  const bool want_ml3 = which.mixed_layer_3km && !cached(f, ml3_key, 4 * ncols);
  const bool want_eff = which.effective_layer && !cached(f, eff_key, 6 * ncols);
  const bool have_sb = cached(f, sb_key, 4 * ncols);
  // The most unstable stack takes the surface result as input, so a missing surface stack is
  // computed even when nobody asked for it.
  const bool want_sb = (which.surface || want_mu) && !have_sb;
  // Nothing to do, so no input is read.
  if (!want_sb && !want_ml && !want_mu && !want_ml3 && !want_eff) return {};
  TESSOR_ASSIGN_OR_RETURN(const CapeStackInputs in, cape_stack_inputs(f, t, plain));
  const std::vector<double>&p = *in.p, &qv = *in.qv, &psfc = *in.psfc, &t2 = in.t2, &q2 = in.q2;
  const OneStepView &tc = in.tc, &h = in.h;
  const std::size_t need = nz * ncols;
  if (nz == 0 || p.size() < need || tc.size() < need || qv.size() < need || h.size() < need || psfc.size() < ncols ||
      t2.size() < ncols || q2.size() < ncols)
    return wrf_error(WrfErrorKind::DimMismatch, "a parcel stack input is shorter than the grid");
  // The surface stack and its equilibrium levels, when they are held already.
  SharedField sb_hit = have_sb ? cache_get(f, sb_key) : SharedField{};
  SharedField sb_el_hit = have_sb ? cache_get(f, el_key("sb")) : SharedField{};
  // A row of the wrong size is dropped here, before the workers index it by column.
  if (sb_el_hit && sb_el_hit->size() != ncols) sb_el_hit = nullptr;
  // Stacks that are not wanted stay empty. Each write in the loop must therefore stand behind the
  // same flag that sized its vector.
  std::vector<double> sb(want_sb ? 4 * ncols : 0), sb_el(want_sb ? ncols : 0), ml(want_ml ? 4 * ncols : 0),
      mu(want_mu ? 4 * ncols : 0), ml3(want_ml3 ? 4 * ncols : 0), eff(want_eff ? 6 * ncols : 0, kNaN);
  const OneStepView p_hpa{in.p, OneStepView::Step::HundredthOf};
  met::composite::default_pool().for_each_index(ncols, [&](std::size_t c) {
    // Kept by each worker from column to column, so everything in it must be set anew before it is
    // read.
    thread_local PassScratch s;
    met::thermo::CapeColumn& col = s.col;
    // The model levels as the CAPE stacks gather them.
    model_column(p_hpa, tc, qv, h, nz, ncols, c, col);
    col.p_sfc = psfc[c] / 100.0;
    col.t_sfc = t2[c] - 273.15;
    col.td_sfc = met::composite::dewpoint_from_q(q2[c], col.p_sfc);
    // The column with its 2 m point below, in stored order, with capped
    // dewpoints: the effective layer's profile, and (for a column stored
    // bottom first) the profile of every lift.
    ColumnProfile& prof = s.profile;
    // Assigning one element drops the previous column but keeps the allocated storage. The surface
    // point must come first, as the levels are appended after it.
    prof.p.assign(1, col.p_sfc);
    prof.t.assign(1, col.t_sfc);
    prof.td.assign(1, capped_dewpoint(col.td_sfc, col.t_sfc));
    prof.h.assign(1, 0.0);
    for (std::size_t k = 0; k < nz; ++k) {
      prof.p.push_back(col.p[k]);
      prof.t.push_back(col.t[k]);
      prof.td.push_back(capped_dewpoint(col.td[k], col.t[k]));
      prof.h.push_back(col.h[k]);
    }
    // The capped stack, the effective layer and the shared lifts below all read these levels, so
    // they are computed before any of them.
    met::thermo::column_levels(prof.p, prof.t, prof.td, s.levels);
    // The capped stack lifts through the stored order; the full-depth ones
    // through a column stored top first turned over, without shared levels.
    if (want_ml3) {
      const double tds = capped_dewpoint(col.td_sfc, col.t_sfc);
      const auto r = met::thermo::capped_column(col.p, col.t, col.td, col.h, col.p_sfc, col.t_sfc, tds, "ml",
                                                kTornadicTop, nullptr, &s.levels, s.lift);
      put(ml3, ncols, c, r);
    }
    // Changes col in place, so the capped stack above has to be finished first. The profile keeps
    // the stored order, and its levels fit col only if nothing was turned; otherwise shared is
    // null.
    met::thermo::turn_bottom_first(col);
    const met::thermo::ColumnLevels* shared = col.reversed ? nullptr : &s.levels;
    met::thermo::CapeCinResult sb_result{};
    double sb_el_value = 0.0;
    bool sb_known = false;
    if (want_sb) {
      sb_result = met::thermo::cape_column(col, "sb", nullptr, 0.0, false, &sb_el_value, shared, s.lift);
      put(sb, ncols, c, sb_result);
      sb_el[c] = sb_el_value;
      sb_known = true;
    } else if (sb_hit) {
      const std::vector<double>& q = *sb_hit;
      // Reads the four rows back in the order in which put wrote them.
      sb_result = {q[c], q[ncols + c], q[2 * ncols + c], q[3 * ncols + c]};
      sb_known = true;
      if (sb_el_hit) sb_el_value = (*sb_el_hit)[c];
    }
    if (want_ml) put(ml, ncols, c, met::thermo::cape_column(col, "ml", nullptr, 0.0, false, nullptr, shared, s.lift));
    if (want_mu) {
      // The equilibrium level is known if it was just computed or its row was held. A held surface
      // stack without that row leaves sb_el_value at 0, and the flag marks that 0 as no real
      // value.
      const bool has_el = want_sb || sb_el_hit;
      put(mu, ncols, c,
          met::thermo::cape_column(col, "mu", sb_known ? &sb_result : nullptr, sb_el_value, sb_known && has_el, nullptr,
                                   shared, s.lift));
    }
    // Takes the profile and not col, since col may have been turned over and s.levels belongs to
    // the profile.
    if (want_eff) effective_layer_column(prof, s.levels, s.effective, eff.data() + 6 * c);
  });
  // Stored only after the whole pass, so the cache never holds a half-filled stack from here. The
  // workers themselves write to separate elements and need no lock.
  if (want_sb) {
    cache_insert(f, sb_key, std::move(sb));
    cache_insert(f, el_key("sb"), std::move(sb_el));
  }
  if (want_ml) cache_insert(f, ml_key, std::move(ml));
  if (want_mu) cache_insert(f, mu_key, std::move(mu));
  if (want_ml3) cache_insert(f, ml3_key, std::move(ml3));
  if (want_eff) cache_insert(f, eff_key, std::move(eff));
  return {};
}

}  // namespace morvent::diag
