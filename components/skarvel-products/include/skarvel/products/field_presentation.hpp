// How a stored field is drawn: colour scale, title, units label, tick step,
// colour-scale refinement and the value conversion applied before drawing.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "skarvel_render/color/colormap.hpp"
#include "skarvel_render/request/request.hpp"
#include "skarvel_render/request/types.hpp"

namespace skarvel::products {

// Applied to every finite value in f32 arithmetic before rendering.
enum class DisplayConversion : std::uint8_t {
  None = 0,
  KelvinToFahrenheit = 1,
  KelvinToCelsius = 2,
  PascalToHectopascal = 3,
  MillimetreToInch = 4,
  MetreToMile = 5,
  PerSecondToPer1e5Second = 6,
  MetrePerSecondToKnot = 7,
  KilogramPerCubicMetreToMicrogram = 8,
  KilogramPerSquareMetreToMilligram = 9,
  CelsiusToFahrenheit = 10,
};
inline constexpr std::uint8_t DISPLAY_CONVERSION_COUNT = 11;

// The conversion of a code; none for a code above 10.
std::optional<DisplayConversion> display_conversion_from_code(std::uint8_t code) noexcept;
// One value; non-finite values pass unchanged.
float apply_display_conversion(DisplayConversion c, float x) noexcept;
void apply_display_conversion(DisplayConversion c, std::span<float> values) noexcept;

struct FieldPresentation {
  std::optional<double> tick_step;
  render::ColorScaleSource color_scale = render::ColorScale{};
  std::string title;
  std::string units;
  std::uint64_t subdivision_factor = 4;
  std::uint64_t subdivision_min_levels = 2;
  std::uint64_t color_interpolation = 4;
  std::uint64_t second_subdivision_factor = 1;
  std::uint64_t second_subdivision_min_levels = render::NO_LEVEL_LIMIT;
  bool subdivision_flag = true;
  DisplayConversion conversion = DisplayConversion::None;
};

// Whether a plot style keeps the lower colour-scale refinement: the styles
// "default", "clean" and "reference" name (and their synonyms).
bool keeps_lower_refinement(render::PlotStyle style) noexcept;

// The default refinement (4, 2, 4; 1, no limit; flag set), raised for the
// plot styles that refine more: factor and interpolation at least 16, the
// minimum level count at most 5.
void apply_default_refinement(FieldPresentation& p, render::PlotStyle style) noexcept;

// The generic presentation of a field from its finite value range: ten even
// levels over [min, max] (widened when min equals max, [0, 1] without a
// usable range) on a nine-colour sequential map. Always succeeds.
FieldPresentation resolve_color_range(std::string_view name, std::string_view units,
                                      std::optional<std::pair<float, float>> range);
// The same with an explicit plot style and sequential theme colours (empty
// for none); resolve_color_range reads both from the process.
FieldPresentation resolve_color_range_with(std::string_view name, std::string_view units,
                                           std::optional<std::pair<float, float>> range, render::PlotStyle style,
                                           std::span<const render::Rgba> theme_colors);

// The map products' default ramp: ten opaque sequential colours, dark
// violet through blue and green to yellow.
std::vector<render::Rgba> default_product_ramp();

// The smallest and largest finite value; none without one.
std::optional<std::pair<float, float>> finite_value_range(std::span<const float> values) noexcept;

// Units label := the text, conversion := none.
void keep_native_units(FieldPresentation& p, std::string_view units);
// Units label := "kt", conversion := m/s to kt.
void use_knots(FieldPresentation& p);

// Copies the colour scale, refinement, tick step, title and units label
// into a render request.
void apply_field_presentation(render::RenderRequest& req, const FieldPresentation& p);

}  // namespace skarvel::products
