// The exact-family and polynomial formulas of the column lift that run in
// lanes, written once for one double and for a pack of lanes (the same bits
// either way); the lane kernels are built from them.
#pragma once

#include "calcora/saturated_lift.hpp"
#include "calcora/vector_math.hpp"

namespace calcora::formulas {

template <class V>
[[gnu::always_inline]] inline V mixing_ratio_v(V p, V t) {
  const V x = 0.02 * (t - 12.5 + 7500 / p);
  const V f = 1 + 4.5e-6 * p + 0.0014 * (x * x);
  const V e = f * lift::vapor_pressure_poly(t);
  return 621.97 * e / (p - e);
}

template <class V>
[[gnu::always_inline]] inline V virtual_temperature_v(V p, V t, V td) {
  const V w = mixing_ratio_v(p, td) / 1000;
  return (1 + 0.61 * w) * (t + 273.15) - 273.15;
}

template <class V>
[[gnu::always_inline]] inline V lcl_temperature_v(V t, V td) {
  const V s = t - td;
  const V d = s * (1.2185 + 0.001278 * t + s * (-0.00219 + 1.173e-5 * s - 5.2e-6 * t));
  return t - d;
}

template <class V>
[[gnu::always_inline]] inline V potential_temperature_v(V p, V t) {
  return (t + 273.15) * vm::pow(1000 / p, vm::lane::splat<V>(0.2857142857142857));
}

template <class V>
[[gnu::always_inline]] inline V lcl_pressure_v(V t_lcl_k, V theta_k) {
  return 1000 * vm::pow(t_lcl_k / theta_k, vm::lane::splat<V>(3.5));
}

// The equivalent potential temperature (degC) of the polynomial family: the
// potential temperature at the LCL times exp(L r / (cp T_LCL)).
template <class V>
[[gnu::always_inline]] inline V equivalent_potential_temperature_v(V p, V t, V td) {
  const V t_lcl = lcl_temperature_v(t, td);
  const V theta = potential_temperature_v(p, t);
  const V p_lcl = lcl_pressure_v(t_lcl + 273.15, theta);
  const V theta_lcl = (t_lcl + 273.15) * vm::pow(1000 / p_lcl, vm::lane::splat<V>(0.2857142857142857));
  const V r = mixing_ratio_v(p, td) / 1000;
  return theta_lcl * vm::exp(r * (2500 - 2.37 * t_lcl) * 1000 / ((t_lcl + 273.15) * 1004.6662184201462)) - 273.15;
}

template <class V>
[[gnu::always_inline]] inline V saturation_vapor_pressure_v(V t_k) {
  const V l = 2500840 - (t_k - 273.16) * 2359.3219881343607;
  return 611.2 * vm::pow(273.16 / t_k, vm::lane::splat<V>(5.112034278982349)) *
         vm::exp((9155.220383657928 - l / t_k) / 461.52311572606084);
}

// dT/dp (K/hPa) of the pseudo-adiabat at p (hPa) and t_k (K):
//   (Rd T + L0 rs) / p / (cp + L0^2 rs eps / (Rd T^2)), rs = eps es / (p - es),
// with es the saturation vapour pressure of saturation_vapor_pressure_v in
// hPa, 6.112 (273.16 / T)^a e^((9155.22... - L / T) / Rv), taken as one
// exponential (vm::pow_exp; its exponent's terms as there), and the fraction
// brought over the common denominator p (cp (p - es) + L0^2 eps^2 es /
// (Rd T^2)), one division in place of five.
template <class V>
[[gnu::always_inline]] inline V moist_lapse_rate_v(V p, V t_k) {
  constexpr double eps = 0.6219569100577033, rd = 287.04749097718457, cp = 1004.6662184201462, l0 = 2500840;
  const V inv_t = 1 / t_k;
  const V l = l0 - (t_k - 273.16) * 2359.3219881343607;
  const V es =
      6.112 * vm::pow_exp(273.16 * inv_t, 5.112034278982349, (9155.220383657928 - l / t_k) / 461.52311572606084);
  const V d = p - es;
  return (rd * t_k * d + (l0 * eps) * es) / (p * (cp * d + (l0 * l0 * eps * eps / rd) * es * (inv_t * inv_t)));
}

// One fourth-order Runge-Kutta step of size h along the pseudo-adiabat from
// (p, t), t in degrees C; p and t move to the end of the step.
template <class V>
[[gnu::always_inline]] inline void moist_step(V& p, V h, V& t) {
  const V k1 = h * moist_lapse_rate_v(p, t + 273.15);
  const V k2 = h * moist_lapse_rate_v(p + h / 2, t + k1 / 2 + 273.15);
  const V k3 = h * moist_lapse_rate_v(p + h / 2, t + k2 / 2 + 273.15);
  const V k4 = h * moist_lapse_rate_v(p + h, t + k3 + 273.15);
  t = t + (k1 + 2 * k2 + 2 * k3 + k4) / 6;
  p = p + h;
}

}  // namespace calcora::formulas
