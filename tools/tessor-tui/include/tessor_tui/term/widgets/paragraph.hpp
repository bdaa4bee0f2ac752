// A paragraph: text drawn line by line, cut at the width or word-wrapped,
// with a vertical and horizontal scroll and an optional block around it.
//
// Word wrapping breaks lines at blanks (White_Space other than the no-break
// spaces); a word wider than the width is cut between clusters, and a
// cluster wider than the width stands alone on its row. The blanks at a
// break point are dropped, so a continued row starts with its word. With
// `trim` false the blanks that start an input line (its indentation) and
// those between words are kept as written; with `trim` true no row starts
// with a blank. Every input line gives at least one row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "tessor_tui/term/buffer.hpp"
#include "tessor_tui/term/text.hpp"
#include "tessor_tui/term/widgets/block.hpp"

namespace tessor_tui::term {

struct Wrap {
  bool trim = false;
};

struct Paragraph {
  Text text;
  Style style;  // every cell of the area, under the text's styles
  std::optional<Block> block;
  std::optional<Wrap> wrap;    // none: each line is cut at the width
  std::uint16_t scroll_y = 0;  // rows skipped at the top
  std::uint16_t scroll_x = 0;  // columns skipped at the left (without wrapping only)
  Alignment alignment = Alignment::Left;

  Paragraph() = default;
  explicit Paragraph(Text t) : text(std::move(t)) {}
  [[nodiscard]] Paragraph wrapped(bool trim) const {
    Paragraph p = *this;
    p.wrap = Wrap{trim};
    return p;
  }
  [[nodiscard]] Paragraph with_style(Style s) const {
    Paragraph p = *this;
    p.style = s;
    return p;
  }
  [[nodiscard]] Paragraph with_block(Block b) const {
    Paragraph p = *this;
    p.block = std::move(b);
    return p;
  }

  // The rows this paragraph takes when drawn `width` columns wide, the
  // block's top and bottom borders included: exactly the rows render()
  // fills with an unlimited height and no scroll. 0 when nothing fits in
  // the width.
  [[nodiscard]] std::size_t line_count(std::uint16_t width) const;
  void render(Rect area, Buffer& buf) const;
};

}  // namespace tessor_tui::term
