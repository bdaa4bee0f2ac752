// Two decisions of the Nodes screen that the rest of the controller asks:
// whether a start review can be requested for the active node, and whether
// the log of the active node's last job is due to be read again (fast while
// a log is still being read, every few seconds while the job runs or its
// background frames are produced, slowly after a failure, never once a
// finished job has been read to its end).
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "json/value.hpp"
#include "tessor_tui/node_ui/nodes_ui.hpp"

namespace tessor_tui::node_ui {

inline constexpr std::string_view kSelectNodeBeforeReview =
    "Select a saved Linux node in Nodes before reviewing a start. L uses Local computer.";

// With an active node and a products text: `StartRequest` of a start review
// of the open configuration. Otherwise `Nothing` and `message` says why.
void review_start_request(const RemoteState& remote, PlotProducts products, std::string& message,
                          NodesPanelOutcome& outcome);

// A job-log request is due now. `watch`: a visual workspace session is
// active (then the panel's view does not matter); `now` is the monotonic
// time of the update turn.
bool node_log_refresh_due(const NodesUi& ui, const RemoteState& remote, bool watch,
                          remote::NodeClock::time_point now = remote::NodeClock::now());

// For at least one key, the value under it is an object whose `done` is the
// literal false.
bool background_products_pending(const json::Value& value, std::initializer_list<std::string_view> keys);

}  // namespace tessor_tui::node_ui
