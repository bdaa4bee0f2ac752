// Small helpers shared by the registry rows.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <vector>

#include "morvent/cache.hpp"
#include "morvent/met/composite.hpp"
#include "base/result.hpp"
#include "par/pool.hpp"
#include "hdf5_backend/result_buffer.hpp"

namespace morvent::diag {

// Saturation vapour pressure over water (hPa), T in degC.
inline double es_bolton(double t_c) { return 6.112 * std::exp(17.67 * t_c / (t_c + 243.5)); }

inline double nonneg(double q) { return std::isnan(q) ? 0.0 : std::max(q, 0.0); }

inline double clamp_pct(double x) { return std::isnan(x) ? x : std::clamp(x, 0.0, 100.0); }

// Runs fn(begin, end) over consecutive blocks of columns on the shared pool.
// Every column writes only its own output slots, so the result does not
// depend on the pool's width.
template <class F>
void for_column_blocks(std::size_t ncols, F&& fn) {
  constexpr std::size_t kBlock = 256;
  const std::size_t blocks = (ncols + kBlock - 1) / kBlock;
  met::composite::default_pool().for_each_index(
      blocks, [&](std::size_t b) { fn(b * kBlock, std::min(ncols, (b + 1) * kBlock)); });
}

// Runs fn(i) for every index of [0, n) over blocks on the shared pool: for
// values computed each on its own, whose results do not depend on the
// pool's width.
template <class F>
void for_each_value(std::size_t n, F&& fn) {
  constexpr std::size_t kBlock = 16384;
  const std::size_t blocks = (n + kBlock - 1) / kBlock;
  met::composite::default_pool().for_each_index(blocks, [&](std::size_t b) {
    const std::size_t end = std::min(n, (b + 1) * kBlock);
    for (std::size_t i = b * kBlock; i < end; ++i) fn(i);
  });
}

// n value-initialised elements (zeros), the same as std::vector<T>(n); a
// large vector's pages are first touched by the pool (see pool_sized_values).
template <class T>
std::vector<T> pool_sized(std::size_t n) {
  std::vector<T> v;
  h5::size_buffer(v, n);
  return v;
}

// The planes of a flat stack (plane a at a * ncols), each copied by a task
// of the pool.
template <std::size_t N>
std::array<std::vector<double>, N> split_planes(const std::vector<double>& flat, std::size_t ncols) {
  std::array<std::vector<double>, N> out;
  met::composite::default_pool().for_each_index(N, [&](std::size_t a) {
    out[a].assign(flat.begin() + static_cast<std::ptrdiff_t>(a * ncols),
                  flat.begin() + static_cast<std::ptrdiff_t>((a + 1) * ncols));
  });
  return out;
}

// A copy of a held field, made on the pool into storage the pool sized.
inline std::vector<double> copy_values(const std::vector<double>& v) {
  std::vector<double> out = pool_sized_values(v.size());
  for_each_value(v.size(), [&](std::size_t i) { out[i] = v[i]; });
  return out;
}

// A dewpoint no warmer than the temperature t: t where td is missing or
// warmer.
inline double capped_dewpoint(double td, double t) { return (std::isnan(td) || td > t) ? t : td; }

}  // namespace morvent::diag
