/*
 * Handles the files through which the launcher and a job's worker process communicate, all inside
 * one folder per job. The job record and the start marker go through one helper that creates,
 * syncs and closes a file, so a success means each of those steps was checked. The worker's
 * readiness is read from a marker file, and the go-ahead is given by creating another. When a
 * job's end cannot be verified, a note is added to its log and a result is published in the
 * launcher's name. Write failures come back as system errors, while the log reader reports its
 * failures as text.
 */
#include "tessor_tui/job/folder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include <fmt/format.h>

#include "base/text/utf8.hpp"
#include "tessor_tui/companion/files.hpp"

namespace tessor_tui::job {

namespace {

// Returns a view of the caller's characters, so the string must outlive its use.
std::span<const std::byte> bytes_of(std::string_view s) { return std::as_bytes(std::span(s.data(), s.size())); }

// Call it directly after the failing system call, since another call in between may change errno.
base::fs::SysError last_error() { return {errno, base::fs::os_error_text(errno)}; }

std::expected<void, base::fs::SysError> close_checked(base::fs::Fd fd) {
  // The descriptor is released first so that the Fd destructor does not close it a second time.
  // Closing by hand also makes an error from close visible, which a destructor could not return.
  if (::close(fd.release()) != 0) return std::unexpected(last_error());
  return {};
}

}  // namespace

std::string job_token(std::uint64_t unix_nanos, std::uint32_t pid) { return fmt::format("{}-{}", unix_nanos, pid); }

std::string new_job_token() {
  const auto ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // A clock before 1970 gives the time part 0 instead of wrapping to a huge unsigned number. For
  // time 1700 and process 42 the token is "1700-42".
  return job_token(ns > 0 ? static_cast<std::uint64_t>(ns) : 0, static_cast<std::uint32_t>(::getpid()));
}

std::filesystem::path job_folder_path(const std::filesystem::path& base, std::string_view token) {
  return base / kControllerFolder / token;
}

json::Value job_record_json(const JobRecord& record) {
  json::Value::Array command;
  command.reserve(record.command.size());
  // Arguments stay separate array elements, so spaces or quotes inside one need no escaping.
  for (const auto& arg : record.command) command.emplace_back(arg);
  json::Value::Object doc;
  doc["action"] = record.action;
  doc["command"] = std::move(command);
  doc["cwd"] = record.cwd;
  doc["schema"] = kJobSchema;
  return doc;
}

json::Value launcher_result_json(const LauncherResult& result) {
  json::Value::Object doc;
  doc["exit_code"] = static_cast<std::int64_t>(result.exit_code);
  doc["message"] = result.message;
  doc["os_exit_code"] = static_cast<std::int64_t>(result.os_exit_code);
  doc["schema"] = kLauncherResultSchema;
  // There is no "completed" here: this document describes an end without a valid receipt, which is
  // also why worker_receipt_valid is fixed to false.
  doc["status"] = result.stopped ? "stopped" : "failed";
  doc["worker_receipt_valid"] = false;
  return doc;
}

std::expected<void, base::fs::SysError> create_exclusive_file(const std::filesystem::path& path,
                                                              std::string_view bytes) {
  auto fd = base::fs::create_new(path, 0644);
  if (!fd) return std::unexpected(fd.error());
  // Empty content skips the write but still leaves a synced file, which is what the start marker
  // and a new job log need.
  if (!bytes.empty()) {
    if (auto w = base::fs::write_all(fd->get(), bytes_of(bytes)); !w) return std::unexpected(w.error());
  }
  // Synced before closing, so that success is not reported while the content sits only in the page
  // cache.
  if (auto s = base::fs::fsync_file(fd->get()); !s) return std::unexpected(s.error());
  return close_checked(std::move(*fd));
}

std::expected<void, base::fs::SysError> write_job_record(const std::filesystem::path& job_dir,
                                                         const JobRecord& record) {
  return create_exclusive_file(job_dir / kJobRecordFile, companion::json_document_text(job_record_json(record)));
}

std::expected<void, base::fs::SysError> create_start_marker(const std::filesystem::path& job_dir) {
  // The existence of the file is the whole message, so it has no content.
  return create_exclusive_file(job_dir / kStartFile, {});
}

bool ready_marker_present(const std::filesystem::path& job_dir) {
  struct stat st {};
  // stat follows a symbolic link to its target, whereas the start marker check uses lstat and does
  // not accept a link. In both, an error of any kind reads as "not present".
  return ::stat((job_dir / kReadyFile).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool start_marker_present(const std::filesystem::path& job_dir) {
  struct stat st {};
  return ::lstat((job_dir / kStartFile).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::expected<void, base::fs::SysError> append_launcher_note(const std::filesystem::path& job_dir,
                                                             std::string_view note) {
  const auto path = job_dir / kJobLogFile;
  // Without O_CREAT the log must already exist; launch_local_job creates it before the worker
  // starts. O_APPEND puts each write at the current end even if the worker has written meanwhile,
  // and O_NOFOLLOW refuses a log path that is a symbolic link.
  const int raw = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
  if (raw < 0) return std::unexpected(last_error());
  base::fs::Fd fd(raw);
  // The leading newline keeps the note off a last line that the worker left unfinished.
  const std::string line = fmt::format("\n[TUI launcher] {}\n", note);
  if (auto w = base::fs::write_all(fd.get(), bytes_of(line)); !w) return std::unexpected(w.error());
  if (auto s = base::fs::fsync_file(fd.get()); !s) return std::unexpected(s.error());
  return close_checked(std::move(fd));
}

std::expected<void, base::fs::SysError> publish_launcher_result(const std::filesystem::path& job_dir,
                                                                const LauncherResult& result) {
  const std::string text = companion::json_document_text(launcher_result_json(result));
  // Created new under a name no other process knows beforehand, flushed,
  // moved over the result and the folder flushed; any failure removes it.
  const auto temp = job_dir / (std::string(kLauncherResultTemp) + "-" + base::fs::unguessable_token());
  auto writer = base::fs::AtomicFileWriter::open_with_temp(job_dir / kLauncherResultFile, temp);
  if (!writer) return std::unexpected(std::move(writer.error()));
  if (auto w = writer->write(text); !w) return w;
  if (auto c = writer->commit(); !c) return c;
  // The worker left no receipt: its place is taken by a byte copy.
  if (auto copy = base::fs::atomic_create_bytes(job_dir / kResultFile, bytes_of(text), base::fs::Parents::Create);
      !copy && copy.error().code != EEXIST) {
    // EEXIST counts as success: a receipt that is already there stays untouched, even one that
    // failed the launcher's check, and the launcher's own account stands in kLauncherResultFile.
    return copy;
  }
  return {};
}

std::string read_log_tail(const std::filesystem::path& file, std::size_t lines) {
  auto tail = log_tail(file, lines);
  // The failure is returned as ordinary text in place of the log, so a caller that must tell the
  // two apart needs log_tail.
  if (!tail) return fmt::format("Could not read job log: {}", tail.error());
  return std::move(*tail);
}

std::expected<std::string, std::string> log_tail(const std::filesystem::path& file, std::size_t lines) {
  // Returns before the file is opened, so asking for zero lines succeeds even if the log is
  // missing.
  if (lines == 0) return std::string();
  auto failed = [](std::string reason) { return std::unexpected(std::move(reason)); };
  auto fd = base::fs::open_read_document(file);
  if (!fd) return failed(base::fs::open_failure_text(fd.error()));
  auto size = base::fs::file_size(fd->get());
  if (!size) return failed(base::fs::os_error_text(size.error().code));
  // Reads at most the last kLogTailWindow bytes, which bounds the cost for a huge log. A file 100
  // bytes larger than the window is read from offset 100, so the first line may be a fragment and
  // fewer lines than asked for may come back.
  const std::uint64_t start = *size > kLogTailWindow ? *size - kLogTailWindow : 0;
  std::string bytes(static_cast<std::size_t>(*size - start), '\0');
  auto got = base::fs::read_at(fd->get(), start, std::as_writable_bytes(std::span(bytes.data(), bytes.size())));
  if (!got) return failed(base::fs::os_error_text(got.error().code));
  // The read can return less than the measured size, for example if the file shrank in between;
  // the unused zero bytes are cut off.
  bytes.resize(*got);
  // The window can begin inside a multibyte character, so the bytes are converted leniently. The
  // views collected below point into this string, which must stay alive and unchanged until they
  // are joined.
  const std::string text = base::utf8::lossy(bytes);
  std::vector<std::string_view> all;
  std::string_view rest(text);
  while (!rest.empty()) {
    const std::size_t lf = rest.find('\n');
    std::string_view line = rest.substr(0, lf);
    // A carriage return is dropped only as part of a line ending; one at the end of an unfinished
    // last line is kept.
    if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    all.push_back(line);
    // A final newline adds no empty line: "a\nb\n" splits into "a" and "b", and a tail of one line
    // is "b".
    rest = lf == std::string_view::npos ? std::string_view{} : rest.substr(lf + 1);
  }
  const std::size_t first = all.size() > lines ? all.size() - lines : 0;
  std::string joined;
  for (std::size_t k = first; k < all.size(); ++k) {
    if (k > first) joined += '\n';
    joined.append(all[k]);
  }
  return joined;
}

}  // namespace tessor_tui::job
