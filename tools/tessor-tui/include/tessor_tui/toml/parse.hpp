// Reading TOML 1.0 text into a format-preserving document.
//
// The text must be UTF-8. Line breaks are "\n" or "\r\n"; a carriage return
// on its own is refused. Beyond the TOML 1.0 rules, integers outside the
// signed 64-bit range, tables, inline tables and arrays nested more than 127
// levels deep, and documents of more than kMaxItems keys and array elements
// are refused with a readable error; the reader never recurses deeper than
// that.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "tessor_tui/toml/document.hpp"

namespace tessor_tui::toml {

// The deepest nesting of tables, inline tables and arrays that is read.
inline constexpr std::size_t kMaxNesting = 127;
// The most keys and array elements a document may hold (about 200 bytes of
// memory each), far beyond any configuration.
inline constexpr std::size_t kMaxItems = 250'000;

enum class ParseErrorKind : std::uint8_t {
  // Not UTF-8.
  Encoding,
  // Not TOML: a malformed key, value, string, number, date or statement.
  Syntax,
  // Well-formed statements that contradict one another: a key or table
  // defined twice, keys added to an inline table or a value.
  Structure,
  // Beyond what is read: nesting deeper than 127 levels, integers outside
  // i64, more than kMaxItems keys and elements.
  Limit,
};

struct ParseError {
  ParseErrorKind kind = ParseErrorKind::Syntax;
  std::string description;
  // 1-based line, and 1-based column in characters within that line.
  std::size_t line = 0;
  std::size_t column = 0;

  // "{description} at line {line} column {column}".
  [[nodiscard]] std::string message() const;
};

std::expected<Document, ParseError> parse(std::string_view text);

}  // namespace tessor_tui::toml
