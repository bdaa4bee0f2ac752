/*
 * Copies a string's bytes into a new heap array and marks the text heap-held.
 */
#include "tessor_tui/toml/layout_text.hpp"

namespace tessor_tui::toml {

void LayoutText::store_heap(std::string_view s) {
  char* bytes = new char[s.size()];
  std::memcpy(bytes, s.data(), s.size());
  heap_ = bytes;
  state_ = kHeap;
  size_ = s.size();
}

}  // namespace tessor_tui::toml
