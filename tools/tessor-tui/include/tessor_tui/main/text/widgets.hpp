// The common look of the controller's screens: the titled panel, the shaded
// backdrop, and text with control characters removed.
#pragma once

#include <string>
#include <string_view>

#include "tessor_tui/main/filters/text_filters.hpp"
#include "tessor_tui/term/buffer.hpp"
#include "tessor_tui/term/widgets/block.hpp"

namespace tessor_tui::main {

// A bordered panel: rounded borders on all four sides in the rule colour,
// panel text on panel ground over the whole area, and the title with its
// surrounding white space removed and one blank on each side (" {} ") in
// accent, bold. The dialog layer replaces the border colour by accent.
term::Block panel_block(std::string_view title);

// Fills every row of the area with a dark background that brightens towards
// the top: row k of h gets, with m = min(h - k, 20), the colour
// RGB(((m * 52) >> 8) | 8, ((m * 86) >> 8) + 25, (m >> 1) + 29) and the
// panel text foreground; symbols stay.
void paint_backdrop_gradient(term::Buffer& buf, term::Rect area);

}  // namespace tessor_tui::main
