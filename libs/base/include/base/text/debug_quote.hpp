// The debug form of a text: double quotes around it, with \0 \t \r \n \\ \"
// escaped and grapheme-extending or non-printable code points written as
// \u{hex} (lower case). Everything else, "'" included, stays as it is.
// Invalid UTF-8 is decoded lossily (U+FFFD) first.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace base {

std::string debug_quote(std::string_view text);
void append_debug_quote(std::string& out, std::string_view text);

// The escapes of the debug form without the quotes around it, '"' and '\'
// left as they are: for messages whose form shows an outside text plain, or
// in other marks, so that no control or invisible character of it reaches a
// terminal. A printable text is unchanged.
std::string debug_escape(std::string_view text);

// A message made safe for a terminal: every control character but the line
// feed and the tab (C0, DEL and C1) written as \u{hex}; everything else,
// escapes already in the text included, as it stands. Invalid UTF-8 is
// decoded lossily (U+FFFD) first.
std::string terminal_text(std::string_view text);

// An outside text echoed in a refusal (a name, key or element read from
// input): the text as it is when it holds at most 256 bytes, else its first
// 256 bytes (cut back to the start of a UTF-8 sequence split there) followed
// by "\u2026" (U+2026), so that no input fills a message with itself.
inline constexpr std::size_t kEchoedBytes = 256;
std::string echo_cut(std::string_view text);
// debug_quote of echo_cut: the quoted form of an echoed outside text.
std::string echo_quote(std::string_view text);

// A single code point's escape test, as used by debug_quote.
bool debug_escapes(char32_t cp) noexcept;

}  // namespace base
