// The TOML scanner: keys, strings, numbers, booleans and date-times at a byte
// offset of a text. Each scan advances the offset past what it took, or fails
// with a description and the offset of the offending byte.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tessor_tui/toml/document.hpp"

namespace tessor_tui::toml::lex {

struct Fault {
  std::string what;
  std::size_t at = 0;
  // Well-formed but beyond what is read (an integer outside i64).
  bool limit = false;
};

using Scan = std::expected<void, Fault>;

inline bool is_blank(char c) noexcept { return c == ' ' || c == '\t'; }
inline bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }
// The bytes of bare keys, [A-Za-z0-9_-], as a table (keys are read byte by byte).
inline constexpr auto kBareKeyBytes = [] {
  std::array<bool, 256> bare{};
  for (int c = 0; c < 256; ++c) {
    bare[static_cast<std::size_t>(c)] =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  }
  return bare;
}();
inline bool is_bare_key_char(char c) noexcept { return kBareKeyBytes[static_cast<unsigned char>(c)]; }
// Bytes that may not stand raw in strings and comments: controls other than
// tab, and DEL.
inline bool is_forbidden_control(unsigned char c) noexcept { return (c < 0x20 && c != '\t') || c == 0x7f; }

// Moves pos past blanks (spaces and tabs).
inline void skip_blanks(std::string_view src, std::size_t& pos) noexcept {
  while (pos < src.size() && is_blank(src[pos])) ++pos;
}

// "U+0007" for the byte at `at`, or "line break" forms, for messages.
std::string describe_byte(std::string_view src, std::size_t at);

// One part of a key: a bare key, a basic string or a literal string.
Scan key_part(std::string_view src, std::size_t& pos, std::string& name);
// A dotted key: parts separated by "." with blanks allowed around the dots.
// Stops after the last part; blanks after it are not taken.
Scan dotted_key(std::string_view src, std::size_t& pos, std::vector<std::string>& names);

// Strings, with pos on the opening quote. The contents are unescaped; line
// breaks inside multi-line strings read as "\n".
Scan basic_string(std::string_view src, std::size_t& pos, std::string& out);
Scan literal_string(std::string_view src, std::size_t& pos, std::string& out);
Scan multiline_basic_string(std::string_view src, std::size_t& pos, std::string& out);
Scan multiline_literal_string(std::string_view src, std::size_t& pos, std::string& out);

// A scalar that is not a string: a boolean, a date-time, an integer or a float.
struct Scalar {
  ValueKind kind = ValueKind::Boolean;
  bool boolean = false;
  std::int64_t integer = 0;
  double floating = 0;
  Datetime datetime;
};
Scan scalar(std::string_view src, std::size_t& pos, Scalar& out);

// True when `text` spells exactly the dotted key `names` (blanks around the
// text allowed).
bool spells_key(std::string_view text, std::span<const std::string_view> names);

// Days in a month of the proleptic Gregorian calendar.
int days_in_month(std::int32_t year, int month) noexcept;

}  // namespace tessor_tui::toml::lex
