// Column CAPE/CIN with caller-owned working storage, for loops over many
// columns: one scratch per worker keeps the column loop free of allocation.
// The lift is split around its moist adiabat, so that a grid can integrate
// the adiabats of several columns side by side in lanes.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "calcora/thermo.hpp"

namespace calcora::detail {

enum class ParcelKind { Surface, MixedLayer, MostUnstable };

// "ml" and "mu" name the mixed-layer and most-unstable parcels; anything else
// lifts the surface parcel.
ParcelKind parcel_kind(std::string_view parcel_type) noexcept;

// A moist adiabat being integrated: out[0] holds the start temperature, and
// out[i] receives the temperature at pm[i] (moist_adiabat_temperatures).
struct MoistPath {
  const double* pm = nullptr;
  std::size_t n = 0;  // 0: nothing to integrate
  double* out = nullptr;
  // The layer being crossed (pm[i - 1] to pm[i]), its steps left, and the
  // step's pressure, size and temperature.
  std::size_t i = 0, left = 0;
  double p = 0, h = 0, t = 0;
  bool active = false;
  // With env_tv (the environment's virtual temperature, degC, at every
  // point), the path ends at the first point from settle_from on beyond
  // which the parcel is shown to stay colder than its environment
  // (settled); the points after it keep their NaN.
  const double* env_tv = nullptr;
  std::size_t settle_from = 0;
  // Goes on to the next layer that takes steps (a layer of no depth copies
  // the temperature); false when the path is done.
  bool next_layer();
  // True when, from point j on, pressures fall and every later point's
  // parcel virtual temperature, however the steps round, lies at least
  // 0.01 K below env_tv there.
  bool settled(std::size_t j) const;
};

// Integrates the paths, vm::kLanes at a time, each in a lane of its own (a
// lane whose path ends takes the next one), with the bits of integrating
// each on its own.
void moist_adiabats(std::span<MoistPath* const> paths);

// What the first half of a column's lift leaves for the second.
struct ColumnState {
  CapeCinResult result;  // when the first half already has the answer
  double pp = 0, tdp = 0, t_lcl = 0, theta = 0, p_lcl = 0, lcl_height = 0, lfc_height = 0, el_p = 0;
  bool any_height = false;
  bool falling = false;  // the working pressures never rise and hold no NaN
};

struct ColumnScratch {
  // Working profiles, surface first, and the per-level results.
  std::vector<double> P, T, Td, H, b, tw, u, env_tv, exner, log_p, pm, log_pm, tm, tve, tvp, z, h_rev, p_rev, pm_env_tv;
  std::vector<std::size_t> pm_level;  // the working level of each moist-path pressure after the first
  ColumnState state;
  MoistPath path;
  // Whether the moist path may end where it has settled (column_first_half);
  // the result is the same either way.
  bool settle = true;
  // A model column as gathered from a grid.
  std::vector<double> col_p, col_t, col_w, col_h, col_td;
};

// Steps 1 to 13 of the lift: true when the result is already known (in
// scratch.state.result), false when scratch.path is to be integrated and
// column_second_half to be called.
std::expected<bool, CalcoraError> column_first_half(std::span<const double> level_pressure,
                                                    std::span<const double> level_temperature,
                                                    std::span<const double> level_dewpoint,
                                                    std::span<const double> level_height_agl_m, double surface_pressure,
                                                    double surface_temperature, double surface_dewpoint,
                                                    ParcelKind kind, double ml_depth_hpa, double mu_depth_hpa,
                                                    std::optional<double> top_m, ColumnScratch& scratch);
CapeCinResult column_second_half(ColumnScratch& scratch);

std::expected<CapeCinResult, CalcoraError> column_cape_cin(
    std::span<const double> level_pressure, std::span<const double> level_temperature,
    std::span<const double> level_dewpoint, std::span<const double> level_height_agl_m, double surface_pressure,
    double surface_temperature, double surface_dewpoint, ParcelKind kind, double ml_depth_hpa, double mu_depth_hpa,
    std::optional<double> top_m, ColumnScratch& s);

}  // namespace calcora::detail
