// Styled text: a Span is a text in one style, a Line is a row of spans with
// its own style and alignment, a Text is lines. Control characters are kept
// here and dropped when the text is stored into cells.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tessor_tui/term/style.hpp"

namespace tessor_tui::term {

enum class Alignment : unsigned char { Left, Center, Right };

struct Span {
  std::string content;
  Style style;

  Span() = default;
  Span(std::string text, Style s = {}) : content(std::move(text)), style(s) {}  // NOLINT: implicit on purpose
  Span(const char* text, Style s = {}) : content(text), style(s) {}             // NOLINT
  // Display columns.
  [[nodiscard]] std::size_t width() const noexcept;
};

struct Line {
  std::vector<Span> spans;
  Style style;  // under the spans' own styles
  std::optional<Alignment> alignment;

  Line() = default;
  Line(std::string text, Style s = {}) { spans.emplace_back(std::move(text), s); }  // NOLINT
  Line(const char* text, Style s = {}) { spans.emplace_back(text, s); }             // NOLINT
  Line(std::vector<Span> s) : spans(std::move(s)) {}                                // NOLINT
  [[nodiscard]] Line with_style(Style s) const {
    Line l = *this;
    l.style = s;
    return l;
  }
  [[nodiscard]] Line aligned(Alignment a) const {
    Line l = *this;
    l.alignment = a;
    return l;
  }
  [[nodiscard]] std::size_t width() const noexcept;
};

struct Text {
  std::vector<Line> lines;
  Style style;  // under the lines' styles
  std::optional<Alignment> alignment;

  Text() = default;
  // One line per "\n" (a "\r" before it goes with it); "a\n" is one line,
  // "" is none.
  Text(std::string_view text, Style s = {});                                 // NOLINT: implicit on purpose
  Text(const char* text, Style s = {}) : Text(std::string_view(text), s) {}  // NOLINT
  Text(std::vector<Line> l) : lines(std::move(l)) {}                         // NOLINT
  // The widest line's columns.
  [[nodiscard]] std::size_t width() const noexcept;
  [[nodiscard]] std::size_t height() const noexcept { return lines.size(); }
};

}  // namespace tessor_tui::term
