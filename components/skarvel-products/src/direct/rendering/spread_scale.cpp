/*
 * Derives a colour scale from the data themselves, with evenly spaced levels from zero to a
 * rounded value near the top of the sample, and fills contours on a projected domain with the
 * scale held in a request. The fill uses up the request: it may replace the colour scale and it
 * overwrites the field values, so any other reader of that field has to run first.
 */
#include "skarvel/products/spread_scale.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include <limits>

#include "base/result.hpp"
#include "skarvel_render/color/weather.hpp"

namespace skarvel::products {

// The smallest of 1, 2, 2.5, 5 or 10 times a power of ten that is not below x: for 37 the power is
// 10 and the result 50. x must be positive and finite for its logarithm to be finite.
double nice_ceiling(double x) noexcept {
  const double b = std::pow(10.0, std::floor(std::log10(x)));
  for (double m : {1.0, 2.0, 2.5, 5.0})
    if (!(m * b < x)) return m * b;
  return 10.0 * b;
}

ColorScale spread_color_scale(std::span<const float> values) {
  std::vector<double> kept;
  kept.reserve(values.size());
  for (float v : values)
    if (std::isfinite(v)) kept.push_back(std::max(static_cast<double>(v), 0.0));
  double p = 1.0;
  if (!kept.empty()) {
    // Rank at 99 percent, so a few outliers do not stretch the scale: 201 values give index 198,
    // and the two largest are ignored.
    const double at = std::round(static_cast<double>(kept.size() - 1) * 0.99);
    const auto i = static_cast<std::size_t>(at);
    if (i < kept.size()) {
      std::nth_element(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(i), kept.end());
      p = kept[i];
    }
  }
  if (!std::isfinite(p) || !(p > 0.0)) p = 1.0;
  const double upper = std::max(nice_ceiling(p), 0.1);
  // Upper 50 gives 3.125, which rounds up to a step of 5.
  double s = upper * 0.0625;
  if (!std::isfinite(s) || !(s > 0.0)) s = 0.1;
  const double step = std::max(nice_ceiling(s), 0.01);
  // Half a step of slack keeps upper itself in despite rounding in the sum. The tiny deduction
  // settles ties: upper 2.5 with step 0.2 ends at 2.4, not 2.6.
  const double limit = upper + 0.5 * step - 1e-9 * step;
  std::vector<double> levels;
  for (double v = 0.0; v < limit; v += step) levels.push_back(v);
  std::vector<Rgba> colors;
  for (std::string_view h : {"#f7fbff", "#deebf7", "#c6dbef", "#9ecae1", "#6baed6", "#3182bd", "#08519c", "#08306b"})
    colors.push_back(render::parse_hex_rgb(h));
  return ColorScale{std::nullopt, std::move(levels), std::move(colors), ColorExtend::Max};
}

std::expected<render::ContourFillLayers, render::RenderError> projected_contour_fill(render::RenderRequest& request,
                                                                                     std::uint64_t fill_refinement) {
  ColorScale scale;
  if (const auto* named = std::get_if<render::NamedScale>(&request.color_scale)) {
    scale = render::color_scale_for_palette(*named);
  } else {
    scale = std::get<ColorScale>(request.color_scale);
  }
  if (fill_refinement >= 2) {
    // The refined scale is written back so that the request matches what is drawn; a refinement of
    // 0 or 1 leaves it alone.
    scale = render::rescale_color_scale(scale, fill_refinement, 2);
    request.color_scale = scale;
  }
  static const render::ProjectedDomain kEmpty;
  const render::ProjectedDomain& d = request.projected_domain ? *request.projected_domain : kEmpty;
  const auto& shape = request.field.grid.shape;
  TESSOR_ASSIGN_OR_RETURN(
      auto layers, render::render_projected_contour_fill(request.field.values, shape.nx, shape.ny, d.x, d.y,
                                                         render::ColorScaleSource{scale}, render::DiscretizeSettings{},
                                                         {}, Rgba{0, 0, 0, 255}, 1));
  std::fill(request.field.values.begin(), request.field.values.end(), std::numeric_limits<float>::quiet_NaN());
  return layers;
}

}  // namespace skarvel::products
