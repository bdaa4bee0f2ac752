// The array kernels of the WRF parcel lifts, built for baseline x86-64 and
// for AVX2 like the thermodynamics library's (calcora/lane_kernels.hpp): the
// AVX2 build is chosen at first use where the processor has it, and every
// value has the same bits whichever build computes it.
#pragma once

#include <cstddef>

namespace morvent::met::thermo {

struct LiftKernels {
  const char* name;  // "baseline" or "avx2"
  // virtual_temp(t, sat_mixing_ratio(p, d)) of n levels.
  void (*virtual_temps)(const double* p, const double* t, const double* d, std::size_t n, double* out);
  // The saturated parcel of wet-bulb potential temperature tm at n levels
  // (pressure p, Exner factor pi, environment virtual temperature env): its
  // temperature tp and its buoyancy b = virtual_temp(tp, sat_mixing_ratio(p,
  // tp)) - env.
  void (*buoyancy)(const double* p, const double* pi, const double* env, std::size_t n, double tm, double wobus_tm,
                   double* tp, double* b);
  // The energy kRd * (virtual_temp(tp, sat_mixing_ratio(mid, tp)) - env) *
  // ratio_log of n sub-layers of the CAPE integration (mid pressure, its
  // Exner factor, the environment's virtual temperature there, ln(pb/pt)),
  // tp the saturated parcel of wet-bulb potential temperature tm at mid.
  void (*layer_energies)(const double* mid, const double* pi, const double* env, const double* ratio_log, std::size_t n,
                         double tm, double wobus_tm, double* out);
  // The saturated parcel temperature at n pressures p (Exner factors pi),
  // each of its own wet-bulb potential temperature tm (wobus_tm its Wobus
  // correction): tm where p >= 1000.
  void (*wet_bulb_lifts)(const double* p, const double* pi, const double* tm, const double* wobus_tm, std::size_t n,
                         double* out);
  // The lifting condensation level of n parcels (pressure, temperature,
  // dewpoint): lcl_of's four values and wobus of its theta_m.
  void (*lcls)(const double* p, const double* t, const double* d, std::size_t n, double* t_lcl, double* theta,
               double* p_lcl, double* theta_m, double* wobus_theta_m);
  // buoyancy's b at n levels, each for a parcel of its own tm.
  void (*buoyancy_at)(const double* p, const double* pi, const double* env, const double* tm, const double* wobus_tm,
                      std::size_t n, double* b);
};

const LiftKernels& baseline_lift_kernels();
// Null where the processor or the operating system lacks AVX2.
const LiftKernels* wide_lift_kernels();
// The AVX2 kernels where available, else the baseline ones.
const LiftKernels& lift_kernels();

}  // namespace morvent::met::thermo
