// Plane kinematics: centred finite differences and relative vorticity on a
// row-major ny x nx plane (x fastest).
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "morvent/error.hpp"

namespace morvent::met::dynamics {

WrfResult<std::vector<double>> gradient_x(std::span<const double> f, std::size_t nx, std::size_t ny, double dx);
WrfResult<std::vector<double>> gradient_y(std::span<const double> f, std::size_t nx, std::size_t ny, double dy);
// dv/dx - du/dy.
WrfResult<std::vector<double>> relative_vorticity(std::span<const double> u, std::span<const double> v, std::size_t nx,
                                                  std::size_t ny, double dx, double dy);

}  // namespace morvent::met::dynamics
