// A block: borders (all four or any of them, plain or rounded lines), a
// title on its top row, and a style for its whole area.
#pragma once

#include <cstdint>
#include <optional>

#include "tessor_tui/term/buffer.hpp"
#include "tessor_tui/term/geometry.hpp"
#include "tessor_tui/term/style.hpp"
#include "tessor_tui/term/text.hpp"

namespace tessor_tui::term {

namespace border {
inline constexpr std::uint8_t kNone = 0;
inline constexpr std::uint8_t kTop = 1;
inline constexpr std::uint8_t kBottom = 2;
inline constexpr std::uint8_t kLeft = 4;
inline constexpr std::uint8_t kRight = 8;
inline constexpr std::uint8_t kAll = 15;
}  // namespace border

// Plain: ─ │ ┌ ┐ └ ┘. Rounded: the same with ╭ ╮ ╰ ╯ corners.
enum class BorderType : unsigned char { Plain, Rounded };

struct Block {
  std::uint8_t borders = border::kNone;
  BorderType border_type = BorderType::Plain;
  Style border_style;  // over `style`, on the border cells
  Style style;         // every cell of the area
  // Drawn as given on the top row, after the left border, cut at the right
  // border; `title_style` lies under the title's own styles.
  std::optional<Line> title;
  Style title_style;

  static Block bordered(std::uint8_t which = border::kAll) {
    Block b;
    b.borders = which;
    return b;
  }
  [[nodiscard]] Block with_title(Line t, Style s = {}) const {
    Block b = *this;
    b.title = std::move(t);
    b.title_style = s;
    return b;
  }

  // The area inside the borders (a title without a top border takes the
  // top row as well).
  [[nodiscard]] Rect inner(Rect area) const noexcept;
  void render(Rect area, Buffer& buf) const;
};

// The common start of a widget: paints `style` over the area (cut to the
// buffer), draws the block when there is one, and returns the area inside
// it (empty when nothing is left).
Rect render_frame(Buffer& buf, Rect area, const Style& style, const std::optional<Block>& block);

// Resets every cell of the area (blank, reset colours, no modifiers): what a
// pop-up draws first so that nothing under it shows through.
struct Clear {
  void render(Rect area, Buffer& buf) const;
};

// Paints only the background of the area; symbols, foregrounds and
// modifiers stay.
void paint_background(Buffer& buf, Rect area, Color bg);

}  // namespace tessor_tui::term
