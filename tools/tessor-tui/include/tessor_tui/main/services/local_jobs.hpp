// Local commands of the controller: starting one runtime command as a local
// job (the only place a new local command is installed), and the local-job
// operations of ControllerServices backed by the real launcher, the
// memory-refusal reader and the progress loader.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tessor_tui/job/launch.hpp"
#include "tessor_tui/local_progress/loader.hpp"
#include "tessor_tui/main/state/app.hpp"

namespace tessor_tui::main {

// What a LocalCommand owns of its running job: the worker process and the
// progress cache of its snapshots. Dropping the last copy closes the
// process handle without stopping anything.
struct LocalJobHandle {
  job::LocalJob job;
  local_progress::LocalProgressCache progress;
};

// The command record of a launched job.
LocalCommand local_command_from_job(job::LocalJob job, std::vector<std::string> args, SteadyClock::time_point started);

// Starts `action` with `args` in a new job folder under the output folder.
// Refuses the forecast actions while a saved node is selected and any action
// while the current command runs; `creation` is the configuration the
// command is to create. Every outcome is in the state: the status message,
// the Logs view, and the new command or the failure details.
void start_local_command(ControllerApp& app, std::string action, std::vector<std::string> args,
                         std::optional<ConfigRef> creation = std::nullopt);

// Where a stop of the command stands: "This command has finished.", a force
// stop or a stop requested, or "No stop has been requested.".
std::string stop_state_text(const LocalCommand& command);

// Sets the launch, poll, stop, recovery and snapshot operations of `s` to
// the real local-job ones.
void set_local_job_services(ControllerServices& s);

}  // namespace tessor_tui::main
