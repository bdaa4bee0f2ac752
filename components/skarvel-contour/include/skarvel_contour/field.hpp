// Values on a contour grid.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <variant>
#include <vector>

#include "skarvel_contour/grid.hpp"

namespace skarvel::contour {

// A grid of either kind and nx * ny row-major values; a value that is not
// finite is missing data.
struct GridField {
  std::variant<RectilinearGrid, ProjectedGrid> grid;
  std::vector<double> values;

  [[nodiscard]] std::uint64_t nx() const noexcept;
  [[nodiscard]] std::uint64_t ny() const noexcept;
};

// Attaches values to a grid: the value count must be the point count.
std::expected<GridField, ContourError> new_grid_field(RectilinearGrid grid, std::vector<double> values);
std::expected<GridField, ContourError> new_grid_field(ProjectedGrid grid, std::vector<double> values);

// The four corner values of cell (col, row) in corner order; none outside.
std::optional<std::array<double, 4>> cell_corner_values(const GridField& f, std::uint64_t col, std::uint64_t row);

}  // namespace skarvel::contour
