// The lift kernels of lift_kernels.hpp as templates over the pack type,
// instantiated for the baseline pack (lift_kernels.cpp) and the AVX2 pack
// (lift_kernels_avx2.cpp). Only pack code may be instantiated for the AVX2
// build (see calcora's lane_kernels_impl.hpp).
#pragma once

#include "calcora/saturated_lift.hpp"
#include "calcora/vector_math.hpp"
#include "lift_kernels.hpp"
#include "thermo_kernels.hpp"

namespace morvent::met::thermo::kernels {

namespace lanes = calcora::lift::lanes;
namespace lane = calcora::vm::lane;
using calcora::lift::load;
using calcora::lift::store;
using calcora::vm::kLanes;

// Each pass loads its inputs before it stores, so out may be the same array as t, p or d.
template <class P>
void virtual_temps(const double* p, const double* t, const double* d, std::size_t n, double* out) {
  auto pack = [&](std::size_t i, std::size_t c) {
    store(virtual_temp_v(load<P>(t + i, c), sat_mixing_ratio_v(load<P>(p + i, c), load<P>(d + i, c))), out + i, c);
  };
  std::size_t i = 0;
  // Whole packs only: n = 2 * kLanes + 1 takes two of them and leaves one level for the code
  // below.
  for (; i + kLanes <= n; i += kLanes) pack(i, kLanes);
  if (i == n) return;
  // The constexpr test drops this branch from instantiations whose pack does not want it, which
  // keeps the scalar calls out of them.
  if constexpr (lanes::kScalarRestOn<P>) {
    // A short remainder goes level by level through the scalar overloads; a longer one falls
    // through to a partial pack.
    if (n - i <= calcora::lift::kScalarRest) {
      for (; i < n; ++i) out[i] = virtual_temp_v(t[i], sat_mixing_ratio_v(p[i], d[i]));
      return;
    }
  }
  // The count n - i is below kLanes here and above zero, since i == n has returned.
  pack(i, n - i);
}

// The saturated parcel temperature of two packs (ta, tb) and of one (t) at
// the pressures p with Exner factors pi: tm itself where p >= 1000.
template <class P>
[[gnu::always_inline]] inline void saturated_pair(const double* p, const double* pi, std::size_t ca, std::size_t cb,
                                                  double tm, double wobus_tm, P& ta, P& tb) {
  // The second pack starts ca levels on, wherever the first one ends, and both are solved in one
  // call.
  calcora::lift::saturated_temperature_pair<P>(load<P>(pi, ca), load<P>(pi + ca, cb), tm, wobus_tm, ta, tb);
  const P thousand = lane::splat<P>(1000.0), at_1000 = lane::splat<P>(tm);
  // Lanes cannot branch, so every level is lifted and those at 1000 or more are then overwritten:
  // with tm = 20, a level at 1000 gives exactly 20 and one at 999 keeps its lifted value.
  ta = lane::select<P>(lane::ge<P>(load<P>(p, ca), thousand), at_1000, ta);
  tb = lane::select<P>(lane::ge<P>(load<P>(p + ca, cb), thousand), at_1000, tb);
}

// The single-pack counterpart of saturated_pair. The threshold must stay the same in both and in
// the scalar branches of the callers, or a level's value would depend on its place in the batch.
template <class P>
[[gnu::always_inline]] inline P saturated_one(const double* p, const double* pi, std::size_t c, double tm,
                                              double wobus_tm) {
  const P t = calcora::lift::saturated_temperature(load<P>(pi, c), tm, wobus_tm);
  return lane::select<P>(lane::ge<P>(load<P>(p, c), lane::splat<P>(1000.0)), lane::splat<P>(tm), t);
}

template <class P>
void buoyancy(const double* p, const double* pi, const double* env, std::size_t n, double tm, double wobus_tm,
              double* tp, double* b) {
  // tp is written before p and env are read for the same levels, so tp must not overlap either of
  // them; b is written last.
  auto finish = [&](const P& t, std::size_t i, std::size_t c) __attribute__((always_inline)) {
    store(t, tp + i, c);
    store(virtual_temp_v(t, sat_mixing_ratio_v(load<P>(p + i, c), t)) - load<P>(env + i, c), b + i, c);
  };
  lanes::for_pairs<P>(
      n,
      [&](std::size_t i, std::size_t ca, std::size_t cb) {
        P ta, tb;
        saturated_pair<P>(p + i, pi + i, ca, cb, tm, wobus_tm, ta, tb);
        finish(ta, i, ca);
        finish(tb, i + ca, cb);
      },
      [&](std::size_t i, std::size_t c) { finish(saturated_one<P>(p + i, pi + i, c, tm, wobus_tm), i, c); },
      [&](auto i) {
        // The parameter is auto so that this scalar body is instantiated only if for_pairs calls
        // it for this pack type.
        const double t = p[i] >= 1000.0 ? tm : calcora::lift::saturated_temperature(pi[i], tm, wobus_tm);
        tp[i] = t;
        b[i] = virtual_temp_v(t, sat_mixing_ratio_v(p[i], t)) - env[i];
      });
}

// With pb above pt the logarithm is positive, so the sign of an energy is that of the parcel's
// virtual temperature excess. lift() relies on this when it adds positive energies to CAPE and the
// rest to CIN.
template <class P>
void layer_energies(const double* mid, const double* pi, const double* env, const double* ratio_log, std::size_t n,
                    double tm, double wobus_tm, double* out) {
  auto finish = [&](const P& t, std::size_t i, std::size_t c) __attribute__((always_inline)) {
    const P vt = virtual_temp_v(t, sat_mixing_ratio_v(load<P>(mid + i, c), t));
    // The factors are multiplied in the same order as in the scalar branch below; regrouping one
    // of them could change the last bits.
    store(kRd * (vt - load<P>(env + i, c)) * load<P>(ratio_log + i, c), out + i, c);
  };
  lanes::for_pairs<P>(
      n,
      [&](std::size_t i, std::size_t ca, std::size_t cb) {
        P ta, tb;
        saturated_pair<P>(mid + i, pi + i, ca, cb, tm, wobus_tm, ta, tb);
        finish(ta, i, ca);
        finish(tb, i + ca, cb);
      },
      [&](std::size_t i, std::size_t c) { finish(saturated_one<P>(mid + i, pi + i, c, tm, wobus_tm), i, c); },
      [&](auto i) {
        const double t = mid[i] >= 1000.0 ? tm : calcora::lift::saturated_temperature(pi[i], tm, wobus_tm);
        out[i] = kRd * (virtual_temp_v(t, sat_mixing_ratio_v(mid[i], t)) - env[i]) * ratio_log[i];
      });
}

// Here tm and its correction are arrays, so each lane solves for its own parcel instead of sharing
// one broadcast value.
template <class P>
void wet_bulb_lifts(const double* p, const double* pi, const double* tm, const double* wobus_tm, std::size_t n,
                    double* out) {
  for (std::size_t i = 0; i < n; i += kLanes) {
    // The last pass takes what is left, at least one level because i < n; with n = 0 the loop does
    // not run.
    const std::size_t c = n - i < kLanes ? n - i : kLanes;
    const P m = load<P>(tm + i, c);
    const P tw = calcora::lift::saturated_temperature(load<P>(pi + i, c), m, load<P>(wobus_tm + i, c));
    store(lane::select<P>(lane::ge<P>(load<P>(p + i, c), lane::splat<P>(1000.0)), m, tw), out + i, c);
  }
}

template <class P>
void buoyancy_at(const double* p, const double* pi, const double* env, const double* tm, const double* wobus_tm,
                 std::size_t n, double* b) {
  for (std::size_t i = 0; i < n; i += kLanes) {
    const std::size_t c = n - i < kLanes ? n - i : kLanes;
    const P m = load<P>(tm + i, c), pp = load<P>(p + i, c);
    const P tw = calcora::lift::saturated_temperature(load<P>(pi + i, c), m, load<P>(wobus_tm + i, c));
    // The choice at 1000 comes before the moisture step, because t feeds both the mixing ratio and
    // the virtual temperature.
    const P t = lane::select<P>(lane::ge<P>(pp, lane::splat<P>(1000.0)), m, tw);
    store(virtual_temp_v(t, sat_mixing_ratio_v(pp, t)) - load<P>(env + i, c), b + i, c);
  }
}

// All three inputs of a pass are held in packs before the first of the five stores.
template <class P>
void lcls(const double* p, const double* t, const double* d, std::size_t n, double* t_lcl, double* theta, double* p_lcl,
          double* theta_m, double* wobus_theta_m) {
  for (std::size_t i = 0; i < n; i += kLanes) {
    const std::size_t c = n - i < kLanes ? n - i : kLanes;
    const LclOf<P> l = lcl_of_v(load<P>(p + i, c), load<P>(t + i, c), load<P>(d + i, c));
    store(l.t_lcl, t_lcl + i, c);
    store(l.theta, theta + i, c);
    store(l.p_lcl, p_lcl + i, c);
    store(l.theta_m, theta_m + i, c);
    // The correction is stored beside theta_m because the saturated lifts take the two together.
    // lift() reads the pair back for a parcel that matches a column level bit for bit, and
    // otherwise computes both itself.
    store(calcora::lift::wobus(l.theta_m), wobus_theta_m + i, c);
  }
}

// The initialisers are positional and must follow the member order of LiftKernels. The six
// signatures all differ, so swapping two kernels does not compile. The name is kept as a pointer,
// so it must outlive the table, as a string literal does.
template <class P>
constexpr LiftKernels table(const char* name) {
  return LiftKernels{name,     &virtual_temps<P>, &buoyancy<P>, &layer_energies<P>, &wet_bulb_lifts<P>,
                     &lcls<P>, &buoyancy_at<P>};
}

}  // namespace morvent::met::thermo::kernels
