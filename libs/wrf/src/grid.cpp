#include "morvent/grid.hpp"

#include <algorithm>
#include <cstdint>

#include "base/checked.hpp"
#include "morvent/met/composite.hpp"

namespace morvent {
namespace {

// Averages neighbouring values along one staggered axis of a [outer, n + 1,
// inner] array into its [outer, n, inner] form inside the array that was
// given, so that a field and its destaggered form are never held together.
// Every average is written at or before the first value it reads (at the
// same place of the inner axis), so no value is overwritten before it is
// used. Sizes that overflow, an input shorter than the sizes describe and an
// empty output give an empty result: such arguments never come from a
// well-formed file, and an empty result is safer than reading outside the
// input.
std::vector<double> destagger_axis(std::vector<double> in, std::uint64_t outer, std::uint64_t staggered,
                                   std::uint64_t inner) {
  if (staggered == 0) return {};
  const std::uint64_t dims_in[] = {outer, staggered, inner};
  const std::uint64_t dims_out[] = {outer, staggered - 1, inner};
  auto n_in = base::checked_product<std::size_t>(dims_in);
  auto n_out = base::checked_product<std::size_t>(dims_out);
  if (!n_in || !n_out || *n_in > in.size() || *n_out == 0) return {};
  const auto n = static_cast<std::size_t>(staggered - 1), m = static_cast<std::size_t>(inner);
  // Every value written and both it reads lie at the same place i of the
  // inner axis, so each span of that axis is destaggered on its own, in the
  // order above, on the pool.
  constexpr std::size_t kSpan = 512;
  const std::size_t spans = (m + kSpan - 1) / kSpan;
  met::composite::default_pool().for_each_index(spans, [&](std::size_t s) {
    const std::size_t first = s * kSpan, last = std::min(m, first + kSpan);
    for (std::size_t a = 0; a < outer; ++a) {
      for (std::size_t k = 0; k < n; ++k) {
        const std::size_t lo = (a * (n + 1) + k) * m, o = (a * n + k) * m;
        for (std::size_t i = first; i < last; ++i) in[o + i] = (in[lo + i] + in[lo + m + i]) * 0.5;
      }
    }
  });
  in.resize(*n_out);
  return in;
}

}  // namespace

std::vector<double> destagger_west_east(std::vector<double> values, std::size_t nz, std::size_t ny,
                                        std::size_t nx_stag) {
  // Every row of nx_stag values is one run of the staggered axis.
  const std::uint64_t rows[] = {nz, ny};
  auto outer = base::checked_product<std::uint64_t>(rows);
  if (!outer) return {};
  return destagger_axis(std::move(values), *outer, nx_stag, 1);
}

std::vector<double> destagger_south_north(std::vector<double> values, std::size_t nz, std::size_t ny_stag,
                                          std::size_t nx) {
  return destagger_axis(std::move(values), nz, ny_stag, nx);
}

std::vector<double> destagger_vertical(std::vector<double> values, std::size_t nz_stag, std::size_t ny,
                                       std::size_t nx) {
  const std::uint64_t plane[] = {ny, nx};
  auto inner = base::checked_product<std::uint64_t>(plane);
  if (!inner) return {};
  return destagger_axis(std::move(values), 1, nz_stag, *inner);
}

}  // namespace morvent
