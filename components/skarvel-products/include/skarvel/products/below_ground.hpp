// Below-ground blanking of pressure-level products: cells where the level
// lies under the terrain are blanked in the fill, contour and barb values
// and covered by terrain polygons.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "skarvel/field_selector.hpp"
#include "skarvel/products/display_units.hpp"
#include "skarvel_render/request/request.hpp"

namespace skarvel::products {

// One filled polygon of the request: a closed ring of projected points.
struct TerrainPolygon {
  std::vector<render::XY> ring;
  render::Rgba color{210, 200, 181, 255};
  std::uint8_t style = 3;
};

// 1 where a value is finite and strictly below the threshold.
std::vector<std::uint8_t> below_level_mask(std::span<const float> values, float threshold);

// The rings covering the set blocks of a mask, row pair by row pair; rings
// that touch a non-finite point are left out.
std::vector<TerrainPolygon> terrain_polygons(std::span<const std::uint8_t> mask, std::size_t nx, std::size_t ny,
                                             std::span<const double> x, std::span<const double> y);

// Blanks the request's fill, contour overlays and barb layers under the
// grown mask and returns the terrain polygons to append to its polygon list.
// Nothing happens without a surface pressure field, for non-isobaric fills,
// or when the shapes do not agree.
std::vector<TerrainPolygon> below_ground_blanking(render::RenderRequest& request, const FieldSelector& fill,
                                                  const LoadedFields& fields);

}  // namespace skarvel::products
