// Resampling rasters onto a target frame (CRS, transform, rows, cols) and
// assembling tile mosaics.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "landbase/crs.hpp"
#include "landbase/raster.hpp"

namespace landbase {

enum class ResampleMethod : std::uint8_t { Average = 0, Bilinear = 1, Nearest = 2 };

// Fractional source column and row of every target corner (i, r) at index
// r*(cols+1)+i; NaN where a corner has no source position.
struct CornerArrays {
  std::vector<double> cols;
  std::vector<double> rows;
};

CornerArrays source_pixel_corners(const Raster& source, const RasterCrs& target_crs, const GeoTransform& target,
                                  std::uint64_t rows, std::uint64_t cols);

// rows x cols values, output row 0 the target transform's last (southern) row.
Result<std::vector<double>> warp_continuous(const Raster& source, const RasterCrs& target_crs,
                                            const GeoTransform& target, std::uint64_t rows, std::uint64_t cols,
                                            ResampleMethod method);

// K planes of rows x cols fractions of categories 1..K.
Result<std::vector<double>> warp_categories(const std::vector<std::int16_t>& values,
                                            const std::vector<std::uint8_t>& valid, const Raster& geometry,
                                            const RasterCrs& target_crs, const GeoTransform& target, std::uint64_t rows,
                                            std::uint64_t cols, std::uint64_t k);

// Tiles of one CRS onto one north-up raster over [west, south, east, north].
Result<std::pair<Raster, std::uint64_t>> mosaic_tiles(const std::vector<Raster>& tiles,
                                                      const std::array<double, 4>& bounds,
                                                      std::optional<double> resolution, std::optional<double> nodata);

}  // namespace landbase
