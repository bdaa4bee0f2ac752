// The model grid as a raster frame, and the terrain override.
#pragma once

#include <cstdint>

#include "landbase/fields.hpp"
#include "landbase/raster.hpp"

namespace landbase {

struct GridFrame {
  RasterCrs crs;
  GeoTransform transform{};
  std::uint64_t rows = 0;
  std::uint64_t cols = 0;
};

// The mass grid as a north-up raster in the grid's own projection.
GridFrame model_grid_as_raster(const GridSpec& grid);

// A copy of the spec widened by h cells on every side (known point moved
// with it); a halo too wide for the grid's sizes is refused.
Result<GridSpec> widen_grid(const GridSpec& grid, std::uint64_t h);

// Averages the raster onto the grid widened by `halo`, refuses holes,
// smooths and cuts the halo: ny x nx, south row first.
Result<FieldPlane> resample_terrain_to_grid(const GridSpec& grid, const Raster& raster, std::uint64_t halo,
                                            std::uint64_t passes);

}  // namespace landbase
