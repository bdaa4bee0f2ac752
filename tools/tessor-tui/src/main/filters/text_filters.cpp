/*
 * Filters text down to drawable characters and takes simple pieces out of text and JSON. The three
 * control-character filters differ in the predicate and limit they hand to one shared loop, which
 * steps by decoded character, so a multi-byte sequence is kept or dropped whole. The digit and
 * JSON helpers return views into the caller's data, so that data must outlive the result.
 */
#include "tessor_tui/main/filters/text_filters.hpp"

#include "base/text/utf8.hpp"
#include "tessor_tui/term/unicode.hpp"

namespace tessor_tui::main {
namespace {

bool is_control_char(char32_t c) { return c < 0x20 || (c >= 0x7f && c <= 0x9f); }

// Copies the characters that `keep` accepts, up to `limit` of them.
template <typename Keep>
std::string filter_chars(std::string_view text, Keep keep, std::size_t limit) {
  std::string out;
  out.reserve(std::min(text.size(), limit));
  std::size_t copied = 0;
  for (std::size_t i = 0; i < text.size() && copied < limit;) {
    const auto d = base::utf8::decode_next(text, i);
    // A decoded length of 0 counts as one byte; without this the index would stand still and the
    // loop would not end.
    const std::size_t length = d.length == 0 ? 1 : d.length;
    if (keep(d.cp)) {
      out.append(text.substr(i, length));
      ++copied;
    }
    i += length;
  }
  return out;
}

}  // namespace

std::string strip_control_chars(std::string_view text) {
  return filter_chars(
      text, [](char32_t c) { return !is_control_char(c) || c == U'\t' || c == U'\n'; }, text.size());
}

std::string strip_control_keep_tabs(std::string_view text) {
  return filter_chars(
      text, [](char32_t c) { return !is_control_char(c) || c == U'\t'; }, text.size());
}

std::string take_printable_chars(std::string_view text, std::size_t count) {
  return filter_chars(
      text, [](char32_t c) { return !is_control_char(c); }, count);
}

std::string_view leading_digits(std::string_view text) {
  std::size_t n = 0;
  while (n < text.size() && text[n] >= '0' && text[n] <= '9') ++n;
  return text.substr(0, n);
}

// A non-object, a missing key or a non-array gives an empty list, and elements that are not
// strings are skipped, so the result can be shorter than the array.
std::vector<std::string_view> json_string_list(const json::Value& value, std::string_view key) {
  std::vector<std::string_view> out;
  if (value.as_object() == nullptr) return out;
  const json::Value* member = value.find(key);
  const json::Value::Array* array = member != nullptr ? member->as_array() : nullptr;
  if (array == nullptr) return out;
  for (const json::Value& element : *array) {
    if (const std::string* text = element.as_string()) out.emplace_back(*text);
  }
  return out;
}

void remove_last_character(std::string& text) {
  if (text.empty()) return;
  const auto starts = term::unicode::graphemes(text);
  // Cutting at the start of the last grapheme removes a letter together with its combining marks,
  // not just one byte.
  text.resize(starts.empty() ? 0 : starts.back().offset);
}

}  // namespace tessor_tui::main
