// SipHash-1-3 (one compression round, three finalisation rounds), the
// variant CPython uses for bytes; with a zero key it reproduces
// hash(bytes) under PYTHONHASHSEED=0.
#include <bit>
#include <cstring>

#include "skarvel_render/rasterize/raster.hpp"

namespace skarvel::render {

namespace {

struct State {
  std::uint64_t v0, v1, v2, v3;
  void round() {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  }
  void compress(std::uint64_t m) {
    v3 ^= m;
    round();
    v0 ^= m;
  }
};

std::uint64_t load_le64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

}  // namespace

std::uint64_t siphash13(std::uint64_t k0, std::uint64_t k1, std::span<const std::uint8_t> data) {
  State s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
          k1 ^ 0x7465646279746573ULL};
  const std::size_t n = data.size();
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) s.compress(load_le64(data.data() + i));
  std::uint64_t last = static_cast<std::uint64_t>(n & 0xFF) << 56;
  for (std::size_t j = 0; i + j < n; ++j) last |= static_cast<std::uint64_t>(data[i + j]) << (8 * j);
  s.compress(last);
  s.v2 ^= 0xFF;
  s.round();
  s.round();
  s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

std::uint64_t projected_grid_fingerprint(std::span<const double> x, std::span<const double> y, std::uint64_t ny,
                                         std::uint64_t nx) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(32 + 8 * (x.size() + y.size()));
  auto put = [&](std::uint64_t w) {
    for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<std::uint8_t>(w >> (8 * i)));
  };
  put(nx);
  put(ny);
  put(x.size());
  put(y.size());
  if constexpr (std::endian::native == std::endian::little) {
    // Each value's little-endian bytes are its bytes in memory.
    for (const auto span : {x, y}) {
      const auto* p = reinterpret_cast<const std::uint8_t*>(span.data());
      bytes.insert(bytes.end(), p, p + span.size_bytes());
    }
  } else {
    for (double v : x) put(std::bit_cast<std::uint64_t>(v));
    for (double v : y) put(std::bit_cast<std::uint64_t>(v));
  }
  return siphash13(0, 0, bytes);
}

}  // namespace skarvel::render
