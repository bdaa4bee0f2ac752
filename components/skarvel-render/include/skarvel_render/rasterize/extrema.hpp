// High and low markers of a contoured field: the field is coarsened and
// smoothed, window extrema in the outer percentiles become candidates, at
// most three of each kind are kept far apart and drawn as "H" / "L" with
// their value.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "skarvel_render/rasterize/raster.hpp"

namespace skarvel::render {

struct ExtremumCandidate {
  double value = 0.0;
  double smoothed = 0.0;
  std::int32_t x = 0;
  std::int32_t y = 0;
};

// Largest (or smallest) finite value within i - r .. i + r; NaN without one.
std::vector<double> windowed_extremum_1d(std::span<const double> values, std::uint64_t r, bool maximum);
std::vector<double> windowed_extremum_2d(std::span<const double> grid, std::uint64_t columns, std::uint64_t rows,
                                         std::uint64_t r, bool maximum);
// The grid (rows x columns) smoothed `passes` times by the mean of the
// finite values within r of each cell, first along its row, then along its
// column (NaN where the window holds none); each mean a running sum and count.
std::vector<double> smooth_window_means(std::span<const double> grid, std::uint64_t columns, std::uint64_t rows,
                                        std::uint64_t r, int passes);
std::vector<ExtremumCandidate> select_extrema(std::vector<ExtremumCandidate> candidates, bool highs, double width,
                                              double height);
void draw_extremum_marker(Canvas& canvas, std::uint32_t scale, const char* letter, double value, std::int32_t x,
                          std::int32_t y, Rgba color, Rgba halo);
// SKARVEL_EXTREMA_ANALYSIS_STRIDE: 1 to 16, 1 when unset or malformed.
std::uint64_t extrema_analysis_stride();

// Finds and draws the markers of one layer's values (ny x nx) in the map
// rectangle; screen points and the clip mask may be empty.
void draw_layer_extrema(Canvas& canvas, PixelRect map, std::uint32_t marker_scale, Rgba halo,
                        std::span<const double> values, std::uint64_t ny, std::uint64_t nx,
                        std::span<const ProjectedPixel> screen, const LayerImage* clip);

}  // namespace skarvel::render
