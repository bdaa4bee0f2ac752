/*
 * Turns text into forms fit for messages and terminals: escaped with or without quotes, shortened,
 * or with control characters made visible. The debug forms share append_escaped, which copies
 * printable ASCII and decodes the rest, asking debug_escapes about code points without a short
 * escape. echo_quote cuts before it quotes, so the limit counts input bytes and the escapes may
 * make the result longer.
 */
#include "base/text/debug_quote.hpp"

#include <algorithm>
#include <cstdint>

#include "base/text/utf8.hpp"

namespace base {
namespace {

struct CodePointRange {
  char32_t lo;
  char32_t hi;
};

#include "debug_quote_table.inc"

void append_hex_escape(std::string& out, char32_t cp) {
  static constexpr char kHex[] = "0123456789abcdef";
  char buf[8];
  int n = 0;
  do {
    buf[n++] = kHex[cp & 0xF];
    cp >>= 4;
  } while (cp != 0);
  out += "\\u{";
  while (n > 0) out.push_back(buf[--n]);
  out.push_back('}');
}

}  // namespace

// The table must be sorted and free of overlaps: only the last range starting at or below `cp` can
// hold it. With ranges 10-20 and 30-40, 25 finds the second, steps back to the first and fails the
// upper bound.
bool debug_escapes(char32_t cp) noexcept {
  const auto* end = std::end(kDebugEscapeRanges);
  const auto* it = std::upper_bound(std::begin(kDebugEscapeRanges), end, cp,
                                    [](char32_t c, const CodePointRange& r) { return c < r.lo; });
  if (it == std::begin(kDebugEscapeRanges)) return false;
  --it;
  return cp >= it->lo && cp <= it->hi;
}

namespace {

// The escapes of the debug form; `marks` escapes '"' and '\\' too.
void append_escaped(std::string& out, std::string_view text, bool marks) {
  const auto plain = [marks](unsigned char b) { return b >= 0x20 && b < 0x7F && (!marks || (b != '\\' && b != '"')); };
  // Printable ASCII is copied as it is; everything else goes code point by
  // code point.
  std::size_t i = 0;
  while (i < text.size()) {
    if (plain(static_cast<unsigned char>(text[i]))) {
      out.push_back(text[i]);
      ++i;
      continue;
    }
    // Bytes from 0x80 up are never plain, so a run cannot end inside a valid UTF-8 sequence.
    std::size_t j = i;
    while (j < text.size() && !plain(static_cast<unsigned char>(text[j]))) ++j;
    for (char32_t cp : utf8::decode(text.substr(i, j - i))) {
      switch (cp) {
        case U'\0':
          out += "\\0";
          break;
        case U'\t':
          out += "\\t";
          break;
        case U'\r':
          out += "\\r";
          break;
        case U'\n':
          out += "\\n";
          break;
        // Reached only with `marks` set; otherwise backslash and quote are plain and copied above.
        case U'\\':
          out += "\\\\";
          break;
        case U'"':
          out += "\\\"";
          break;
        default:
          if (debug_escapes(cp))
            append_hex_escape(out, cp);
          else
            utf8::append(out, cp);
      }
    }
    i = j;
  }
}

}  // namespace

void append_debug_quote(std::string& out, std::string_view text) {
  out.push_back('"');
  append_escaped(out, text, true);
  out.push_back('"');
}

std::string debug_quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  append_debug_quote(out, text);
  return out;
}

std::string echo_cut(std::string_view text) {
  if (text.size() <= kEchoedBytes) return std::string(text);
  // When the first byte left out continues a UTF-8 sequence, the sequence
  // it belongs to is left out whole.
  std::size_t end = kEchoedBytes;
  // If the limit falls after two bytes of a three-byte character, text[end] is its third byte; two
  // steps back reach the lead byte, which is left out too. Three steps are enough for the longest
  // sequence.
  for (int back = 0; back < 3 && end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80; ++back) --end;
  std::string out(text.substr(0, end));
  out += "\u2026";
  return out;
}

std::string echo_quote(std::string_view text) {
  if (text.size() <= kEchoedBytes) return debug_quote(text);
  return debug_quote(echo_cut(text));
}

std::string terminal_text(std::string_view text) {
  const auto plain = [](unsigned char c) { return (c >= 0x20 && c < 0x7F) || c == '\n' || c == '\t'; };
  if (std::all_of(text.begin(), text.end(), [&](char c) { return plain(static_cast<unsigned char>(c)); }))
    return std::string(text);
  std::string out;
  out.reserve(text.size() + 8);
  for (char32_t cp : utf8::decode(utf8::lossy(text))) {
    if (cp == U'\n' || cp == U'\t' || !(cp < 0x20 || (cp >= 0x7F && cp < 0xA0))) {
      utf8::append(out, cp);
    } else {
      append_hex_escape(out, cp);
    }
  }
  return out;
}

std::string debug_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_escaped(out, text, false);
  return out;
}

}  // namespace base
