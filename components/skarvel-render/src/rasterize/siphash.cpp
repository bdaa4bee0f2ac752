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

State initial_state(std::uint64_t k0, std::uint64_t k1) {
  return State{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
               k1 ^ 0x7465646279746573ULL};
}

// The last block (the message length n in its top byte over the tail
// bytes) and the three finalisation rounds.
std::uint64_t finish(State& s, std::uint64_t last) {
  s.compress(last);
  s.v2 ^= 0xFF;
  s.round();
  s.round();
  s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

}  // namespace

std::uint64_t siphash13(std::uint64_t k0, std::uint64_t k1, std::span<const std::uint8_t> data) {
  State s = initial_state(k0, k1);
  const std::size_t n = data.size();
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) s.compress(load_le64(data.data() + i));
  std::uint64_t last = static_cast<std::uint64_t>(n & 0xFF) << 56;
  for (std::size_t j = 0; i + j < n; ++j) last |= static_cast<std::uint64_t>(data[i + j]) << (8 * j);
  return finish(s, last);
}

std::uint64_t projected_grid_fingerprint(std::span<const double> x, std::span<const double> y, std::uint64_t ny,
                                         std::uint64_t nx) {
  // The hash of the words' little-endian bytes, taken word by word: the
  // message is whole words, so no tail bytes are left for the last block.
  State s = initial_state(0, 0);
  s.compress(nx);
  s.compress(ny);
  s.compress(x.size());
  s.compress(y.size());
  for (const auto span : {x, y})
    for (double v : span) s.compress(std::bit_cast<std::uint64_t>(v));
  const std::uint64_t bytes = 8 * (std::uint64_t{4} + x.size() + y.size());
  return finish(s, (bytes & 0xFF) << 56);
}

}  // namespace skarvel::render
