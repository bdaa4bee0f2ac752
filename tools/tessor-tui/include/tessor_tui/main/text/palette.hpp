// The controller's colours: fixed 24-bit RGB values of one palette.
#pragma once

#include "tessor_tui/term/style.hpp"

namespace tessor_tui::main::palette {

inline constexpr term::Color kAccent = term::Color::rgb(136, 224, 239);  // brand, titles, selected tab
inline constexpr term::Color kGreen = term::Color::rgb(184, 221, 145);   // version, item titles
inline constexpr term::Color kAmber = term::Color::rgb(248, 207, 126);   // badge, status, warnings
inline constexpr term::Color kMuted = term::Color::rgb(151, 186, 179);   // hints, labels
inline constexpr term::Color kRule = term::Color::rgb(57, 102, 101);     // borders and rules
inline constexpr term::Color kHeaderGround = term::Color::rgb(23, 56, 59);
inline constexpr term::Color kPanelGround = term::Color::rgb(15, 40, 43);
inline constexpr term::Color kPanelText = term::Color::rgb(231, 246, 239);
inline constexpr term::Color kInk = term::Color::rgb(8, 25, 29);  // text on highlights
inline constexpr term::Color kErrorText = term::Color::rgb(255, 159, 145);
inline constexpr term::Color kErrorGround = term::Color::rgb(64, 34, 35);
inline constexpr term::Color kIntro = term::Color::rgb(111, 220, 189);  // first line of the Overview guide

// The highlighted row of a list, and a focused button.
inline constexpr term::Style highlight() noexcept {
  return term::fg_bg(kInk, kAccent).add_modifier(term::modifier::kBold | term::modifier::kUnderlined);
}

}  // namespace tessor_tui::main::palette
