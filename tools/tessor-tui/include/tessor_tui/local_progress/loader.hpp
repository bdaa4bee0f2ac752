// Loading a local forecast job: proving that a run folder belongs to exactly
// this launch (command, process, saved configuration or plan, start time),
// then building its snapshot; a 500 ms cache in front of the loader; the
// order of folder listings.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "json/value.hpp"

namespace tessor_tui::local_progress {

// What tells one version of a file from another without reading it: the
// device, inode, size and the modification and change times in nanoseconds
// (the change time moves with every write and cannot be set back by hand).
struct FileStamp {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// The stamp of the file a path names (links followed); none when it cannot
// be taken.
std::optional<FileStamp> file_stamp(const std::filesystem::path& path);

// What a load takes from a run plan: the SHA-256 of its bytes and the
// `config.path` and `output_root` texts (or why each is missing); or why the
// plan itself cannot be used (unreadable, no JSON, another schema).
struct PlanFacts {
  std::string sha256;
  std::expected<std::string, std::string> config_path;
  std::expected<std::string, std::string> output_root;
};

// The facts of one version of one plan file (its canonical path and stamp).
struct PlanFactsMemo {
  std::filesystem::path plan;
  FileStamp stamp;
  std::expected<PlanFacts, std::string> facts;
};

// The job's snapshot (the run's progress summary, `pipeline_progress` and
// the bound paths) or the first broken link's message. Reads everything
// again on every call, except a run plan whose facts `plan_memo` holds for
// the same version of the file (the memo is replaced by every plan read).
std::expected<json::Value, std::string> load_local_job(const std::filesystem::path& job_dir,
                                                       std::span<const std::string> launch_args,
                                                       std::optional<PlanFactsMemo>* plan_memo = nullptr);

// One entry, replaced by every load and served while younger than 500 ms to
// the same job folder and launch arguments. Safe to share between threads:
// the load runs under the lock, so callers that waited usually get the
// entry the first one stored.
class LocalProgressCache {
 public:
  std::expected<json::Value, std::string> refresh_local_progress(const std::filesystem::path& job_dir,
                                                                 std::span<const std::string> launch_args);

  // The run folder `read` finds for a plan file, read again only when the
  // path or the file's stamp differs from the last call's (a plan that cannot
  // be stamped is read every time).
  using PlanReader = std::optional<std::filesystem::path> (*)(const std::filesystem::path& plan);
  std::optional<std::filesystem::path> plan_run_folder(const std::filesystem::path& plan, PlanReader read);

 private:
  struct Entry {
    std::filesystem::path job_dir;
    std::vector<std::string> args;
    std::chrono::steady_clock::time_point stored;
    std::expected<json::Value, std::string> result;
  };
  struct PlanEntry {
    std::filesystem::path plan;
    FileStamp stamp;
    std::optional<std::filesystem::path> run_folder;
  };
  std::mutex mutex_;
  std::optional<Entry> entry_;
  std::optional<PlanFactsMemo> plan_facts_;
  std::mutex plan_mutex_;
  std::optional<PlanEntry> plan_entry_;
};

// The path as JSON text (lossily decoded), or null.
json::Value path_or_null(const std::optional<std::filesystem::path>& p);

// Folders first, then by file name in Unicode lower case, byte by byte.
bool path_listing_order(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace tessor_tui::local_progress
