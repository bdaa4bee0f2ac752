// The single-line text field.
#include "tessor_tui/term/widgets/text_input.hpp"

#include <string.h>  // explicit_bzero

#include "base/text/utf8.hpp"
#include "tessor_tui/term/unicode.hpp"

namespace tessor_tui::term {

void append_input_text(TextInput& input, std::string_view text) {
  if (!input.editing) return;
  // Reserving the limit up front means the appends below never move the buffer.
  if (input.text.capacity() < kTextInputMaxBytes) input.text.reserve(kTextInputMaxBytes);
  std::size_t i = 0;
  while (i < text.size()) {
    const base::utf8::Decoded d = base::utf8::decode_next(text, i);
    i += d.length == 0 ? 1 : d.length;
    if (unicode::is_control(d.cp)) continue;
    std::string encoded;
    base::utf8::append(encoded, d.cp);
    // A code point goes in whole or not at all; the first that does not fit ends the call and
    // drops the rest.
    if (input.text.size() + encoded.size() > kTextInputMaxBytes) return;
    input.text += encoded;
  }
}

void wipe_input_text(TextInput& input) noexcept {
  // Covers the capacity, since bytes of a longer earlier text can lie past size().
  if (input.text.capacity() > 0) explicit_bzero(input.text.data(), input.text.capacity());
  input.text.clear();
}

}  // namespace tessor_tui::term
