// Strict, bounded readers of the runtime's native run metadata: paths inside
// a run folder, the run pointer, the events file, the run manifest, the
// configuration receipt, the worker's receipt and the run progress record.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"
#include "tessor_tui/local_progress/progress_event.hpp"

namespace tessor_tui::local_progress {

inline constexpr std::uint64_t kManifestCap = 262'144;
inline constexpr std::uint64_t kPointerCap = 256;
inline constexpr std::uint64_t kRunProgressCap = 65'536;
inline constexpr std::uint64_t kPlanCap = 4'194'304;
inline constexpr std::uint64_t kSavedConfigurationCap = 131'072;
inline constexpr std::uint64_t kEventsTailWindow = 524'288;
inline constexpr std::uint64_t kEventsFullWindow = 1'048'576;
inline constexpr std::uint64_t kEventLineCap = 131'072;
inline constexpr std::size_t kFullModeEventLimit = 64;

// An absolute path without ".." that canonicalises to the run folder or a
// path inside it; the canonical path. Errors: "Native metadata path must be
// absolute without traversal", "{path}: {system error}", "Native metadata is
// outside this run".
std::expected<std::filesystem::path, std::string> check_native_metadata_path(std::string_view path,
                                                                             const std::filesystem::path& run_dir);

// A non-empty string member without control characters, else
// "Missing native {key}".
std::expected<std::string, std::string> required_native_text(const json::Value& object, std::string_view key);

// An absolute text that canonicalises to `canonical`.
bool same_existing_path(std::string_view text, const std::filesystem::path& canonical);

// The file's bytes, at most cap. Errors: "{path}: {system error}", the read
// error's text, "{path} exceeds the progress metadata limit".
std::expected<std::string, std::string> read_metadata_text(const std::filesystem::path& path, std::uint64_t cap);

// Whether the trimmed pointer text names one stamped run:
// run-YYYYMMDD-HHMMSSZ[_iNNNNNNNNNNNNZ][-N...].
bool is_stamped_run_name(std::string_view name) noexcept;

// folder/latest-run.txt: none when it does not exist, else the canonical
// run folder it names (inside `folder`) or a message.
std::expected<std::optional<std::filesystem::path>, std::string> read_native_run_pointer(
    const std::filesystem::path& folder);

// Events in file order. Tail mode reads the last 512 KiB (dropping the first
// partial line); full mode reads the first 1 MiB and stops after 64 events.
std::expected<std::vector<ProgressEvent>, std::string> read_native_events(const std::filesystem::path& path, bool tail);

struct NativeRunManifest {
  std::string text;
  json::Value doc;
  std::int64_t started_ms = 0;
};

// run_dir/run-manifest.json checked against the launch: its pid, start
// window, run folder, plan digest and run id.
std::expected<NativeRunManifest, std::string> read_native_run_manifest(const std::filesystem::path& run_dir,
                                                                       std::uint64_t pid,
                                                                       std::int64_t earliest_start_ms, bool ended,
                                                                       std::int64_t end_ms);

// The first "resolved_plan" event names this configuration (digest and path)
// and was emitted no earlier than `earliest_emission_ms`.
std::expected<void, std::string> check_configuration_receipt(const json::Value& manifest,
                                                             const std::filesystem::path& run_dir,
                                                             std::int64_t earliest_emission_ms,
                                                             const std::filesystem::path& config_path,
                                                             std::string_view config_sha256);

// The run progress record when it belongs to this run, else none.
std::optional<json::Value> check_run_progress_record(const std::optional<json::Value>& record,
                                                     const json::Value& manifest, std::uint64_t pid,
                                                     std::string_view config_sha256, std::int64_t started_ms);

// The worker's receipt, kept only when it matches the process record.
struct WorkerReceipt {
  json::Value doc;
  // The receipt's ended_at when it parses: only then has the job ended.
  std::optional<std::int64_t> ended_ms;
};

std::optional<WorkerReceipt> check_worker_receipt(const std::optional<json::Value>& result, std::uint64_t pid,
                                                  const json::Value& process_record);

// A finite, non-negative JSON number (integers widened); -0 passes.
bool is_nonnegative_finite(const json::Value* value) noexcept;

// A JSON unsigned integer not above 2^63 - 2.
std::optional<std::uint64_t> count_value(const json::Value* value) noexcept;

}  // namespace tessor_tui::local_progress
