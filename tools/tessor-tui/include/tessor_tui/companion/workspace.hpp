// Starting the visual workspace: finding its program, the runtime version
// check the hand-off needs, the hand-off document in the control folder and
// the workspace's diagnostic log companion.log.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/proc.hpp"
#include "json/value.hpp"
#include "tessor_tui/companion/session.hpp"

namespace tessor_tui::companion {

inline constexpr std::string_view kHandoffSchema = "tessor.companion-handoff.v1";
inline constexpr std::string_view kWorkspaceAlreadyOpen = "Visual workspace is already open.";
inline constexpr std::uint64_t kVersionOutputCap = 4096;
inline constexpr std::uint64_t kVersionErrorCap = 65'536;

// How long the runtime may take to report its version, and how often it is
// looked at.
struct RuntimeCheckLimits {
  std::chrono::milliseconds timeout{20'000};
  std::chrono::milliseconds pause{20};
};

// The controller's record of its visual workspace.
struct WorkspaceState {
  std::optional<base::proc::Child> process;               // the last one started
  std::optional<std::filesystem::path> program_override;  // --companion PATH
  std::optional<CompanionSession> session;                // opened on first need
};

// 1 to 64 characters, each an ASCII letter, digit, "+", "-", "." or "_".
bool is_runtime_version(std::string_view text) noexcept;

// Runs `python -P -B -c "import nimbra,sys;sys.stdout.write(nimbra.__version__)"`
// with its output in two new capture files of the temporary folder (removed
// afterwards) and returns the version it printed, or the message why not.
// A runtime that takes too long or prints too much is killed.
std::expected<std::string, std::string> check_runtime_version(const std::filesystem::path& python,
                                                              const RuntimeCheckLimits& limits = {});

// Completes `base` (which must name the runtime in `python`) with the
// session's members and the runtime's version and writes it to the
// session's handoff.json; the document or the message why not.
std::expected<json::Value, std::string> build_workspace_handoff(const CompanionSession& session,
                                                                json::Value::Object base,
                                                                const RuntimeCheckLimits& limits = {});

// The program to start before it is resolved: the override, else
// TESSOR_COMPANION (even when empty), else "tessor-companion" beside our
// own executable.
std::filesystem::path companion_program(const WorkspaceState& state);

// Starts the workspace with "--handoff FILE" in `working_dir`, its output
// appended to companion.log of the session; "Visual workspace is already
// open." while the last one runs. The status text, or the failure's.
std::expected<std::string, std::string> launch_visual_workspace(WorkspaceState& state,
                                                                const std::filesystem::path& working_dir,
                                                                const std::filesystem::path& output_root,
                                                                json::Value::Object base,
                                                                const RuntimeCheckLimits& limits = {});

}  // namespace tessor_tui::companion
