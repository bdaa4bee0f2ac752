// Elementary functions (exp, log, log10, pow) of the parcel kernels, for one
// double or for a pack of lanes (kLanes), with the same bits either way.
//
// Every result is built from IEEE-754 additions, multiplications and bit
// operations only: no library call and no fused multiply-add (the tree builds
// with -ffp-contract=off), so a value has the same bits on every x86-64
// machine, in every lane, on the scalar path and in the AVX2 kernels that
// are chosen at run time where the processor has them (they do the same
// operations lane by lane, four lanes to a register instead of two). The error is below one unit in the last place over the whole range;
// the special values follow C's exp, log, log10 and pow.
//
// The algorithms are the usual table-driven ones: log(x) = k ln2 + log(c) +
// log1p(z/c - 1) over 128 pieces, carried in two doubles for pow; exp(x) =
// 2^(n/128) e^r with |r| <= ln2/256. The tables are made by
// libs/thermo/src/calcora/make_vector_math_tables.py.
//
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

namespace calcora::vm {

// A pack of lanes held as an array of machine vectors: two doubles each on
// baseline x86-64 (SSE2), four where AVX2 kernels are compiled. GCC compiles
// an operation on a vector of the target's width to one instruction but
// splits wider generic vectors lane by lane, so a pack is an array of them.
// Eight lanes keep enough independent work in flight to hide the latency of
// the divisions and of the long chains of exp, log and pow. Every operation
// works lane by lane, so a lane gets the same bits whatever the width of the
// machine vectors it sits in.
inline constexpr std::size_t kLanes = 8;
using V2 = double __attribute__((vector_size(16)));
using U2 = std::uint64_t __attribute__((vector_size(16)));
using V4 = double __attribute__((vector_size(32)));
using U4 = std::uint64_t __attribute__((vector_size(32)));

template <class R>
inline constexpr std::size_t kRegisterLanes = sizeof(R) / sizeof(double);

template <class UR>
struct BasicPackU {
  using Register = UR;
  static constexpr std::size_t kWidth = kRegisterLanes<UR>;
  static constexpr std::size_t kRegisters = kLanes / kWidth;
  UR v[kRegisters];
  std::uint64_t operator[](std::size_t i) const { return v[i / kWidth][i % kWidth]; }
};

template <class R, class UR>
struct BasicPack {
  using Register = R;
  using Mask = BasicPackU<UR>;
  static constexpr std::size_t kWidth = kRegisterLanes<R>;
  static constexpr std::size_t kRegisters = kLanes / kWidth;
  R v[kRegisters];
  double operator[](std::size_t i) const { return v[i / kWidth][i % kWidth]; }
  void set(std::size_t i, double x) { v[i / kWidth][i % kWidth] = x; }
};

// The baseline pack, and the pack of the AVX2 kernels (used only in code
// compiled for AVX2).
using Pack = BasicPack<V2, U2>;
using PackU = Pack::Mask;
using WidePack = BasicPack<V4, U4>;
using WidePackU = WidePack::Mask;

template <class T>
inline constexpr bool kIsPack = false;
template <class R, class UR>
inline constexpr bool kIsPack<BasicPack<R, UR>> = true;
template <class T>
inline constexpr bool kIsPackU = false;
template <class UR>
inline constexpr bool kIsPackU<BasicPackU<UR>> = true;

namespace pack_detail {
// R{f(0), f(1), ...}, one call per register, unrolled.
template <class R, class F, std::size_t... I>
[[gnu::always_inline]] inline R each(F f, std::index_sequence<I...>) {
  return R{{f(I)...}};
}
template <class R, class F>
[[gnu::always_inline]] inline R each(F f) {
  return each<R>(f, std::make_index_sequence<R::kRegisters>{});
}
}  // namespace pack_detail

#define CALCORA_VM_BINARY(A, B, op, ea, eb)                                                              \
  template <class P>                                                                                     \
  requires kIsPack<P>                                                                                    \
  [[gnu::always_inline]] inline P operator op(A x, B y) {                                                \
    return pack_detail::each<P>([&](std::size_t i) __attribute__((always_inline)) { return ea op eb; }); \
  }
#define CALCORA_VM_ARITH(op)                  \
  CALCORA_VM_BINARY(P, P, op, x.v[i], y.v[i]) \
  CALCORA_VM_BINARY(P, double, op, x.v[i], y) \
  CALCORA_VM_BINARY(double, P, op, x, y.v[i])
CALCORA_VM_ARITH(+)
CALCORA_VM_ARITH(-)
CALCORA_VM_ARITH(*)
CALCORA_VM_ARITH(/)
#undef CALCORA_VM_ARITH
#undef CALCORA_VM_BINARY

#define CALCORA_VM_MASK_BINARY(B, op, eb)                                                                    \
  template <class M>                                                                                         \
  requires kIsPackU<M>                                                                                       \
  [[gnu::always_inline]] inline M operator op(M x, B y) {                                                    \
    return pack_detail::each<M>([&](std::size_t i) __attribute__((always_inline)) { return x.v[i] op eb; }); \
  }
#define CALCORA_VM_BITS(op)             \
  CALCORA_VM_MASK_BINARY(M, op, y.v[i]) \
  CALCORA_VM_MASK_BINARY(std::uint64_t, op, y)
CALCORA_VM_BITS(+)
CALCORA_VM_BITS(-)
CALCORA_VM_BITS(&)
CALCORA_VM_BITS(|)
CALCORA_VM_BITS(^)
CALCORA_VM_MASK_BINARY(int, <<, y)
CALCORA_VM_MASK_BINARY(int, >>, y)
#undef CALCORA_VM_BITS
#undef CALCORA_VM_MASK_BINARY

template <class P>
requires kIsPack<P>
[[gnu::always_inline]] inline P operator-(P x) {
  return pack_detail::each<P>([&](std::size_t i) __attribute__((always_inline)) { return -x.v[i]; });
}
template <class M>
requires kIsPackU<M>
[[gnu::always_inline]] inline M operator~(M x) {
  return pack_detail::each<M>([&](std::size_t i) __attribute__((always_inline)) { return ~x.v[i]; });
}

// Lane-wise helpers that work on a double (masks are bool) and on a pack
// (masks are all-ones or all-zero lanes), written so that the pack forms
// compile to plain SSE2 (no 64-bit integer comparison, no arithmetic shift).
namespace lane {

template <class V>
struct Kinds {
  using U = typename V::Mask;
  using Mask = typename V::Mask;
};
template <>
struct Kinds<double> {
  using U = std::uint64_t;
  using Mask = bool;
};
template <class V>
using U = typename Kinds<V>::U;
template <class V>
using Mask = typename Kinds<V>::Mask;

template <class V>
[[gnu::always_inline]] inline V splat(double x) {
  if constexpr (std::is_same_v<V, double>) {
    return x;
  } else {
    using R = typename V::Register;
    return pack_detail::each<V>([&](std::size_t) __attribute__((always_inline)) {
      R r;
      for (std::size_t e = 0; e < V::kWidth; ++e) r[e] = x;
      return r;
    });
  }
}

template <class V>
[[gnu::always_inline]] inline U<V> splat_u(std::uint64_t x) {
  if constexpr (std::is_same_v<V, double>) {
    return x;
  } else {
    using M = U<V>;
    using R = typename M::Register;
    return pack_detail::each<M>([&](std::size_t) __attribute__((always_inline)) { return R{} + x; });
  }
}

template <class V>
[[gnu::always_inline]] inline U<V> as_u(V x) {
  if constexpr (std::is_same_v<V, double>) {
    return std::bit_cast<std::uint64_t>(x);
  } else {
    using M = U<V>;
    using R = typename M::Register;
    return pack_detail::each<M>([&](std::size_t i) __attribute__((always_inline)) { return std::bit_cast<R>(x.v[i]); });
  }
}

template <class V>
[[gnu::always_inline]] inline V as_d(U<V> u) {
  if constexpr (std::is_same_v<V, double>) {
    return std::bit_cast<double>(u);
  } else {
    using R = typename V::Register;
    return pack_detail::each<V>([&](std::size_t i) __attribute__((always_inline)) { return std::bit_cast<R>(u.v[i]); });
  }
}

#define CALCORA_VM_COMPARE(name, op)                                                                                  \
  template <class V>                                                                                                  \
  [[gnu::always_inline]] inline Mask<V> name(V a, V b) {                                                              \
    if constexpr (std::is_same_v<V, double>) {                                                                        \
      return a op b;                                                                                                  \
    } else {                                                                                                          \
      using M = Mask<V>;                                                                                              \
      using R = typename M::Register;                                                                                 \
      return pack_detail::each<M>([&](std::size_t i)                                                                  \
                                      __attribute__((always_inline)) { return std::bit_cast<R>(a.v[i] op b.v[i]); }); \
    }                                                                                                                 \
  }
CALCORA_VM_COMPARE(lt, <)
CALCORA_VM_COMPARE(le, <=)
CALCORA_VM_COMPARE(eq, ==)
#undef CALCORA_VM_COMPARE
template <class V>
[[gnu::always_inline]] inline Mask<V> gt(V a, V b) {
  return lt<V>(b, a);
}
template <class V>
[[gnu::always_inline]] inline Mask<V> ge(V a, V b) {
  return le<V>(b, a);
}
template <class V>
[[gnu::always_inline]] inline Mask<V> is_nan(V a) {
  if constexpr (std::is_same_v<V, double>) {
    return a != a;
  } else {
    using M = Mask<V>;
    using R = typename M::Register;
    return pack_detail::each<M>([&](std::size_t i)
                                    __attribute__((always_inline)) { return std::bit_cast<R>(a.v[i] != a.v[i]); });
  }
}

template <class M>
[[gnu::always_inline]] inline M mand(M a, M b) {
  if constexpr (std::is_same_v<M, bool>) {
    return a && b;
  } else {
    return a & b;
  }
}
template <class M>
[[gnu::always_inline]] inline M mor(M a, M b) {
  if constexpr (std::is_same_v<M, bool>) {
    return a || b;
  } else {
    return a | b;
  }
}
template <class M>
[[gnu::always_inline]] inline M mnot(M a) {
  if constexpr (std::is_same_v<M, bool>) {
    return !a;
  } else {
    return ~a;
  }
}

// Lanes where two masks agree.
template <class M>
[[gnu::always_inline]] inline M mask_eq(M a, M b) {
  if constexpr (std::is_same_v<M, bool>) {
    return a == b;
  } else {
    return ~(a ^ b);
  }
}

// An integer that is 0 or 1 in every lane, as a mask.
template <class V>
[[gnu::always_inline]] inline Mask<V> bit_mask(U<V> bit) {
  if constexpr (std::is_same_v<V, double>) {
    return bit != 0;
  } else {
    return splat_u<V>(0) - bit;
  }
}

template <class V>
[[gnu::always_inline]] inline V select(Mask<V> m, V a, V b) {
  if constexpr (std::is_same_v<V, double>) {
    return m ? a : b;
  } else {
    return as_d<V>((as_u<V>(a) & m) | (as_u<V>(b) & ~m));
  }
}

template <class V>
[[gnu::always_inline]] inline U<V> select_u(Mask<V> m, U<V> a, U<V> b) {
  if constexpr (std::is_same_v<V, double>) {
    return m ? a : b;
  } else {
    return (a & m) | (b & ~m);
  }
}

// True when any lane of the mask is set.
template <class V>
[[gnu::always_inline]] inline bool any(Mask<V> m) {
  if constexpr (std::is_same_v<V, double>) {
    return m;
  } else {
    auto o = m.v[0];
    for (std::size_t i = 1; i < Mask<V>::kRegisters; ++i) o = o | m.v[i];
    std::uint64_t r = 0;
    for (std::size_t e = 0; e < Mask<V>::kWidth; ++e) r |= o[e];
    return r != 0;
  }
}

// Two consecutive doubles of a table per lane: t[i], t[i + 1] (i even, the
// table 16-byte aligned).
template <class V>
[[gnu::always_inline]] inline void gather_pair(const double* t, U<V> i, V& first, V& second) {
  if constexpr (std::is_same_v<V, double>) {
    first = t[i];
    second = t[i + 1];
  } else {
    const auto row = [t](std::uint64_t k) __attribute__((always_inline)) {
      V2 r;
      __builtin_memcpy(&r, t + k, sizeof r);
      return r;
    };
    for (std::size_t h = 0; h < V::kRegisters; ++h) {
      if constexpr (V::kWidth == 2) {
        const V2 r0 = row(i.v[h][0]), r1 = row(i.v[h][1]);
        first.v[h] = __builtin_shufflevector(r0, r1, 0, 2);
        second.v[h] = __builtin_shufflevector(r0, r1, 1, 3);
      } else {
        static_assert(V::kWidth == 4);
        const V2 r0 = row(i.v[h][0]), r1 = row(i.v[h][1]), r2 = row(i.v[h][2]), r3 = row(i.v[h][3]);
        const V2 f01 = __builtin_shufflevector(r0, r1, 0, 2), s01 = __builtin_shufflevector(r0, r1, 1, 3);
        const V2 f23 = __builtin_shufflevector(r2, r3, 0, 2), s23 = __builtin_shufflevector(r2, r3, 1, 3);
        first.v[h] = __builtin_shufflevector(f01, f23, 0, 1, 2, 3);
        second.v[h] = __builtin_shufflevector(s01, s23, 0, 1, 2, 3);
      }
    }
  }
}

template <class V>
[[gnu::always_inline]] inline V abs(V x) {
  return as_d<V>(as_u<V>(x) & splat_u<V>(0x7fffffffffffffffULL));
}

}  // namespace lane

namespace detail {

using namespace lane;

#include "vector_math_tables.inc"

// The integer k (two's complement, |k| < 2^51) as a double, exactly.
template <class V>
[[gnu::always_inline]] inline V int_to_double(U<V> k) {
  constexpr double shift = 0x1.8p52;
  return as_d<V>(k + as_u<double>(shift)) - shift;
}

// log(x) as hi + lo (error below 2^-66 of |log x| + 2^-80) for the bits of a
// positive, finite, normal x.
template <class V>
[[gnu::always_inline]] inline void log_core(U<V> ix, V& hi, V& lo) {
  constexpr std::uint64_t off = 0x3fe6955500000000ULL;
  const U<V> tmp = ix - off;
  const U<V> i = (tmp >> 45) & 127;
  // The exponent of tmp, sign-extended from its 12 bits.
  const U<V> k = ((tmp >> 52) ^ 0x800) - 0x800;
  const U<V> iz = ix - (tmp & (0xfffULL << 52));
  const V z = as_d<V>(iz);
  const V kd = int_to_double<V>(k);
  const U<V> row = i << 2;
  V invc, logc, logctail, unused;
  gather_pair<V>(kLogTable, row, invc, logc);
  gather_pair<V>(kLogTable + 2, row, logctail, unused);
  // z/c - 1 in two parts: zhi*invc - 1 is exact (zhi has 21 significant
  // bits, invc at most 9).
  const V zhi = as_d<V>((iz + (1ULL << 31)) & (~0ULL << 32));
  const V zlo = z - zhi;
  const V rhi = zhi * invc - 1.0;
  const V rlo = zlo * invc;
  const V r = rhi + rlo;
  // k*ln2 + log(c) + r; the first sum is exact.
  const V t1 = kd * kLn2Hi + logc;
  const V t2 = t1 + r;
  const V lo1 = kd * kLn2Lo + logctail;
  const V lo2 = t1 - t2 + r;
  // log1p(r) - r = -r^2/2 + r^3/3 - ... (|r| < 2^-7): the square term in
  // two parts, the rest as a series.
  constexpr double a0 = -0.5, a1 = -2.0 / 3.0, a2 = 0.5, a3 = 0.8, a4 = -2.0 / 3.0, a5 = -8.0 / 7.0, a6 = 1.0;
  const V ar = a0 * r;
  const V ar2 = r * ar;
  const V ar3 = r * ar2;
  const V arhi = a0 * rhi;
  const V arhi2 = rhi * arhi;
  const V h = t2 + arhi2;
  const V lo3 = rlo * (ar + arhi);
  const V lo4 = t2 - h + arhi2;
  const V p = ar3 * (a1 + r * a2 + ar2 * (a3 + r * a4 + ar2 * (a5 + r * a6)));
  const V l = lo1 + lo2 + lo3 + lo4 + p;
  hi = h + l;
  lo = h - hi + l;
}

// The bits of a positive x brought to a normal number: subnormals are scaled
// by 2^52 and their exponent lowered by 52.
template <class V>
[[gnu::always_inline]] inline U<V> normal_bits(V x) {
  const Mask<V> sub = lt<V>(x, splat<V>(0x1p-1022));
  const V xs = select<V>(sub, x * 0x1p52, x);
  return as_u<V>(xs) - select_u<V>(sub, splat_u<V>(52ULL << 52), splat_u<V>(0));
}

// exp(x + xtail) for |x| <= 700 and |xtail| < 2^-20. With adjust, the range
// is [-746, 710]: the scale is kept a normal number near both ends.
template <class V, bool adjust>
[[gnu::always_inline]] inline V exp_core(V x, V xtail) {
  constexpr double shift = 0x1.8p52;
  const V z = kInvLn2N * x;
  V kd = z + shift;
  const U<V> ki = as_u<V>(kd);
  kd = kd - shift;
  V r = x + kd * kNegLn2HiN + kd * kNegLn2LoN;
  r = r + xtail;
  const U<V> idx = (ki & 127) << 1;
  const U<V> top = ki << 45;
  V tail, scale_bits;
  gather_pair<V>(kExpTable, idx, tail, scale_bits);
  U<V> sbits = as_u<V>(scale_bits) + top;
  constexpr double c2 = 0.5, c3 = 1.0 / 6.0, c4 = 1.0 / 24.0, c5 = 1.0 / 120.0;
  const V r2 = r * r;
  const V tmp = tail + r + r2 * (c2 + r * c3) + r2 * r2 * (c4 + r * c5);
  if constexpr (!adjust) {
    const V scale = as_d<V>(sbits);
    return scale + scale * tmp;
  } else {
    const Mask<V> big = gt<V>(x, splat<V>(700.0));
    const Mask<V> small = lt<V>(x, splat<V>(-700.0));
    sbits = sbits - select_u<V>(big, splat_u<V>(1009ULL << 52), splat_u<V>(0));
    sbits = sbits + select_u<V>(small, splat_u<V>(1022ULL << 52), splat_u<V>(0));
    const V after = select<V>(big, splat<V>(0x1p1009), select<V>(small, splat<V>(0x1p-1022), splat<V>(1.0)));
    const V scale = as_d<V>(sbits);
    return (scale + scale * tmp) * after;
  }
}

// Lanes whose |x| <= 700 (NaN excluded): exp_core needs no adjustment there.
template <class V>
[[gnu::always_inline]] inline Mask<V> exp_plain(V x) {
  return le<V>(lane::abs<V>(x), splat<V>(700.0));
}

// Lanes holding a positive, finite, normal x.
template <class V>
[[gnu::always_inline]] inline Mask<V> log_plain(V x) {
  return mand(ge<V>(x, splat<V>(0x1p-1022)), lt<V>(x, splat<V>(__builtin_inf())));
}

// The lanes of y where x is 0, infinite, negative or NaN, as log and log10
// give them.
template <class V>
[[gnu::always_inline]] inline V log_specials(V x, V y) {
  y = select<V>(eq<V>(x, splat<V>(0.0)), splat<V>(-__builtin_inf()), y);
  y = select<V>(eq<V>(x, splat<V>(__builtin_inf())), x, y);
  y = select<V>(lt<V>(x, splat<V>(0.0)), splat<V>(__builtin_nan("")), y);
  return select<V>(is_nan<V>(x), x + x, y);
}

}  // namespace detail

// e^x.
template <class V>
[[gnu::always_inline]] inline V exp(V x) {
  using namespace detail;
  if (!any<V>(mnot(exp_plain<V>(x)))) return exp_core<V, false>(x, splat<V>(0.0));
  const Mask<V> over = gt<V>(x, splat<V>(710.0));
  const Mask<V> under = lt<V>(x, splat<V>(-746.0));
  const Mask<V> nan = is_nan<V>(x);
  const Mask<V> special = mor(mor(over, under), nan);
  V y = exp_core<V, true>(select<V>(special, splat<V>(0.0), x), splat<V>(0.0));
  y = select<V>(over, splat<V>(__builtin_inf()), y);
  y = select<V>(under, splat<V>(0.0), y);
  return select<V>(nan, x + x, y);
}

// Natural logarithm.
template <class V>
[[gnu::always_inline]] inline V log(V x) {
  using namespace detail;
  V hi, lo;
  if (!any<V>(mnot(log_plain<V>(x)))) {
    log_core<V>(as_u<V>(x), hi, lo);
    return hi;
  }
  const Mask<V> fine = mand(gt<V>(x, splat<V>(0.0)), lt<V>(x, splat<V>(__builtin_inf())));
  log_core<V>(normal_bits<V>(select<V>(fine, x, splat<V>(1.0))), hi, lo);
  return log_specials<V>(x, hi);
}

// Base-10 logarithm: log(x) times 1/ln10, the product carried in two parts.
template <class V>
[[gnu::always_inline]] inline V log10(V x) {
  using namespace detail;
  V hi, lo;
  const bool plain = !any<V>(mnot(log_plain<V>(x)));
  if (plain) {
    log_core<V>(as_u<V>(x), hi, lo);
  } else {
    const Mask<V> fine = mand(gt<V>(x, splat<V>(0.0)), lt<V>(x, splat<V>(__builtin_inf())));
    log_core<V>(normal_bits<V>(select<V>(fine, x, splat<V>(1.0))), hi, lo);
  }
  // hi * 1/ln10 exactly as ph + pl (Dekker's product), then the small terms.
  constexpr double c = kInvLn10;
  constexpr double chi = std::bit_cast<double>(std::bit_cast<std::uint64_t>(c) & (~0ULL << 27));
  constexpr double clo = c - chi;
  const V hhi = as_d<V>(as_u<V>(hi) & splat_u<V>(~0ULL << 27));
  const V hlo = hi - hhi;
  const V ph = hi * c;
  const V pl = ((hhi * chi - ph) + hhi * clo + hlo * chi) + hlo * clo;
  const V y = ph + (pl + (hi * kInvLn10Lo + lo * c));
  return plain ? y : log_specials<V>(x, y);
}

// x^y.
template <class V>
[[gnu::always_inline]] inline V pow(V x, V y) {
  using namespace detail;
  // y * log(x) as ehi + elo: log x in two parts, ehi the exact product of
  // 26-bit halves.
  auto exponent = [](V xm, V ym, V& ehi, V& elo) {
    V hi, lo;
    log_core<V>(as_u<V>(xm), hi, lo);
    const V yhi = as_d<V>(as_u<V>(ym) & splat_u<V>(~0ULL << 27));
    const V ylo = ym - yhi;
    const V lhi = as_d<V>(as_u<V>(hi) & splat_u<V>(~0ULL << 27));
    const V llo = hi - lhi + lo;
    ehi = yhi * lhi;
    elo = ylo * lhi + ym * llo;
  };
  // Lanes with a positive, finite, normal x, a finite y and |y log x| <= 700.
  if (!any<V>(mnot(mand(log_plain<V>(x), lt<V>(lane::abs<V>(y), splat<V>(__builtin_inf())))))) {
    V ehi, elo;
    exponent(x, y, ehi, elo);
    if (!any<V>(mnot(exp_plain<V>(ehi)))) return exp_core<V, false>(ehi, elo);
  }
  const V zero = splat<V>(0.0), one = splat<V>(1.0), inf = splat<V>(__builtin_inf());
  const V ax = lane::abs<V>(x);
  const V ay = lane::abs<V>(y);
  // y an integer, and odd: below 2^52, |y| is rounded through 2^52 + |y|.
  const V big = splat<V>(0x1p52);
  const V shifted = ay + big;
  const Mask<V> y_finite = lt<V>(ay, inf);
  const Mask<V> y_int = mand(y_finite, mor(ge<V>(ay, big), eq<V>(shifted - big, ay)));
  const U<V> parity = select_u<V>(lt<V>(ay, big), as_u<V>(shifted), as_u<V>(ay)) & 1;
  const Mask<V> y_odd = mand(mand(y_int, lt<V>(ay, splat<V>(0x1p53))), bit_mask<V>(parity));
  // The main path on |x| (zero, infinity and NaN replaced by 1, subnormals
  // scaled, an infinite y replaced by 0; those lanes are replaced below).
  const Mask<V> x_fine = mand(gt<V>(ax, zero), lt<V>(ax, inf));
  const U<V> xbits = normal_bits<V>(select<V>(x_fine, ax, one));
  const V ym = select<V>(y_finite, y, zero);
  V ehi, elo;
  exponent(as_d<V>(xbits), ym, ehi, elo);
  const Mask<V> over = gt<V>(ehi, splat<V>(710.0));
  const Mask<V> under = lt<V>(ehi, splat<V>(-746.0));
  const Mask<V> out = mor(over, under);
  V r = exp_core<V, true>(select<V>(out, zero, ehi), select<V>(out, zero, elo));
  r = select<V>(over, inf, r);
  r = select<V>(under, zero, r);
  // x = +-0: +inf for y < 0, else 0; x = +-inf: the reverse.
  const Mask<V> y_neg = lt<V>(y, zero);
  r = select<V>(eq<V>(ax, zero), select<V>(y_neg, inf, zero), r);
  r = select<V>(eq<V>(ax, inf), select<V>(y_neg, zero, inf), r);
  // A negative x (-0 included): an odd integer y gives the result the sign
  // of x, a non-integer y gives NaN.
  const Mask<V> negative = bit_mask<V>(as_u<V>(x) >> 63);
  r = select<V>(mand(negative, y_odd), -r, r);
  r = select<V>(mand(mand(negative, x_fine), mand(y_finite, mnot(y_int))), splat<V>(__builtin_nan("")), r);
  // y = +-inf.
  const V toward = select<V>(mask_eq(lt<V>(ax, one), gt<V>(y, zero)), zero, inf);
  r = select<V>(eq<V>(ay, inf), select<V>(eq<V>(ax, one), one, toward), r);
  // NaN in, NaN out, except that x^0 and 1^y are 1.
  r = select<V>(mor(is_nan<V>(x), is_nan<V>(y)), x + y, r);
  return select<V>(mor(eq<V>(y, zero), eq<V>(x, one)), one, r);
}

// x^y e^c as one exponential, e^(y log x + c): log x in two parts, y log x
// as the exact product ehi plus elo, c added to it exactly (Knuth's two-sum)
// and the whole exponent carried in two parts into exp, so the result is
// rounded about once rather than in pow, in exp and in their product. Lanes
// with a positive, finite, normal x, |y log x| <= 700, |c| <= 700 and a sum
// within +-700 take this path; the others get pow(x, y) * exp(c), with
// pow's and exp's special values (each lane's bits are its own either way).
template <class V>
[[gnu::always_inline]] inline V pow_exp(V x, double y, V c) {
  using namespace detail;
  const double yhi = std::bit_cast<double>(std::bit_cast<std::uint64_t>(y) & (~0ULL << 27));
  const double ylo = y - yhi;
  // The exponent as s + tail; ehi returned for the range test.
  auto exponent = [ yhi, ylo, y ](V xm, V cm, V & s, V & tail) __attribute__((always_inline)) {
    V hi, lo;
    log_core<V>(as_u<V>(xm), hi, lo);
    const V lhi = as_d<V>(as_u<V>(hi) & splat_u<V>(~0ULL << 27));
    const V llo = hi - lhi + lo;
    const V ehi = yhi * lhi;
    const V elo = ylo * lhi + y * llo;
    s = ehi + cm;
    const V back = s - ehi;
    tail = ((ehi - (s - back)) + (cm - back)) + elo;
    return ehi;
  };
  V s, tail;
  if (!any<V>(mnot(mand(log_plain<V>(x), exp_plain<V>(c))))) {
    const V ehi = exponent(x, c, s, tail);
    if (!any<V>(mnot(mand(exp_plain<V>(ehi), exp_plain<V>(s))))) return exp_core<V, false>(s, tail);
  }
  const V one = splat<V>(1.0), zero = splat<V>(0.0);
  const Mask<V> inputs_fine = mand(log_plain<V>(x), exp_plain<V>(c));
  const V ehi = exponent(select<V>(inputs_fine, x, one), select<V>(inputs_fine, c, zero), s, tail);
  const Mask<V> fine = mand(inputs_fine, mand(exp_plain<V>(ehi), exp_plain<V>(s)));
  const V plain = exp_core<V, false>(select<V>(fine, s, zero), select<V>(fine, tail, zero));
  if (!any<V>(mnot(fine))) return plain;
  return select<V>(fine, plain, pow<V>(x, splat<V>(y)) * exp<V>(c));
}

// The same functions on one double, through the lane code.
[[gnu::always_inline]] inline double exp(double x) { return exp<double>(x); }
[[gnu::always_inline]] inline double log(double x) { return log<double>(x); }
[[gnu::always_inline]] inline double log10(double x) { return log10<double>(x); }
[[gnu::always_inline]] inline double pow(double x, double y) { return pow<double>(x, y); }
[[gnu::always_inline]] inline double pow_exp(double x, double y, double c) { return pow_exp<double>(x, y, c); }

}  // namespace calcora::vm
