// The Nodes panel's input: one key press, mouse event or paste changes the
// view, the highlight, the scroll or the form, and returns the one outcome
// the controller then applies. While a node request is in flight only
// navigation, the G key and Esc are taken.
#pragma once

#include <string_view>

#include "tessor_tui/node_ui/nodes_ui.hpp"
#include "tessor_tui/term/event.hpp"

namespace tessor_tui::node_ui {

inline constexpr std::size_t kFieldBytes = 4096;

inline constexpr std::string_view kRequestContinues =
    "The node request continues. Remote jobs keep running; reconnect through Jobs before retrying a launch.";
inline constexpr std::string_view kWaitingForRequest =
    "Waiting for the node request. Esc closes this panel; the request and remote job continue.";
inline constexpr std::string_view kLocalSelected =
    "Local computer selected. Any jobs already on a node keep running there.";
inline constexpr std::string_view kNoNodeSaved =
    "No Linux node is saved. Press N to add one, or L to use Local computer.";
inline constexpr std::string_view kSelectNodeFirst =
    "Select a saved Linux node with Enter before connecting or reviewing a start. L uses Local computer.";
inline constexpr std::string_view kLocalCannotBeRemoved =
    "Local computer cannot be removed. Highlight a saved Linux node to remove its connection.";
inline constexpr std::string_view kRemoveReviewHint =
    "Review this saved connection. Removing it sends no request to the node and stops no jobs.";
inline constexpr std::string_view kNewNodeHint =
    "SSH uses existing keys/agent and verified known hosts. No passwords or key contents are saved.";
inline constexpr std::string_view kLaunchReviewClosed =
    "Launch review closed. Jobs shows requests already sent to the node.";

// One key event (release events are not passed). `products` is used only
// when a start review is asked for.
NodesPanelOutcome handle_nodes_action(NodesUi& ui, const term::Key& key, const RemoteState& remote,
                                      PlotProducts products);

// One mouse event, against the click targets of the last drawn frame.
NodesPanelOutcome handle_nodes_mouse(NodesUi& ui, const term::Mouse& mouse, const RemoteState& remote,
                                     PlotProducts products);

// Pasted text for the form field being edited or the resume prompt's
// focused text: line ends at the end dropped, control characters dropped,
// and nothing added when the field would pass 4096 bytes.
void paste_node_form_field(NodesUi& ui, std::string_view text);

}  // namespace tessor_tui::node_ui
