/*
 * Draws a vertical list into a cell buffer and keeps its scroll position in the caller's ListState
 * between frames. Each call that touches the buffer first brings the state in line with the items,
 * so that the selected index exists and its item is in view, then writes rows downwards from the
 * offset. The state is updated even when the frame leaves no room inside.
 */
#include "tessor_tui/term/widgets/list.hpp"

#include <algorithm>

#include "tessor_tui/term/unicode.hpp"

namespace tessor_tui::term {

void List::render(Rect area, Buffer& buf, ListState& state) const {
  if (buf.area().intersection(area).empty()) return;
  const Rect inner_area = render_frame(buf, area, style, block);
  if (items.empty()) {
    state.offset = 0;
    state.selected.reset();
    return;
  }
  if (state.selected && *state.selected >= items.size()) state.selected = items.size() - 1;
  std::size_t offset = std::min(state.offset, items.size() - 1);
  const std::size_t height = inner_area.height;
  if (state.selected) {
    const std::size_t sel = *state.selected;
    if (sel < offset) offset = sel;
    // Rows from the offset through the selected item.
    std::size_t rows = 0;
    // With offset 0, item 4 selected, one row per item and a height of 3, the sum is 5, so items 0
    // and 1 are dropped and the offset becomes 2. Stopping at the selected item keeps it at the
    // top when it alone is taller than the view.
    for (std::size_t i = offset; i <= sel; ++i) rows += items[i].height();
    while (offset < sel && rows > height) rows -= items[offset++].height();
  }
  state.offset = offset;
  if (inner_area.empty()) return;

  const std::size_t symbol_w = state.selected ? unicode::text_width(highlight_symbol) : 0;
  // Every item is indented while one is selected, which keeps their texts aligned; the cap stops
  // the text width below from wrapping under zero.
  const std::size_t indent = std::min<std::size_t>(symbol_w, inner_area.width);
  std::uint16_t y = inner_area.y;
  for (std::size_t i = offset; i < items.size() && y < inner_area.bottom(); ++i) {
    const ListItem& item = items[i];
    const auto rows = static_cast<std::uint16_t>(std::min<std::size_t>(item.height(), inner_area.bottom() - y));
    const Rect item_area{inner_area.x, y, inner_area.width, rows};
    buf.set_style(item_area, item.style);
    const bool selected = state.selected == i;
    if (selected && indent > 0) {
      buf.set_stringn(inner_area.x, y, highlight_symbol, indent, item.style);
    }
    const auto x = static_cast<std::uint16_t>(inner_area.x + indent);
    const std::size_t width = inner_area.width - indent;
    for (std::uint16_t k = 0; k < rows && k < item.content.lines.size(); ++k) {
      const Line& line = item.content.lines[k];
      Line styled = line;
      styled.style = item.content.style.patch(line.style);
      std::size_t lx = x;
      const Alignment a = line.alignment.value_or(item.content.alignment.value_or(Alignment::Left));
      const std::size_t w = line.width();
      if (w < width && a == Alignment::Center) lx += (width - w) / 2;
      if (w < width && a == Alignment::Right) lx += width - w;
      buf.set_line(static_cast<std::uint16_t>(lx), static_cast<std::uint16_t>(y + k), styled, width - (lx - x));
    }
    // Comes after the lines so that it also covers the cells they wrote.
    if (selected) buf.set_style(item_area, highlight_style);
    y = static_cast<std::uint16_t>(y + rows);
  }
}

}  // namespace tessor_tui::term
