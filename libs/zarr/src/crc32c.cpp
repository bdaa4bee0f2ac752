/*
 * Computes the checksum one byte at a time from a table built at compile time.
 */
#include "crc32c.hpp"

#include <array>

namespace zarr {
namespace {

constexpr std::array<std::uint32_t, 256> make_table() {
  std::array<std::uint32_t, 256> t{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    // Bits are taken lowest first, so the polynomial is in its reflected form.
    for (int k = 0; k < 8; ++k) c = (c & 1u) ? (c >> 1) ^ 0x82F63B78u : c >> 1;
    t[i] = c;
  }
  return t;
}

constexpr auto kTable = make_table();

}  // namespace

std::uint32_t crc32c(std::span<const std::byte> data) noexcept {
  // Empty input gives 0, as the two inversions cancel out.
  std::uint32_t c = 0xFFFFFFFFu;
  for (std::byte b : data) c = kTable[(c ^ static_cast<std::uint8_t>(b)) & 0xFFu] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

}  // namespace zarr
