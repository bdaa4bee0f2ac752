// The selectable task and action lists of the Home and Overview views: a
// titled panel list whose rows record one click target each.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "tessor_tui/main/state/app.hpp"
#include "tessor_tui/term/widgets/list.hpp"

namespace tessor_tui::main {

// Draws the items in a panel titled `title` with the highlight symbol and
// selected_row, then records, for every item from the first shown whose
// rows lie inside the borders, a target of `kind` with the item's index: one
// column in from the panel's left edge, two columns narrower than it.
// Returns the panel's inner area.
term::Rect draw_panel_list(term::Buffer& buf, ControllerApp& app, term::Rect area, std::vector<term::ListItem> items,
                           std::string_view title, std::string_view symbol, std::uint8_t kind);

}  // namespace tessor_tui::main
