// Column CAPE/CIN with caller-owned working storage, for loops over many
// columns: one scratch per worker keeps the column loop free of allocation.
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

struct ColumnScratch {
  // Working profiles, surface first, and the per-level results.
  std::vector<double> P, T, Td, H, b, env_tv, pm, log_pm, tm, tve, tvp, z, h_rev, p_rev;
  // A model column as gathered from a grid.
  std::vector<double> col_p, col_t, col_w, col_h, col_td;
};

std::expected<CapeCinResult, CalcoraError> column_cape_cin(
    std::span<const double> level_pressure, std::span<const double> level_temperature,
    std::span<const double> level_dewpoint, std::span<const double> level_height_agl_m, double surface_pressure,
    double surface_temperature, double surface_dewpoint, ParcelKind kind, double ml_depth_hpa, double mu_depth_hpa,
    std::optional<double> top_m, ColumnScratch& s);

}  // namespace calcora::detail
