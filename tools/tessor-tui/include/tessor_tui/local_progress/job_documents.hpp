// The two JSON descriptions of a local job shared with the visual workspace
// and the run browser: the live snapshot of the controller's current job and
// the status document of a saved job folder, checked record by record.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"
#include "tessor_tui/local_progress/loader.hpp"

namespace tessor_tui::local_progress {

// What the snapshot needs of the controller's current local job.
struct LocalJobView {
  std::filesystem::path job_dir;
  std::string action;                // the runtime subcommand
  std::vector<std::string> command;  // program and arguments as launched; [3] is the action
  bool finished = false;
  std::int32_t exit_code = 0;  // meaningful once finished
  bool stop_requested = false;
};

// Caps of the files the snapshot reads besides the job folder's records.
inline constexpr std::uint64_t kSnapshotPlanCap = 4'194'304;
inline constexpr std::uint64_t kSnapshotManifestCap = 262'144;

// The first candidate / entry that exists (file or folder); none without an
// accepted manifest or candidates.
std::optional<std::filesystem::path> first_existing_candidate(bool manifest_accepted,
                                                              std::span<const std::filesystem::path> candidates,
                                                              std::string_view entry);

// "starting", "running", "stopping", "completed", "failed" or "stopped".
std::string_view local_job_state(const LocalJobView& job);

// The live description of the job. Only reads; never fails: what cannot be
// read or trusted becomes null, false or an error member. The progress
// loader's members are merged in last (through `progress`, which answers
// repeated calls from its cache).
json::Value companion_local_job_snapshot(const LocalJobView& job, const std::filesystem::path& output_root,
                                         LocalProgressCache& progress);

// The description of a saved job folder after checking job.json,
// process.json and result.json against each other, or the reason the folder
// is no usable local forecast job. Writes nothing.
std::expected<json::Value, std::string> local_job_status_document(const std::filesystem::path& job_dir,
                                                                  LocalProgressCache& progress);

}  // namespace tessor_tui::local_progress
