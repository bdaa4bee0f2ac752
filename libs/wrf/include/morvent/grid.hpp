// Destaggering helpers: average neighbouring points along one axis of a
// level-major [k][j][i] field, giving an array one point shorter on that axis.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace morvent {

std::vector<double> destagger_west_east(std::span<const double> values, std::size_t nz, std::size_t ny,
                                        std::size_t nx_stag);
std::vector<double> destagger_south_north(std::span<const double> values, std::size_t nz, std::size_t ny_stag,
                                          std::size_t nx);
std::vector<double> destagger_vertical(std::span<const double> values, std::size_t nz_stag, std::size_t ny,
                                       std::size_t nx);

}  // namespace morvent
