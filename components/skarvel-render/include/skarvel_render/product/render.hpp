// The top-level render of a map product: checks, preparation, the map area
// (supersampled when the style asks), post-render passes, footer and PNG;
// the panel variant that stops at the canvas; the panel georeference; and
// multi-panel pictures.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "skarvel_render/canvas/draw.hpp"
#include "skarvel_render/panel/grid.hpp"
#include "skarvel_render/panel/panel_render.hpp"
#include "skarvel_render/product/post_render.hpp"
#include "skarvel_render/request/render_error.hpp"
#include "skarvel_render/request/request.hpp"

namespace skarvel::render {

// A request that draws no field of its own: no RGBA grid, no colour bar, and
// the one-transparent-colour scale on [0, 1].
bool placeholder_mode(const RenderRequest& request);
// The basemap-only panel of a multi-panel figure: no RGBA grid, no colour
// bar, and the one-transparent-colour scale on [0, 1] without extension. A
// transparent_below threshold does not leave this mode, as it leaves the
// single-map one.
bool panel_basemap_only(const RenderRequest& request);

// The projection block of a render: the template's free parameters from the
// centre or the grid; an error text for templates it cannot resolve.
std::expected<ResolvedProjection, std::string> resolve_projection(const ProjectionTemplate& tmpl,
                                                                  std::optional<double> center_lat,
                                                                  std::optional<double> center_lon,
                                                                  std::span<const float> lat,
                                                                  std::span<const float> lon);

// The supersampled map area: painted at an integer multiple of the canvas
// with its pixel settings scaled, resampled back down and sharpened when
// asked; a factor of 0 or 1 paints directly.
MapAreaResult render_panel_supersampled(std::span<const double> values, std::uint64_t ny, std::uint64_t nx,
                                        const PreparedRender& prepared);

std::expected<RenderedPanel, RenderError> render_map_png(const RenderRequest& request, PlotStyle style,
                                                         PngCompression compression);
// Builds into the request's batch caches (its coverage masks and line
// plans) what render_map_png would build there for it, without drawing or
// encoding: a map of the same request drawn later finds them made. Nothing
// is done for a request without those caches.
std::expected<void, RenderError> warm_map_caches(const RenderRequest& request, PlotStyle style);
// The same preparation and map area for one panel of a composed picture:
// the canvas only (no passes, footer or encoding).
std::expected<RgbaImage, RenderError> render_map_png_for_panel(const RenderRequest& request);

// Renders every panel and composes them on the layout's grid.
std::expected<RgbaImage, RenderError> render_panel_png(const PanelLayout& layout,
                                                       std::span<const RenderRequest> requests);

// The georeference as a JSON document (pretty, keys in record order).
std::string panel_georeference_json(const PanelGeoreference& g);

}  // namespace skarvel::render
