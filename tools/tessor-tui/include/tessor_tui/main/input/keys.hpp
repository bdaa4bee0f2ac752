// Matching key events against fixed keys: a key is compared by its code
// and, for a character key, by the exact character; modifiers are tested
// only where a key table names them (Ctrl, and Shift for Ctrl+S).
#pragma once

#include "tessor_tui/term/event.hpp"

namespace tessor_tui::main {

// The key is of that code (any modifiers).
constexpr bool key_is(const term::Key& k, term::KeyCode code) noexcept { return k.code == code; }
// The key is the character `c` exactly (any modifiers).
constexpr bool key_is_char(const term::Key& k, char32_t c) noexcept {
  return k.code == term::KeyCode::Char && k.ch == c;
}
// The key is one of the two characters (any modifiers): 'Y' or 'y'.
constexpr bool key_is_either(const term::Key& k, char32_t a, char32_t b) noexcept {
  return key_is_char(k, a) || key_is_char(k, b);
}
// The control modifier is present.
constexpr bool key_has_ctrl(const term::Key& k) noexcept { return (k.modifiers & term::key_mod::kControl) != 0; }
// Ctrl with the ASCII letter `lower` in either case: Ctrl+Q or Ctrl+q.
constexpr bool key_is_ctrl_letter(const term::Key& k, char32_t lower) noexcept {
  return key_has_ctrl(k) && key_is_either(k, lower, lower - 32);
}
// Ctrl with exactly the character `c`.
constexpr bool key_is_ctrl_char(const term::Key& k, char32_t c) noexcept {
  return key_has_ctrl(k) && key_is_char(k, c);
}
// Function key F(n).
constexpr bool key_is_function(const term::Key& k, unsigned n) noexcept {
  return k.code == term::KeyCode::F && k.f == n;
}
// A press (not a repeat). Confirmations and starts act on presses only.
constexpr bool key_is_press(const term::Key& k) noexcept { return k.kind == term::KeyKind::Press; }

}  // namespace tessor_tui::main
