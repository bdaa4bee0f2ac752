// Resampling rasters onto a target frame (CRS, transform, rows, cols) and
// assembling tile mosaics.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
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

// The (rows + 1) x (cols + 1) corners of the target cells in the source's
// pixels: each corner projected once, a corner row per task on the pool.
CornerArrays source_pixel_corners(const Raster& source, const RasterCrs& target_crs, const GeoTransform& target,
                                  std::uint64_t rows, std::uint64_t cols);
// Corner row r of that mapping: the target point of each corner through the
// target projector's inverse and the source projector's forward, then the
// source transform, into out (sized for every corner).
void map_points_to_source_pixels(std::size_t r, const CrsProjector& target_projector,
                                 const CrsProjector& source_projector, const GeoTransform& target,
                                 const GeoTransform& source, std::uint64_t cols, CornerArrays& out);

// rows x cols values from a continuous source by footprint average (falling
// back to bilinear, then nearest), bilinear or nearest sampling at each
// cell's corners; output row 0 is corner row rows - 1's cells.
std::vector<double> warp_average_cells(const CornerArrays& corners, std::uint64_t rows, std::uint64_t cols,
                                       ResampleMethod method, const Raster& source);

// The fractions of categories 1..K in each cell of corner row l: value
// (i, k) at k * cols + i; NaN for a cell with no valid pixel in or under it.
std::vector<double> warp_category_fractions_row(std::size_t l, const CornerArrays& corners, std::uint64_t cols,
                                                std::uint64_t k, const std::vector<std::uint8_t>& valid,
                                                const std::vector<std::int16_t>& values, std::uint64_t width,
                                                std::uint64_t height);

// For each listed row r and column i < width, the first non-NaN tile value at
// the pixel centre (left + (i + 0.5) x_step, top - (r + 0.5) y_step): value
// (i, r) at k * width + i for the k-th listed row; NaN where no tile has one.
std::vector<double> sample_mosaic_rows(std::span<const std::uint64_t> rows, std::uint64_t width, double top,
                                       double y_step, double left, double x_step, const std::vector<Raster>& tiles);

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
