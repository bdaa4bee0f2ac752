// The whole picture of one scalar map product before any post-render pass:
// layout, aspect fit, projected pixels (cached per thread), background and
// under-field basemap (the canvas kept per thread where linework lies under
// the field), the field and overlay layers, titles, frames and the colour
// bar.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "skarvel_render/panel/chrome_layout.hpp"
#include "skarvel_render/canvas/draw.hpp"
#include "skarvel_render/request/request.hpp"

namespace skarvel::render {

// The pixel position of every grid point inside a map of the given size,
// through the extent; invalid where it falls more than a tenth outside.
std::vector<ProjectedPixel> project_grid_pixels(const ProjectedMap& map, const std::array<double, 4>& extent,
                                                std::uint32_t width, std::uint32_t height);

MapAreaResult render_scalar_panel(std::span<const double> values, std::uint64_t ny, std::uint64_t nx,
                                  const PreparedRender& request);

// What render_scalar_panel builds into the batch's caches before it draws,
// built without drawing, on the calling thread: the trace of the linework
// over the field and the grid's domain mask. A map drawn later with
// the same layout, extent, linework and grid takes them from the caches.
void warm_scalar_panel(std::uint64_t ny, std::uint64_t nx, const PreparedRender& request);

}  // namespace skarvel::render
