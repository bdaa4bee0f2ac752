// Asking a controller that already serves an output root to reopen its
// visual workspace, through its control session's request queue, instead of
// starting a second controller on the same folders.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include "json/value.hpp"

namespace tessor_tui::companion {

enum class ReopenKind : std::uint8_t {
  Reopened,    // the running controller opened its workspace
  Refused,     // a controller runs but could not reopen its workspace
  NotRunning,  // no live controller: start normally
};

struct ReopenResult {
  ReopenKind kind = ReopenKind::NotRunning;
  std::string message;
};

// How long the call waits and how often it looks.
struct ReopenLimits {
  std::chrono::milliseconds startup{30'000};  // for controllers still starting
  std::chrono::milliseconds answer{30'000};   // for the response
  std::chrono::milliseconds startup_pause{200};
  std::chrono::milliseconds answer_pause{100};
};

// The "open_workspace" request of process `pid` at `now_ms` to a session:
// `enable_local_da` only when asked for.
json::Value open_workspace_request(std::string_view session_id, std::uint32_t pid, std::uint64_t now_ms,
                                   bool enable_local_da);

// Waits while a controller of the root is still starting, then writes an
// "open_workspace" request into the live session's `requests` folder and
// waits for its response. Blocks up to startup + answer limits; every
// failure is in the result.
ReopenResult ask_running_controller(const std::filesystem::path& output_root, bool enable_local_da,
                                    const ReopenLimits& limits = {});

}  // namespace tessor_tui::companion
