// A list of items (one or more lines each) with a selection.
//
// Drawing starts at the state's offset, moved just far enough that the
// selected item is shown whole (or from its first row when it is taller
// than the area): up to the selection when it lies above, down row by row
// when it lies below. Items follow one another until the area ends; the
// last one may be cut. When an item is selected every row is indented by
// the highlight symbol's width, the symbol stands on the selected item's
// first row, and the highlight style lies over that item's rows.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "tessor_tui/term/buffer.hpp"
#include "tessor_tui/term/text.hpp"
#include "tessor_tui/term/widgets/block.hpp"

namespace tessor_tui::term {

struct ListItem {
  Text content;
  Style style;  // over the item's rows, under its text

  ListItem() = default;
  ListItem(Text t, Style s = {}) : content(std::move(t)), style(s) {}  // NOLINT: implicit on purpose
  // Rows the item takes: its lines, at least one.
  [[nodiscard]] std::size_t height() const noexcept { return content.lines.empty() ? 1 : content.lines.size(); }
};

struct ListState {
  std::size_t offset = 0;  // first item drawn
  std::optional<std::size_t> selected;
};

struct List {
  std::vector<ListItem> items;
  std::optional<Block> block;
  Style style;            // every cell of the area
  Style highlight_style;  // over the selected item's rows
  std::string highlight_symbol;

  // Draws and updates the state: the offset as drawn, and a selection past
  // the end moved to the last item.
  void render(Rect area, Buffer& buf, ListState& state) const;
};

}  // namespace tessor_tui::term
