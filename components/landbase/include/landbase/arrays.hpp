// Coordinate and metric arrays of a model grid on its four staggers.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "landbase/grid.hpp"

namespace landbase {

struct StaggerShape {
  std::int64_t nx = 0;
  std::int64_t ny = 0;
  double x_offset = 0;
  double y_offset = 0;
};
// Stagger codes 0 (mass), 1 (x-staggered), 2 (y-staggered), 3 (corners).
StaggerShape stagger_shape(const GridSpec& spec, std::uint32_t stagger);

using ArrayPair = std::pair<std::vector<double>, std::vector<double>>;

// The grid must pass check_grid_usable for the stagger's counts.
ArrayPair grid_lat_lon_arrays(const ModelGrid& grid, std::uint32_t stagger);
ArrayPair coriolis_arrays(const ModelGrid& grid, std::uint32_t stagger);
ArrayPair rotation_arrays(const ModelGrid& grid, std::uint32_t stagger);
std::vector<double> map_scale_factor_array(const ModelGrid& grid, std::uint32_t stagger);

}  // namespace landbase
