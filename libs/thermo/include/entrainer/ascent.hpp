// Parcel sources and the entraining ascent in 20 m steps.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <span>

#include "entrainer/ecape.hpp"

namespace entrainer {

// Where and how a parcel starts. Without theta the start temperature is the
// level's own; without humidity the start humidity is the level's own.
struct ParcelStart {
  std::size_t level = 0;
  std::optional<double> start_height_m;
  std::optional<double> theta_k;
  std::optional<double> humidity;
};

// The selected source level in hPa and degrees C.
struct ParcelSource {
  std::size_t index = 0;
  double pressure_hpa = 0;
  double temperature_c = 0;
  double dewpoint_c = 0;
};

// Most-unstable (Bolton theta_e in the lowest 300 hPa) or mixed-layer
// source from p (Pa), T (K), Td (K). Refused: an empty profile
// (EmptyProfile), a negative or NaN mixed-layer depth (InvalidInput).
[[nodiscard]] std::expected<ParcelSource, EcapeError> select_parcel_source(std::span<const double> p,
                                                                           std::span<const double> t,
                                                                           std::span<const double> td,
                                                                           const EcapeOptions& options);

// dT/dz (K/m) of a saturated entraining parcel.
[[nodiscard]] double moist_entraining_lapse_rate(double t, double qt, double p, double t_e, double q_e, double lambda,
                                                 double dqt_dz);

// Lifts a parcel through the sounding z, p, T, q (at least two levels; fewer
// give an empty profile) with entrainment rate lambda (1/m).
[[nodiscard]] ParcelProfile lift_entraining_parcel(std::span<const double> z, std::span<const double> p,
                                                   std::span<const double> t, std::span<const double> q,
                                                   const ParcelStart& start, double lambda, bool pseudoadiabatic);

}  // namespace entrainer
