// Fast MSB-first extraction of fixed-width unsigned fields.
#pragma once

#include <cstdint>
#include <cstring>

namespace packel::detail {

inline std::uint64_t load_be64(const std::uint8_t* p) noexcept {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return __builtin_bswap64(v);
}

inline std::uint32_t load_be32(const std::uint8_t* p) noexcept {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return __builtin_bswap32(v);
}

// The `bits`-wide field (1..64) at bit position `pos`. The caller has
// checked that pos + bits <= size * 8.
inline std::uint64_t extract_bits(const std::uint8_t* p, std::size_t size, std::uint64_t pos, unsigned bits) noexcept {
  const std::size_t byte = static_cast<std::size_t>(pos >> 3);
  const unsigned shift = static_cast<unsigned>(pos & 7);
  if (bits <= 57 && byte + 8 <= size) {
    return (load_be64(p + byte) << shift) >> (64 - bits);
  }
  std::uint64_t v = 0;
  for (unsigned i = 0; i < bits; ++i) {
    const std::uint64_t q = pos + i;
    v = (v << 1) | ((p[q >> 3] >> (7 - (q & 7))) & 1u);
  }
  return v;
}

}  // namespace packel::detail
