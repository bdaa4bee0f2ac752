/*
 * Finds the block of grid cells that covers a map extent and cuts row-major planes and lat/lon
 * grids down to it. Both window searches feed the cells inside the extent to one running minimum
 * and maximum of columns and rows, which is then padded, clipped to the grid and returned as a
 * half-open window. The cropping functions do not check the window against the data, so it must
 * come from a grid with the same nx and ny as the plane being cut.
 */
#include "skarvel/products/grid_crop.hpp"

#include <algorithm>
#include <cmath>

#include "base/result.hpp"

namespace skarvel::products {
namespace {

// Bounds are inclusive cell indexes and mean nothing while any is false.
struct Extremes {
  bool any = false;
  std::size_t min_col = 0, max_col = 0, min_row = 0, max_row = 0;
  void add(std::size_t col, std::size_t row) {
    if (!any) {
      min_col = max_col = col;
      min_row = max_row = row;
      any = true;
      return;
    }
    min_col = std::min(min_col, col);
    max_col = std::max(max_col, col);
    min_row = std::min(min_row, row);
    max_row = std::max(max_row, row);
  }
};

// Pad sums saturate: a pad beyond the grid keeps the whole grid.
std::size_t sat_add(std::size_t a, std::size_t b) { return a > SIZE_MAX - b ? SIZE_MAX : a + b; }

// The maxima are inclusive and the window ends exclusive, hence the extra 1: columns 10 to 20 of
// 100 with pad 6 give x_start 4 and x_end 27. Gives none when the padded block already reaches all
// four edges.
std::optional<CropWindow> window_of(const Extremes& e, std::size_t nx, std::size_t ny, std::size_t pad) {
  const std::size_t row_end = sat_add(sat_add(e.max_row, pad), 1);
  const std::size_t col_end = sat_add(sat_add(e.max_col, pad), 1);
  const bool needed = row_end < ny || e.min_row > pad || e.min_col > pad || col_end < nx;
  if (!needed) return std::nullopt;
  return CropWindow{e.min_col < pad ? 0 : e.min_col - pad, std::min(col_end, nx), e.min_row < pad ? 0 : e.min_row - pad,
                    std::min(row_end, ny)};
}

// Maps a longitude into (-180, 180]: 190 becomes -170, and -180 becomes 180. fmod leaves a value
// strictly between -360 and 360, so one shift is enough.
double normalize(double lon) {
  double r = std::fmod(lon, 360.0);
  if (r <= -180.0)
    r += 360.0;
  else if (r > 180.0)
    r -= 360.0;
  return r;
}

template <typename T>
std::vector<T> crop_values(std::span<const T> values, std::size_t nx, const CropWindow& w) {
  std::vector<T> out;
  out.reserve((w.x_end - w.x_start) * (w.y_end - w.y_start));
  for (std::size_t y = w.y_start; y < w.y_end; ++y) {
    // The row offset uses the full grid width, not the window's.
    const auto row = values.subspan(y * nx + w.x_start, w.x_end - w.x_start);
    out.insert(out.end(), row.begin(), row.end());
  }
  return out;
}

}  // namespace

ProjectedCropOutcome projected_crop_window(std::size_t nx, std::size_t ny, std::span<const double> x,
                                           std::span<const double> y, const std::array<double, 4>& extent,
                                           std::size_t pad) {
  // nx * ny overflowing cannot match any array length.
  if (ny != 0 && nx > SIZE_MAX / ny) return CropInputMismatch{};
  if (x.size() != nx * ny || y.size() != nx * ny) return CropInputMismatch{};
  if (nx == 0 || ny == 0) return NoPointsInside{};
  Extremes e;
  for (std::size_t row = 0; row < ny; ++row)
    for (std::size_t col = 0; col < nx; ++col) {
      const double px = x[row * nx + col], py = y[row * nx + col];
      // The extent is x min, x max, y min, y max, edges included. A NaN coordinate fails the
      // comparisons and leaves its cell out.
      if (extent[0] <= px && px <= extent[1] && extent[2] <= py && py <= extent[3]) e.add(col, row);
    }
  if (!e.any) return NoPointsInside{};
  if (auto w = window_of(e, nx, ny, pad)) return *w;
  return WholeGrid{};
}

// None means either that no cell lies inside or that nothing would be trimmed;
// projected_crop_window tells the two apart.
std::optional<CropWindow> geographic_crop_window(const LatLonGrid& grid, const GeoBounds& b, std::size_t pad) {
  const std::size_t nx = grid.shape.nx, ny = grid.shape.ny;
  if (nx == 0 || ny == 0) return std::nullopt;
  const double west = normalize(b.west), east = normalize(b.east);
  Extremes e;
  for (std::size_t row = 0; row < ny; ++row)
    for (std::size_t col = 0; col < nx; ++col) {
      const std::size_t k = row * nx + col;
      if (k >= grid.lat_deg.size() || k >= grid.lon_deg.size()) continue;
      const double lat = grid.lat_deg[k], lon0 = grid.lon_deg[k];
      if (!std::isfinite(lat) || !std::isfinite(lon0)) continue;
      if (!(b.south <= lat && lat <= b.north)) continue;
      const double lon = normalize(lon0);
      // West above east means the box crosses the antimeridian: with 170 to -170, both 175 and
      // -175 are inside and 0 is not.
      const bool inside = west <= east ? (west <= lon && lon <= east) : (lon >= west || lon <= east);
      if (inside) e.add(col, row);
    }
  if (!e.any) return std::nullopt;
  return window_of(e, nx, ny, pad);
}

std::vector<double> crop_values_f64(std::span<const double> values, std::size_t nx, const CropWindow& w) {
  return crop_values(values, nx, w);
}
std::vector<float> crop_values_f32(std::span<const float> values, std::size_t nx, const CropWindow& w) {
  return crop_values(values, nx, w);
}

// A wrapped window runs from x_start to the row's end and goes on at column 0 up to x_end: nx 360,
// x_start 350 and x_end 10 give 20 columns.
std::vector<float> crop_plane_window(std::span<const float> values, std::size_t nx, const CropWindow& w) {
  if (!w.wrapped) return crop_values_f32(values, nx, w);
  std::vector<float> out;
  out.reserve((nx - w.x_start + w.x_end) * (w.y_end - w.y_start));
  for (std::size_t y = w.y_start; y < w.y_end; ++y) {
    const auto tail = values.subspan(y * nx + w.x_start, nx - w.x_start);
    const auto head = values.subspan(y * nx, w.x_end);
    out.insert(out.end(), tail.begin(), tail.end());
    out.insert(out.end(), head.begin(), head.end());
  }
  return out;
}

// Needs an unwrapped window, since the width is plainly x_end minus x_start.
std::expected<LatLonGrid, SkarvelError> crop_lat_lon_grid(const LatLonGrid& grid, const CropWindow& w) {
  const std::size_t nx = w.x_end - w.x_start, ny = w.y_end - w.y_start;
  TESSOR_ASSIGN_OR_RETURN(auto shape, GridShape::create(nx, ny));
  return LatLonGrid::create(shape, crop_values_f32(grid.lat_deg, grid.shape.nx, w),
                            crop_values_f32(grid.lon_deg, grid.shape.nx, w));
}

}  // namespace skarvel::products
