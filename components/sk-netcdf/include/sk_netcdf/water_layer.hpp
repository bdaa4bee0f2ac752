// Soil layer water in three quantities: mass per area (kg m-2), equivalent
// depth (m, mm) and volume fraction (m3 m-3). Water is measured in metres
// of equivalent depth with a density of 1000 kg m-3.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "sk_netcdf/authority.hpp"

namespace sk_netcdf {

inline constexpr double kWaterDensityKgM3 = 1000.0;

// The dump's units key: full lower case, Unicode white space and "()*^"
// removed ("kg m^-2" -> "kgm-2").
std::string normalize_layer_units(std::string_view units);

// Factor from the declared water units to metres of water (m, mm, kg m-2).
std::optional<double> layer_water_factor(std::string_view units);
// Factor from the declared thickness units to metres.
std::optional<double> layer_thickness_factor(std::string_view units);

struct VolumeFraction {};
// Volume fraction already, or a factor to metres of water.
using WaterQuantity = std::variant<VolumeFraction, double>;

std::expected<WaterQuantity, std::string> classify_layer_water_quantity(const Source& source);

// Divides each finite value by its layer thickness after the water factor:
// v * factor / thickness[(j / stride) % layers]. Fails (with the index) when
// a result is not finite.
bool divide_by_layer_thickness(std::span<double> values, double water_factor, std::span<const double> thickness_m,
                               std::size_t stride);

}  // namespace sk_netcdf
