// The whole picture of one scalar map product before any post-render pass:
// layout, aspect fit, projected pixels, background and under-field basemap
// (both cached per thread), the field and overlay layers, titles, frames and
// the colour bar.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "skarvel_render/chrome_layout.hpp"
#include "skarvel_render/draw.hpp"
#include "skarvel_render/request.hpp"

namespace skarvel::render {

// What the field-layer stage reports back to the panel.
struct FieldLayerOutcome {
  std::optional<DataFrameRect> data_frame;             // a replacement data frame
  std::optional<std::array<std::uint32_t, 4>> data_rect;  // x0, x1, y0, y1 (map-relative)
  bool colorbar_flag = false;
};

// Draws the field and every overlay of a prepared render into the map
// rectangle of the canvas, clipped to `clip`.
FieldLayerOutcome rasterize_prepared_field(Canvas& canvas, std::span<const double> values, std::uint64_t ny,
                                           std::uint64_t nx, const PreparedRender& request,
                                           const ChromeLayout& layout, std::span<const ProjectedPixel> pixels,
                                           const std::optional<DataFrameRect>& data_frame, std::uint32_t edge_margin,
                                           const ClipRect& clip, Rgba page_fill);

// Draws line layers given in projected map units through the extent
// (xmin, xmax, ymin, ymax) onto the map rectangle, clipped.
void draw_basemap_lines(Canvas& canvas, const ChromeLayout& layout, const std::array<double, 4>& extent,
                        const std::vector<LineLayer>& layers, const ChromeMetrics& metrics,
                        const std::optional<ClipRect>& clip);

// The pixel position of every grid point inside a map of the given size,
// through the extent; invalid where it falls more than a tenth outside.
std::vector<ProjectedPixel> project_grid_pixels(const ProjectedMap& map, const std::array<double, 4>& extent,
                                                std::uint32_t width, std::uint32_t height);

MapAreaResult render_scalar_panel(std::span<const double> values, std::uint64_t ny, std::uint64_t nx,
                                  const PreparedRender& request);

}  // namespace skarvel::render
