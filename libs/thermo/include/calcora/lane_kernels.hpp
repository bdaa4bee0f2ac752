// The array kernels of the parcel lifts, built twice: for baseline x86-64
// (two doubles to a vector register) and for AVX2 (four). The AVX2 build is
// chosen once, at first use, where the processor and the operating system
// support it. Both do the same IEEE operations lane by lane in the same
// order, without fused multiply-adds, so every value has the same bits
// whichever build computes it: the choice changes only the speed. (A NaN is
// a NaN in both; which NaN an operation on two of them passes on is not part
// of a result.)
#pragma once

#include <cstddef>

namespace calcora::lift {

struct LaneKernels {
  const char* name;  // "baseline" or "avx2"
  // (p / 1000)^kappa of n pressures.
  void (*exner_factors)(const double* p, std::size_t n, double kappa, double* out);
  // ln x of n values.
  void (*logarithms)(const double* x, std::size_t n, double* out);
  // The saturated parcel temperature of wet-bulb potential temperature tm
  // (degC) at n pressures p with their Exner factors pi; tm where p >= 1000.
  void (*saturated_temperatures)(const double* p, const double* pi, std::size_t n, double tm, double wobus_tm,
                                 double* out);
  // virtual_temperature_c of n levels.
  void (*virtual_temperatures)(const double* p, const double* t, const double* td, std::size_t n, double* out);
  // One Runge-Kutta step of the pseudo-adiabat in each of kLanes lanes:
  // pressure p (hPa) and temperature t (degC) move on by the step h (hPa).
  void (*moist_steps)(double* p, const double* h, double* t);
};

const LaneKernels& baseline_lane_kernels();
// Null where the processor or the operating system lacks AVX2, or where the
// environment variable TESSOR_LANE_KERNELS is "baseline".
const LaneKernels* wide_lane_kernels();
// The AVX2 kernels where available, else the baseline ones.
const LaneKernels& lane_kernels();

inline void exner_factors(const double* p, std::size_t n, double kappa, double* out) {
  lane_kernels().exner_factors(p, n, kappa, out);
}
inline void logarithms(const double* x, std::size_t n, double* out) { lane_kernels().logarithms(x, n, out); }
inline void saturated_temperatures(const double* p, const double* pi, std::size_t n, double tm, double wobus_tm,
                                   double* out) {
  lane_kernels().saturated_temperatures(p, pi, n, tm, wobus_tm, out);
}

}  // namespace calcora::lift
