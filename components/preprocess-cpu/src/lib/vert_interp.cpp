// Column-by-column interpolation from source pressure levels to target
// pressures, with the surface inserted into each column, in the manner of the
// WRF real-data initialisation.
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "kernel_support.hpp"
#include "preprocess_cpu/fan_out.hpp"
#include "preprocess_cpu/kernels.hpp"
#include "preprocess_cpu/status.hpp"

namespace nimbra_preprocess {
namespace {

constexpr float kReferencePressure = 100000.0f;
constexpr float kKappa = std::bit_cast<float>(0x3E924925u);              // 0.2857143
constexpr float kThicknessExponent = std::bit_cast<float>(0xBF4F4AE9u);  // -0.8097368
constexpr float kThicknessFactor = std::bit_cast<float>(0x450D46CCu);    // 2260.4248
constexpr float kLapseRate = std::bit_cast<float>(0x3BD4FDF4u);          // 0.0065 K/m

struct VertArgs {
  const float* field;
  const float* field_sfc;
  const float* pres;
  const float* psfc;
  const float* pres_target;
  float* out;
  std::size_t n_src;
  std::size_t n_target;
  std::size_t n_columns;
  bool log_p;
  bool lapse_extrap;
  std::size_t sfc_fill_level;
  float min_gap_pa;
  std::size_t linear_levels;
};

// The ordered column of one source column: raw pressures, values and the
// interpolation coordinate, bottom first.
struct OrderedColumn {
  std::vector<float> P;
  std::vector<float> F;
  std::vector<float> X;
};

float lagrange_quadratic(const float* X, const float* F, std::size_t a, std::size_t b, std::size_t c, float x) {
  const std::size_t nodes[3] = {a, b, c};
  float d = 0.0f;
  for (int n = 0; n < 3; ++n) {
    const std::size_t i = nodes[n];
    const std::size_t m1 = nodes[n == 0 ? 1 : 0];
    const std::size_t m2 = nodes[n == 2 ? 1 : 2];
    const float num = (x - X[m1]) * (x - X[m2]);
    const float den = (X[i] - X[m1]) * (X[i] - X[m2]);
    if (den != 0.0f) d = d + num * F[i] / den;  // NaN counts as nonzero
  }
  return d;
}

inline bool positive_finite(float v) { return std::isfinite(v) && v > 0.0f; }

constexpr std::size_t kSearchPad = 4;
using f32x4 = float __attribute__((vector_size(16)));
using i32x4 = std::int32_t __attribute__((vector_size(16)));

// The first j = 2 ... len with (x - X[j-2]) * (x - X[j-1]) <= 0, or 0. The
// pairs are tested in order from the bottom, four per step; X holds
// kSearchPad NaNs after its len values.
inline std::size_t find_bracket(const float* X, std::size_t len, float x) {
  const f32x4 xv{x, x, x, x};
  for (std::size_t j = 2; j <= len; j += 4) {
    f32x4 lo;
    f32x4 hi;
    std::memcpy(&lo, X + (j - 2), sizeof lo);
    std::memcpy(&hi, X + (j - 1), sizeof hi);
    const i32x4 hit = (xv - lo) * (xv - hi) <= f32x4{0.0f, 0.0f, 0.0f, 0.0f};
    const int lanes = __builtin_ia32_movmskps(reinterpret_cast<f32x4>(hit));
    if (lanes != 0) return j + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(lanes)));
  }
  return 0;
}

std::int32_t interp_column(const VertArgs& a, std::size_t c, OrderedColumn& col) {
  const std::size_t nc = a.n_columns;
  const float psfc = a.psfc[c];
  const float fsfc = a.field_sfc[c];
  if (!positive_finite(psfc) || !std::isfinite(fsfc)) return status::kInvalidValue;
  auto pres = [&](std::size_t k) { return a.pres[k * nc + c]; };
  auto field = [&](std::size_t k) { return a.field[k * nc + c]; };
  if (!positive_finite(pres(0)) || !std::isfinite(field(0))) return status::kInvalidValue;
  for (std::size_t k = 1; k < a.n_src; ++k) {
    if (!positive_finite(pres(k)) || !std::isfinite(field(k))) return status::kInvalidValue;
    if (!(pres(k) < pres(k - 1))) return status::kPressureOrder;
  }
  std::size_t L = a.n_src;
  for (std::size_t k = 0; k < a.n_src; ++k) {
    if (pres(k) < psfc) {
      L = k;
      break;
    }
  }
  if (L == a.n_src) return status::kNoLevelAboveSurface;

  col.P.clear();
  col.F.clear();
  auto append = [&](float p, float f) {
    col.P.push_back(p);
    col.F.push_back(f);
  };
  // First level from `from` upward whose pressure is at most the pressure of
  // the surface-fill target level, or `from` itself when there is none.
  auto fill_start = [&](std::size_t from) {
    if (a.sfc_fill_level == 0) return from;
    const float pf = a.pres_target[(a.sfc_fill_level - 1) * nc + c];
    for (std::size_t k = from; k < a.n_src; ++k) {
      if (pres(k) <= pf) return k;
    }
    return from;
  };
  if (L > 0) {
    for (std::size_t k = 0; k < L; ++k) append(pres(k), field(k));
    if (col.P.back() - psfc < a.min_gap_pa) {
      col.P.pop_back();
      col.F.pop_back();
    }
    append(psfc, fsfc);
    std::size_t J = fill_start(L);
    if (psfc - pres(J) < a.min_gap_pa) J = J + 1;
    for (std::size_t k = J; k < a.n_src; ++k) append(pres(k), field(k));
  } else {
    append(psfc, fsfc);
    const std::size_t M = fill_start(0);
    for (std::size_t k = M; k < a.n_src; ++k) {
      if (k != a.n_src - 1 && col.P.back() - pres(k) < a.min_gap_pa) continue;
      append(pres(k), field(k));
    }
  }
  const std::size_t len = col.P.size();
  if (len < 2) return status::kTooFewLevels;
  // NaN padding lets the bracket search read four pairs at a time past the
  // end: a pair with a NaN node never brackets.
  col.X.assign(len + kSearchPad, std::numeric_limits<float>::quiet_NaN());
  for (std::size_t k = 0; k < len; ++k) col.X[k] = a.log_p ? std::log(col.P[k]) : col.P[k];

  const float* X = col.X.data();
  const float* F = col.F.data();
  const float* P = col.P.data();
  for (std::size_t t = 0; t < a.n_target; ++t) {
    const float v = a.pres_target[t * nc + c];
    if (!positive_finite(v)) return status::kInvalidValue;
    const float x = a.log_p ? std::log(v) : v;
    const std::size_t j = find_bracket(X, len, x);
    float d;
    if (j == 0) {
      if (v <= P[0]) return status::kTargetAboveTop;
      const float p0 = P[0];
      const float f0 = F[0];
      if (a.lapse_extrap) {
        const float g = std::pow((v + p0) * 0.5f / 100.0f, kThicknessExponent) * kThicknessFactor;
        d = std::pow(kReferencePressure / v, kKappa) *
            ((v - p0) / 100.0f * g * kLapseRate + std::pow(p0 / kReferencePressure, kKappa) * f0);
      } else {
        d = f0;
      }
    } else if (X[j - 2] == X[j - 1]) {
      // A zero-width bracket (a source level at the surface pressure, kept
      // next to the surface) gives its node's value, the surface's: every
      // term of either form would be left out.
      d = F[j - 1];
    } else if (t < a.linear_levels) {
      const float x0 = X[j - 2];
      const float x1 = X[j - 1];
      d = 0.0f;
      if (x0 - x1 != 0.0f) d = d + (x - x1) * F[j - 2] / (x0 - x1);
      if (x1 - x0 != 0.0f) d = d + (x - x0) * F[j - 1] / (x1 - x0);
    } else if (j <= len - 1) {
      if (j == 2) {
        d = lagrange_quadratic(X, F, 0, 1, 2, x);
      } else {
        d = 0.5f * (lagrange_quadratic(X, F, j - 2, j - 1, j, x) + lagrange_quadratic(X, F, j - 3, j - 2, j - 1, x));
      }
    } else {
      if (j == 2) return status::kTooFewLevels;
      d = lagrange_quadratic(X, F, j - 3, j - 2, j - 1, x);
    }
    if (!std::isfinite(d)) return status::kInvalidValue;
    a.out[t * nc + c] = d;
  }
  return status::kOk;
}

}  // namespace

std::int32_t wrf_vert_interp_f32(const float* field, const float* field_sfc, const float* pres, const float* psfc,
                                 const float* pres_target, float* out, std::size_t n_src, std::size_t n_target,
                                 std::size_t n_columns, std::int32_t log_p, std::int32_t lapse_extrap,
                                 std::size_t sfc_fill_level, float min_gap_pa, std::size_t linear_levels,
                                 std::size_t n_threads) {
  if (!field || !field_sfc || !pres || !psfc || !pres_target || !out) return status::kNullPointer;
  if (sfc_fill_level > n_target || n_src < 2 || n_target == 0 || n_columns == 0 || n_threads == 0)
    return status::kInvalidArgument;
  if (!std::isfinite(min_gap_pa) || min_gap_pa < 0.0f || (log_p != 0 && log_p != 1) ||
      (lapse_extrap != 0 && lapse_extrap != 1))
    return status::kInvalidArgument;
  if (!detail::mul(n_src, n_columns) || !detail::mul(n_target, n_columns)) return status::kInvalidArgument;
  // The ordered column holds n_src + 1 levels.
  if (n_src == SIZE_MAX) return status::kInvalidArgument;

  const VertArgs args{field,      field_sfc,    pres,      psfc,       pres_target,       out,
                      n_src,      n_target,     n_columns, log_p == 1, lapse_extrap == 1, sfc_fill_level,
                      min_gap_pa, linear_levels};
  StatusWord word;
  fan_out_rows(n_columns, n_threads, [&](std::size_t begin, std::size_t end) {
    OrderedColumn col;
    col.P.reserve(n_src + 1);
    col.F.reserve(n_src + 1);
    col.X.reserve(n_src + 1 + kSearchPad);
    for (std::size_t c = begin; c < end; ++c) {
      if (word.load() != 0) return;
      if (const std::int32_t s = interp_column(args, c, col); s != 0) {
        word.fail(s);
        return;
      }
    }
  });
  return word.load();
}

}  // namespace nimbra_preprocess
