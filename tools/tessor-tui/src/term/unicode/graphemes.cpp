/*
 * Splits text into grapheme clusters, the units a reader sees as one character, and measures them
 * in terminal columns. grapheme_length finds one boundary in UTF-8, and next_grapheme and
 * graphemes step through the text with it; grapheme_end and grapheme_starts do the same for
 * UTF-32. Widths are sums of char_width over the code points, for a cluster as for a whole text.
 * Both encodings share the same width and break rules, so they agree on valid text.
 */
#include <utf8proc.h>

#include "base/text/utf8.hpp"
#include "tessor_tui/term/unicode.hpp"

namespace tessor_tui::term::unicode {
namespace {

bool is_prepended_concatenation_mark(char32_t cp) noexcept {
  return (cp >= 0x0600 && cp <= 0x0605) || cp == 0x06DD || cp == 0x070F || cp == 0x0890 || cp == 0x0891 ||
         cp == 0x08E2 || cp == 0x110BD || cp == 0x110CD;
}

}  // namespace

// Gives 0, 1 or 2 columns. Control characters and values beyond Unicode count 0, and the range
// checks come first so that the property lookup sees only valid code points.
int char_width(char32_t cp) noexcept {
  if (cp < 0x20) return 0;
  if (cp < 0x7F) return 1;
  if (cp < 0xA0) return 0;
  if (cp > 0x10FFFF) return 0;
  const auto c = static_cast<utf8proc_int32_t>(cp);
  const utf8proc_property_t* p = utf8proc_get_property(c);
  // Conjoining jamo after the leading consonant draw inside its two columns.
  if (p->boundclass == UTF8PROC_BOUNDCLASS_V || p->boundclass == UTF8PROC_BOUNDCLASS_T) return 0;
  const int width = utf8proc_charwidth(c);
  // Spacing marks take a column of their own on terminals, and so do the
  // prepended concatenation marks (visible signs drawn over the digits that
  // follow them).
  if (width == 0 && p->category == UTF8PROC_CATEGORY_MC) return 1;
  // Other format characters, such as the zero width joiner, keep width 0.
  if (width == 0 && p->category == UTF8PROC_CATEGORY_CF && is_prepended_concatenation_mark(cp)) return 1;
  // Unassigned code points of the ideograph blocks and planes are wide, as
  // East Asian Width's default for them says.
  if (p->category == UTF8PROC_CATEGORY_CN &&
      ((cp >= 0x3400 && cp <= 0x4DBF) || (cp >= 0x4E00 && cp <= 0x9FFF) || (cp >= 0xF900 && cp <= 0xFAFF) ||
       (cp >= 0x20000 && cp <= 0x2FFFD) || (cp >= 0x30000 && cp <= 0x3FFFD))) {
    return 2;
  }
  return width;
}

// A cluster is not capped at two columns: "e" with U+0301 gives 1 + 0 = 1, but two wide emoji
// joined by U+200D give 2 + 0 + 2 = 4.
std::size_t cluster_width(std::string_view cluster) noexcept { return text_width(cluster); }

std::size_t cluster_width(std::u32string_view cluster) noexcept { return text_width(cluster); }

std::size_t text_width(std::string_view text) noexcept {
  std::size_t width = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      // Must agree with char_width for ASCII: printable characters count 1, controls and DEL 0.
      width += (b >= 0x20 && b < 0x7F) ? 1 : 0;
      ++i;
      continue;
    }
    const base::utf8::Decoded d = base::utf8::decode_next(text, i);
    width += static_cast<std::size_t>(char_width(d.cp));
    i += d.length;
  }
  return width;
}

std::size_t text_width(std::u32string_view text) noexcept {
  std::size_t width = 0;
  for (char32_t c : text) width += static_cast<std::size_t>(char_width(c));
  return width;
}

namespace {

// Code points outside the Unicode range break like any other character.
utf8proc_int32_t as_codepoint(char32_t c) noexcept {
  return c > 0x10FFFF ? static_cast<utf8proc_int32_t>(0xFFFD) : static_cast<utf8proc_int32_t>(c);
}

}  // namespace

// Returns the cluster's length in bytes, or 0 at or past the end. The index has to be the start of
// a cluster, as the rules look only forward from it.
std::size_t grapheme_length(std::string_view text, std::size_t index) noexcept {
  if (index >= text.size()) return 0;
  const auto b = static_cast<unsigned char>(text[index]);
  if (b < 0x80) {
    // Between two ASCII characters only CR LF stays together.
    if (index + 1 == text.size()) return 1;
    const auto n = static_cast<unsigned char>(text[index + 1]);
    // A non-ASCII follower may be a combining mark, so that case goes on to the full rules below.
    if (n < 0x80) return (b == '\r' && n == '\n') ? 2 : 1;
  }
  // The state carries what came earlier in the cluster, which one pair of code points cannot show:
  // four regional indicators in a row split into two flags of two.
  utf8proc_int32_t state = 0;
  base::utf8::Decoded d = base::utf8::decode_next(text, index);
  std::size_t end = index + d.length;
  char32_t prev = d.cp;
  while (end < text.size()) {
    const base::utf8::Decoded next = base::utf8::decode_next(text, end);
    // With "e" and U+0301, end starts at 1, no break is found, and the mark's two bytes bring it
    // to 3.
    if (utf8proc_grapheme_break_stateful(as_codepoint(prev), as_codepoint(next.cp), &state)) break;
    prev = next.cp;
    end += next.length;
  }
  return end - index;
}

// Moves pos past the cluster returned; at the end it gives nothing and leaves pos alone, which is
// what stops the callers' loops.
std::optional<Grapheme> next_grapheme(std::string_view text, std::size_t& pos) noexcept {
  const std::size_t n = grapheme_length(text, pos);
  if (n == 0) return std::nullopt;
  Grapheme g{text.substr(pos, n), pos, 0};
  g.width = cluster_width(g.text);
  pos += n;
  return g;
}

std::vector<Grapheme> graphemes(std::string_view text) {
  std::vector<Grapheme> out;
  std::size_t pos = 0;
  while (auto g = next_grapheme(text, pos)) out.push_back(*g);
  return out;
}

// For a start inside the text the result is at least start + 1, so grapheme_starts moves on each
// round.
std::size_t grapheme_end(std::u32string_view text, std::size_t start) noexcept {
  if (start >= text.size()) return text.size();
  utf8proc_int32_t state = 0;
  std::size_t end = start + 1;
  while (end < text.size() &&
         !utf8proc_grapheme_break_stateful(as_codepoint(text[end - 1]), as_codepoint(text[end]), &state)) {
    ++end;
  }
  return end;
}

// The code points "e", U+0301, "x" give the starts 0 and 2.
std::vector<std::size_t> grapheme_starts(std::u32string_view text) {
  std::vector<std::size_t> out;
  std::size_t i = 0;
  while (i < text.size()) {
    out.push_back(i);
    i = grapheme_end(text, i);
  }
  return out;
}

bool is_white_space(char32_t cp) noexcept { return base::utf8::is_unicode_space(cp); }

}  // namespace tessor_tui::term::unicode
