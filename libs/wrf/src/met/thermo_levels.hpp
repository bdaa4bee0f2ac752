// Parcel lifts that share work: the per-level values of one model column
// that many lifts of that column read (cape3d and the effective inflow layer
// lift a parcel from every level), per-worker working storage, and the
// equilibrium level and surface-parcel result that a lift can hand to other
// diagnostics of the same parcel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "morvent/met/thermo.hpp"

namespace morvent::met::thermo {

struct ColumnLevels {
  // Pressure hPa, temperature degC and dewpoint degC (at most the
  // temperature) of the column's levels, bottom first.
  std::vector<double> p, t, d;
  // virtual_temp(t, sat_mixing_ratio(p, d)), (p / 1000)^kKappa and ln p of
  // every level.
  std::vector<double> env_tv, exner, log_p;
  // When the pressures never rise (falling): the sub-layers of the CAPE
  // integration from level k down to level layer_next[k] (the first one more
  // than 0.01 hPa lower; kNoLevel when there is none) are
  // layer_begin[k] .. layer_begin[k + 1] of the sub_ lists, with their
  // pressures, (mid/1000)^kKappa, ln(pb/pt) and the environment's virtual
  // temperature at mid, the same for every parcel lifted through them.
  bool falling = false;
  // Falling, and every level's layer ends at the next level.
  bool consecutive_layers = false;
  std::vector<std::size_t> layer_begin, layer_next;
  std::vector<double> sub_pb, sub_pt, sub_mid, sub_exner, sub_ratio_log, sub_vt_env, sub_work;
  // Bounds on the buoyancy of a saturated parcel at each level, by its
  // wet-bulb potential temperature tm (degC): for tm in [kSureLowest,
  // kSureHighest], tm <= not_buoyant_below[k] gives a buoyancy at level k of
  // at most 0 and tm >= buoyant_above[k] one above 0, as the lift computes
  // them. -inf and +inf where no bound is proven (see buoyancy_bounds).
  std::vector<double> not_buoyant_below, buoyant_above;
  // The least not_buoyant_below of each level and those above it.
  std::vector<double> not_buoyant_below_above;
  // The lifting condensation level of each level's own parcel (lcl_of's
  // values) and wobus of its theta_m, for the lifts of parcels from levels:
  // those of levels below lcls_known only, the others computed when a lift
  // asks for them (level_lcls). Values the lifts would compute, hence
  // mutable; column_levels sets lcls_known to 0.
  mutable std::vector<double> lcl_t, lcl_theta, lcl_p, lcl_theta_m, lcl_wobus;
  mutable std::size_t lcls_known = 0;
  // The energies of the shared sub-layers (the integration's values, see
  // LiftKernels::layer_energies) of the parcels lifted through the column so
  // far, one record per wet-bulb potential temperature: a sub-layer's energy
  // depends on the parcel only through theta_m, so a later lift of a parcel
  // of the same theta_m (the surface parcel and the lowest point of the
  // effective-layer search, a mixed layer lifted to a top and through the
  // whole column) reads it instead of solving for it again. A cache of
  // values the lifts would compute, hence mutable; column_levels empties it.
  struct SharedEnergies {
    std::uint64_t theta_m_bits = 0, wobus_bits = 0;
    std::vector<double> energy;
    std::vector<unsigned char> have;
  };
  mutable std::vector<SharedEnergies> energies;
  mutable std::size_t energies_used = 0;
  // Told apart from every other fill of these lists: set by column_levels,
  // which gives each fill its own.
  std::uint64_t serial = 0;
};

// The wet-bulb potential temperatures over which the buoyancy bounds hold:
// the saturated lift's secant ends within 0.001 K of its root there (for
// pressures from kSureLowestPressure hPa on), which the bounds' margins
// allow for.
inline constexpr double kSureLowest = -45.0;
inline constexpr double kSureHighest = 38.0;
inline constexpr double kSureLowestPressure = 30.0;

inline constexpr std::size_t kNoLevel = static_cast<std::size_t>(-1);

// Fills the shared values of a column (td is capped at t here).
void column_levels(std::span<const double> p, std::span<const double> t, std::span<const double> td, ColumnLevels& out);

// True when levels holds (p, t, td) bit for bit: the pressures and
// temperatures as given and min(t, td) as each level's dewpoint, for every
// level of the column and no other (column_levels of these very lists).
// The lifts of parcels from its levels then read the column's values
// without checking them level by level (the `held` of effective_layer_lift
// and level_parcel_cape).
bool column_levels_hold(const ColumnLevels& levels, std::span<const double> p, std::span<const double> t,
                        std::span<const double> td);

// Makes the lcl_* values of level k (and of those below it) known; false
// when the column has no level k.
bool level_lcls(const ColumnLevels& levels, std::size_t k);

// A run of the sub-layers a parcel is integrated over: [begin, end) of the
// column's shared sub-layers (ColumnLevels::sub_*), or of those a lift made
// for itself.
struct LiftSegment {
  bool shared;
  std::size_t begin, end;
};

// Working storage of parcel lifts, kept by a worker from lift to lift. After
// a lift, tp holds the saturated parcel temperature of working levels from
// the one below the LCL up (NaN below, and NaN where the column's buoyancy
// bounds spared the level its lift).
struct LiftScratch {
  std::vector<double> P, T, D, H, env_tv, exner, log_p, tp, b;
  std::vector<double> pb, pt, mid, mid_exner, ratio_log, vt_env, work, energy;
  // The parcel and levels a lift hands to el() (LiftShare::want_el).
  std::vector<double> el_p, el_t, el_d;
  // The profile of lifts from the levels of a held column, read in place
  // (the column's p, t, d, env_tv, exner and log_p one place up, that of
  // the last lift's parcel at its own place): those of fill up_serial of
  // up_of, up_first the level of the last lift's parcel.
  std::vector<double> up_p, up_t, up_d, up_env_tv, up_exner, up_log_p;
  const ColumnLevels* up_of = nullptr;
  std::uint64_t up_serial = 0;
  std::size_t up_first = 0;
  std::vector<std::size_t> unshared, todo, el_at;
  std::vector<unsigned char> known;
  std::vector<LiftSegment> segments;
};

// parcel_cape_cin of the surface parcel at column level `first` with the
// levels from `first` upward, reading the shared values of `levels` wherever a
// working level holds exactly the same pressure, temperature and dewpoint bits
// (otherwise computing them as parcel_cape_cin does).
CapeCinResult parcel_cape_cin_from_level(std::span<const double> p, std::span<const double> t,
                                         std::span<const double> td, std::span<const double> h, double p_sfc,
                                         double t_sfc, double td_sfc, std::string_view parcel_type, double ml_depth,
                                         double mu_depth, std::optional<double> top_m, const ColumnLevels& levels,
                                         std::size_t first, LiftScratch& scratch);

// The CAPE of the parcel of column level `first` through the levels from
// `first` upward (p, t, td, h those levels, the parcel their first), as
// parcel_cape_cin_from_level gives it for the surface parcel of those levels
// without a top: 0 without a lift where level_parcel_never_buoyant shows the
// lift would find no LFC.
// `held`: column_levels_hold(levels, ...) of the whole column these levels
// end, the same result without the checks.
double level_parcel_cape(std::span<const double> p, std::span<const double> t, std::span<const double> td,
                         std::span<const double> h, const ColumnLevels& levels, std::size_t first, LiftScratch& scratch,
                         bool held = false);

// The lift of the effective-inflow-layer search: the parcel of column level
// `first` through the levels from `first` upward, as
// parcel_cape_cin_from_level lifts it, except that it stops as soon as its CIN
// is below -250 J/kg (the level cannot qualify then; stopped is set and CAPE
// and CIN are those integrated so far).
struct LayerLift {
  double cape = 0, cin = 0;
  bool stopped = false;
};
// `held` as for level_parcel_cape.
LayerLift effective_layer_lift(std::span<const double> p, std::span<const double> t, std::span<const double> td,
                               std::span<const double> h, const ColumnLevels& levels, std::size_t first,
                               LiftScratch& scratch, bool held = false);

// el() of the parcel at level 0 of (p, t, td), with the saturated parcel
// temperature of level k taken from lifted[k + 1] where that is not NaN:
// the scratch's tp after parcel_cape_cin_from_level or effective_layer_lift
// lifted the same parcel from the same level (p, t and td its levels from
// the parcel's on, td capped at t).
std::optional<std::pair<double, double>> el_after_lift(std::span<const double> p, std::span<const double> t,
                                                       std::span<const double> td, std::span<const double> lifted);

// el_after_lift, the levels of (p, t, td) being column levels first, first +
// 1, ... of `levels` (column_levels of the column): a level the lift left
// unlifted whose buoyancy sign the column's bounds decide is lifted only
// when the equilibrium level lies beside it. The same result, bit for bit.
std::optional<std::pair<double, double>> el_after_lift(std::span<const double> p, std::span<const double> t,
                                                       std::span<const double> td, std::span<const double> lifted,
                                                       const ColumnLevels& levels, std::size_t first);

// True when the parcel of column level k, lifted as effective_layer_lift
// lifts it through the levels from k on (`levels` made by column_levels of
// those very levels), finds no level where it is buoyant: its lift would end
// without an LFC (CAPE and CIN 0), as the column's buoyancy bounds show
// without a lift. False when they do not show it.
bool level_parcel_never_buoyant(const ColumnLevels& levels, std::size_t k);

// What one parcel lift shares with other diagnostics of the same column.
struct LiftShare {
  // The result of the surface parcel through the same column and top, when
  // the caller holds it: a lift whose parcel is the surface point (the
  // surface parcel itself, or a most-unstable parcel found there) returns it
  // as it stands and sets surface_taken.
  const CapeCinResult* surface = nullptr;
  bool surface_taken = false;
  // With want_el, the model levels as el() would lift the parcel through
  // them (pressure hPa, temperature degC, dewpoint degC as given, not
  // capped). When no dewpoint needed a cap, el()'s parcel is the lift's own:
  // el_parcel_same is set, and unless the surface result was taken, el_done
  // is set and el_result holds el(parcel followed by the levels above its
  // pressure), computed with the parcel temperatures of the lift.
  // el_levels_reversed: the lift's levels are these in reverse order (a
  // column stored top first).
  bool want_el = false;
  bool el_levels_reversed = false;
  std::span<const double> el_p, el_t, el_td;
  bool el_parcel_same = false;
  bool el_done = false;
  std::optional<std::pair<double, double>> el_result;
};

// The height (m AGL) compute_el gives one column: the model levels bottom
// first (pressure hPa, temperature degC, dewpoint degC as given, height m
// AGL), the 2 m point (dewpoint capped at the temperature) and the parcel
// type; NaN where the parcel reaches no equilibrium level. `lifted`, when
// given, is el() of the column's parcel as a lift of it already found.
double column_el_height(std::span<const double> p, std::span<const double> t, std::span<const double> td,
                        std::span<const double> h, double p_sfc, double t_sfc, double td_sfc,
                        std::string_view parcel_type, const std::optional<std::pair<double, double>>* lifted);

// wet_bulb_temp of n points (pressure hPa, temperature and dewpoint degC), the
// saturated lifts in lanes; work is scratch storage.
void wet_bulb_temps(const double* p, const double* t, const double* td, std::size_t n, double* out,
                    std::vector<double>& work);

// One column of a grid CAPE stack (compute_cape_cin_shared): the model
// levels bottom first (pressure hPa, temperature degC, dewpoint from the
// mixing ratio, height m AGL; reversed when stored top first, the stored
// order kept in stored_* for el) and the 2 m point.
struct CapeColumn {
  std::vector<double> p, t, td, h, stored_p, stored_t, stored_td, stored_h;
  bool reversed = false;
  double p_sfc = 0, t_sfc = 0, td_sfc = 0;
};

// Sets reversed, and where the levels are stored top first keeps them in
// stored_* and turns p, t, td and h bottom first.
void turn_bottom_first(CapeColumn& col);

// Gathers column c of the grid fields (pressure Pa, temperature degC, mixing
// ratio, height AGL, each nz * ncols; surface pressure Pa, 2 m temperature K
// and mixing ratio, each ncols), which the caller has checked.
void gather_cape_column(std::span<const double> pres_pa, std::span<const double> temp_c, std::span<const double> qv,
                        std::span<const double> hgt, std::span<const double> psfc_pa, std::span<const double> t2_k,
                        std::span<const double> q2, std::size_t ncols, std::size_t nz, std::size_t c, CapeColumn& col);

// The lift of one column of compute_cape_cin_shared: the parcel through the
// column's levels below its 2 m point; `surface` (when given) the surface
// parcel's result, which a lift of the surface parcel returns as it stands.
// With el_height, the column's equilibrium-level height as the el row gives
// it (surface_el, when has_surface_el, that height of the surface parcel).
// `levels`, when given, are column_levels of the 2 m point followed by the
// levels (the lift's own profile), whose values are read where they agree.
CapeCinResult cape_column(const CapeColumn& col, std::string_view parcel_type, const CapeCinResult* surface,
                          double surface_el, bool has_surface_el, double* el_height, const ColumnLevels* levels,
                          LiftScratch& scratch);

// parcel_cape_cin with a top height (the capped CAPE stack's lift), `surface`
// and `levels` as for cape_column.
CapeCinResult capped_column(std::span<const double> p, std::span<const double> t, std::span<const double> td,
                            std::span<const double> h, double p_sfc, double t_sfc, double td_sfc,
                            std::string_view parcel_type, double top_m, const CapeCinResult* surface,
                            const ColumnLevels* levels, LiftScratch& scratch);

// parcel_cape_cin, sharing with the diagnostics named in `share`.
CapeCinResult parcel_cape_cin_shared(std::span<const double> p, std::span<const double> t, std::span<const double> td,
                                     std::span<const double> h, double p_sfc, double t_sfc, double td_sfc,
                                     std::string_view parcel_type, double ml_depth, double mu_depth,
                                     std::optional<double> top_m, LiftShare& share, LiftScratch& scratch);

}  // namespace morvent::met::thermo
