/*
 * Builds the two grid kinds from raw coordinates and returns the corner points of their cells. A
 * rectilinear grid keeps one axis per direction, while a projected grid keeps a point for each
 * node in row-major order. The constructors return the first problem they find as a ContourError,
 * and the corner lookups depend on the sizes checked there.
 */
#include "skarvel_contour/grid.hpp"

#include <cmath>
#include <utility>

#include "base/checked.hpp"

namespace skarvel::contour {

namespace {

// Needs at least two values, because a[1] is read without a test; new_rectilinear_grid checks both
// lengths first. Finiteness is tested before any step is taken, so the differences below never
// involve NaN or infinite inputs.
std::optional<ContourError> check_axis(const std::vector<double>& a, char axis) {
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!std::isfinite(a[i])) {
      ContourError e{.kind = ContourErrorKind::AxisValueNotFinite, .axis = axis, .index = i};
      e.first = a[i];
      return e;
    }
  }
  // The first step fixes the direction that the later steps must follow, so descending axes are
  // accepted too.
  const double d0 = a[1] - a[0];
  const bool ascending = d0 > 0.0;
  // A first step that is neither up nor down means the two values are equal, and no direction can
  // be chosen.
  if (!(d0 > 0.0) && !(d0 < 0.0)) {
    ContourError e{.kind = ContourErrorKind::AxisNotMonotonic, .axis = axis, .index = 0};
    e.first = a[0];
    e.second = a[1];
    return e;
  }
  // Step 0 is already checked, so a two-value axis skips this loop. For 0, 1, 3, 2 the step at i =
  // 2 is -1 on an ascending axis, and the error carries index 2 with values 3 and 2.
  for (std::size_t i = 1; i + 1 < a.size(); ++i) {
    const double d = a[i + 1] - a[i];
    if (ascending ? !(d > 0.0) : !(d < 0.0)) {
      ContourError e{.kind = ContourErrorKind::AxisNotMonotonic, .axis = axis, .index = i};
      e.first = a[i];
      e.second = a[i + 1];
      return e;
    }
  }
  return std::nullopt;
}

}  // namespace

std::expected<RectilinearGrid, ContourError> new_rectilinear_grid(std::vector<double> x, std::vector<double> y) {
  if (x.size() < 2)
    return std::unexpected(ContourError{.kind = ContourErrorKind::AxisTooShort, .axis = 'x', .count = x.size()});
  if (y.size() < 2)
    return std::unexpected(ContourError{.kind = ContourErrorKind::AxisTooShort, .axis = 'y', .count = y.size()});
  if (auto e = check_axis(x, 'x')) return std::unexpected(*e);
  if (auto e = check_axis(y, 'y')) return std::unexpected(*e);
  RectilinearGrid g;
  // The sizes are taken before the moves below, which leave x and y in an unspecified state.
  g.nx = x.size();
  g.ny = y.size();
  g.x = std::move(x);
  g.y = std::move(y);
  return g;
}

std::expected<ProjectedGrid, ContourError> new_projected_grid(std::uint64_t nx, std::uint64_t ny,
                                                              std::vector<Point> points) {
  if (nx < 2 || ny < 2)
    return std::unexpected(ContourError{.kind = ContourErrorKind::InvalidGridShape, .nx = nx, .ny = ny});
  const auto n = base::checked_mul<std::uint64_t>(nx, ny);
  if (!n || *n != points.size()) {
    // A product that overflows can never match a list length.
    ContourError e{.kind = ContourErrorKind::ProjectedPointCountMismatch};
    // An overflowing product has no true count to report, so the largest 64-bit value takes its
    // place in the message.
    e.expected = n ? *n : UINT64_MAX;
    e.actual = points.size();
    return std::unexpected(e);
  }
  for (std::size_t i = 0; i < points.size(); ++i) {
    if (!std::isfinite(points[i].x) || !std::isfinite(points[i].y)) {
      ContourError e{.kind = ContourErrorKind::ProjectedPointNotFinite, .index = i};
      e.first = points[i].x;
      e.second = points[i].y;
      return std::unexpected(e);
    }
  }
  return ProjectedGrid{std::move(points), nx, ny};
}

std::optional<std::array<Point, 4>> cell_corner_points(const RectilinearGrid& g, std::uint64_t col, std::uint64_t row) {
  // A row of nx points has nx - 1 cells, so the last valid column is nx - 2; rows work the same
  // way.
  if (col + 1 >= g.nx || row + 1 >= g.ny) return std::nullopt;
  return std::array<Point, 4>{Point{g.x[col], g.y[row]}, Point{g.x[col + 1], g.y[row]},
                              Point{g.x[col + 1], g.y[row + 1]}, Point{g.x[col], g.y[row + 1]}};
}

// Same corner order as the rectilinear overload, found by index. With nx = 3, column 0 and row 1,
// i is 3 and the points are 3, 4, 7 and 6.
std::optional<std::array<Point, 4>> cell_corner_points(const ProjectedGrid& g, std::uint64_t col, std::uint64_t row) {
  if (col + 1 >= g.nx || row + 1 >= g.ny) return std::nullopt;
  const std::uint64_t i = row * g.nx + col;
  return std::array<Point, 4>{g.points[i], g.points[i + 1], g.points[i + g.nx + 1], g.points[i + g.nx]};
}

}  // namespace skarvel::contour
