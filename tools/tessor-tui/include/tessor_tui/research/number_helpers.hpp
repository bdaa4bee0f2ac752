// The two helpers of the initial-state editor: the punctuation of a typed or
// pasted number, and one warm bubble packed into TOML values.
#pragma once

#include <array>

#include "tessor_tui/toml/document.hpp"

namespace tessor_tui::research {

// True exactly for "+", "-", ".", "e" and "E". Digits are tested apart: a
// character of a number is an ASCII digit or one of these.
constexpr bool is_numeric_punctuation(char32_t c) noexcept {
  return c == U'+' || c == U'-' || c == U'.' || c == U'e' || c == U'E';
}

// Latitude, longitude, centre height, horizontal radius, vertical
// half-depth and peak theta increase as six TOML floats (full precision,
// sign kept), then the preserve-relative-humidity flag as a boolean; each in
// its default form, without decoration.
std::array<toml::Value, 7> bubble_toml_values(double latitude, double longitude, double center_height_m,
                                              double radius_km, double depth_m, double amplitude_k, bool preserve_rh);

}  // namespace tessor_tui::research
