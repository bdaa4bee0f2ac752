// Node replies of companion-origin node actions: whether a finished node
// request's reply answers the action that asked for it, and what it leaves
// for the visual workspace (review records, artifact hand-offs, frame
// states) in the answer's detail.
#pragma once

#include <string_view>

#include "json/value.hpp"
#include "tessor_tui/main/state/app.hpp"

namespace tessor_tui::main {

inline constexpr std::string_view kOtherOperation = "The node returned a different operation; no success was assumed.";
inline constexpr std::string_view kSessionClosedText = "The companion session closed.";
inline constexpr std::string_view kMapReviewedHint =
    "Current saved map setup reviewed on the selected node. Enter starts only these reviewed inputs.";

// Applies the reply of `outcome` to the finished `action`: ok with the
// outcome text, or the failure text, and the detail object (the `target`
// of `binding` plus what the reply recorded). Stores review records and
// artifact hand-offs in the companion session; a finished own review of
// the saved setup becomes `current_map_review` and opens the Nodes screen.
NodeReplyResult apply_node_reply(ControllerApp& app, const NodeAction& action, const NodeOutcome& outcome,
                                 const json::Value& binding);

}  // namespace tessor_tui::main
