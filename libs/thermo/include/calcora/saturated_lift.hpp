// The polynomial formulas of the saturated lift, for one double or a pack of
// lanes (of any register width) with the same bits either way: the saturation vapour pressure
// polynomial, the Wobus correction and the secant iteration that finds the
// temperature of a saturated parcel. The parcel kernels of the thermodynamics
// library and of the WRF diagnostics share them.
#pragma once

#include <cmath>
#include <cstddef>
#include <type_traits>

#include "calcora/lane_kernels.hpp"
#include "calcora/vector_math.hpp"

namespace calcora::lift {

namespace lane = vm::lane;

// 6.1078 / pol(t)^8 (hPa), the eighth power as three squarings.
template <class V>
[[gnu::always_inline]] inline V vapor_pressure_poly(V t) {
  const V pol =
      0.99999683 +
      t * (-0.009082695 +
           t * (7.8736169e-5 +
                t * (-6.111796e-7 + t * (4.388418e-9 + t * (-2.988388e-11 +
                                                            t * (2.1874425e-13 +
                                                                 t * (-1.789232e-15 +
                                                                      t * (1.1112018e-17 + t * (-3.0994571e-20)))))))));
  const V p2 = pol * pol;
  const V p4 = p2 * p2;
  return 6.1078 / (p4 * p4);
}

template <class V>
[[gnu::always_inline]] inline V wobus_cold(V x) {
  const V pol =
      1.0 + x * (-0.0088416605 + x * (0.00014714143 + x * (-9.671989e-7 + x * (-3.2607217e-8 + x * (-3.8598073e-10)))));
  const V p2 = pol * pol;
  return 15.13 / (p2 * p2);
}

template <class V>
[[gnu::always_inline]] inline V wobus_warm(V x) {
  const V pol =
      1.0 + x * (0.0036182989 +
                 x * (-1.3603273e-5 +
                      x * (4.9618922e-7 +
                           x * (-6.1059365e-9 + x * (3.9401551e-11 + x * (-1.2588129e-13 + x * 1.668828e-16))))));
  const V p2 = pol * pol;
  return 29.93 / (p2 * p2) + 0.96 * x - 14.8;
}

// The Wobus correction (degrees C), its fourth powers as two squarings. A NaN
// takes the warm branch, as the comparison x <= 0 fails.
template <class V>
[[gnu::always_inline]] inline V wobus(V t) {
  const V x = t - 20.0;
  if constexpr (std::is_same_v<V, double>) {
    return x <= 0.0 ? wobus_cold(x) : wobus_warm(x);
  } else {
    // Each lane takes its own branch; lanes that all agree skip the other.
    const auto cold = lane::le<V>(x, lane::splat<V>(0.0));
    if (!lane::any<V>(lane::mnot(cold))) return wobus_cold(x);
    if (!lane::any<V>(cold)) return wobus_warm(x);
    return lane::select<V>(cold, wobus_cold(x), wobus_warm(x));
  }
}

// The temperature (degrees C) of the saturated parcel whose 1000 hPa
// temperature is tm, at the pressure whose Exner factor (p/1000)^kappa is
// pi, below 1000 hPa; wobus(tm) given (tm and wobus_tm a double, or one per
// lane). Secant passes on the Wobus correction: at most 7, a lane leaving as
// soon as |e| < 0.001.
template <class V, class M>
[[gnu::always_inline]] inline V saturated_temperature(V pi, M tm, M wobus_tm) {
  V t1 = (tm + 273.15) * pi - 273.15;
  V e1 = wobus(t1) - wobus_tm;
  if constexpr (std::is_same_v<V, double>) {
    if (std::fabs(e1) < 0.001) return t1 - e1;
    double rate = 1.0;
    double t2 = 0.0, e2 = 0.0;
    for (int pass = 1; pass <= 7; ++pass) {
      t2 = t1 - e1 * rate;
      const double th = (t2 + 273.15) / pi - 273.15;
      e2 = th + wobus(t2) - wobus(th) - tm;
      rate = (t2 - t1) / (e2 - e1);
      if (pass == 7 || std::fabs(e2) < 0.001) break;
      t1 = t2;
      e1 = e2;
    }
    return t2 - e2 * rate;
  } else {
    const V limit = lane::splat<V>(0.001);
    auto done = lane::lt<V>(lane::abs<V>(e1), limit);
    V result = t1 - e1;
    V rate = lane::splat<V>(1.0);
    for (int pass = 1; pass <= 7 && lane::any<V>(lane::mnot(done)); ++pass) {
      const V t2 = t1 - e1 * rate;
      const V th = (t2 + 273.15) / pi - 273.15;
      const V e2 = th + wobus(t2) - wobus(th) - tm;
      rate = (t2 - t1) / (e2 - e1);
      const auto leaving =
          pass == 7 ? lane::mnot(done) : lane::mand(lane::mnot(done), lane::lt<V>(lane::abs<V>(e2), limit));
      result = lane::select<V>(leaving, t2 - e2 * rate, result);
      done = lane::mor(done, leaving);
      t1 = t2;
      e1 = e2;
    }
    return result;
  }
}

// saturated_temperature of two packs at once: the passes of both interleave,
// so that one pack's divisions wait while the other's go on. Each lane gets
// the bits it gets on its own.
template <class P>
[[gnu::always_inline]] inline void saturated_temperature_pair(P pi_a, P pi_b, double tm, double wobus_tm, P& out_a,
                                                              P& out_b) {
  const P limit = lane::splat<P>(0.001);
  P t1a = (tm + 273.15) * pi_a - 273.15, t1b = (tm + 273.15) * pi_b - 273.15;
  P e1a = wobus(t1a) - wobus_tm, e1b = wobus(t1b) - wobus_tm;
  auto done_a = lane::lt<P>(lane::abs<P>(e1a), limit);
  auto done_b = lane::lt<P>(lane::abs<P>(e1b), limit);
  out_a = t1a - e1a;
  out_b = t1b - e1b;
  P rate_a = lane::splat<P>(1.0), rate_b = rate_a;
  for (int pass = 1; pass <= 7; ++pass) {
    const bool go_a = lane::any<P>(lane::mnot(done_a)), go_b = lane::any<P>(lane::mnot(done_b));
    if (!go_a && !go_b) break;
    const P t2a = t1a - e1a * rate_a, t2b = t1b - e1b * rate_b;
    const P tha = (t2a + 273.15) / pi_a - 273.15, thb = (t2b + 273.15) / pi_b - 273.15;
    const P e2a = tha + wobus(t2a) - wobus(tha) - tm, e2b = thb + wobus(t2b) - wobus(thb) - tm;
    rate_a = (t2a - t1a) / (e2a - e1a);
    rate_b = (t2b - t1b) / (e2b - e1b);
    const auto leave_a =
        pass == 7 ? lane::mnot(done_a) : lane::mand(lane::mnot(done_a), lane::lt<P>(lane::abs<P>(e2a), limit));
    const auto leave_b =
        pass == 7 ? lane::mnot(done_b) : lane::mand(lane::mnot(done_b), lane::lt<P>(lane::abs<P>(e2b), limit));
    out_a = lane::select<P>(leave_a, t2a - e2a * rate_a, out_a);
    out_b = lane::select<P>(leave_b, t2b - e2b * rate_b, out_b);
    done_a = lane::mor(done_a, leave_a);
    done_b = lane::mor(done_b, leave_b);
    t1a = t2a;
    t1b = t2b;
    e1a = e2a;
    e1b = e2b;
  }
}

// A pack from count values at x (count >= 1); the lanes past the end repeat
// the last value.
template <class P = vm::Pack>
[[gnu::always_inline]] inline P load(const double* x, std::size_t count) {
  P v{};
  for (std::size_t l = 0; l < vm::kLanes; ++l) v.set(l, x[l < count ? l : count - 1]);
  return v;
}

template <class P>
[[gnu::always_inline]] inline void store(const P& v, double* out, std::size_t count) {
  for (std::size_t l = 0; l < count; ++l) out[l] = v[l];
}

// Loops over n values in packs of lanes: f(first index, values in the pack).
template <class F>
inline void for_packs(std::size_t n, F&& f) {
  for (std::size_t i = 0; i < n; i += vm::kLanes) f(i, n - i < vm::kLanes ? n - i : vm::kLanes);
}

// Loops over n values: pack(first index, count) for packs of lanes, and
// one(index) for each of a short rest (a pack of lanes costs about as much as
// a few single values). Both give a value the same bits.
inline constexpr std::size_t kScalarRest = 3;
template <class FPack, class FOne>
inline void for_values(std::size_t n, FPack&& pack, FOne&& one) {
  std::size_t i = 0;
  for (; i + vm::kLanes <= n; i += vm::kLanes) pack(i, vm::kLanes);
  if (n - i > kScalarRest) {
    pack(i, n - i);
    return;
  }
  for (; i < n; ++i) one(i);
}

// The array kernels below, written once for the baseline pack and for the
// AVX2 pack (calcora/lane_kernels.hpp chooses between them at run time). A
// short rest runs value by value on the baseline only, where a single double
// costs less than a pack; the AVX2 kernels take it as a pack, so that nothing
// but pack code is compiled for AVX2.
namespace lanes {

template <class P>
inline constexpr bool kScalarRestOn = std::is_same_v<P, vm::Pack>;

// (p / 1000)^kappa of n pressures.
template <class P>
inline void exner_factors(const double* p, std::size_t n, double kappa, double* out) {
  std::size_t i = 0;
  for (; i + vm::kLanes <= n; i += vm::kLanes)
    store(vm::pow(load<P>(p + i, vm::kLanes) / 1000.0, lane::splat<P>(kappa)), out + i, vm::kLanes);
  if (i == n) return;
  if constexpr (kScalarRestOn<P>) {
    if (n - i <= kScalarRest) {
      for (; i < n; ++i) out[i] = vm::pow(p[i] / 1000.0, kappa);
      return;
    }
  }
  store(vm::pow(load<P>(p + i, n - i) / 1000.0, lane::splat<P>(kappa)), out + i, n - i);
}

template <class P>
inline void logarithms(const double* x, std::size_t n, double* out) {
  std::size_t i = 0;
  for (; i + vm::kLanes <= n; i += vm::kLanes) store(vm::log(load<P>(x + i, vm::kLanes)), out + i, vm::kLanes);
  if (i == n) return;
  if constexpr (kScalarRestOn<P>) {
    if (n - i <= kScalarRest) {
      for (; i < n; ++i) out[i] = vm::log(x[i]);
      return;
    }
  }
  store(vm::log(load<P>(x + i, n - i)), out + i, n - i);
}

// Runs pair(i, count_a, count_b) over two packs at a time while more than one
// pack remains, then one(i, count) on the last pack; on the baseline a rest
// of up to kScalarRest values goes to scalar(i) instead.
template <class P, class FPair, class FOne, class FScalar>
[[gnu::always_inline]] inline void for_pairs(std::size_t n, FPair&& pair, FOne&& one, FScalar&& scalar) {
  constexpr std::size_t w = vm::kLanes;
  std::size_t i = 0;
  for (; i + w < n; i += 2 * w) pair(i, w, n - i - w < w ? n - i - w : w);
  if (i >= n) return;
  if constexpr (kScalarRestOn<P>) {
    if (n - i <= kScalarRest) {
      for (; i < n; ++i) scalar(i);
      return;
    }
  }
  one(i, n - i);
}

// saturated_temperature at n pressures p with their Exner factors pi, and tm
// itself where p >= 1000 hPa.
template <class P>
inline void saturated_temperatures(const double* p, const double* pi, std::size_t n, double tm, double wobus_tm,
                                   double* out) {
  const P thousand = lane::splat<P>(1000.0), at_1000 = lane::splat<P>(tm);
  for_pairs<P>(
      n,
      [&](std::size_t i, std::size_t ca, std::size_t cb) {
        P ta, tb;
        saturated_temperature_pair<P>(load<P>(pi + i, ca), load<P>(pi + i + ca, cb), tm, wobus_tm, ta, tb);
        store(lane::select<P>(lane::ge<P>(load<P>(p + i, ca), thousand), at_1000, ta), out + i, ca);
        store(lane::select<P>(lane::ge<P>(load<P>(p + i + ca, cb), thousand), at_1000, tb), out + i + ca, cb);
      },
      [&](std::size_t i, std::size_t c) {
        const P t = saturated_temperature(load<P>(pi + i, c), tm, wobus_tm);
        store(lane::select<P>(lane::ge<P>(load<P>(p + i, c), thousand), at_1000, t), out + i, c);
      },
      [&](auto i) { out[i] = p[i] >= 1000.0 ? tm : saturated_temperature(pi[i], tm, wobus_tm); });
}

}  // namespace lanes

}  // namespace calcora::lift
