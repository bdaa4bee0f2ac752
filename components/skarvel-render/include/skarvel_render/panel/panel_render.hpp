// Pieces around the panel render: the layer check, projected contour fill
// layers and their painting, and the panel georeference a caller publishes
// with a written map.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "skarvel_render/map/basemap_frame.hpp"
#include "skarvel_render/color/colormap.hpp"
#include "skarvel_render/canvas/contour_fill.hpp"
#include "skarvel_render/canvas/draw.hpp"
#include "skarvel_render/request/render_error.hpp"
#include "skarvel_render/request/request.hpp"

namespace skarvel::render {

inline constexpr const char* kPanelGeoreferenceSchema = "skarvel.panel-georeference/v1";

struct PanelGeoreference {
  std::string schema = kPanelGeoreferenceSchema;
  ResolvedProjection projection;
  PixelRect plot_rect_px;
  std::array<double, 4> extent{};  // x_min, x_max, y_min, y_max
  GeoBounds geographic_bounds;
  std::uint32_t image_width_px = 0;
  std::uint32_t image_height_px = 0;
};

// A georeference, or the reason none can be published.
using PanelGeoreferenceOutcome = std::variant<PanelGeoreference, std::string>;

// The first mismatch between the grid and a layer of the request.
std::expected<void, RenderError> check_render_layers(const RenderRequest& request);

PanelGeoreferenceOutcome panel_georeference(const RenderRequest& request, const RenderedPanel& panel);

struct ContourFillLayers {
  std::vector<ColoredRing> fill_polygons;  // projected units
  std::vector<BasemapPolyline> contour_lines;
  // point packing, values and scale, topology, fill polygons, isolines,
  // isoline polylines, total
  std::array<base::num::u128, 7> stage_ms{};
};

// Filled bands of a field on a projected grid, coloured by the discretised
// scale, and the isolines at the given levels as two-point lines.
std::expected<ContourFillLayers, RenderError> render_projected_contour_fill(
    std::span<const float> values, std::uint64_t nx, std::uint64_t ny, std::span<const double> x,
    std::span<const double> y, const ColorScaleSource& scale, const DiscretizeSettings& settings,
    const std::vector<double>& line_levels, Rgba line_color, std::uint32_t line_width);

}  // namespace skarvel::render
