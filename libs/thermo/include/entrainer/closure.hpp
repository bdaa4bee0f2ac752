// Buoyancy integrals of a lifted parcel, storm motion, storm-relative inflow
// and the analytic ECAPE closure.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "entrainer/ecape.hpp"

namespace entrainer {

struct BuoyancyIntegrals {
  std::optional<double> lfc;  // always present (falls back to the first height)
  std::optional<double> el;
  std::vector<double> height_m;
  std::vector<double> temperature_k;
  std::vector<double> buoyancy;
  double cape = 0;
  double cin = 0;
};

[[nodiscard]] BuoyancyIntegrals parcel_buoyancy_integrals(std::span<const double> parcel_z,
                                                          std::span<const double> parcel_t,
                                                          std::span<const double> parcel_qv,
                                                          std::span<const double> parcel_qt, std::span<const double> z,
                                                          std::span<const double> t, std::span<const double> q);

struct EcapeClosure {
  std::optional<double> lfc;
  std::optional<double> el;
  double ecape = 0;
  double ncape = 0;
  double cape = 0;
  double storm_u = 0;
  double storm_v = 0;
  double inflow_speed = 0;  // V, m/s
  double psi = 0;
};

// Mean of w over the height layer [bottom, bottom + depth] (heights h above
// the first level), trapezoids in pressure, wind log-p interpolated.
[[nodiscard]] double pressure_weighted_mean_wind(std::span<const double> p, std::span<const double> h,
                                                 std::span<const double> w, double bottom, double depth);

[[nodiscard]] EcapeClosure ecape_closure(std::span<const double> z, std::span<const double> p,
                                         std::span<const double> t, std::span<const double> q,
                                         std::span<const double> u, std::span<const double> v,
                                         const EcapeOptions& options, double cape, std::optional<double> lfc,
                                         std::optional<double> el);

// The closure at a storm motion already chosen (shared by both solver forms).
[[nodiscard]] EcapeClosure ecape_closure_at_motion(std::span<const double> z, std::span<const double> p,
                                                   std::span<const double> t, std::span<const double> q,
                                                   std::span<const double> u, std::span<const double> v,
                                                   const EcapeOptions& options, double cape, std::optional<double> lfc,
                                                   std::optional<double> el, double storm_u, double storm_v);

// Closed-form ECAPE from CAPE, NCAPE, psi and the inflow speed V.
[[nodiscard]] double ecape_from_closure(double cape, double ncape, double psi, double inflow_speed);

}  // namespace entrainer
