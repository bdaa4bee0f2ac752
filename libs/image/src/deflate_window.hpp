// The window of the level-6 and level-1 matchers (deflate_matcher.hpp,
// deflate_fast.hpp), the constants of its configuration, and the scans the
// matchers make over it: where a stretch of one byte value ends, going
// forward or back, and how far two strings agree. Each reads sixteen bytes
// at a time (eight, or one, without SSE2).
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace image::detail::matcher {

constexpr unsigned kWSize = 1u << 15;
constexpr unsigned kWMask = kWSize - 1;
constexpr unsigned kWindowSize = 2 * kWSize;
constexpr unsigned kMinMatch = 3;
constexpr unsigned kMaxMatch = 258;

constexpr unsigned kHashSize = 1u << 15;  // memory level 8: 15 hash bits
constexpr unsigned kHashMask = kHashSize - 1;
constexpr unsigned kHashShift = 5;  // (15 + 3 - 1) / 3
constexpr unsigned kMinLookahead = kMaxMatch + kMinMatch + 1;
constexpr unsigned kMaxDist = kWSize - kMinLookahead;
constexpr unsigned kWinInit = kMaxMatch;

using Window = std::array<std::uint8_t, kWindowSize>;

// Window byte i. Every position the matcher reads lies inside the window, so
// the mask changes nothing; it keeps each read in range on its face, without
// a bounds check in the inner loops.
inline std::uint8_t window_byte(const Window& w, unsigned i) { return w[i & (kWindowSize - 1)]; }

// The first position from `from` on, below `limit`, whose byte is not c
// (limit when there is none).
inline unsigned first_other(const Window& w, unsigned from, unsigned limit, std::uint8_t c) {
  unsigned at = from;
#if defined(__SSE2__)
  const __m128i want = _mm_set1_epi8(static_cast<char>(c));
  for (; at + 16 <= limit; at += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w.data() + at));
    const unsigned differ = ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, want))) & 0xffffu;
    if (differ != 0) return at + static_cast<unsigned>(__builtin_ctz(differ));
  }
#endif
  while (at < limit && window_byte(w, at) == c) ++at;
  return at;
}

// zlib's zeroing, once the window is filled, of the bytes past its data that
// a match may read (up to kWinInit of them; high_water: how far the window
// has been written or zeroed so far).
inline void zero_past_data(Window& w, std::uint64_t& high_water, unsigned strstart, unsigned lookahead) {
  if (high_water >= kWindowSize) return;
  const std::uint64_t curr = std::uint64_t{strstart} + lookahead;
  if (high_water < curr) {
    std::uint64_t init = kWindowSize - curr;
    if (init > kWinInit) init = kWinInit;
    std::memset(w.data() + curr, 0, init);
    high_water = curr + init;
  } else if (high_water < curr + kWinInit) {
    std::uint64_t init = curr + kWinInit - high_water;
    if (init > kWindowSize - high_water) init = kWindowSize - high_water;
    std::memset(w.data() + high_water, 0, init);
    high_water += init;
  }
}

// The lowest position at or above `floor` from which every byte up to (not
// including) `top` is c (top when the byte before it is not).
inline unsigned stretch_start(const Window& w, unsigned top, unsigned floor, std::uint8_t c) {
  unsigned at = top;
#if defined(__SSE2__)
  const __m128i want = _mm_set1_epi8(static_cast<char>(c));
  for (; at >= floor + 16; at -= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w.data() + at - 16));
    const unsigned differ = ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, want))) & 0xffffu;
    if (differ != 0) return at - 15 + static_cast<unsigned>(31 - __builtin_clz(differ));
  }
#endif
  while (at > floor && window_byte(w, at - 1) == c) --at;
  return at;
}

// The first six bytes of both are equal; the length of their common run,
// at most kMaxMatch. Reads at most kMaxMatch bytes of each (the window
// keeps that many past the data).
inline unsigned common_length(const std::uint8_t* scan, const std::uint8_t* match) {
#if defined(__SSE2__)
  // Sixteen bytes at a time from byte 2 on.
  for (unsigned at = 2; at < kMaxMatch; at += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(scan + at));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(match + at));
    const unsigned differ = ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(a, b))) & 0xffffu;
    if (differ != 0) return std::min(kMaxMatch, at + static_cast<unsigned>(__builtin_ctz(differ)));
  }
  return kMaxMatch;
#else
  std::uint64_t a = 0;
  std::uint64_t b = 0;
  std::memcpy(&a, scan + 2, 8);
  std::memcpy(&b, match + 2, 8);
  std::uint64_t x = (a ^ b) & ~std::uint64_t{0xff};
  if (x != 0) return 2 + static_cast<unsigned>(__builtin_ctzll(x) >> 3);
  for (unsigned at = 10; at < kMaxMatch; at += 8) {
    std::memcpy(&a, scan + at, 8);
    std::memcpy(&b, match + at, 8);
    x = a ^ b;
    if (x != 0) return at + static_cast<unsigned>(__builtin_ctzll(x) >> 3);
  }
  return kMaxMatch;
#endif
}

}  // namespace image::detail::matcher
