// Little-endian loads and stores on byte buffers.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>

namespace sk_store::le {

template <class T>
inline T load(const std::byte* p) noexcept {
  static_assert(std::endian::native == std::endian::little);
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

template <class T>
inline void store(std::byte* p, T v) noexcept {
  static_assert(std::endian::native == std::endian::little);
  std::memcpy(p, &v, sizeof v);
}

// The bytes as "[b0, b1, ...]" in decimal, as the magic mismatch errors quote them.
inline std::string byte_list(std::span<const std::byte> b) {
  std::string s = "[";
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (i) s += ", ";
    s += std::to_string(static_cast<unsigned>(b[i]));
  }
  return s + "]";
}

}  // namespace sk_store::le
