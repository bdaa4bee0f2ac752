// The cell buffer a frame is drawn into, and the difference of two buffers.
//
// A cell holds one grapheme cluster. A cluster two columns wide sits in its
// first cell; the cell after it holds the empty symbol (its trailing half).
// Writing over either half of a wide cluster blanks the other half, so the
// buffer never holds half a character. Text stored into cells loses every
// control character (C0, DEL, C1), and clusters of width 0 are not stored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tessor_tui/term/geometry.hpp"
#include "tessor_tui/term/style.hpp"
#include "tessor_tui/term/text.hpp"

namespace tessor_tui::term {

struct Cell {
  std::string symbol = " ";
  Color fg;
  Color bg;
  Color underline_color;
  std::uint16_t modifier = 0;
  bool skip = false;  // terminal output leaves this cell alone

  void set_style(const Style& s) noexcept {
    if (s.fg) fg = *s.fg;
    if (s.bg) bg = *s.bg;
    if (s.underline_color) underline_color = *s.underline_color;
    modifier = static_cast<std::uint16_t>((modifier & ~s.sub) | s.add);
  }
  // The cell's colours and modifiers as a style that sets all of them.
  [[nodiscard]] Style style() const noexcept {
    Style s;
    s.fg = fg;
    s.bg = bg;
    s.underline_color = underline_color;
    s.add = modifier;
    s.sub = static_cast<std::uint16_t>(modifier::kAll & ~modifier);
    return s;
  }
  void reset() { *this = Cell{}; }

  friend bool operator==(const Cell&, const Cell&) = default;
};

// A changed cell: where, and what it now holds. With `to_line_end` the
// cell is a blank and every cell from x to the end of the row shows the same
// blank (a terminal erases them in one go).
struct CellUpdate {
  std::uint16_t x = 0;
  std::uint16_t y = 0;
  const Cell* cell = nullptr;
  bool to_line_end = false;
};

// A blank whose foreground does not show: a space without underline,
// reversed or crossed-out (bold, dim, italic, blink and hidden leave a
// space as it is). Two such blanks look the same when their backgrounds do.
constexpr bool is_plain_blank(const Cell& c) noexcept {
  return c.symbol.size() == 1 && c.symbol[0] == ' ' &&
         (c.modifier & (modifier::kUnderlined | modifier::kReversed | modifier::kCrossedOut)) == 0;
}

// Cells a terminal shows alike: equal, or plain blanks on one background.
inline bool look_alike(const Cell& a, const Cell& b) noexcept {
  if (a == b) return true;
  return a.skip == b.skip && a.bg == b.bg && is_plain_blank(a) && is_plain_blank(b);
}

class Buffer {
 public:
  Buffer() = default;
  // Every cell blank, with reset colours.
  explicit Buffer(Rect area);

  [[nodiscard]] Rect area() const noexcept { return area_; }
  [[nodiscard]] std::span<const Cell> content() const noexcept { return cells_; }

  // The cell at an absolute position; null outside the area.
  [[nodiscard]] const Cell* cell(Position p) const noexcept;
  [[nodiscard]] Cell* cell_mut(Position p) noexcept;

  // Every cell blank again.
  void reset();
  // A new area; every cell blank.
  void resize(Rect area);

  // Applies the style to every cell of `area` (within the buffer), keeping
  // the symbols: with only a background it paints the background alone.
  void set_style(Rect area, const Style& style);

  // Writes the clusters of `text` from (x, y) rightwards, at most
  // `max_width` columns and never past the buffer's right edge; a wide
  // cluster that does not fit whole stops the writing. Returns the column
  // after the last cluster written.
  std::uint16_t set_stringn(std::uint16_t x, std::uint16_t y, std::string_view text, std::size_t max_width,
                            const Style& style);
  std::uint16_t set_string(std::uint16_t x, std::uint16_t y, std::string_view text, const Style& style) {
    return set_stringn(x, y, text, 0xFFFF, style);
  }
  // A span or a line (the line's style under each span's style; alignment
  // is the caller's business). Returns the column after the last cluster.
  std::uint16_t set_span(std::uint16_t x, std::uint16_t y, const Span& span, std::size_t max_width);
  std::uint16_t set_line(std::uint16_t x, std::uint16_t y, const Line& line, std::size_t max_width);

  // Stores one cluster of width 1 or 2 at (x, y) with the style applied over
  // the cell's; keeps the no-half-characters rule. False (nothing written)
  // outside the area, or when a wide cluster would cross the right edge.
  bool put_cluster(std::uint16_t x, std::uint16_t y, std::string_view cluster, std::size_t width, const Style& style);

  // The cells of `next` that a terminal showing `prev` must redraw, in row
  // order. Both buffers must have the same area. Cells that look alike (see
  // look_alike) are not listed. A cell whose neighbour's wide cluster
  // changed is redrawn even when it is equal itself; trailing halves of wide
  // clusters are never listed; skip cells are left out. Three or more
  // changed cells in a row's run of like blanks that reaches its end become
  // one update marked to_line_end.
  static std::vector<CellUpdate> diff(const Buffer& prev, const Buffer& next);

  friend bool operator==(const Buffer&, const Buffer&) = default;

 private:
  [[nodiscard]] std::size_t index(std::uint16_t x, std::uint16_t y) const noexcept {
    return static_cast<std::size_t>(y - area_.y) * area_.width + (x - area_.x);
  }
  // Blanks the other half of a wide cluster that (x, y) is part of.
  void break_wide_at(std::uint16_t x, std::uint16_t y);

  Rect area_;
  std::vector<Cell> cells_;
};

}  // namespace tessor_tui::term
