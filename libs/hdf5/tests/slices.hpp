// Selections of every kind over a dataset's shape, and the values a
// selection picks from the whole row-major array: for comparing hyperslab
// reads with whole reads.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "layra/layra.hpp"

namespace layra_test {

using layra::SliceInfo;
using layra::SliceInfoElem;

// The open upper bound for a slice: expected_slice cuts it back to the length of the dimension
// before it counts.
inline constexpr std::uint64_t kEnd = ~std::uint64_t{0};

// Mixes the choices of the dimensions instead of taking their full product. Round k with shift s
// gives dimension i its option (k + s * i) modulo its own number of options, so the dimensions
// don't move in step. Shape {10, 3} has 8 and 6 options, hence 8 * 3 = 24 selections. Rank 0 gives
// none.
inline std::vector<layra::SliceInfo> selections_for(const std::vector<std::uint64_t>& shape) {
  const std::size_t r = shape.size();
  std::vector<std::vector<SliceInfoElem>> options(r);
  for (std::size_t i = 0; i < r; ++i) {
    const std::uint64_t d = shape[i];
    auto& o = options[i];
    o.push_back(SliceInfoElem::All());
    if (d > 2) o.push_back(SliceInfoElem::Slice(1, d - 1, 2));
    if (d > 0) o.push_back(SliceInfoElem::Index(d - 1));
    o.push_back(SliceInfoElem::Slice(d / 2, kEnd, 1));
    o.push_back(SliceInfoElem::Slice(0, d, 4));
    // Starts at the very end, so it selects nothing.
    o.push_back(SliceInfoElem::Slice(d, d, 1));
    if (d > 3) o.push_back(SliceInfoElem::Slice(1, 3, 1));
    if (d > 6) o.push_back(SliceInfoElem::Slice(2, d, 7));
  }
  std::vector<SliceInfo> out;
  std::size_t most = 0;
  for (const auto& o : options) most = std::max(most, o.size());
  for (std::size_t k = 0; k < most; ++k) {
    for (std::size_t shift = 0; shift < 3; ++shift) {
      SliceInfo s;
      for (std::size_t i = 0; i < r; ++i) s.push_back(options[i][(k + shift * i) % options[i].size()]);
      out.push_back(std::move(s));
    }
  }
  return out;
}

template <class T>
std::vector<T> expected_slice(const std::vector<T>& full, const std::vector<std::uint64_t>& shape, const SliceInfo& sel,
                              std::vector<std::uint64_t>& out_shape) {
  const std::size_t r = shape.size();
  std::vector<std::uint64_t> start(r), step(r), count(r);
  out_shape.clear();
  for (std::size_t i = 0; i < r; ++i) {
    // An index picks one element and drops its dimension from out_shape.
    if (sel[i].kind == SliceInfoElem::Kind::Index) {
      start[i] = sel[i].index;
      step[i] = 1;
      count[i] = 1;
      continue;
    }
    const std::uint64_t e = std::min(sel[i].end, shape[i]);
    start[i] = sel[i].start;
    step[i] = sel[i].step;
    // Rounds up: start 2, end 10, step 7 gives (8 + 6) / 7 = 2, elements 2 and 9.
    count[i] = e > start[i] ? (e - start[i] + step[i] - 1) / step[i] : 0;
    out_shape.push_back(count[i]);
  }
  std::vector<T> out;
  std::uint64_t total = 1;
  // One empty dimension makes this 0; rank 0 leaves 1, the scalar.
  for (auto c : count) total *= c;
  std::vector<std::uint64_t> pos(r, 0);
  for (std::uint64_t k = 0; k < total; ++k) {
    std::uint64_t flat = 0;
    for (std::size_t i = 0; i < r; ++i) flat = flat * shape[i] + start[i] + pos[i] * step[i];
    out.push_back(full[flat]);
    // Counts like an odometer, last dimension fastest, which is row-major order.
    for (std::size_t i = r; i-- > 0;) {
      if (++pos[i] < count[i]) break;
      pos[i] = 0;
    }
  }
  return out;
}

}  // namespace layra_test
