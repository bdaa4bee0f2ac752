// Starting node requests: the one operation through which keys, clicks,
// start-up and the per-turn update ask the selected node for anything. A
// request is dropped while a node action waits, a map plan start launches
// the current map review, a review-only start on a node without its own
// configuration reviews the saved setup through a run plan
// ("nimbra.run-plan.v1"), and everything else goes to the node as asked.
#pragma once

#include <string_view>

#include "tessor_tui/main/state/app.hpp"

namespace tessor_tui::main {

inline constexpr std::string_view kConnectionHint = "If the connection is lost, refresh Jobs before retrying.";
inline constexpr std::string_view kActionWaiting =
    "A forecast action is waiting for the current node request and will continue automatically.";
inline constexpr std::string_view kMapReviewStale =
    "This map review is no longer current. Review the saved setup again.";
inline constexpr std::string_view kReviewBusy =
    "Another forecast action is in progress. Follow its status before reviewing this setup.";
inline constexpr std::string_view kReviewUnsaved = "Save the current setup before reviewing its node forecast.";
inline constexpr std::string_view kReviewChecking =
    "Checking the current saved setup and GPU memory on the selected node\xE2\x80\xA6";
inline constexpr std::string_view kReviewConnecting =
    "Connecting to the selected node, then reviewing the current saved setup\xE2\x80\xA6";

// The verb's name in messages ("probe", "review-plan", ...).
std::string_view node_verb_name(NodeRequestVerb verb) noexcept;

// Whether "Contacting" messages of this request carry the connection hint:
// it changes work on the node.
bool node_request_changes_work(const NodeRequest& request) noexcept;

// Starts `request` by one of the four roads; the outcome shows in
// `message`, the Nodes notice, the node request state and the overlay.
void start_node_request(ControllerApp& app, NodeRequest request);

}  // namespace tessor_tui::main
