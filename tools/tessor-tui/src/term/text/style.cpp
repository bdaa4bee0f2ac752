/*
 * Turns a color into readable text, such as "LightRed", "Rgb(1, 2, 3)" or "Indexed(7)".
 */
#include "tessor_tui/term/style.hpp"

#include <array>

namespace tessor_tui::term {

std::string color_name(Color c) {
  static constexpr std::array<const char*, 16> kNames = {
      "Black",    "Red",      "Green",      "Yellow",      "Blue",      "Magenta",      "Cyan",      "Gray",
      "DarkGray", "LightRed", "LightGreen", "LightYellow", "LightBlue", "LightMagenta", "LightCyan", "White"};
  switch (c.kind) {
    case Color::Kind::Reset:
      return "Reset";
    case Color::Kind::Named:
      // The mask keeps the index within the 16 names: 9 gives LightRed, and 17 would wrap to 1,
      // Red.
      return kNames[c.r & 15];
    case Color::Kind::Rgb:
      return "Rgb(" + std::to_string(c.r) + ", " + std::to_string(c.g) + ", " + std::to_string(c.b) + ")";
    case Color::Kind::Indexed:
      return "Indexed(" + std::to_string(c.r) + ")";
  }
  return "Reset";
}

}  // namespace tessor_tui::term
