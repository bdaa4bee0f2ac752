// Wind barb and streamline layers of direct products, built once per wind
// fields and map bounds and shared through caches by every product of one
// render run.
#pragma once

#include <cstdint>
#include <vector>

#include "skarvel/models/plot_recipe.hpp"
#include "skarvel/products/display_units.hpp"
#include "skarvel/products/render_rules.hpp"
#include "skarvel_render/request/types.hpp"

namespace skarvel::products {

// As filled here: stride_x/stride_y are the grid cells between barbs,
// target_spacing_px the spacing setting, barb_length the length setting.
using BarbLayer = render::WindBarbLayer;
// As filled here: seed_stride_x/seed_stride_y are the x and y seed spacings
// in grid cells, step_cells and width the two shape factors 0.8 and 2.5,
// max_steps the step count 14.
using StreamlineLayer = render::StreamlineLayer;

using BarbLayerCache = SharedCache<WindKey, std::vector<BarbLayer>, WindKeyHash>;
using StreamlineLayerCache = SharedCache<WindKey, std::vector<StreamlineLayer>, WindKeyHash>;

struct BarbSettings {
  double spacing_px = 0.0;
  double length_px = 20.0;
  std::uint32_t halo_width = 1;
  std::uint32_t line_width = 1;
};
// SKARVEL_BARB_SPACING_PX, SKARVEL_BARB_LENGTH_PX, SKARVEL_BARB_HALO_WIDTH,
// SKARVEL_BARB_WIDTH, read now.
BarbSettings barb_settings_from_env();

// m/s to knots in single precision, a new list of the full length.
std::vector<float> to_knots(std::span<const float> ms);

// The process override, then SKARVEL_WIND_STREAMLINES, then: streamlines
// unless the grid is a regular lat/lon grid.
bool streamlines_enabled(const LatLonGrid& u_grid);

std::vector<StreamlineLayer> streamline_layers_for_product(const models::PlotRecipe& recipe, const LoadedFields& fields,
                                                           const render::GeoBounds& bounds, StreamlineLayerCache& cache,
                                                           BarbStrideCache& strides);
std::vector<BarbLayer> barb_layers_for_product(const models::PlotRecipe& recipe, const LoadedFields& fields,
                                               const render::GeoBounds& bounds, BarbLayerCache& cache,
                                               BarbStrideCache& strides);

}  // namespace skarvel::products
