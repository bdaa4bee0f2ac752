// A text that holds a secret (the operator's CDS key): its storage is
// overwritten with zero bytes whenever the text is released, moved from or
// wiped, so no copy of the secret stays behind in freed memory.
#pragma once

#include <string>
#include <string_view>

#include "tessor_tui/term/widgets/text_input.hpp"

namespace tessor_tui::cds_credentials {

// Overwrites the string's whole storage (its capacity, not only its size)
// with zero bytes, in a way the compiler may not drop, and empties it.
void wipe_string(std::string& text) noexcept;

class SecretText {
 public:
  SecretText() = default;
  // Takes the text; the source's storage is wiped.
  explicit SecretText(std::string&& text);
  SecretText(SecretText&& o) noexcept;
  SecretText& operator=(SecretText&& o) noexcept;
  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;
  ~SecretText() { wipe(); }

  // Takes the input's text into storage of exactly its size, then wipes
  // the input.
  static SecretText take_from(term::TextInput& input);
  // A buffer of `capacity` bytes reserved up front, so appending up to it
  // never reallocates (and never leaves a copy behind).
  static SecretText with_capacity(std::size_t capacity);

  [[nodiscard]] std::string_view view() const noexcept { return text_; }
  [[nodiscard]] bool empty() const noexcept { return text_.empty(); }
  [[nodiscard]] std::size_t size() const noexcept { return text_.size(); }
  // Appends within the reserved capacity; false (nothing appended) when it
  // would not fit.
  bool append(std::string_view bytes);
  void wipe() noexcept { wipe_string(text_); }

 private:
  std::string text_;
};

}  // namespace tessor_tui::cds_credentials
