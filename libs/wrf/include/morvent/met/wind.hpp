// Column kinematics: profile values at a height, layer-mean winds and
// storm-relative helicity. Columns are parallel arrays, index 0 at the bottom,
// heights increasing.
#pragma once

#include <span>
#include <utility>

#include "morvent/error.hpp"

namespace morvent::met::wind {

struct HelicityParts {
  double positive;
  double negative;
  double total;
};

// (found, value): clamped to the end values outside the column.
std::pair<bool, double> value_at_height(std::span<const double> values, std::span<const double> h, double z);
// Plain level mean over the layer, with the two interpolated end winds.
WrfResult<std::pair<double, double>> layer_mean_wind(std::span<const double> u, std::span<const double> v,
                                                     std::span<const double> h, double bottom_m, double top_m);
// Trapezoid mean weighted by height. Needs at least 2 levels.
WrfResult<std::pair<double, double>> height_weighted_mean_wind(std::span<const double> u, std::span<const double> v,
                                                               std::span<const double> h, double bottom_m,
                                                               double top_m);
// Needs at least 2 levels.
WrfResult<HelicityParts> storm_relative_helicity(std::span<const double> u, std::span<const double> v,
                                                 std::span<const double> h, double depth_m, double storm_u,
                                                 double storm_v);

}  // namespace morvent::met::wind
