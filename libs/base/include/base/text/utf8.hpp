// UTF-8 validation and lossy decoding.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace base::utf8 {

bool is_valid(std::string_view bytes) noexcept;
// The first fault of a text that is not valid UTF-8: "invalid utf-8 sequence
// of {n} bytes from index {i}" or "incomplete utf-8 byte sequence from index
// {i}"; none for valid text.
std::optional<std::string> first_error(std::string_view bytes);
// Replaces each maximal invalid subpart with U+FFFD.
std::string lossy(std::string_view bytes);

// Decodes valid UTF-8 into code points (invalid subparts become U+FFFD).
std::u32string decode(std::string_view bytes);

// One step of a decoder: the code point starting at byte `index` (which must
// be below bytes.size()) and how many bytes it takes. A maximal invalid
// subpart gives U+FFFD with its length; `incomplete` is set when the text
// ends inside a sequence that could still become valid (a reader of a stream
// waits for more bytes then).
struct Decoded {
  char32_t cp = 0;
  std::size_t length = 0;
  bool incomplete = false;
};
Decoded decode_next(std::string_view bytes, std::size_t index) noexcept;
void append(std::string& out, char32_t cp);
std::string encode(std::u32string_view cps);

// The bytes hold a control character: U+0000 to U+001F, U+007F, or a C1
// control U+0080 to U+009F (the UTF-8 pairs C2 80 to C2 9F).
bool has_control_character(std::string_view bytes) noexcept;

// Unicode white space (U+0009-000D, 0020, 0085, 00A0, 1680, 2000-200A, 2028,
// 2029, 202F, 205F, 3000).
bool is_unicode_space(char32_t cp) noexcept;
// Removes leading and trailing Unicode white space.
std::string trim(std::string_view text);
// The same as a view into `text`, decoding only the code points at its two
// ends (an invalid sequence is no white space and ends the trim there).
std::string_view trim_view(std::string_view text) noexcept;
// The pieces of `text` between the separator bytes (empty pieces kept, so
// "a,,b," gives four), each trimmed as trim_view does.
std::vector<std::string_view> split_trimmed(std::string_view text, char separator);
// Simple Unicode lower-casing (upper-casing) of one code point.
char32_t lower(char32_t cp);
char32_t upper(char32_t cp);
// Simple Unicode lower-casing (upper-casing) of every code point.
std::string to_lower(std::string_view text);
std::string to_upper(std::string_view text);

}  // namespace base::utf8
