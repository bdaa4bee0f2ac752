// The "Command / error details" dialog of the last local command, and the
// guided tile-streaming review that follows a confirmed GPU-memory refusal.
#pragma once

#include <cstdint>
#include <string>

#include "tessor_tui/main/state/app.hpp"

namespace tessor_tui::main {

// "RUNNING", "COMPLETED (exit 0)", "INTERRUPTED (exit {code})" (exit 130 or
// a stop was requested) or "FAILED (exit {code})".
std::string command_status_text(const LocalCommand& command);

// The details text: the status line, the latest command with its status
// (or the failure to start it), its note, the saved log's path and its
// recent output; control characters other than tabs and line feeds removed.
std::string command_details_text(const ControllerApp& app);

// Replaces the open overlay (not stacked) by the command details, scrolled
// to the top when the memory recovery is offered, else to the end.
void open_details_overlay(ControllerApp& app);

// Ctrl+T: closes the open overlay; after a confirmed memory refusal of the
// open draft, opens the review of the tile-streaming guide with the draft as
// the configuration to copy and "{stem}.tiles-{ns}.toml" beside it as the
// new configuration; otherwise only explains that the failure is not one.
void review_tile_streaming(ControllerApp& app);
void review_tile_streaming(ControllerApp& app, std::uint64_t now_ns);

}  // namespace tessor_tui::main
