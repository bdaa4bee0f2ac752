// The controller's live state for the visual workspace: the status document
// of the control session (the context document with state, launch
// availability, draft and queue state, the current job and the last
// artifact receipt) written at most twice a second unless forced.
#pragma once

#include <chrono>

#include "json/value.hpp"
#include "tessor_tui/main/state/app.hpp"

namespace tessor_tui::main {

// Unforced publications closer together than this are dropped.
inline constexpr std::chrono::milliseconds kStatusInterval{500};

// No other work stands in the way of a launch or a review: no local
// command, queued action or pending review, and any node action or running
// node request is one of the transfers, look-ups and probes a launch may
// run beside.
bool only_background_node_work(const ControllerApp& app);

// Whether a forecast could be launched now, on the selected target.
bool launch_available(const ControllerApp& app);

// The current job as the workspace sees it: the selected node's job from its
// last status reply, the local job snapshot, or null.
json::Value published_job(const ControllerApp& app);

// The document published, before the heartbeat members are added.
json::Value::Object companion_status_document(const ControllerApp& app);

// Publishes the status when a session exists (at most every 0.5 s unless
// forced). The document is built on the loop and written by the session's
// writer thread; a write that failed becomes "Visual workspace status:
// {error}" on the status line at the next call.
void publish_companion_state(ControllerApp& app, bool force);

// Waits until the published documents are on disk; a failed write is
// reported as above. Used before the controller ends and by tests.
void settle_companion_state(ControllerApp& app);

}  // namespace tessor_tui::main
