// A local job's folder: its location, its file names and the records the
// controller writes there (job.json, job.log, start, launcher-result.json),
// with the readers other screens share (log tail, markers).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/fs.hpp"
#include "json/value.hpp"

namespace tessor_tui::job {

inline constexpr std::string_view kControllerFolder = ".tessor-tui";
inline constexpr std::string_view kJobRecordFile = "job.json";
inline constexpr std::string_view kJobLogFile = "job.log";
inline constexpr std::string_view kReadyFile = "ready";
inline constexpr std::string_view kStartFile = "start";
inline constexpr std::string_view kProcessRecordFile = "process.json";
inline constexpr std::string_view kResultFile = "result.json";
inline constexpr std::string_view kLauncherResultTemp = "launcher-result.tmp";
inline constexpr std::string_view kLauncherResultFile = "launcher-result.json";
inline constexpr std::string_view kRecoveryFolder = "configuration-recovery";
inline constexpr std::string_view kRecoveryFile = "recovery.json";
inline constexpr std::string_view kRecoveryDraftFile = "draft.toml";

inline constexpr std::string_view kJobSchema = "nimbra-tui-job-v1";
inline constexpr std::string_view kProcessSchema = "nimbra-tui-process-v1";
inline constexpr std::string_view kReceiptSchema = "nimbra-tui-result-v1";
inline constexpr std::string_view kLauncherResultSchema = "nimbra-tui-launcher-result-v1";

// Caps of the bounded reads of the folder's documents.
inline constexpr std::uint64_t kJobRecordCap = 131'072;
inline constexpr std::uint64_t kProcessRecordCap = 65'536;
inline constexpr std::uint64_t kResultCap = 131'072;
inline constexpr std::uint64_t kRecoveryCap = 65'536;
// The window of job.log that read_log_tail looks at.
inline constexpr std::uint64_t kLogTailWindow = 131'072;

// "{unix nanoseconds}-{pid}".
std::string job_token(std::uint64_t unix_nanos, std::uint32_t pid);
// The token of a command started now by this process.
std::string new_job_token();

// base / ".tessor-tui" / token.
std::filesystem::path job_folder_path(const std::filesystem::path& base, std::string_view token);

// job.json: action, command, cwd and schema.
struct JobRecord {
  std::string action;
  std::vector<std::string> command;
  std::string cwd;
};

json::Value job_record_json(const JobRecord& record);

// The launcher's own result of a job that ended without a valid receipt.
struct LauncherResult {
  int exit_code = 1;
  std::string message;
  int os_exit_code = 0;
  bool stopped = false;
};

json::Value launcher_result_json(const LauncherResult& result);

// Creates `path` exclusively and writes the bytes, flushed before it is
// closed. An existing file fails with the system's error (EEXIST).
std::expected<void, base::fs::SysError> create_exclusive_file(const std::filesystem::path& path,
                                                              std::string_view bytes);

// job.json, created exclusively (never rewritten).
std::expected<void, base::fs::SysError> write_job_record(const std::filesystem::path& job_dir, const JobRecord& record);

// `start`, created empty and exclusively.
std::expected<void, base::fs::SysError> create_start_marker(const std::filesystem::path& job_dir);

// `ready` exists as a regular file or a link to one.
bool ready_marker_present(const std::filesystem::path& job_dir);
// `start` exists as a regular file.
bool start_marker_present(const std::filesystem::path& job_dir);

// Appends "\n[TUI launcher] {note}\n" to job.log (append-only, flushed).
std::expected<void, base::fs::SysError> append_launcher_note(const std::filesystem::path& job_dir,
                                                             std::string_view note);

// launcher-result.tmp-R (R: 16 random hexadecimal digits; created new,
// flushed), moved over launcher-result.json; then a copy as result.json when
// that is still missing.
std::expected<void, base::fs::SysError> publish_launcher_result(const std::filesystem::path& job_dir,
                                                                const LauncherResult& result);

// The last lines (at most `lines`) of the final 128 KiB of a log, joined by
// line feeds, decoded lossily. Lines end at a line feed, a carriage return
// before it dropped; the first, partial line of the window stays. Failures
// give "Could not read job log: {error}"; 0 lines give "" without a read.
std::string read_log_tail(const std::filesystem::path& file, std::size_t lines);

// The same tail, or the system's message when the log cannot be opened,
// measured or read (read_log_tail's text without its prefix).
std::expected<std::string, std::string> log_tail(const std::filesystem::path& file, std::size_t lines);

}  // namespace tessor_tui::job
