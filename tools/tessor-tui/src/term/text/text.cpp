/*
 * Splits text into lines and measures it in terminal columns: a line is the sum of its spans, a
 * text as wide as its widest line.
 */
#include "tessor_tui/term/text.hpp"

#include <algorithm>

#include "tessor_tui/term/unicode.hpp"

namespace tessor_tui::term {

std::size_t Span::width() const noexcept { return unicode::text_width(content); }

std::size_t Line::width() const noexcept {
  std::size_t w = 0;
  for (const auto& s : spans) w += s.width();
  return w;
}

Text::Text(std::string_view text, Style s) : style(s) {
  std::size_t start = 0;
  // A closing newline adds no empty line: "a\n" gives one line, "a\n\nb" three, and empty text
  // none.
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    const bool last = end == std::string_view::npos;
    if (last) end = text.size();
    std::string_view row = text.substr(start, end - start);
    // A carriage return goes only when a newline follows it.
    if (!last && !row.empty() && row.back() == '\r') row.remove_suffix(1);
    lines.emplace_back(std::string(row));
    start = last ? text.size() : end + 1;
  }
}

std::size_t Text::width() const noexcept {
  std::size_t w = 0;
  for (const auto& l : lines) w = std::max(w, l.width());
  return w;
}

}  // namespace tessor_tui::term
