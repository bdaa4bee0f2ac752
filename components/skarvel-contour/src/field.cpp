/*
 * Joins a grid of either kind to its sample values and reads those values back cell by cell. Both
 * new_grid_field overloads go through attach, which insists on one value per grid point;
 * cell_corner_values relies on that when it indexes. The values themselves are not checked, so NaN
 * and infinities pass through.
 */
#include "skarvel_contour/field.hpp"

#include <utility>

namespace skarvel::contour {

std::uint64_t GridField::nx() const noexcept {
  return std::visit([](const auto& g) { return g.nx; }, grid);
}
std::uint64_t GridField::ny() const noexcept {
  return std::visit([](const auto& g) { return g.ny; }, grid);
}

namespace {

template <class G>
std::expected<GridField, ContourError> attach(G grid, std::vector<double> values) {
  // A valid grid's point count never overflows: its points or axes exist.
  const std::uint64_t n = grid.nx * grid.ny;
  if (values.size() != n) {
    ContourError e{.kind = ContourErrorKind::FieldValueCountMismatch};
    e.expected = n;
    e.actual = values.size();
    return std::unexpected(e);
  }
  return GridField{std::move(grid), std::move(values)};
}

}  // namespace

std::expected<GridField, ContourError> new_grid_field(RectilinearGrid grid, std::vector<double> values) {
  return attach(std::move(grid), std::move(values));
}
std::expected<GridField, ContourError> new_grid_field(ProjectedGrid grid, std::vector<double> values) {
  return attach(std::move(grid), std::move(values));
}

// Corners run around the cell, in the same order as cell_corner_points, so values and points pair
// up by position. With nx = 3, column 1 and row 0, i is 1 and the values read are 1, 2, 5 and 4.
std::optional<std::array<double, 4>> cell_corner_values(const GridField& f, std::uint64_t col, std::uint64_t row) {
  const std::uint64_t nx = f.nx();
  if (col + 1 >= nx || row + 1 >= f.ny()) return std::nullopt;
  const std::uint64_t i = row * nx + col;
  return std::array<double, 4>{f.values[i], f.values[i + 1], f.values[i + nx + 1], f.values[i + nx]};
}

}  // namespace skarvel::contour
