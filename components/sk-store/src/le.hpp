// Little-endian loads and stores on byte buffers.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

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

}  // namespace sk_store::le
