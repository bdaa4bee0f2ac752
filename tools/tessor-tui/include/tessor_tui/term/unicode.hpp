// Unicode for the terminal: extended grapheme clusters, display widths in
// terminal columns, full case mapping and white space.
//
// Texts are UTF-8; a maximal invalid subpart counts as one U+FFFD (its own
// cluster, width 1) while the cluster views keep the original bytes. The
// code-point overloads serve callers that hold lines as code points.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessor_tui::term::unicode {

// Columns one code point takes, as terminals draw it: 2 for East Asian wide
// and fullwidth characters, emoji shown as pictures and unassigned code
// points of the ideograph blocks; 0 for controls (C0, DEL, C1), non-spacing
// and enclosing marks, format characters (ZWJ, bidi controls, BOM) and the
// Hangul medial vowels and final consonants (drawn inside the leading
// consonant's two columns); 1 for everything else, spacing marks and the
// prepended concatenation marks (U+0600...) included.
int char_width(char32_t cp) noexcept;

// Columns of one cluster: the sum of its code points' widths. A cluster of
// only zero-width code points (a lone combining mark) is 0 wide.
std::size_t cluster_width(std::string_view cluster) noexcept;
std::size_t cluster_width(std::u32string_view cluster) noexcept;

// Columns of a whole text: the sum of its clusters' widths.
std::size_t text_width(std::string_view text) noexcept;
std::size_t text_width(std::u32string_view text) noexcept;

// One extended grapheme cluster of a UTF-8 text.
struct Grapheme {
  std::string_view text;   // the cluster's bytes, as they stand in the text
  std::size_t offset = 0;  // byte offset of the cluster in the text
  std::size_t width = 0;   // cluster_width(text)
};

// Byte length of the cluster that starts at byte `index` (0 at the end of
// the text). `index` must be a cluster start.
std::size_t grapheme_length(std::string_view text, std::size_t index) noexcept;

// The cluster at byte `pos`, advancing `pos` past it; none at the end.
//   std::size_t pos = 0;
//   while (auto g = next_grapheme(text, pos)) { ... }
std::optional<Grapheme> next_grapheme(std::string_view text, std::size_t& pos) noexcept;

// Every cluster of the text, in order.
std::vector<Grapheme> graphemes(std::string_view text);

// Code-point form: the index one past the cluster that starts at `start`
// (start itself at the end of the line).
std::size_t grapheme_end(std::u32string_view text, std::size_t start) noexcept;
// The start index of every cluster, in order (empty for an empty text).
std::vector<std::size_t> grapheme_starts(std::u32string_view text);

// Full case mapping of one code point: the simple mappings of UnicodeData
// plus the unconditional rules of SpecialCasing ("ß" upper-cases to "SS",
// "İ" lower-cases to "i" + U+0307, "ﬁ" to "FI"). Language and context rules
// are not applied: capital sigma always lower-cases to "σ".
std::u32string lower_full(char32_t cp);
std::u32string upper_full(char32_t cp);
// The same over a text (invalid subparts become U+FFFD).
std::string to_lower(std::string_view text);
std::string to_upper(std::string_view text);

// The White_Space property (U+0009-000D, 0020, 0085, 00A0, 1680,
// 2000-200A, 2028, 2029, 202F, 205F, 3000).
bool is_white_space(char32_t cp) noexcept;

// A C0 or C1 control character or DEL (general category Cc). The cell
// buffer never stores these.
constexpr bool is_control(char32_t cp) noexcept { return cp < 0x20 || (cp >= 0x7F && cp < 0xA0); }

}  // namespace tessor_tui::term::unicode
