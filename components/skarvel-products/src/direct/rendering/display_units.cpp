#include "skarvel/products/display_units.hpp"

#include <algorithm>
#include <cmath>

namespace skarvel::products {
namespace {

using CF = CanonicalField;
using Style = models::WeatherStyle;

template <typename F>
void each(std::span<float> v, F f) {
  for (float& x : v) x = f(x);
}

}  // namespace

std::string_view display_unit_label(DisplayUnit u) noexcept {
  switch (u) {
    case DisplayUnit::DegF:
      return "degF";
    case DisplayUnit::DegC:
      return "degC";
    case DisplayUnit::Hectopascal:
      return "hPa";
    case DisplayUnit::Inch:
      return "in";
    case DisplayUnit::Mile:
      return "mi";
    case DisplayUnit::PerSecondE5:
      return "10^-5 s^-1";
    case DisplayUnit::Knot:
      return "kt";
    case DisplayUnit::MicrogramPerCubicMetre:
      return "ug/m^3";
    case DisplayUnit::MilligramPerSquareMetre:
      return "mg/m^2";
  }
  return "";
}

void apply_display_unit(DisplayUnit u, std::span<float> v) noexcept {
  switch (u) {
    case DisplayUnit::DegF:
      each(v, [](float x) { return (x - 273.15f) * 9.0f / 5.0f + 32.0f; });
      break;
    case DisplayUnit::DegC:
      each(v, [](float x) { return x - 273.15f; });
      break;
    case DisplayUnit::Hectopascal:
      each(v, [](float x) { return x * 0.01f; });
      break;
    case DisplayUnit::Inch:
      each(v, [](float x) { return x / 25.4f; });
      break;
    case DisplayUnit::Mile:
      each(v, [](float x) { return x * 0.000621371204f; });
      break;
    case DisplayUnit::PerSecondE5:
      each(v, [](float x) { return x * 100000.0f; });
      break;
    case DisplayUnit::Knot:
      each(v, [](float x) { return x * 1.9438445f; });
      break;
    case DisplayUnit::MicrogramPerCubicMetre:
      each(v, [](float x) { return x * 1e9f; });
      break;
    case DisplayUnit::MilligramPerSquareMetre:
      each(v, [](float x) { return x * 1e6f; });
      break;
  }
}

DisplayUnitChoice display_unit_for_field(const FieldSelector& fill, models::WeatherStyle style) noexcept {
  const bool two_m = fill.vertical.kind == VerticalKind::HeightAboveGroundMeters && fill.vertical.value == 2;
  if (fill.field == CF::SmokeMassDensity) return DisplayUnit::MicrogramPerCubicMetre;
  if (fill.field == CF::ColumnIntegratedSmoke) return DisplayUnit::MilligramPerSquareMetre;
  if (style == Style::Temperature || style == Style::Dewpoint) {
    if (fill.product.kind == ProductKind::EnsembleStandardDeviation || fill.product.kind == ProductKind::EnsembleSpread)
      return BareLabel{"K"};
    return two_m ? DisplayUnit::DegF : DisplayUnit::DegC;
  }
  switch (fill.field) {
    case CF::PressureReducedToMeanSeaLevel:
      return DisplayUnit::Hectopascal;
    case CF::AbsoluteVorticity:
      return DisplayUnit::PerSecondE5;
    case CF::WindSpeed:
    case CF::WindGust:
      return DisplayUnit::Knot;
    case CF::PrecipitableWater:
      return DisplayUnit::Inch;
    case CF::TotalPrecipitation:
      if (style == Style::Qpf) return DisplayUnit::Inch;
      return BareLabel{"mm"};
    case CF::Visibility:
      return DisplayUnit::Mile;
    default:
      return std::monostate{};
  }
}

GridField2D display_field(const SelectedField2D& fill, models::WeatherStyle style) {
  GridField2D out{field_selector_key(fill.selector), fill.units, fill.grid, fill.values};
  const DisplayUnitChoice choice = display_unit_for_field(fill.selector, style);
  if (const auto* u = std::get_if<DisplayUnit>(&choice)) {
    apply_display_unit(*u, out.values);
    out.units = std::string(display_unit_label(*u));
  } else if (const auto* l = std::get_if<BareLabel>(&choice)) {
    out.units = std::string(l->label);
  }
  return out;
}

std::optional<std::expected<GridField2D, SkarvelError>> wind_speed_fill_field(const models::PlotRecipe& recipe,
                                                                              const LoadedFields& fields) {
  const bool mslp = recipe.slug == "mslp_10m_winds" || recipe.slug == "gefs_avg_mslp_10m_winds";
  const bool height =
      recipe.style == Style::Height && recipe.fill.selector && recipe.fill.selector->field == CF::GeopotentialHeight;
  if (!mslp && !height) return std::nullopt;
  if (!recipe.barb_u || !recipe.barb_v || !recipe.barb_u->selector || !recipe.barb_v->selector) return std::nullopt;
  const auto u = fields.find(*recipe.barb_u->selector);
  const auto v = fields.find(*recipe.barb_v->selector);
  if (u == fields.end() || v == fields.end()) return std::nullopt;
  const std::size_t n = std::min(u->second.values.size(), v->second.values.size());
  std::vector<float> speed(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double a = u->second.values[i];
    const double b = v->second.values[i];
    speed[i] = static_cast<float>(1.9438445 * std::sqrt(a * a + b * b));
  }
  return new_grid_field(recipe.slug + "_wind_speed", "kt", u->second.grid, std::move(speed));
}

}  // namespace skarvel::products
