// Display units of direct products: the conversion of stored SI values to
// the units a map shows, and the wind-speed fill of wind-shaded charts.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <variant>

#include "skarvel/field_selector.hpp"
#include "skarvel/grid.hpp"
#include "skarvel/models/plot_recipe.hpp"

namespace skarvel::products {

// The product's loaded fields by selector.
using LoadedFields = std::unordered_map<FieldSelector, SelectedField2D>;

enum class DisplayUnit : std::uint8_t {
  DegF,
  DegC,
  Hectopascal,
  Inch,
  Mile,
  PerSecondE5,
  Knot,
  MicrogramPerCubicMetre,
  MilligramPerSquareMetre,
};

std::string_view display_unit_label(DisplayUnit u) noexcept;
// The rule applied in place, in single precision; NaN stays NaN.
void apply_display_unit(DisplayUnit u, std::span<float> values) noexcept;

// A label that replaces the units text without converting the values.
struct BareLabel {
  std::string_view label;
};
using DisplayUnitChoice = std::variant<std::monostate, DisplayUnit, BareLabel>;

// monostate: keep the stored units and values.
DisplayUnitChoice display_unit_for_field(const FieldSelector& fill, models::WeatherStyle style) noexcept;

// The display field of the ordinary path: the fill copied, named by its
// selector key, converted.
GridField2D display_field(const SelectedField2D& fill, models::WeatherStyle style);

// Knots from the recipe's barb fields for the wind-shaded charts; nothing
// when the product is not wind-shaded or a wind field is missing.
std::optional<std::expected<GridField2D, SkarvelError>> wind_speed_fill_field(const models::PlotRecipe& recipe,
                                                                              const LoadedFields& fields);

}  // namespace skarvel::products
