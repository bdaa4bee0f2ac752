// The per-value loop of the affine 16-bit coding, compiled on its own so that
// it can be vectorised.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sk_store {

// out[i] = round((p[i] - offset) / scale) with halves away from zero,
// clamped to -32767..=32767, or -32768 when p[i] is not finite.
void affine_codes(const float* p, std::size_t n, float offset, float scale, std::int16_t* out) noexcept;

}  // namespace sk_store
