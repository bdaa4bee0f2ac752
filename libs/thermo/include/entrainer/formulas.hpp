// Thermodynamic formulas of the entraining-parcel library and its two
// profile interpolators. Two constant sets are kept apart on purpose: the
// dewpoint set (turning dewpoint into vapour) and the parcel set (ascent,
// buoyancy, moist static energy, NCAPE). SI units: Pa, K, m, kg/kg.
#pragma once

#include <cstddef>
#include <span>

namespace entrainer {

// --- dewpoint set ----------------------------------------------------------
// Vapour pressure (Pa) at dewpoint td (K).
[[nodiscard]] double vapor_pressure_from_dewpoint_pa(double td_k);
// Specific humidity of dewpoint td (K) at p (Pa).
[[nodiscard]] double specific_humidity_from_dewpoint(double td_k, double p_pa);
// The same with the pressure given in hPa.
[[nodiscard]] double specific_humidity_from_dewpoint_hpa(double td_k, double p_hpa);

// --- parcel set ------------------------------------------------------------
[[nodiscard]] double saturation_vapor_pressure_liquid_pa(double t_k);
[[nodiscard]] double saturation_vapor_pressure_ice_pa(double t_k);
// Saturation mixing ratio over a phase whose saturation pressure is es.
[[nodiscard]] double saturation_mixing_ratio(double es_pa, double p_pa);
[[nodiscard]] double ice_fraction(double t_k);
[[nodiscard]] double ice_fraction_derivative(double t_k);
// Mixed-phase saturation specific humidity of a parcel with total water qt.
[[nodiscard]] double mixed_saturation_specific_humidity(double t_k, double p_pa, double qt);
[[nodiscard]] double latent_heat_vaporization(double t_k);
[[nodiscard]] double latent_heat_fusion(double t_k);
[[nodiscard]] double moist_static_energy(double q, double z, double t_k);
// Liquid-only saturation specific humidity.
[[nodiscard]] double saturation_specific_humidity_liquid(double t_k, double p_pa);
[[nodiscard]] double density_temperature(double t_k, double qv, double qt);
[[nodiscard]] double virtual_temperature(double t_k, double q);
[[nodiscard]] double parcel_buoyancy(double t_rho, double t_v);

// --- interpolation ---------------------------------------------------------
// Linear in x over rising xs, held at the end values outside. Empty lists
// give NaN; only the first min(len xs, len ys) entries are used.
[[nodiscard]] double interp_clamped(std::span<const double> xs, std::span<const double> ys, double x);
// Linear in x, the end segments extended beyond the ends.
[[nodiscard]] double interp_extrapolated(std::span<const double> xs, std::span<const double> ys, double x);

// interp_clamped for a run of non-decreasing x over one abscissa list: the
// segment search resumes where the previous call ended instead of starting
// from the bottom. Gives exactly interp_clamped's results; an abscissa list
// that is not strictly rising, or an x below the previous one, falls back to
// the full scan.
class RisingInterp {
 public:
  explicit RisingInterp(std::span<const double> xs);
  [[nodiscard]] double operator()(std::span<const double> ys, double x);

 private:
  std::span<const double> xs_;
  bool rising_ = true;
  std::size_t seg_ = 0;
  double last_x_ = 0;
  bool have_last_ = false;
};

}  // namespace entrainer
