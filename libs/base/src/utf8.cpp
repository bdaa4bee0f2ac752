/*
 * Validates and repairs UTF-8. Both public functions step through the text with valid_len:
 * is_valid stops at the first bad sequence, while lossy puts one U+FFFD in place of each maximal
 * invalid piece.
 */
#include "base/utf8.hpp"

#include <cstdint>

namespace base::utf8 {
namespace {

// Length of the valid sequence starting at i, or 0 with `bad` set to the
// length of the maximal invalid subpart.
std::size_t valid_len(std::string_view s, std::size_t i, std::size_t& bad) {
  const auto b = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
  const std::uint8_t c = b(i);
  bad = 1;
  if (c < 0x80) return 1;
  std::size_t need;
  // Narrower limits for the second byte exclude overlong forms (E0, F0), surrogates (ED) and
  // values above U+10FFFF (F4).
  std::uint8_t lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) {
      bad = k;
      return 0;
    }
    const std::uint8_t x = b(i + k);
    const std::uint8_t l = (k == 1) ? lo : 0x80;
    const std::uint8_t h = (k == 1) ? hi : 0xBF;
    if (x < l || x > h) {
      // The offending byte is not counted: in E2 82 41, bad is 2 and the "A" is read again as its
      // own character.
      bad = k;
      return 0;
    }
  }
  return need + 1;
}

}  // namespace

bool is_valid(std::string_view s) noexcept {
  std::size_t i = 0, bad = 0;
  while (i < s.size()) {
    std::size_t n = valid_len(s, i, bad);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0, bad = 0;
  while (i < s.size()) {
    std::size_t n = valid_len(s, i, bad);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      // bad is at least 1, so the loop always advances.
      i += bad;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

}  // namespace base::utf8
