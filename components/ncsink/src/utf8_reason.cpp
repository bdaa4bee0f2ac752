#include "utf8_reason.hpp"

#include <cstdint>
#include <fmt/format.h>

#include "base/utf8.hpp"

namespace ncsink {

std::optional<std::string> utf8_error(std::string_view s) {
  if (base::utf8::is_valid(s)) return std::nullopt;
  // Find the first bad sequence: its start, and the length of its maximal
  // invalid prefix, or "incomplete" when the input ends inside it.
  const auto b = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
  std::size_t i = 0;
  while (i < s.size()) {
    const std::uint8_t c = b(i);
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t need;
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
      return fmt::format("invalid utf-8 sequence of 1 bytes from index {}", i);
    }
    for (std::size_t k = 1; k <= need; ++k) {
      if (i + k >= s.size()) return fmt::format("incomplete utf-8 byte sequence from index {}", i);
      const std::uint8_t x = b(i + k);
      if (x < (k == 1 ? lo : 0x80) || x > (k == 1 ? hi : 0xBF))
        return fmt::format("invalid utf-8 sequence of {} bytes from index {}", k, i);
    }
    i += need + 1;
  }
  return std::nullopt;
}

}  // namespace ncsink
