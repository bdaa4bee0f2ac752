// The two grid kinds of the contour engine and access to a cell's corners.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "skarvel_contour/error.hpp"

namespace skarvel::contour {

struct Point {
  double x = 0.0;
  double y = 0.0;
  friend bool operator==(const Point&, const Point&) = default;
};

// Point (col, row) is (x[col], y[row]); both axes strictly monotonic.
struct RectilinearGrid {
  std::vector<double> x;
  std::vector<double> y;
  std::uint64_t nx = 0;
  std::uint64_t ny = 0;
};

// Point (col, row) is points[row * nx + col]; every point finite.
struct ProjectedGrid {
  std::vector<Point> points;
  std::uint64_t nx = 0;
  std::uint64_t ny = 0;
};

std::expected<RectilinearGrid, ContourError> new_rectilinear_grid(std::vector<double> x, std::vector<double> y);
std::expected<ProjectedGrid, ContourError> new_projected_grid(std::uint64_t nx, std::uint64_t ny,
                                                              std::vector<Point> points);

// The four corner positions of cell (col, row) in corner order (0: (col,
// row), 1: (col+1, row), 2: (col+1, row+1), 3: (col, row+1)); none outside.
std::optional<std::array<Point, 4>> cell_corner_points(const RectilinearGrid& g, std::uint64_t col, std::uint64_t row);
std::optional<std::array<Point, 4>> cell_corner_points(const ProjectedGrid& g, std::uint64_t col, std::uint64_t row);

}  // namespace skarvel::contour
