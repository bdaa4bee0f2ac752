#include "affine_kernel.hpp"

#include <bit>

namespace sk_store {

// The quotient is bounded first (by integers outside the code range, so the
// final clamp is unchanged), then the fraction left by truncation decides;
// this is exact for every finite quotient. Every operation is an exact IEEE
// one, so vectorising it changes no result.
void affine_codes(const float* p, std::size_t n, float offset, float scale, std::int16_t* out) noexcept {
  for (std::size_t i = 0; i < n; ++i) {
    const float v = p[i];
    const bool finite = (std::bit_cast<std::uint32_t>(v) & 0x7f800000u) != 0x7f800000u;
    float q = (v - offset) / scale;
    q = finite ? q : 0.0f;
    q = q < -40000.0f ? -40000.0f : q;
    q = q > 40000.0f ? 40000.0f : q;
    std::int32_t t = static_cast<std::int32_t>(q);
    const float frac = q - static_cast<float>(t);
    t += frac >= 0.5f ? 1 : 0;
    t -= frac <= -0.5f ? 1 : 0;
    t = t < -32767 ? -32767 : t;
    t = t > 32767 ? 32767 : t;
    out[i] = finite ? static_cast<std::int16_t>(t) : std::int16_t{-32768};
  }
}

}  // namespace sk_store
