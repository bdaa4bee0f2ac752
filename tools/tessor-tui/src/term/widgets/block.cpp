/*
 * Draws a bordered, titled box and works out the room left inside it. render_frame ties the two
 * together: it clips the area to the buffer, lays down the style, renders the block and returns
 * the inner area for the content. Drawing goes from back to front, so later steps overwrite
 * earlier ones: style, sides, corners, title. Clear and paint_background prepare an area without
 * drawing a box.
 */
#include "tessor_tui/term/widgets/block.hpp"

namespace tessor_tui::term {
namespace {

struct BorderSet {
  const char* horizontal;
  const char* vertical;
  const char* top_left;
  const char* top_right;
  const char* bottom_left;
  const char* bottom_right;
};

constexpr BorderSet kPlainBorders{"\u2500", "\u2502", "\u250C", "\u2510", "\u2514", "\u2518"};
constexpr BorderSet kRoundedBorders{"\u2500", "\u2502", "\u256D", "\u256E", "\u2570", "\u256F"};

}  // namespace

// A full border turns 10 by 5 at (0, 0) into 8 by 3 at (1, 1). The checks before each decrement
// keep a tiny area from wrapping around: one column with both side borders ends at width 0.
Rect Block::inner(Rect area) const noexcept {
  Rect r = area;
  if ((borders & border::kLeft) != 0 && r.width > 0) {
    r.x = saturating_add(r.x, 1);
    --r.width;
  }
  if ((borders & border::kRight) != 0 && r.width > 0) --r.width;
  // A title takes the top row even without a top border, because render writes it there either
  // way.
  if (((borders & border::kTop) != 0 || title) && r.height > 0) {
    r.y = saturating_add(r.y, 1);
    --r.height;
  }
  if ((borders & border::kBottom) != 0 && r.height > 0) --r.height;
  return r;
}

void Block::render(Rect area, Buffer& buf) const {
  // Clipped first, so the borders are drawn at the edge of the visible part.
  area = buf.area().intersection(area);
  if (area.empty()) return;
  buf.set_style(area, style);
  const BorderSet& set = border_type == BorderType::Rounded ? kRoundedBorders : kPlainBorders;
  const std::uint16_t l = area.x, t = area.y;
  // The last column and row, inclusive; the check for an empty area above keeps the subtraction
  // from going below zero.
  const auto r = static_cast<std::uint16_t>(area.right() - 1);
  const auto b = static_cast<std::uint16_t>(area.bottom() - 1);
  const bool top = (borders & border::kTop) != 0, bottom = (borders & border::kBottom) != 0;
  const bool left = (borders & border::kLeft) != 0, right = (borders & border::kRight) != 0;
  const auto put = [&](std::uint16_t x, std::uint16_t y, const char* s) { buf.put_cluster(x, y, s, 1, border_style); };
  if (left) {
    for (std::uint16_t y = t; y <= b; ++y) put(l, y, set.vertical);
  }
  if (right) {
    for (std::uint16_t y = t; y <= b; ++y) put(r, y, set.vertical);
  }
  if (top) {
    for (std::uint16_t x = l; x <= r; ++x) put(x, t, set.horizontal);
  }
  if (bottom) {
    for (std::uint16_t x = l; x <= r; ++x) put(x, b, set.horizontal);
  }
  // A corner replaces the side pieces already in its cell, and only where both sides meet; a top
  // border alone runs straight to the edges.
  if (top && left) put(l, t, set.top_left);
  if (top && right) put(r, t, set.top_right);
  if (bottom && left) put(l, b, set.bottom_left);
  if (bottom && right) put(r, b, set.bottom_right);
  if (title) {
    const std::uint16_t x = left ? saturating_add(l, 1) : l;
    // Exclusive end of the title. In 10 columns with both sides it runs from 1 to 9, leaving 8; in
    // 2 columns both are 1 and the title is dropped.
    const std::uint16_t end = right ? r : area.right();
    if (end > x) {
      Line line = *title;
      // Works on a copy, with the line's own style patched onto title_style.
      line.style = title_style.patch(line.style);
      buf.set_line(x, t, line, static_cast<std::size_t>(end - x));
    }
  }
}

Rect render_frame(Buffer& buf, Rect area, const Style& style, const std::optional<Block>& block) {
  area = buf.area().intersection(area);
  // An empty result tells the caller there is nothing to draw in.
  if (area.empty()) return area;
  buf.set_style(area, style);
  if (!block) return area;
  block->render(area, buf);
  return block->inner(area);
}

void Clear::render(Rect area, Buffer& buf) const {
  const Rect r = buf.area().intersection(area);
  for (std::uint16_t y = r.y; y < r.bottom(); ++y) {
    for (std::uint16_t x = r.x; x < r.right(); ++x) {
      // A wide cluster cut by the area's edge loses its other half too.
      if (x == r.x || x + 1 == r.right()) buf.put_cluster(x, y, " ", 1, Style{});
      // Comes after put_cluster, so that edge cells end in the same reset state as the inner ones.
      buf.cell_mut(Position{x, y})->reset();
    }
  }
}

void paint_background(Buffer& buf, Rect area, Color bg) { buf.set_style(area, Style{}.with_bg(bg)); }

}  // namespace tessor_tui::term
