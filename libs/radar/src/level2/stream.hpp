// Big-endian reads out of the message stream. Callers have checked that the
// bytes are there.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>

#include "beamly/level2.hpp"

namespace beamly::level2 {

// Reads integers byte by byte, most significant first, so neither the host's byte order nor
// alignment matters. The signed and float readers reuse the unsigned ones and reinterpret the
// bits, and refused wraps the parsers' error texts.
inline std::uint8_t u8_at(std::span<const std::byte> s, std::uint64_t at) noexcept {
  return static_cast<std::uint8_t>(s[at]);
}
// Bytes 0x01 0x2C give 300.
inline std::uint16_t u16_at(std::span<const std::byte> s, std::uint64_t at) noexcept {
  return static_cast<std::uint16_t>((u8_at(s, at) << 8) | u8_at(s, at + 1));
}
inline std::uint32_t u32_at(std::span<const std::byte> s, std::uint64_t at) noexcept {
  return (std::uint32_t{u8_at(s, at)} << 24) | (std::uint32_t{u8_at(s, at + 1)} << 16) |
         (std::uint32_t{u8_at(s, at + 2)} << 8) | std::uint32_t{u8_at(s, at + 3)};
}
// Keeps the bit pattern, so 0xFFFF reads as -1.
inline std::int16_t i16_at(std::span<const std::byte> s, std::uint64_t at) noexcept {
  return std::bit_cast<std::int16_t>(u16_at(s, at));
}
inline float f32_at(std::span<const std::byte> s, std::uint64_t at) noexcept {
  return std::bit_cast<float>(u32_at(s, at));
}

inline Level2Error refused(std::string text) { return Level2Error{Level2ErrorKind::Refused, std::move(text)}; }

}  // namespace beamly::level2
