// Pieces shared between the two column-solver forms.
#pragma once

#include <span>
#include <utility>

#include "entrainer/ecape.hpp"

namespace entrainer {

// Ratio of the gas constants of dry air and water vapour.
inline constexpr double kEps = 0.6219718309859156;

}  // namespace entrainer

namespace entrainer::detail {

// dT/dz of a saturated parcel with the saturation pressures and ice fraction
// of its temperature already known.
double lapse_rate_at(double t, double qt, double p, double t_e, double q_e, double lambda, double g_t, double omega,
                     double es_l, double es_i);

// Storm motion of the grid form: the caller's pair, else the Bunkers motion
// from pressure-weighted means above the first level.
std::pair<double, double> closure_storm_motion(std::span<const double> z, std::span<const double> p,
                                               std::span<const double> u, std::span<const double> v,
                                               const EcapeOptions& options);

}  // namespace entrainer::detail
