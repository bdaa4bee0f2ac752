// Telling a job that the runtime refused for lack of GPU memory from one that
// failed otherwise, by the marks the runtime leaves in job.log, and finding
// the recovery draft such a refusal saved in the job's own folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace tessor_tui::job {

// Whether the last 1000 lines of job.log's last 128 KiB show a memory
// refusal of `action` ending with `os_exit_code`. Never true for 0; an
// unreadable log shows none.
bool detect_memory_refusal(const std::filesystem::path& job_dir, std::string_view action, int os_exit_code);

// configuration-recovery/draft.toml, canonical, when recovery.json (at most
// 64 KiB) is a "tessor.configuration-recovery.v1" document with status
// "memory-refused" and the draft is a regular file (not a link) inside the
// job's recovery folder; else none.
std::optional<std::filesystem::path> read_configuration_recovery(const std::filesystem::path& job_dir,
                                                                 bool memory_refused);

}  // namespace tessor_tui::job
