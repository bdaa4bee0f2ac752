// Panel lists of the Home and Overview views.
#include "panel_list.hpp"

#include "tessor_tui/main/text/palette.hpp"
#include "tessor_tui/main/text/widgets.hpp"

namespace tessor_tui::main {

// Renders one bordered list, then walks the same items again to record where each can be clicked.
// The second pass uses the heights measured before the items are moved into the list, and the
// offset read from the list state after the render.
term::Rect draw_panel_list(term::Buffer& buf, ControllerApp& app, term::Rect area, std::vector<term::ListItem> items,
                           std::string_view title, std::string_view symbol, std::uint8_t kind) {
  term::List list;
  std::vector<std::size_t> heights;
  for (const auto& item : items) heights.push_back(item.height());
  list.items = std::move(items);
  list.block = panel_block(title);
  list.highlight_symbol = std::string(symbol);
  list.highlight_style = palette::highlight();
  term::ListState state;
  state.selected = app.selected_row;
  list.render(area, buf, state);
  const term::Rect inner = list.block->inner(area);
  const auto width = static_cast<std::uint16_t>(area.width >= 2 ? area.width - 2 : 0);
  std::uint16_t row = inner.y;
  for (std::size_t i = state.offset; i < heights.size(); ++i) {
    const auto h = static_cast<std::uint16_t>(heights[i]);
    // An item that fits only in part ends the walk and gets no target: with inner.bottom() at 10,
    // a height of 3 at row 8 reaches 11.
    if (static_cast<unsigned>(row) + h > inner.bottom()) break;
    app.click_targets.push_back(
        ClickTarget::at(ClickData::of(kind, i), term::Rect{term::saturating_add(area.x, 1), row, width, h}));
    row = term::saturating_add(row, h);
  }
  return inner;
}

}  // namespace tessor_tui::main
