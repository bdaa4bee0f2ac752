// The raster path of regular latitude-longitude grids: every map pixel is
// taken back to latitude and longitude through the inverse projection and
// the grid is sampled there (periodic grids wrap across the date line).
#pragma once

#include <optional>
#include <span>
#include <utility>

#include "skarvel_render/color/colormap.hpp"
#include "skarvel_render/map/projection.hpp"
#include "skarvel_render/rasterize/raster.hpp"

namespace skarvel::render {

// (latitude, longitude) in degrees of a projected point, or nothing when the
// point lies outside the projection's map (polar stereographic has none).
std::optional<std::pair<double, double>> inverse_project(const ProjectionTransform& t, double x, double y);

// A layer image of width x height over the projected extent (x_min, x_max,
// y_min, y_max); empty when the grid is not a regular lat/lon grid.
LayerImage inverse_raster(std::span<const double> values, std::uint64_t ny, std::uint64_t nx,
                          std::span<const double> lat, std::span<const double> lon, const ProjectionTransform& t,
                          std::array<double, 4> extent, const InverseRasterRecord& record, bool nearest,
                          const DiscreteColormap& cmap, std::uint32_t width, std::uint32_t height);

}  // namespace skarvel::render
