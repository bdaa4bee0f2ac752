// Cutting a grid down to the rows and columns that cover a domain, plus a
// margin of pad cells: windows from projected or geographic coordinates,
// and the crop of value arrays and of a LatLonGrid.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "skarvel/grid.hpp"
#include "skarvel/products/projection_choice.hpp"

namespace skarvel::products {

struct CropWindow {
  std::size_t x_start = 0;
  std::size_t x_end = 0;
  std::size_t y_start = 0;
  std::size_t y_end = 0;
  // Columns x_start .. nx - 1 followed by 0 .. x_end - 1 of every row.
  bool wrapped = false;
  friend bool operator==(const CropWindow&, const CropWindow&) = default;
};

struct NoPointsInside {
  friend bool operator==(const NoPointsInside&, const NoPointsInside&) = default;
};
struct WholeGrid {
  friend bool operator==(const WholeGrid&, const WholeGrid&) = default;
};
struct CropInputMismatch {
  std::string text = "projected crop inputs did not match surface grid size";
  friend bool operator==(const CropInputMismatch&, const CropInputMismatch&) = default;
};
using ProjectedCropOutcome = std::variant<NoPointsInside, WholeGrid, CropWindow, CropInputMismatch>;

// extent: x_min, x_max, y_min, y_max.
ProjectedCropOutcome projected_crop_window(std::size_t nx, std::size_t ny, std::span<const double> x,
                                           std::span<const double> y, const std::array<double, 4>& extent,
                                           std::size_t pad);
std::optional<CropWindow> geographic_crop_window(const LatLonGrid& grid, const GeoBounds& bounds, std::size_t pad);
std::vector<double> crop_values_f64(std::span<const double> values, std::size_t nx, const CropWindow& w);
std::vector<float> crop_values_f32(std::span<const float> values, std::size_t nx, const CropWindow& w);
std::expected<LatLonGrid, SkarvelError> crop_lat_lon_grid(const LatLonGrid& grid, const CropWindow& w);
// Plain or wrapped windows of one plane.
std::vector<float> crop_plane_window(std::span<const float> values, std::size_t nx, const CropWindow& w);

}  // namespace skarvel::products
