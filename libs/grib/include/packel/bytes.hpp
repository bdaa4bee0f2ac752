// Bounds-checked big-endian readers over a byte buffer. Every GRIB reader
// reads through these; a read that does not fit fails with a Parse text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "packel/error.hpp"

namespace packel {

using Bytes = std::span<const std::uint8_t>;

Result<std::uint8_t> read_u8(Bytes b, std::size_t offset);
Result<std::uint16_t> read_u16(Bytes b, std::size_t offset);
Result<std::uint32_t> read_u32(Bytes b, std::size_t offset);
Result<std::uint64_t> read_u64(Bytes b, std::size_t offset);
// Sign and magnitude: top bit set gives minus the low 31 bits.
Result<std::int32_t> read_i32(Bytes b, std::size_t offset);

// Sign-and-magnitude conversions of raw words.
constexpr std::int32_t sign_magnitude32(std::uint32_t v) noexcept {
  auto mag = static_cast<std::int32_t>(v & 0x7FFFFFFFu);
  return (v & 0x80000000u) ? -mag : mag;
}
constexpr std::int16_t sign_magnitude16(std::uint16_t v) noexcept {
  auto mag = static_cast<std::int16_t>(v & 0x7FFFu);
  return (v & 0x8000u) ? static_cast<std::int16_t>(-mag) : mag;
}
constexpr int sign_magnitude8(std::uint8_t v) noexcept {
  int mag = v & 0x7F;
  return (v & 0x80u) ? -mag : mag;
}

}  // namespace packel
