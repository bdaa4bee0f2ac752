/*
 * Adds two u128 values, returning the maximum when the sum wraps.
 */
#include "skarvel_render/request/request.hpp"

namespace skarvel::render {

u128 saturating_add(u128 a, u128 b) noexcept {
  const u128 s = a + b;
  return s < a ? ~u128{0} : s;
}

}  // namespace skarvel::render
