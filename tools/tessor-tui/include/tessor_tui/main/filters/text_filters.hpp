// Filters that keep control characters (U+0000-U+001F, U+007F-U+009F) of
// outside text away from the terminal, and small text readers.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"

namespace tessor_tui::main {

// The text without control characters; tab and line feed stay. Invalid
// UTF-8 is kept as it stands.
std::string strip_control_chars(std::string_view text);

// The text without control characters; tab stays, line feeds go too.
std::string strip_control_keep_tabs(std::string_view text);

// The first `count` characters that are not control characters (tab and
// line feed are control characters here); characters, not bytes.
std::string take_printable_chars(std::string_view text, std::size_t count);

// Backspace in a typed text: removes the last user-perceived character
// (grapheme cluster); nothing on an empty text.
void remove_last_character(std::string& text);

// The ASCII digits at the start of the text.
std::string_view leading_digits(std::string_view text);

// The string elements of the array under `key` of an object, in order, as
// views into the value; other elements are skipped. Empty when the value is
// no object, the key is missing or holds no array.
std::vector<std::string_view> json_string_list(const json::Value& value, std::string_view key);

}  // namespace tessor_tui::main
