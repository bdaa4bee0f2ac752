// Octet access within one section, numbered from 1 as in the WMO tables.
// Callers check the section length first; an octet outside the section
// reads as 0, so no read can leave the buffer.
#pragma once

#include <bit>
#include <cstdint>

#include "packel/bytes.hpp"

namespace packel::detail {

struct Octets {
  Bytes s;
  [[nodiscard]] std::size_t size() const noexcept { return s.size(); }
  [[nodiscard]] std::uint64_t be(std::size_t octet, unsigned n) const noexcept {
    if (octet == 0 || octet - 1 > s.size() || n > s.size() - (octet - 1)) return 0;
    std::uint64_t v = 0;
    for (unsigned i = 0; i < n; ++i) v = (v << 8) | s[octet - 1 + i];
    return v;
  }
  // The fixed widths read through the shared big-endian readers.
  [[nodiscard]] std::uint8_t u8(std::size_t o) const { return o == 0 ? 0 : read_u8(s, o - 1).value_or(0); }
  [[nodiscard]] std::uint16_t u16(std::size_t o) const { return o == 0 ? 0 : read_u16(s, o - 1).value_or(0); }
  [[nodiscard]] std::uint32_t u32(std::size_t o) const { return o == 0 ? 0 : read_u32(s, o - 1).value_or(0); }
  // Sign and magnitude; 0 where the octets are not all in the section.
  [[nodiscard]] std::int32_t i32(std::size_t o) const { return o == 0 ? 0 : read_i32(s, o - 1).value_or(0); }
  [[nodiscard]] std::int16_t i16(std::size_t o) const { return sign_magnitude16(u16(o)); }
  [[nodiscard]] float f32(std::size_t o) const { return std::bit_cast<float>(u32(o)); }
};

}  // namespace packel::detail
