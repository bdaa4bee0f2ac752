// Secret texts that wipe their storage.
#include "tessor_tui/cds_credentials/secret_text.hpp"

#include <string.h>  // explicit_bzero

namespace tessor_tui::cds_credentials {

void wipe_string(std::string& text) noexcept {
  if (text.capacity() > 0) ::explicit_bzero(text.data(), text.capacity());
  text.clear();
}

SecretText::SecretText(std::string&& text) : text_(std::move(text)) {
  // A short text lives inside the string object and is copied by the move;
  // a long one is handed over and leaves an empty buffer. Either way the
  // source is wiped.
  wipe_string(text);
}

SecretText::SecretText(SecretText&& o) noexcept : text_(std::move(o.text_)) { o.wipe(); }

SecretText& SecretText::operator=(SecretText&& o) noexcept {
  if (this != &o) {
    wipe();
    text_ = std::move(o.text_);
    o.wipe();
  }
  return *this;
}

SecretText SecretText::take_from(term::TextInput& input) {
  SecretText out = with_capacity(input.text.size());
  out.text_.append(input.text);
  term::wipe_input_text(input);
  return out;
}

SecretText SecretText::with_capacity(std::size_t capacity) {
  SecretText out;
  out.text_.reserve(capacity);
  return out;
}

bool SecretText::append(std::string_view bytes) {
  if (bytes.size() > text_.capacity() - text_.size()) return false;
  text_.append(bytes);
  return true;
}

}  // namespace tessor_tui::cds_credentials
