// The lane kernels of calcora/lane_kernels.hpp as templates over the pack
// type, instantiated once for the baseline pack (lane_kernels.cpp) and once
// for the AVX2 pack (lane_kernels_avx2.cpp). Only pack code may be
// instantiated here for the AVX2 build: a function of plain doubles compiled
// for AVX2 could be picked by the linker for baseline callers.
#pragma once

#include "calcora/lane_kernels.hpp"
#include "calcora/saturated_lift.hpp"
#include "calcora/vector_math.hpp"
#include "formulas.hpp"

namespace calcora::lift::kernels {

template <class P>
void exner_factors(const double* p, std::size_t n, double kappa, double* out) {
  lanes::exner_factors<P>(p, n, kappa, out);
}

template <class P>
void logarithms(const double* x, std::size_t n, double* out) {
  lanes::logarithms<P>(x, n, out);
}

template <class P>
void saturated_temperatures(const double* p, const double* pi, std::size_t n, double tm, double wobus_tm, double* out) {
  lanes::saturated_temperatures<P>(p, pi, n, tm, wobus_tm, out);
}

template <class P>
void virtual_temperatures(const double* p, const double* t, const double* td, std::size_t n, double* out) {
  std::size_t i = 0;
  for (; i + vm::kLanes <= n; i += vm::kLanes)
    store(formulas::virtual_temperature_v(load<P>(p + i, vm::kLanes), load<P>(t + i, vm::kLanes),
                                          load<P>(td + i, vm::kLanes)),
          out + i, vm::kLanes);
  if (i == n) return;
  if constexpr (lanes::kScalarRestOn<P>) {
    if (n - i <= kScalarRest) {
      for (; i < n; ++i) out[i] = formulas::virtual_temperature_v(p[i], t[i], td[i]);
      return;
    }
  }
  const std::size_t c = n - i;
  store(formulas::virtual_temperature_v(load<P>(p + i, c), load<P>(t + i, c), load<P>(td + i, c)), out + i, c);
}

template <class P>
void moist_steps(double* p, const double* h, double* t) {
  P pp = load<P>(p, vm::kLanes), tt = load<P>(t, vm::kLanes);
  formulas::moist_step(pp, load<P>(h, vm::kLanes), tt);
  store(pp, p, vm::kLanes);
  store(tt, t, vm::kLanes);
}

template <class P>
constexpr LaneKernels table(const char* name) {
  return LaneKernels{
      name, &exner_factors<P>, &logarithms<P>, &saturated_temperatures<P>, &virtual_temperatures<P>, &moist_steps<P>};
}

}  // namespace calcora::lift::kernels
