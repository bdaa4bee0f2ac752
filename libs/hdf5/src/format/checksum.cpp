// Jenkins lookup3 "hashlittle", the checksum of version-2 metadata.
#include <cstring>

#include "layra/io.hpp"

namespace layra {

namespace {

// Hashes bytes into 32 bits by adding them, three little-endian words at a time, to a state seeded
// from the length. mix stirs the state between blocks, and final_mix ends the last one.
constexpr std::uint32_t rot(std::uint32_t x, int k) { return (x << k) | (x >> (32 - k)); }

void mix(std::uint32_t& a, std::uint32_t& b, std::uint32_t& c) {
  a -= c;
  a ^= rot(c, 4);
  c += b;
  b -= a;
  b ^= rot(a, 6);
  a += c;
  c -= b;
  c ^= rot(b, 8);
  b += a;
  a -= c;
  a ^= rot(c, 16);
  c += b;
  b -= a;
  b ^= rot(a, 19);
  a += c;
  c -= b;
  c ^= rot(b, 4);
  b += a;
}

void final_mix(std::uint32_t& a, std::uint32_t& b, std::uint32_t& c) {
  c ^= b;
  c -= rot(b, 14);
  a ^= c;
  a -= rot(c, 11);
  b ^= a;
  b -= rot(a, 25);
  c ^= b;
  c -= rot(b, 16);
  a ^= c;
  a -= rot(c, 4);
  b ^= a;
  b -= rot(a, 14);
  c ^= b;
  c -= rot(b, 24);
}

// Built byte by byte, so neither the host's byte order nor alignment matters.
std::uint32_t le32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}

}  // namespace

std::uint32_t lookup3_hash(std::span<const std::uint8_t> bytes) noexcept {
  std::size_t length = bytes.size();
  std::uint32_t a = 0xdeadbeefU + static_cast<std::uint32_t>(length);
  std::uint32_t b = a;
  std::uint32_t c = a;
  const std::uint8_t* k = bytes.data();
  // Strictly greater, so a full last block goes to final_mix: 24 bytes make one mix and one
  // final_mix.
  while (length > 12) {
    a += le32(k);
    b += le32(k + 4);
    c += le32(k + 8);
    mix(a, b, c);
    length -= 12;
    k += 12;
  }
  // True for empty input alone.
  if (length == 0) return c;
  // Zero padding avoids reading past the end.
  std::uint8_t tail[12] = {};
  std::memcpy(tail, k, length);
  a += le32(tail);
  b += le32(tail + 4);
  c += le32(tail + 8);
  final_mix(a, b, c);
  return c;
}

}  // namespace layra
