// Saved local runs: the known run stores, the listing of the job folders in
// them (newest first, at most 50), the resolution of a requested job folder,
// and the identity records that a run viewer pins for a local or node run.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <span>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "json/value.hpp"
#include "tessor_tui/local_progress/loader.hpp"
#include "tessor_tui/main/lists/query_command.hpp"

namespace tessor_tui::run_view {

// Folders whose ".tessor-tui" folder holds saved job folders, ordered by
// path component by component. The set only grows.
using KnownRunStores = std::set<std::filesystem::path>;

inline constexpr std::size_t kStoreEntryLimit = 4096;
inline constexpr std::size_t kListedRunLimit = 50;
inline constexpr std::uint64_t kSavedJobRecordCap = 131'072;

inline constexpr std::string_view kChooseSavedRun = "Choose a saved local run from Runs.";
inline constexpr std::string_view kOutsideStores = "That local job is outside the known run stores.";

// A path as records show it: its bytes as UTF-8, invalid sequences replaced.
std::string path_as_text(const std::filesystem::path& p);

using main::is_query_command;

// Whether a job folder is listed as a saved run: its job.json cannot be
// read as JSON within 131,072 bytes, or its command's fourth text element
// is a run action ("go", "sim", "run", "resume", "run-plan", "downscale")
// and no text element asks for help, a dry run, resolution, an estimate or
// the physics profiles. Never fails.
bool is_forecast_run_job(const std::filesystem::path& job_dir);

// The job folders of the stores' ".tessor-tui" folders that hold a job.json
// (links are not folders here), at most 4096 examined entries per store,
// ordered by path, walked from the last; those `is_forecast_run_job` keeps,
// at most 50. Each is described by its status document, else the live
// snapshot when it is that job's, else an unverified record. Never fails.
json::Value scan_local_runs(const KnownRunStores& stores, const json::Value* live_snapshot,
                            local_progress::LocalProgressCache& progress);

// The canonical job folder of a requested path, or the refusal: a relative
// path, a link or a ".." component gives "Choose a saved local run from
// Runs."; a path that cannot be resolved the system's error text; a folder
// whose parent is no store's ".tessor-tui" "That local job is outside the
// known run stores.".
std::expected<std::filesystem::path, std::string> resolve_saved_local_run(std::string_view requested,
                                                                          const KnownRunStores& stores);

// A copy of the live snapshot when its job_dir names this folder, with `id`
// (from job_id) and `target` ({"kind": "local"}) filled where null.
std::optional<json::Value> live_snapshot_for_folder(const json::Value* live_snapshot,
                                                    const std::filesystem::path& folder);

// job_id, command, pid, cwd, source_config_path, source_config_sha256,
// run_id and manifest_sha256 (from progress.source) of a local status
// document; missing keys are null.
json::Value local_run_identity(const json::Value& status);

// id, config, outdir, action, created_at, source_config_path and
// source_config_sha256 of a node job document; missing keys are null.
json::Value node_job_identity(const json::Value& job);

// The eleven-key record of a listed folder whose records cannot be verified:
// `state` "unverified", the reason in `error`, created_at from the job.json
// modification time.
json::Value unverified_run_record(const std::filesystem::path& folder, std::string_view reason);

}  // namespace tessor_tui::run_view
