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
[[gnu::always_inline]] inline V saturation_vapor_pressure_v(V t_k) {
  const V l = 2500840 - (t_k - 273.16) * 2359.3219881343607;
  return 611.2 * vm::pow(273.16 / t_k, vm::lane::splat<V>(5.112034278982349)) *
         vm::exp((9155.220383657928 - l / t_k) / 461.52311572606084);
}

template <class V>
[[gnu::always_inline]] inline V moist_lapse_rate_v(V p, V t_k) {
  const V es = saturation_vapor_pressure_v(t_k) / 100;
  const V rs = 0.6219569100577033 * es / (p - es);
  return ((287.04749097718457 * t_k + 2500840 * rs) / p) /
         (1004.6662184201462 + 6.2542007056e12 * rs * 0.6219569100577033 / (287.04749097718457 * (t_k * t_k)));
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
