// Input events: keys, mouse, pasted text, resizes, focus, and the signals
// that ask the program to end.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace tessor_tui::term {

// Modifier bits of keys and mouse events.
namespace key_mod {
inline constexpr std::uint8_t kNone = 0;
inline constexpr std::uint8_t kShift = 1;
inline constexpr std::uint8_t kControl = 2;
inline constexpr std::uint8_t kAlt = 4;
inline constexpr std::uint8_t kSuper = 8;
inline constexpr std::uint8_t kHyper = 16;
inline constexpr std::uint8_t kMeta = 32;
}  // namespace key_mod

enum class KeyCode : std::uint8_t {
  Char,  // Key::ch holds the character
  Enter,
  Esc,
  Tab,
  BackTab,  // Shift+Tab
  Backspace,
  Delete,
  Insert,
  Up,
  Down,
  Left,
  Right,
  Home,
  End,
  PageUp,
  PageDown,
  F,  // Key::f holds the number, 1 to 35
};

// Legacy terminals report presses only (a held key repeats as presses);
// repeats and releases come from the kitty keyboard protocol.
enum class KeyKind : std::uint8_t { Press, Repeat, Release };

struct Key {
  KeyCode code = KeyCode::Char;
  char32_t ch = 0;
  std::uint8_t f = 0;
  std::uint8_t modifiers = key_mod::kNone;
  KeyKind kind = KeyKind::Press;

  static constexpr Key character(char32_t c, std::uint8_t mods = 0) noexcept {
    return Key{KeyCode::Char, c, 0, mods, KeyKind::Press};
  }
  static constexpr Key of(KeyCode code, std::uint8_t mods = 0) noexcept {
    return Key{code, 0, 0, mods, KeyKind::Press};
  }
  static constexpr Key function(std::uint8_t n, std::uint8_t mods = 0) noexcept {
    return Key{KeyCode::F, 0, n, mods, KeyKind::Press};
  }
  friend constexpr bool operator==(const Key&, const Key&) = default;
};

enum class MouseKind : std::uint8_t { Down, Up, Drag, Moved, ScrollUp, ScrollDown, ScrollLeft, ScrollRight };
enum class MouseButton : std::uint8_t { Left, Middle, Right, None };

struct Mouse {
  MouseKind kind = MouseKind::Moved;
  MouseButton button = MouseButton::None;
  std::uint16_t column = 0;  // from 0 at the left
  std::uint16_t row = 0;     // from 0 at the top
  std::uint8_t modifiers = key_mod::kNone;
  friend constexpr bool operator==(const Mouse&, const Mouse&) = default;
};

// Bracketed paste: the text between the markers, as UTF-8 (invalid bytes
// become U+FFFD). `truncated` when it was longer than the parser keeps.
struct Paste {
  std::string text;
  bool truncated = false;
  friend bool operator==(const Paste&, const Paste&) = default;
};

struct Resize {
  std::uint16_t columns = 0;
  std::uint16_t rows = 0;
  friend constexpr bool operator==(const Resize&, const Resize&) = default;
};

struct FocusGained {
  friend constexpr bool operator==(const FocusGained&, const FocusGained&) = default;
};
struct FocusLost {
  friend constexpr bool operator==(const FocusLost&, const FocusLost&) = default;
};

// The terminal's answer to the keyboard-protocol query (CSI ? u): the
// flags in force, which means it speaks the protocol.
struct KeyboardFlags {
  std::uint32_t flags = 0;
  friend constexpr bool operator==(const KeyboardFlags&, const KeyboardFlags&) = default;
};

// SIGINT, SIGTERM or SIGHUP arrived: the program should end by its normal
// path (a second one ends it at once, after restoring the terminal).
struct Interrupt {
  int signal = 0;
  friend constexpr bool operator==(const Interrupt&, const Interrupt&) = default;
};

using Event = std::variant<Key, Mouse, Paste, Resize, FocusGained, FocusLost, KeyboardFlags, Interrupt>;

// A short description for logs and tests: "Key(Ctrl+a)", "Mouse(Down Left 3,4)",
// "Paste(12 bytes)", "Resize(80x24)".
std::string describe(const Event& e);

}  // namespace tessor_tui::term
