// The comparison of a stored metadata checksum with the computed one.
// Fuzzing builds take every checksum as matching, so that mutated metadata
// reaches the parsers behind it instead of stopping at the checksum.
#pragma once

#include <cstdint>

namespace layra {

inline bool checksum_matches(std::uint32_t stored, std::uint32_t computed) noexcept {
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
  (void)stored;
  (void)computed;
  return true;
#else
  return stored == computed;
#endif
}

}  // namespace layra
