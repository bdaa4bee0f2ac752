// 64-bit FNV-1a: a fixed, platform-independent hash for persistent keys.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace base::fnv {

inline constexpr std::uint64_t kOffset64 = 0xcbf29ce484222325ULL;
inline constexpr std::uint64_t kPrime64 = 0x100000001b3ULL;

// For each byte: hash ^= byte, hash *= prime (mod 2^64).
constexpr std::uint64_t update64(std::uint64_t hash, std::string_view bytes) noexcept {
  for (unsigned char c : bytes) {
    hash ^= c;
    hash *= kPrime64;
  }
  return hash;
}
inline std::uint64_t update64(std::uint64_t hash, std::span<const std::byte> bytes) noexcept {
  for (std::byte b : bytes) {
    hash ^= static_cast<std::uint8_t>(b);
    hash *= kPrime64;
  }
  return hash;
}
constexpr std::uint64_t hash64(std::string_view bytes) noexcept { return update64(kOffset64, bytes); }

// Exactly 16 lower-case hexadecimal digits, leading zeros kept.
std::string hex16(std::uint64_t hash);

}  // namespace base::fnv
