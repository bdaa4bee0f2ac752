/*
 * Maps text to lower or upper case with Unicode's full mappings, where one code point may become
 * several. Each code point is looked up in a table of special cases first and falls back to
 * utf8proc's one-to-one mapping. The string functions decode and map UTF-8 in one pass and take a
 * shortcut for ASCII; lower_full and upper_full do the same lookup for a single code point.
 */
#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>

#include "base/text/utf8.hpp"
#include "tessor_tui/term/unicode.hpp"

namespace tessor_tui::term::unicode {
namespace {

// Only the first lower_len and upper_len entries of the arrays count; the rest is padding.
struct SpecialCase {
  char32_t cp;
  std::array<char32_t, 3> lower;
  std::uint8_t lower_len;
  std::array<char32_t, 3> upper;
  std::uint8_t upper_len;
};

// Must stay sorted by cp, because the lookup is a binary search; an entry out of order could be
// missed and silently get the simple mapping.
constexpr SpecialCase kSpecialCases[] = {
#include "term/unicode/special_casing.inc"
};

const SpecialCase* find_special_case(char32_t cp) noexcept {
  const auto* it = std::lower_bound(std::begin(kSpecialCases), std::end(kSpecialCases), cp,
                                    [](const SpecialCase& s, char32_t c) { return s.cp < c; });
  return (it != std::end(kSpecialCases) && it->cp == cp) ? it : nullptr;
}

char32_t simple_lower(char32_t cp) noexcept {
  // Values past the last Unicode code point come back unchanged and never reach the signed cast.
  if (cp > 0x10FFFF) return cp;
  return static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(cp)));
}

char32_t simple_upper(char32_t cp) noexcept {
  if (cp > 0x10FFFF) return cp;
  return static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(cp)));
}

template <bool Upper>
void append_mapped(std::string& out, char32_t cp) {
  // ASCII is settled here without the table, so an entry below 0x80 would have no effect on whole
  // strings.
  if (cp < 0x80) {
    char c = static_cast<char>(cp);
    if (Upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!Upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    out += c;
    return;
  }
  if (const SpecialCase* s = find_special_case(cp)) {
    const auto& cps = Upper ? s->upper : s->lower;
    const std::size_t n = Upper ? s->upper_len : s->lower_len;
    for (std::size_t k = 0; k < n; ++k) base::utf8::append(out, cps[k]);
    return;
  }
  base::utf8::append(out, Upper ? simple_upper(cp) : simple_lower(cp));
}

template <bool Upper>
std::string map_text(std::string_view text) {
  std::string out;
  // Only a first guess: an entry with upper_len 2 writes two code points for one, and the string
  // then grows.
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const base::utf8::Decoded d = base::utf8::decode_next(text, i);
    append_mapped<Upper>(out, d.cp);
    i += d.length;
  }
  return out;
}

}  // namespace

std::u32string lower_full(char32_t cp) {
  if (const SpecialCase* s = find_special_case(cp)) return std::u32string(s->lower.data(), s->lower_len);
  return std::u32string(1, simple_lower(cp));
}

std::u32string upper_full(char32_t cp) {
  if (const SpecialCase* s = find_special_case(cp)) return std::u32string(s->upper.data(), s->upper_len);
  return std::u32string(1, simple_upper(cp));
}

std::string to_lower(std::string_view text) { return map_text<false>(text); }

std::string to_upper(std::string_view text) { return map_text<true>(text); }

}  // namespace tessor_tui::term::unicode
