// Reading values of a document: kind tests, number and display texts, and
// one-value snippets ("value = <text>") for fields typed by the operator.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "tessor_tui/toml/document.hpp"

namespace tessor_tui::toml {

// An integer.
bool is_whole_number(const Value& v) noexcept;
// An integer, or a float that is neither infinite nor NaN.
bool is_finite_number(const Value& v) noexcept;
// A date-time with a date and a time and no offset.
bool is_local_datetime(const Value& v) noexcept;

// The number as plain text: an integer in decimal ("-12"), a finite float as
// the shortest decimal that reads back as the same number, never with an
// exponent and without a fraction when whole (2.0 gives "2", 0.25 "0.25");
// anything else gives none.
std::optional<std::string> toml_number_text(const Value& v);
std::optional<std::string> toml_number_text(const Item& item);

// A string's contents (unescaped, without quotes); any other item's TOML
// text without the blanks and comment around it.
std::string string_or_toml_text(const Item& item);

enum class SnippetError : std::uint8_t {
  // "value = <text>" is not a TOML document.
  NotToml,
  // The document holds something else than the one key `value` with a value.
  NotOneValue,
};

struct SnippetFailure {
  SnippetError kind = SnippetError::NotToml;
  // The reader's message when the snippet is not TOML.
  std::string message;
};

// Reads `text` as the value of the one-line document "value = " + text + "\n".
// The value comes without its decor, so a comment typed after it is dropped.
std::expected<Value, SnippetFailure> parse_value_snippet(std::string_view text);

}  // namespace tessor_tui::toml
