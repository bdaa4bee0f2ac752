// Drawing the Nodes panel: a bordered panel with a status band, the body of
// the current view, a hint band and a band of clickable key buttons. Each
// draw refills the panel's key and row targets and clamps its scroll to the
// text actually shown; nothing else is changed.
#pragma once

#include <string_view>
#include <vector>

#include "tessor_tui/node_ui/nodes_ui.hpp"
#include "tessor_tui/term/buffer.hpp"

namespace tessor_tui::node_ui {

// The whole panel over `area`. `plot_text` names the active node's plot
// selection in one line.
void draw_node_jobs(NodesUi& ui, term::Buffer& buf, term::Rect area, const RemoteState& remote,
                    std::string_view plot_text);

// One-line items as a list with the panel's highlight; records a row target
// for every visible item.
void draw_node_list(NodesUi& ui, term::Rect area, term::Buffer& buf, const std::vector<std::string>& items);

// A text wrapped to the area and drawn from the panel's scroll, which is
// clamped (and kept at the end while the raw log is followed).
void draw_node_text(NodesUi& ui, term::Rect area, term::Buffer& buf, std::string_view text);

}  // namespace tessor_tui::node_ui
