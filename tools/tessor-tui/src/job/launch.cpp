/*
 * Starts a Python worker as a local job, follows it to its end and stops it on request. Launching
 * prepares the folder, record and log and then spawns the worker, which is not given its start
 * marker yet. Repeated polling does the rest: it creates that marker once the worker is ready,
 * enforces the readiness limit and collects the exit. An exit is checked against the receipt the
 * worker leaves, and if the two disagree the launcher records its own account. Stopping only sends
 * the request, so polling must go on until an exit code appears. LocalJob carries the state
 * between these calls.
 */
#include "tessor_tui/job/launch.hpp"

#include <unistd.h>

#include <fmt/format.h>

#include <system_error>

#include "base/fs.hpp"
#include "base/text/utf8.hpp"
#include "json/value.hpp"
#include "tessor_tui/job/folder.hpp"
#include "tessor_tui/job/memory.hpp"

namespace tessor_tui::job {

namespace {

namespace fs = std::filesystem;

std::string folder_error(std::string_view what, const fs::path& p, int code) {
  return fmt::format("{} {}: {}", what, base::fs::display_path(p), base::fs::os_error_text(code));
}

std::expected<fs::path, LaunchError> canonical_folder(const fs::path& p) {
  std::error_code ec;
  // canonical fails on a path that does not exist, so the job folder must be created before it is
  // resolved, and the working folder must exist already.
  fs::path c = fs::canonical(p, ec);
  if (ec) return std::unexpected(LaunchError{folder_error("cannot resolve", p, ec.value())});
  return c;
}

// The folder and its parents; else the first of them that could not be made.
std::expected<void, LaunchError> make_folders(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (!ec) return {};
  fs::path missing = folder;
  std::error_code probe;
  // Climbs while the parent is missing too, so the error names the topmost missing folder: if only
  // /a exists, a failure for /a/b/c is reported for /a/b. Comparing with missing ends the loop at
  // the root, which is its own parent.
  for (fs::path up = folder.parent_path(); !up.empty() && up != missing && !fs::exists(up, probe);
       up = up.parent_path()) {
    missing = up;
  }
  return std::unexpected(LaunchError{folder_error("cannot create", missing, ec.value())});
}

// The group of the worker gets SIGTERM now and SIGKILL on the first poll
// after the grace; its leader's status then reads 130.
void terminate_group(LocalJob& job) {
  job.child.request_stop();
  job.terminate_sent = true;
}

// The receipt is valid, or why not.
std::expected<void, std::string> check_receipt(const LocalJob& job, std::int32_t os_exit_code) {
  // The size is capped because the file comes from another process.
  auto text = base::fs::read_bounded_text(job.job_dir / kResultFile, kResultCap);
  if (!text) return std::unexpected("worker completion receipt is missing or unreadable: " + text.error().located());
  auto doc = json::parse_value(*text);
  if (!doc) return std::unexpected("worker completion receipt is malformed: " + doc.error().message());
  const json::Value* schema = doc->find("schema");
  const json::Value* code = doc->find("exit_code");
  const json::Value* status = doc->find("status");
  const json::Value* args = doc->find("cli_args");
  // Requires an integer kind, so an exit_code written as a string or a floating point number does
  // not match.
  const bool integer =
      code != nullptr && (code->kind() == json::Value::Kind::U64 || code->kind() == json::Value::Kind::I64);
  // Skips the interpreter, "-m" and the module name, leaving the action followed by its arguments,
  // which cli_args must equal in content and order. The command must therefore hold at least three
  // elements, as launch_local_job ensures.
  json::Value::Array expected_args(job.command.begin() + 3, job.command.end());
  // The null tests come before the dereferences and rely on short-circuit evaluation. A receipt
  // for OS exit 0 must carry exit_code 0 and status "completed"; any mismatch rejects it as a
  // whole.
  if (schema == nullptr || *schema != json::Value(kReceiptSchema) || !integer ||
      code->as_i64() != std::optional<std::int64_t>(os_exit_code) || status == nullptr ||
      *status != json::Value(expected_status(os_exit_code)) || args == nullptr ||
      *args != json::Value(std::move(expected_args))) {
    return std::unexpected(std::string("worker completion receipt does not match this command and OS exit status"));
  }
  return {};
}

// The launcher's account of an end it could not verify.
void record_unverified_end(LocalJob& job, std::int32_t os_exit_code, std::int32_t recorded, const std::string& detail) {
  job.memory_refused = false;
  std::string text =
      job.stop_requested
          ? fmt::format(
                "Stopped owned process tree (OS exit {}). {}. Partial outputs remain; only an already "
                "durable checkpoint can be resumed.",
                os_exit_code, detail)
          : fmt::format(
                "The command exited with code {}, but Tessor could not verify its completion. Open the log "
                "for details before using its output. Completion check: {}.",
                os_exit_code, detail);
  // An earlier note, such as the one about the readiness limit, goes in front, so the cause is not
  // lost behind the failed completion check.
  if (job.note) text = fmt::format("{} {}", *job.note, text);
  job.note = text;
  LauncherResult result{recorded, text, os_exit_code, job.stop_requested};
  auto saved = append_launcher_note(job.job_dir, text);
  // The result is published only if the log note was saved. The first failure of the two is added
  // to the note for the user, and the job still counts as ended.
  if (saved) saved = publish_launcher_result(job.job_dir, result);
  if (!saved) job.note = fmt::format("{} Could not save the completion details: {}.", text, saved.error().located());
}

}  // namespace

std::expected<std::string, std::string> new_job_group_name() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  // A clock before 1970 is an error here, whereas new_job_token falls back to 0.
  if (now.count() < 0) return std::unexpected(std::string("system clock is before 1970"));
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
  return fmt::format("Local\\TessorTui-{}-{}", ::getpid(), ns);
}

// Receipts are checked against this mapping, so the worker must use the same three words for the
// same exit codes.
std::string_view expected_status(std::int32_t os_exit_code) noexcept {
  if (os_exit_code == 0) return "completed";
  if (os_exit_code == kStoppedExitCode) return "interrupted";
  return "failed";
}

std::expected<LocalJob, LaunchError> launch_local_job(const fs::path& python, std::string_view action,
                                                      std::span<const std::string> args, const fs::path& job_dir,
                                                      const fs::path& cwd) {
  if (auto made = make_folders(job_dir); !made) return std::unexpected(made.error());
  auto dir = canonical_folder(job_dir);
  if (!dir) return std::unexpected(dir.error());
  auto work = canonical_folder(cwd);
  if (!work) return std::unexpected(work.error());
  // The working folder is stored as text in the JSON job record, so a path that is not valid UTF-8
  // is refused before anything is written there.
  if (!base::utf8::is_valid(work->native()))
    return std::unexpected(LaunchError{"path contains invalid UTF-8 characters"});

  LocalJob job;
  job.job_dir = *dir;
  job.action = std::string(action);
  // This is the command as recorded and later compared with the receipt. The process actually
  // spawned is the worker module below, which gets the same action and arguments.
  job.command = {python.native(), "-m", "nimbra.cli", job.action};
  job.command.insert(job.command.end(), args.begin(), args.end());
  if (auto w = write_job_record(job.job_dir, JobRecord{job.action, job.command, work->native()}); !w) {
    return std::unexpected(LaunchError{w.error().located()});
  }
  // The log must exist before the spawn because the child's output is directed to it and
  // append_launcher_note does not create it.
  if (auto l = create_exclusive_file(job.job_dir / kJobLogFile, ""); !l)
    return std::unexpected(LaunchError{l.error().located()});
  auto name = new_job_group_name();
  if (!name) return std::unexpected(LaunchError{name.error()});
  job.group_name = *name;

  base::proc::Command c;
  // With -P Python does not put the working folder on its module search path, so files there
  // cannot shadow modules; -B writes no bytecode files, and -u sends output to the log without
  // buffering. The "--" separates the worker's own options from the action and its arguments,
  // which may start with dashes themselves.
  c.argv = {
      python.native(), "-P",           "-B", "-u",      "-m", "nimbra.tui_worker", "--job-dir", job.job_dir.native(),
      "--windows-job", job.group_name, "--", job.action};
  c.argv.insert(c.argv.end(), args.begin(), args.end());
  c.cwd = *work;
  c.env = {{"NIMBRA_CONFIGURATION_RECOVERY_DIR", (job.job_dir / kRecoveryFolder).native()}};
  // The terminal belongs to the interface, so the worker gets no input from it, and both output
  // streams go to the log.
  c.stdin_mode = base::proc::Input::Null;
  c.stdout_mode = base::proc::Output::File;
  c.stderr_mode = base::proc::Output::File;
  c.output_file = job.job_dir / kJobLogFile;
  auto child = base::proc::spawn(c);
  if (!child) return std::unexpected(LaunchError{child.error().located()});
  job.child = std::move(*child);
  // Taken after the spawn, so preparing the folder does not use up the readiness limit.
  job.started = JobClock::now();
  return job;
}

JobPoll poll_local_job(LocalJob& job, bool release, JobClock::time_point now) {
  // The end is processed once; later polls return the stored code without reading the receipt or
  // writing the result again.
  if (job.exit_code) return job.exit_code;
  if (!job.released && !job.stop_requested) {
    // Tested before the ready marker and regardless of release, so a worker that becomes ready but
    // is not released within the limit is stopped as well.
    if (now - job.started >= kReadyLimit) {
      job.note =
          "Python did not become ready within 30 seconds. The command was not released; check the configured "
          "Python executable and open its log.";
      terminate_group(job);
      // Set although the worker was not let go: it keeps later polls out of this block, so the
      // note and the stop request are not repeated.
      job.released = true;
    } else if (release && ready_marker_present(job.job_dir)) {
      if (auto s = create_start_marker(job.job_dir); s) {
        job.released = true;
      } else {
        job.note = fmt::format("Could not start the ready command: {}. Open its log for details.", s.error().located());
        terminate_group(job);
        job.released = true;
      }
    }
  }
  const auto status = job.child.try_wait();
  // An empty optional means the worker is still running; the wait does not block.
  if (!status) return std::optional<std::int32_t>();
  const std::int32_t os_exit_code = status->code;
  const auto receipt = check_receipt(job, os_exit_code);
  // An exit of 0 without a valid receipt is recorded as 1 so that it cannot pass for success,
  // while a nonzero code such as 3 is kept either way.
  const std::int32_t recorded = receipt || os_exit_code != 0 ? os_exit_code : 1;
  job.exit_code = recorded;
  if (receipt) {
    // An exit of 0 is examined even after a stop request. A nonzero exit is examined only if
    // nobody asked for a stop and the code is not kStoppedExitCode, since a stop already explains
    // the failure.
    job.memory_refused = (os_exit_code == 0 || (!job.stop_requested && os_exit_code != kStoppedExitCode)) &&
                         detect_memory_refusal(job.job_dir, job.action, os_exit_code);
  } else {
    record_unverified_end(job, os_exit_code, recorded, receipt.error());
  }
  return job.exit_code;
}

std::expected<void, std::string> stop_local_job(LocalJob& job) {
  // Polls first so that a job that has already ended is settled instead of signalled. Passing
  // false for release keeps a worker that is just ready from being started on the way to being
  // stopped.
  auto polled = poll_local_job(job, false);
  if (!polled) return std::unexpected(polled.error());
  if (*polled) return {};
  terminate_group(job);
  // Repeated calls send the request again but keep the time of the first one. Once the flag is
  // set, polling no longer creates the start marker, and it decides the wording and status
  // recorded if the receipt fails.
  if (!job.stop_requested) {
    job.stop_requested = true;
    job.stop_requested_at = JobClock::now();
  }
  return {};
}

}  // namespace tessor_tui::job
