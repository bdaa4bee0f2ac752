/*
 * Computes moisture, latent heat and buoyancy quantities for air parcels and interpolates over
 * tabulated columns. Temperatures are in kelvin, and pressures are in pascals unless a name says
 * hPa. The saturation pressures feed saturation_mixing_ratio, whose ratios are then blended by ice
 * fraction or converted to specific humidity. The free functions keep no state, while RisingInterp
 * remembers the segment of its last query so that ascending queries need not search from the
 * start.
 */
#include <algorithm>
#include <cmath>
#include <limits>

#include "calcora/vector_math.hpp"
#include "entrainer/formulas.hpp"
#include "internal.hpp"

namespace entrainer {
namespace {
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
}  // namespace

// At td_k = 273.16 the power is 1 and the exponent is about 0, which leaves the reference pressure
// of 611.2 Pa.
double vapor_pressure_from_dewpoint_pa(double td_k) {
  const double l = 2500840 - 2359.3219881343607 * (td_k - 273.16);
  return 611.2 * calcora::vm::pow(273.16 / td_k, 5.112034278982349) *
         calcora::vm::exp((9155.220383657928 - l / td_k) / 461.52311572606084);
}

double specific_humidity_from_dewpoint_hpa(double td_k, double p_hpa) {
  const double e = vapor_pressure_from_dewpoint_pa(td_k) / 100;
  // Both pressures must be in hPa here, hence the division by 100 above. With e = 10 and p_hpa =
  // 1000, w is about 0.00628 and the result about 0.00624.
  const double w = 0.6219569100577033 * e / (p_hpa - e);
  return w / (1 + w);
}

double specific_humidity_from_dewpoint(double td_k, double p_pa) {
  return specific_humidity_from_dewpoint_hpa(td_k, p_pa / 100);
}

double saturation_vapor_pressure_liquid_pa(double t_k) {
  return 611.2 * calcora::vm::pow(t_k / 273.15, -5.027085590465872) *
         calcora::vm::exp(6792.4333694474535 * (t_k - 273.15) / (273.15 * t_k));
}

double saturation_vapor_pressure_ice_pa(double t_k) {
  return 611.2 * calcora::vm::pow(t_k / 273.15, -0.5113759479956663) *
         calcora::vm::exp(5558.967280606717 * (t_k - 273.15) / (273.15 * t_k));
}

// The floor on the denominator avoids a zero or negative divisor where the vapour pressure reaches
// the total pressure.
double saturation_mixing_ratio(double es_pa, double p_pa) { return kEps * es_pa / std::fmax(p_pa - es_pa, 1e-9); }

double ice_fraction(double t_k) {
  if (t_k >= 273.15) return 0;
  if (t_k <= 253.15) return 1;
  // Linear between the two limits: 263.15 K gives -10 / -20, about 0.5.
  return (t_k - 273.15) / (-19.99999999999997);
}

double ice_fraction_derivative(double t_k) {
  // Slope of the ramp in ice_fraction, so the limits and the slope must change together. The end
  // points count as flat.
  if (t_k > 253.15 && t_k < 273.15) return -0.05000000000000007;
  return 0;
}

double mixed_saturation_specific_humidity(double t_k, double p_pa, double qt) {
  const double omega = ice_fraction(t_k);
  const double r_l = saturation_mixing_ratio(saturation_vapor_pressure_liquid_pa(t_k), p_pa);
  const double r_i = saturation_mixing_ratio(saturation_vapor_pressure_ice_pa(t_k), p_pa);
  return (1 - qt) * (omega * r_i + (1 - omega) * r_l);
}

double latent_heat_vaporization(double t_k) { return 2501000 - 2320 * (t_k - 273.15); }

double latent_heat_fusion(double t_k) { return 3.33e5 + 2084 * (t_k - 273.15); }

double moist_static_energy(double q, double z, double t_k) { return 2501000 * q + (9.81 * z + 1005 * t_k); }

double saturation_specific_humidity_liquid(double t_k, double p_pa) {
  const double r_l = saturation_mixing_ratio(saturation_vapor_pressure_liquid_pa(t_k), p_pa);
  return r_l / (1 + r_l);
}

// With qt equal to qv this matches virtual_temperature.
double density_temperature(double t_k, double qv, double qt) { return t_k * (qv / kEps + 1 - qt); }

double virtual_temperature(double t_k, double q) { return t_k * (q / kEps + 1 - q); }

double parcel_buoyancy(double t_rho, double t_v) { return 9.81 * (t_rho - t_v) / t_v; }

namespace {
double segment_value(std::span<const double> xs, std::span<const double> ys, std::size_t i, double x) {
  // Nearly equal abscissae would make the division blow up, so the left ordinate stands for the
  // whole segment.
  if (std::fabs(xs[i + 1] - xs[i]) < 1e-12) return ys[i];
  return ys[i] + (x - xs[i]) * (ys[i + 1] - ys[i]) / (xs[i + 1] - xs[i]);
}
}  // namespace

double interp_clamped(std::span<const double> xs, std::span<const double> ys, double x) {
  const std::size_t n = std::min(xs.size(), ys.size());
  if (n == 0) return kNaN;
  if (x <= xs[0]) return ys[0];
  if (x >= xs[n - 1]) return ys[n - 1];
  for (std::size_t i = 0; i + 1 < n; ++i) {
    // For xs {0, 10, 20}, ys {1, 3, 7} and x = 15, segment 1 is used and gives 3 + 5 * 4 / 10 = 5.
    if (x <= xs[i + 1]) return segment_value(xs, ys, i, x);
  }
  // A NaN x fails the comparisons above and ends up here, yielding the last ordinate.
  return ys[n - 1];
}

double interp_extrapolated(std::span<const double> xs, std::span<const double> ys, double x) {
  const std::size_t n = std::min(xs.size(), ys.size());
  if (n == 0) return kNaN;
  if (n == 1) return ys[0];
  // Stays in force when x lies beyond the last abscissa, so the last segment is extended. With the
  // points {10, 3} and {20, 7}, x = 25 gives 9.
  std::size_t i = n - 2;
  if (x <= xs[0]) {
    i = 0;
  } else {
    for (std::size_t k = 0; k + 1 < n; ++k) {
      if (x <= xs[k + 1]) {
        i = k;
        break;
      }
    }
  }
  return segment_value(xs, ys, i, x);
}

RisingInterp::RisingInterp(std::span<const double> xs) : xs_(xs) {
  for (std::size_t i = 1; i < xs.size(); ++i) {
    // The negated comparison also rejects NaN abscissae, which x <= y tests would let through.
    if (!(xs[i] > xs[i - 1])) {
      rising_ = false;
      break;
    }
  }
}

double RisingInterp::operator()(std::span<const double> ys, double x) {
  const std::size_t n = std::min(xs_.size(), ys.size());
  // The cursor walk relies on rising abscissae, an ordinate for each of them and an ordered x.
  // Otherwise the plain search decides, and the cursor is left untouched.
  if (!rising_ || n != xs_.size() || std::isnan(x)) return interp_clamped(xs_, ys, x);
  if (n == 0) return kNaN;
  if (x <= xs_[0]) return ys[0];
  if (x >= xs_[n - 1]) return ys[n - 1];
  // The walk below moves upward only, so a query smaller than the previous one must restart at
  // segment 0. Calls change this state, so concurrent use of one object would race.
  if (!have_last_ || x < last_x_) seg_ = 0;
  last_x_ = x;
  have_last_ = true;
  // Over strictly rising abscissae the segments with x <= xs[i+1] form an
  // upper run of indices, so its first member is found by walking up.
  while (seg_ + 1 < n - 1 && !(x <= xs_[seg_ + 1])) ++seg_;
  return segment_value(xs_, ys, seg_, x);
}

}  // namespace entrainer
