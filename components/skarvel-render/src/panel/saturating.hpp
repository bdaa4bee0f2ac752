// Saturating pixel arithmetic of the chrome layout: sizes and positions that
// clamp at 0 and at the largest 32-bit value instead of wrapping.
#pragma once

#include <cstdint>

namespace skarvel::render::saturating {

inline constexpr std::uint32_t kMax = UINT32_MAX;
inline std::uint32_t add(std::uint32_t a, std::uint32_t b) { return b > kMax - a ? kMax : a + b; }
inline std::uint32_t sub(std::uint32_t a, std::uint32_t b) { return a > b ? a - b : 0; }

}  // namespace skarvel::render::saturating
