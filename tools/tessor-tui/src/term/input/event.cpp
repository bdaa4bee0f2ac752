/*
 * Renders an input event as one short line of text, such as Key(Ctrl+c) or Mouse(Down Left 4,2).
 * describe picks a branch by the type the variant holds, and the key and mouse branches share
 * mod_prefix so that modifiers read the same in both. No state is kept between calls.
 */
#include <string>
#include <type_traits>

#include "base/text/utf8.hpp"
#include "tessor_tui/term/event.hpp"

namespace tessor_tui::term {
namespace {

const char* key_name(KeyCode c) noexcept {
  switch (c) {
    case KeyCode::Char:
      return "Char";
    case KeyCode::Enter:
      return "Enter";
    case KeyCode::Esc:
      return "Esc";
    case KeyCode::Tab:
      return "Tab";
    case KeyCode::BackTab:
      return "BackTab";
    case KeyCode::Backspace:
      return "Backspace";
    case KeyCode::Delete:
      return "Delete";
    case KeyCode::Insert:
      return "Insert";
    case KeyCode::Up:
      return "Up";
    case KeyCode::Down:
      return "Down";
    case KeyCode::Left:
      return "Left";
    case KeyCode::Right:
      return "Right";
    case KeyCode::Home:
      return "Home";
    case KeyCode::End:
      return "End";
    case KeyCode::PageUp:
      return "PageUp";
    case KeyCode::PageDown:
      return "PageDown";
    case KeyCode::F:
      return "F";
  }
  // The switch has no default label, so a compiler with switch warnings on can point out a KeyCode
  // it does not handle. A value outside the named ones ends here.
  return "?";
}

// The order of the names is fixed, so equal bits give equal text: control with shift gives
// "Ctrl+Shift+". No bits give an empty string, which lets callers put the result in front
// unconditionally.
std::string mod_prefix(std::uint8_t m) {
  std::string s;
  if ((m & key_mod::kControl) != 0) s += "Ctrl+";
  if ((m & key_mod::kAlt) != 0) s += "Alt+";
  if ((m & key_mod::kShift) != 0) s += "Shift+";
  if ((m & key_mod::kSuper) != 0) s += "Super+";
  if ((m & key_mod::kHyper) != 0) s += "Hyper+";
  if ((m & key_mod::kMeta) != 0) s += "Meta+";
  return s;
}

}  // namespace

std::string describe(const Event& e) {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        // The branches need if constexpr, since each one reads members that the other event types
        // do not have.
        if constexpr (std::is_same_v<T, Key>) {
          std::string s = "Key(" + mod_prefix(v.modifiers);
          if (v.code == KeyCode::Char) {
            // The character goes out as UTF-8 and unquoted, so control with space reads "Key(Ctrl+
            // )".
            base::utf8::append(s, v.ch);
          } else if (v.code == KeyCode::F) {
            s += "F" + std::to_string(v.f);
          } else {
            s += key_name(v.code);
          }
          // A plain press gets no suffix.
          if (v.kind == KeyKind::Repeat) s += " repeat";
          if (v.kind == KeyKind::Release) s += " release";
          return s + ")";
        } else if constexpr (std::is_same_v<T, Mouse>) {
          // The enumerator's value is the index here and in kButtons, so both tables must follow
          // the order of their enums.
          static constexpr const char* kKinds[] = {"Down",     "Up",         "Drag",       "Moved",
                                                   "ScrollUp", "ScrollDown", "ScrollLeft", "ScrollRight"};
          static constexpr const char* kButtons[] = {"Left", "Middle", "Right", "None"};
          return "Mouse(" + mod_prefix(v.modifiers) + kKinds[static_cast<int>(v.kind)] + " " +
                 kButtons[static_cast<int>(v.button)] + " " + std::to_string(v.column) + "," + std::to_string(v.row) +
                 ")";
        } else if constexpr (std::is_same_v<T, Paste>) {
          // Only the size in bytes is shown, not the pasted text.
          return "Paste(" + std::to_string(v.text.size()) + " bytes" + (v.truncated ? ", truncated)" : ")");
        } else if constexpr (std::is_same_v<T, Resize>) {
          return "Resize(" + std::to_string(v.columns) + "x" + std::to_string(v.rows) + ")";
        } else if constexpr (std::is_same_v<T, FocusGained>) {
          return "FocusGained";
        } else if constexpr (std::is_same_v<T, FocusLost>) {
          return "FocusLost";
        } else if constexpr (std::is_same_v<T, KeyboardFlags>) {
          return "KeyboardFlags(" + std::to_string(v.flags) + ")";
        } else {
          // Whatever type is not matched above lands here and must have a signal member, or the
          // build fails.
          return "Interrupt(" + std::to_string(v.signal) + ")";
        }
      },
      e);
}

}  // namespace tessor_tui::term
