// Small helpers shared by the kernels: checked size products, index
// clamping, float-to-integer conversion that never overflows, and the
// parallel scan of an output for non-finite values.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>

#include "base/checked.hpp"

namespace nimbra_preprocess::detail {

inline std::optional<std::size_t> mul(std::size_t a, std::size_t b) noexcept { return base::checked_mul(a, b); }

inline std::optional<std::size_t> mul3(std::size_t a, std::size_t b, std::size_t c) noexcept {
  auto ab = mul(a, b);
  if (!ab) return std::nullopt;
  return mul(*ab, c);
}

// i clamped into 0 ... n - 1 (n >= 1).
inline std::size_t clamp_index(std::int64_t i, std::size_t n) noexcept {
  if (i < 0) return 0;
  const auto u = static_cast<std::uint64_t>(i);
  return u >= n ? n - 1 : static_cast<std::size_t>(u);
}

// floor(v) as a signed integer: NaN gives 0 and values beyond the range
// saturate, so the result can always be clamped safely. The bounds keep
// small offsets such as +2 from overflowing.
inline std::int64_t floor_to_int(double v) noexcept {
  constexpr double kLimit = 4611686018427387904.0;  // 2^62
  if (std::isnan(v)) return 0;
  const double f = std::floor(v);
  if (f <= -kLimit) return -static_cast<std::int64_t>(kLimit);
  if (f >= kLimit) return static_cast<std::int64_t>(kLimit);
  return static_cast<std::int64_t>(f);
}

// True when every one of the n values is finite; the scan is spread over
// n_threads threads.
bool all_finite(const float* values, std::size_t n, std::size_t n_threads);

}  // namespace nimbra_preprocess::detail
