// Rotation of grid-relative winds to earth-relative ones.
#pragma once

#include <cstddef>
#include <span>
#include <utility>
#include <vector>

namespace morvent::diag {

// The same column's rotation (sin and cos of the grid angle, one per column)
// serves every level; element i belongs to column i mod ncols.
std::pair<std::vector<double>, std::vector<double>> rotate_to_earth(std::span<const double> u,
                                                                    std::span<const double> v,
                                                                    std::span<const double> sina,
                                                                    std::span<const double> cosa, std::size_t ncols);
// The same rotation written into caller-owned arrays (ue of u's length, ve
// of v's); values past the shorter input stay 0.
void rotate_to_earth_into(std::span<const double> u, std::span<const double> v, std::span<const double> sina,
                          std::span<const double> cosa, std::size_t ncols, std::span<double> ue, std::span<double> ve);

}  // namespace morvent::diag
