// Destaggering helpers: average neighbouring points along one axis of a
// level-major [k][j][i] field, giving an array one point shorter on that axis.
// The values are taken over and averaged in place (a field read for the
// purpose is moved in, so that it and its destaggered form are never held
// together); sizes that overflow or exceed the values give an empty result.
#pragma once

#include <cstddef>
#include <vector>

namespace morvent {

std::vector<double> destagger_west_east(std::vector<double> values, std::size_t nz, std::size_t ny,
                                        std::size_t nx_stag);
std::vector<double> destagger_south_north(std::vector<double> values, std::size_t nz, std::size_t ny_stag,
                                          std::size_t nx);
std::vector<double> destagger_vertical(std::vector<double> values, std::size_t nz_stag, std::size_t ny, std::size_t nx);

}  // namespace morvent
