/*
 * Writes a 64-bit hash as 16 lowercase hex digits from the right, keeping leading zeros.
 */
#include "base/hash/fnv.hpp"

namespace base::fnv {

std::string hex16(std::uint64_t hash) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(16, '0');
  for (int i = 15; i >= 0; --i) {
    out[static_cast<std::size_t>(i)] = kDigits[hash & 0xF];
    hash >>= 4;
  }
  return out;
}

}  // namespace base::fnv
