// The per-turn update: collects, without blocking, whatever the background
// work has produced since the last call (visual workspace requests, the run
// viewer, the CDS key worker, the product catalogue, the dialog queries, the
// node request, the local job) and turns it into controller state and the
// status message. Nothing else in the controller reads worker results.
#pragma once

#include <chrono>

#include "tessor_tui/main/state/app.hpp"

namespace tessor_tui::main {

// How long a queued node action may wait for the running request.
inline constexpr std::chrono::seconds kQueuedNodeActionLimit{30};

void app_tick(ControllerApp& app);

}  // namespace tessor_tui::main
