/*
 * Supplies the text helpers of the component: trimming and splitting at Unicode white space, ASCII
 * lower-casing, and formatting for messages. Trimming and splitting walk the UTF-8 text forward
 * through decode_at and test each code point with is_unicode_space. Both return views into the
 * caller's text, which must outlive them.
 */
#include "sk_netcdf/text.hpp"

#include "base/text/debug_quote.hpp"
#include "base/num.hpp"

namespace sk_netcdf {

namespace {

// Decodes one UTF-8 code point at s[i]; returns its length (1 for a byte
// that starts no valid sequence, with cp set to U+FFFD).
std::size_t decode_at(std::string_view s, std::size_t i, char32_t& cp) noexcept {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  std::size_t n = 0;
  char32_t v = 0;
  // The lead byte gives the length and the first payload bits. For C2 A0, n is 2 and v starts at
  // 2; the loop then forms (2 << 6) | 0x20 = 0xA0, a no-break space.
  if ((b0 & 0xE0) == 0xC0) {
    n = 2;
    v = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    n = 3;
    v = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    n = 4;
    v = b0 & 0x07;
  } else {
    cp = 0xFFFD;
    return 1;
  }
  // A sequence cut off by the end of the text advances one byte, so the callers' loops still
  // progress and never read past the end.
  if (i + n > s.size()) {
    cp = 0xFFFD;
    return 1;
  }
  for (std::size_t k = 1; k < n; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) {
      cp = 0xFFFD;
      return 1;
    }
    v = (v << 6) | (b & 0x3F);
  }
  cp = v;
  return n;
}

}  // namespace

// U+FFFD is not in the set, so undecodable bytes count as ordinary text and are kept.
bool is_unicode_space(char32_t c) noexcept {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Text made up of white space alone gives an empty view.
std::string_view trim_unicode(std::string_view s) noexcept {
  // Leading.
  std::size_t start = 0;
  while (start < s.size()) {
    char32_t cp = 0;
    std::size_t n = decode_at(s, start, cp);
    if (!is_unicode_space(cp)) break;
    start += n;
  }
  // Trailing: walk forward remembering the end of the last non-space.
  std::size_t end = start;
  std::size_t i = start;
  while (i < s.size()) {
    char32_t cp = 0;
    std::size_t n = decode_at(s, i, cp);
    i += n;
    // Inner spaces are kept, because a later non-space moves the end past them.
    if (!is_unicode_space(cp)) end = i;
  }
  return s.substr(start, end - start);
}

// Runs of white space and spaces at either end give no empty pieces: " a  b " yields "a" and "b".
std::vector<std::string_view> split_unicode_space(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  std::size_t piece = std::string_view::npos;
  while (i < s.size()) {
    char32_t cp = 0;
    std::size_t n = decode_at(s, i, cp);
    if (is_unicode_space(cp)) {
      if (piece != std::string_view::npos) out.push_back(s.substr(piece, i - piece));
      piece = std::string_view::npos;
    } else if (piece == std::string_view::npos) {
      piece = i;
    }
    i += n;
  }
  if (piece != std::string_view::npos) out.push_back(s.substr(piece));
  return out;
}

// Bytes outside A to Z pass unchanged, so multi-byte UTF-8 characters stay intact.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string quote_text(std::string_view s) { return base::debug_quote(s); }

std::string message_number(double v) { return base::num::display_float(v); }

// A nonzero code takes precedence over the error's own text, which serves for failures that carry
// no system code.
std::string system_message(const base::fs::SysError& e) {
  return e.code != 0 ? base::fs::os_error_text(e.code) : e.text;
}

}  // namespace sk_netcdf
