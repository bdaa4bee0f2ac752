// The trailing skip every message decoder ends with.
#pragma once

#include "layra/io.hpp"

namespace layra {

// When fewer than `length` bytes were consumed since `start`, skip the rest.
inline Status trailing_skip(ByteReader& r, std::uint64_t start, std::uint64_t length) {
  const std::uint64_t used = r.position() - start;
  if (used < length) return r.skip(length - used);
  return {};
}

}  // namespace layra
