// Colours, text modifiers and styles of terminal cells.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tessor_tui::term {

// The sixteen named colours, in palette order (Black is index 0, White 15).
enum class NamedColor : std::uint8_t {
  Black,
  Red,
  Green,
  Yellow,
  Blue,
  Magenta,
  Cyan,
  Gray,
  DarkGray,
  LightRed,
  LightGreen,
  LightYellow,
  LightBlue,
  LightMagenta,
  LightCyan,
  White,
};

struct Color {
  enum class Kind : std::uint8_t { Reset, Named, Rgb, Indexed };
  Kind kind = Kind::Reset;
  std::uint8_t r = 0;  // the named colour or the palette index for Named and Indexed
  std::uint8_t g = 0;
  std::uint8_t b = 0;

  static constexpr Color reset() noexcept { return Color{}; }
  static constexpr Color named(NamedColor c) noexcept { return Color{Kind::Named, static_cast<std::uint8_t>(c), 0, 0}; }
  static constexpr Color rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) noexcept {
    return Color{Kind::Rgb, r, g, b};
  }
  static constexpr Color indexed(std::uint8_t i) noexcept { return Color{Kind::Indexed, i, 0, 0}; }

  friend constexpr bool operator==(Color, Color) = default;
};

// "Reset", the colour's name ("Black" ... "White"), "Rgb(1, 2, 3)" or
// "Indexed(5)".
std::string color_name(Color c);

// Modifier bits of a cell.
namespace modifier {
inline constexpr std::uint16_t kBold = 1;
inline constexpr std::uint16_t kDim = 2;
inline constexpr std::uint16_t kItalic = 4;
inline constexpr std::uint16_t kUnderlined = 8;
inline constexpr std::uint16_t kSlowBlink = 16;
inline constexpr std::uint16_t kRapidBlink = 32;
inline constexpr std::uint16_t kReversed = 64;
inline constexpr std::uint16_t kHidden = 128;
inline constexpr std::uint16_t kCrossedOut = 256;
inline constexpr std::uint16_t kAll = 511;
}  // namespace modifier

// What a style changes in the cells it is applied to: colours it names
// replace the cell's, `add` bits are set and `sub` bits cleared.
struct Style {
  std::optional<Color> fg;
  std::optional<Color> bg;
  std::optional<Color> underline_color;
  std::uint16_t add = 0;
  std::uint16_t sub = 0;

  [[nodiscard]] constexpr Style with_fg(Color c) const noexcept {
    Style s = *this;
    s.fg = c;
    return s;
  }
  [[nodiscard]] constexpr Style with_bg(Color c) const noexcept {
    Style s = *this;
    s.bg = c;
    return s;
  }
  [[nodiscard]] constexpr Style with_underline_color(Color c) const noexcept {
    Style s = *this;
    s.underline_color = c;
    return s;
  }
  [[nodiscard]] constexpr Style add_modifier(std::uint16_t m) const noexcept {
    Style s = *this;
    s.add = static_cast<std::uint16_t>(s.add | m);
    s.sub = static_cast<std::uint16_t>(s.sub & ~m);
    return s;
  }
  [[nodiscard]] constexpr Style remove_modifier(std::uint16_t m) const noexcept {
    Style s = *this;
    s.sub = static_cast<std::uint16_t>(s.sub | m);
    s.add = static_cast<std::uint16_t>(s.add & ~m);
    return s;
  }
  // This style with `o` applied on top.
  [[nodiscard]] constexpr Style patch(const Style& o) const noexcept {
    Style s = *this;
    if (o.fg) s.fg = o.fg;
    if (o.bg) s.bg = o.bg;
    if (o.underline_color) s.underline_color = o.underline_color;
    s.add = static_cast<std::uint16_t>((s.add & ~o.sub) | o.add);
    s.sub = static_cast<std::uint16_t>((s.sub & ~o.add) | o.sub);
    return s;
  }

  friend constexpr bool operator==(const Style&, const Style&) = default;
};

// Shorthands: a style with only a foreground, or a foreground and background.
constexpr Style fg(Color c) noexcept { return Style{}.with_fg(c); }
constexpr Style fg_bg(Color f, Color b) noexcept { return Style{}.with_fg(f).with_bg(b); }

}  // namespace tessor_tui::term
