// The colour scale of ensemble spread and standard-deviation maps: from 0 to
// a tidy value near the 99th percentile of the display values.
#pragma once

#include <cstdint>
#include <expected>
#include <span>

#include "skarvel/products/plot_design.hpp"
#include "skarvel_render/panel/panel_render.hpp"
#include "skarvel_render/request/render_error.hpp"
#include "skarvel_render/request/request.hpp"

namespace skarvel::products {

// The first of b, 2b, 2.5b, 5b (b = 10^floor(log10 x)) not below x, else 10b.
double nice_ceiling(double x) noexcept;

ColorScale spread_color_scale(std::span<const float> values);

// Render mode 3: the fill drawn as projected contour polygons. The scale is
// expanded from a named palette and, with a refinement of 2 or more, each
// level interval is split that many times (the request keeps the result).
// On success every fill value becomes NaN and the polygons and lines are
// returned for the caller to append after its terrain polygons and frame
// lines; a projected grid whose size differs from the field is refused.
std::expected<render::ContourFillLayers, render::RenderError> projected_contour_fill(render::RenderRequest& request,
                                                                                     std::uint64_t fill_refinement);

}  // namespace skarvel::products
