// The unsigned value of little-endian bytes, for readers that have already
// checked the bytes are there.
#pragma once

#include <cstdint>

namespace layra::detail {

// The value of the n (at most 8) bytes at p, least significant first.
inline std::uint64_t little_endian_value(const std::uint8_t* p, std::uint64_t n) noexcept {
  std::uint64_t v = 0;
  for (std::uint64_t i = 0; i < n; ++i) v |= std::uint64_t{p[i]} << (8 * i);
  return v;
}

}  // namespace layra::detail
