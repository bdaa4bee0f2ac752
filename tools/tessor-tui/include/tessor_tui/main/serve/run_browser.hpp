// The Runs browser of the visual workspace served from the controller: its
// browse_runs and open_run requests, its per-turn advance and the answers it
// gives on later turns.
#pragma once

#include <optional>
#include <vector>

#include "json/value.hpp"
#include "tessor_tui/main/state/app.hpp"

namespace tessor_tui::main {

// Hands a browse_runs or open_run request to the run browser: answered at
// once (a refusal carries the request's `target` detail), or on a later turn.
// Without a control session the request is dropped unanswered. Leaves the
// status line alone.
void serve_run_browser_request(ControllerApp& app, const CompanionRequest& request);

// One turn of the run browser: the answers of the current session.
std::vector<ViewerReply> poll_run_browser(ControllerApp& app, const std::optional<json::Value>& snapshot);

// Writes one run browser answer into the session's responses.
void write_viewer_reply(const CompanionSession& session, const ViewerReply& reply);

}  // namespace tessor_tui::main
