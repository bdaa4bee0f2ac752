// The value conversions of stored fields and the generic range presentation.
#include "skarvel/products/field_presentation.hpp"

#include <algorithm>
#include <cmath>

#include "base/text/utf8.hpp"
#include "skarvel_render/request/plot_style.hpp"
#include "skarvel_render/theme/theme.hpp"
#include "skarvel_render/color/weather.hpp"

namespace skarvel::products {

// The code is the enumerator's numeric value, so renumbering the enum would change what existing
// codes mean. The range check comes first so that the cast yields only values below the count.
std::optional<DisplayConversion> display_conversion_from_code(std::uint8_t code) noexcept {
  if (code >= DISPLAY_CONVERSION_COUNT) return std::nullopt;
  return static_cast<DisplayConversion>(code);
}

float apply_display_conversion(DisplayConversion c, float x) noexcept {
  // NaN and infinities pass through unchanged, so gaps in a field remain gaps after conversion.
  if (!std::isfinite(x)) return x;
  switch (c) {
    case DisplayConversion::None:
      return x;
    case DisplayConversion::KelvinToFahrenheit:
      // The offset is removed before scaling: 300 K is 26.85 C, which gives about 80.33 F.
      return (x - 273.15f) * 9.0f / 5.0f + 32.0f;
    case DisplayConversion::KelvinToCelsius:
      return x - 273.15f;
    case DisplayConversion::PascalToHectopascal:
      return x * 0.01f;
    case DisplayConversion::MillimetreToInch:
      return x / 25.4f;
    case DisplayConversion::MetreToMile:
      return x * 0.0006213712f;
    case DisplayConversion::PerSecondToPer1e5Second:
      return x * 100000.0f;
    case DisplayConversion::MetrePerSecondToKnot:
      return x * 1.9438446f;
    case DisplayConversion::KilogramPerCubicMetreToMicrogram:
      return x * 1e9f;
    case DisplayConversion::KilogramPerSquareMetreToMilligram:
      return x * 1e6f;
    case DisplayConversion::CelsiusToFahrenheit:
      return x * 9.0f / 5.0f + 32.0f;
  }
  // Reached only by a value that matches no enumerator; the input is returned as it is.
  return x;
}

void apply_display_conversion(DisplayConversion c, std::span<float> values) noexcept {
  // Returning early spares a pass over the whole field when there is nothing to change.
  if (c == DisplayConversion::None) return;
  for (float& v : values) v = apply_display_conversion(c, v);
}

bool keeps_lower_refinement(render::PlotStyle style) noexcept { return !render::refines_map_levels(style); }

// Overwrites the refinement settings with defaults, then lets the plot style adjust them. It can
// be called on a presentation that already has other values, and those are lost.
void apply_default_refinement(FieldPresentation& p, render::PlotStyle style) noexcept {
  p.subdivision_factor = 4;
  p.subdivision_min_levels = 2;
  p.color_interpolation = 4;
  p.second_subdivision_factor = 1;
  p.second_subdivision_min_levels = render::NO_LEVEL_LIMIT;
  p.subdivision_flag = true;
  const render::DiscretizeSettings d =
      render::refined_for_plot_style(style, {p.subdivision_factor, p.subdivision_min_levels, p.color_interpolation,
                                             p.second_subdivision_factor, p.second_subdivision_min_levels});
  // Only the map and palette settings are copied back. The second pair keeps the values set above,
  // whatever the style returned for it.
  p.subdivision_factor = d.map_subdivisions;
  p.subdivision_min_levels = d.map_min_levels;
  p.color_interpolation = d.palette_samples;
}

namespace {

// Nine colours, one for each band between the ten levels of the generic scale. The ten-colour
// default_product_ramp does not fit in its place.
std::vector<render::Rgba> builtin_sequential_colors() {
  std::vector<render::Rgba> out;
  for (std::string_view hex :
       {"#440154", "#482878", "#3e4a89", "#31688e", "#26828e", "#1f9e89", "#35b779", "#6dcd59", "#fde725"})
    out.push_back(render::parse_hex_rgb(hex));
  return out;
}

// Always returns finite bounds with the lower one first, so the levels built from them can
// increase. A missing, non-finite or reversed range becomes 0 to 1.
std::pair<double, double> usable_range(std::optional<std::pair<float, float>> range) {
  if (!range) return {0.0, 1.0};
  const double lo = range->first;
  const double hi = range->second;
  if (!std::isfinite(lo) || !std::isfinite(hi)) return {0.0, 1.0};
  if (hi > lo) return {lo, hi};
  if (hi == lo) {
    // A constant field is widened by 5 percent on each side, so 5 to 5 becomes 4.75 to 5.25. Zero
    // has no size to scale and becomes -1 to 1, and the 1e-6 floor keeps tiny values from giving
    // almost no width.
    const double e = lo == 0.0 ? 1.0 : std::max(std::fabs(lo) * 0.05, 1e-6);
    return {lo - e, lo + e};
  }
  return {0.0, 1.0};
}

}  // namespace

FieldPresentation resolve_color_range_with(std::string_view name, std::string_view units,
                                           std::optional<std::pair<float, float>> range, render::PlotStyle style,
                                           std::span<const render::Rgba> theme_colors) {
  const auto [lo, hi] = usable_range(range);
  render::ColorScale scale;
  scale.levels.reserve(10);
  // Ten evenly spaced levels bound nine bands: a range of 0 to 90 gives 0, 10, 20 and so on up to
  // 90.
  for (int k = 0; k < 10; ++k) scale.levels.push_back(lo + static_cast<double>(k) * (hi - lo) / 9.0);
  if (!theme_colors.empty()) {
    scale.colors =
        render::theme_product_colormap(std::vector<render::Rgba>(theme_colors.begin(), theme_colors.end()), 9);
  }
  // Covers both an empty theme and a theme colormap that came back empty.
  if (scale.colors.empty()) scale.colors = builtin_sequential_colors();
  scale.extend = render::Extend::Neither;
  FieldPresentation p;
  p.color_scale = std::move(scale);
  // Trimming only decides whether there is a unit to show; the text inside the brackets is the
  // original. "Wind" with "m/s" becomes "Wind [m/s]".
  p.title = base::utf8::trim(units).empty() ? std::string(name) : std::string(name) + " [" + std::string(units) + "]";
  p.units = std::string(units);
  // Styles that do not refine map levels get half the subdivision. The same factor is used for the
  // map, the palette and the colour bar so that they stay in step.
  const std::uint64_t factor = keeps_lower_refinement(style) ? 8 : 16;
  p.subdivision_factor = factor;
  p.color_interpolation = factor;
  p.subdivision_min_levels = 5;
  // The colour bar is refined as the map is: refined once, each of its nine
  // bands would take the colour at its lower edge, and the top one a flat
  // green while the map paints its highest values yellow.
  p.second_subdivision_factor = factor;
  p.second_subdivision_min_levels = p.subdivision_min_levels;
  p.subdivision_flag = true;
  p.tick_step.reset();
  p.conversion = DisplayConversion::None;
  return p;
}

std::vector<render::Rgba> default_product_ramp() {
  std::vector<render::Rgba> out;
  for (std::string_view hex :
       {"#440154", "#482878", "#3e4a89", "#31688e", "#26828e", "#1f9e89", "#35b779", "#6dcd59", "#b5de2b", "#fde725"})
    out.push_back(render::parse_hex_rgb(hex));
  return out;
}

// Looks up the installed theme and the environment's plot style, then hands them over. Call
// resolve_color_range_with directly to supply both explicitly.
FieldPresentation resolve_color_range(std::string_view name, std::string_view units,
                                      std::optional<std::pair<float, float>> range) {
  const render::RenderTheme& theme = render::installed_theme();
  return resolve_color_range_with(name, units, range, render::plot_style_from_env(), theme.sequential);
}

// Non-finite values are skipped. With no finite value at all the result is empty, which the range
// resolver turns into 0 to 1.
std::optional<std::pair<float, float>> finite_value_range(std::span<const float> values) noexcept {
  std::optional<std::pair<float, float>> r;
  for (float v : values) {
    if (!std::isfinite(v)) continue;
    if (!r) {
      r = std::pair{v, v};
    } else {
      r->first = std::min(r->first, v);
      r->second = std::max(r->second, v);
    }
  }
  return r;
}

// The unit text and the conversion are set together, so the label describes the numbers as stored.
void keep_native_units(FieldPresentation& p, std::string_view units) {
  p.units = std::string(units);
  p.conversion = DisplayConversion::None;
}

// Expects values in metres per second: 10 becomes about 19.44 kt.
void use_knots(FieldPresentation& p) {
  p.units = "kt";
  p.conversion = DisplayConversion::MetrePerSecondToKnot;
}

// Copies the settings only. The conversion is not read here and the field's values are not
// changed, so converting them is a separate step through apply_display_conversion.
void apply_field_presentation(render::RenderRequest& req, const FieldPresentation& p) {
  req.color_scale = p.color_scale;
  req.discretize.map_subdivisions = p.subdivision_factor;
  req.discretize.map_min_levels = p.subdivision_min_levels;
  req.discretize.palette_samples = p.color_interpolation;
  req.discretize.bar_subdivisions = p.second_subdivision_factor;
  req.discretize.bar_min_levels = p.second_subdivision_min_levels;
  req.continuous_colorbar = p.subdivision_flag;
  req.colorbar_tick_step = p.tick_step;
  req.title = p.title;
  req.field.units = p.units;
}

}  // namespace skarvel::products
