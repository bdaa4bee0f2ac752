// Default texts of values and keys made by the editing functions.
#pragma once

#include <string>
#include <string_view>

#include "tessor_tui/toml/document.hpp"

namespace tessor_tui::toml::format {

// A basic string with the escapes its characters need.
std::string basic_string(std::string_view text);
// A bare key when the name allows one ([A-Za-z0-9_-]+), else a basic string.
std::string key(std::string_view name);
// Shortest round-trip digits, never an exponent; whole numbers end in ".0";
// nan, -nan, inf, -inf.
std::string floating(double v);
// "1979-05-27", "07:32:00.25", "1979-05-27T07:32:00Z", "...-07:00".
std::string datetime(const Datetime& dt);

}  // namespace tessor_tui::toml::format
