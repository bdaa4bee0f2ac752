// A single-line text field the operator types or pastes into: printable
// characters only, never more than 4,096 bytes of UTF-8.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tessor_tui::term {

inline constexpr std::size_t kTextInputMaxBytes = 4096;

struct TextInput {
  std::string text;      // valid UTF-8; at most 4,096 bytes when grown by append_input_text
  bool editing = false;  // text is taken only while set
};

// Appends the acceptable characters of `text` (a typed character or a whole
// paste) while the input is editing; does nothing otherwise. Control
// characters (U+0000..U+001F, U+007F..U+009F) are skipped. The first
// character that would take the field past 4,096 bytes ends the append: it
// and every character after it are dropped, even shorter ones. A malformed
// UTF-8 sequence counts as one U+FFFD.
//
// The field's storage is reserved at its full size on the first append, so
// growing never leaves copies of earlier contents in freed memory.
void append_input_text(TextInput& input, std::string_view text);

// Overwrites the field's whole storage with zero bytes (the compiler may not
// drop it) and empties it; used for secrets such as an access key.
void wipe_input_text(TextInput& input) noexcept;

}  // namespace tessor_tui::term
