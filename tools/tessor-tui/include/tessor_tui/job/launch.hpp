// Running one runtime command as a local job: the worker started in its own
// process group with job.log as its output, released once it is ready (or
// given up after 30 s), its end checked against its completion receipt and
// recorded by the launcher when it cannot be verified, and the whole group
// stopped on request with exit status 130.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/proc.hpp"

namespace tessor_tui::job {

using JobClock = std::chrono::steady_clock;

inline constexpr std::chrono::seconds kReadyLimit{30};
inline constexpr int kStoppedExitCode = 130;

// The job object of one launch: the worker's process group. The worker
// leads a group of its own from before its first instruction, its
// descendants stay in it (those that start a session of their own leave it),
// the group outlives the controller, and terminating the object ends the
// whole group. The name is what the worker is given as --windows-job.
struct JobObject {
  std::string name;  // "Local\TessorTui-{our pid}-{unix nanoseconds}"
};

struct LocalJob {
  base::proc::Child child;
  std::filesystem::path job_dir;  // canonical
  std::string action;
  std::vector<std::string> command;  // python, "-m", "nimbra.cli", action, arguments...
  JobObject job_object;
  std::optional<std::string> note;
  std::optional<std::int32_t> exit_code;  // the recorded exit code, once the end was handled
  JobClock::time_point started{};
  std::optional<JobClock::time_point> stop_requested_at;
  bool memory_refused = false;
  bool stop_requested = false;
  bool terminate_sent = false;
  bool released = false;
};

// A new job object, named "Local\TessorTui-{our pid}-{unix nanoseconds}";
// "system clock is before 1970" when no such name can be made.
std::expected<JobObject, std::string> create_job_object();
// Places the worker in the job object. The worker is started as the leader
// of its own process group, so this checks that its group can be read; the
// system's error otherwise.
std::expected<void, std::string> assign_to_job_object(const JobObject& job_object, const base::proc::Child& worker);
// Ends every process of the job object: SIGTERM to the worker's group now
// and SIGKILL to what is left of it once the grace has passed (on a later
// poll); the worker's end then reads kStoppedExitCode (130).
std::expected<void, std::string> terminate_job_object(const JobObject& job_object, base::proc::Child& worker);

// "completed" for 0, "interrupted" for 130, else "failed".
std::string_view expected_status(std::int32_t os_exit_code) noexcept;

// Why a job did not start: the job's folder or records could not be made,
// or the Python executable could not be run.
struct LaunchError {
  std::string text;
  LaunchError(std::string why)  // NOLINT: a text converts
      : text(std::move(why)) {}
};

// Creates the job folder (and its parents), job.json and job.log (both new),
// then starts `python -P -B -u -m nimbra.tui_worker --job-dir DIR
// --windows-job NAME -- ACTION ARGS...` in `cwd` with standard input from
// /dev/null and both output streams appended to job.log, and
// NIMBRA_CONFIGURATION_RECOVERY_DIR set to DIR/configuration-recovery.
// Errors name the folder or file that could not be made or resolved ("cannot
// create {path}: {system text}"), or say "path contains invalid UTF-8
// characters"; only a failure to start Python itself is about the program.
std::expected<LocalJob, LaunchError> launch_local_job(const std::filesystem::path& python, std::string_view action,
                                                      std::span<const std::string> args,
                                                      const std::filesystem::path& job_dir,
                                                      const std::filesystem::path& cwd);

// What one poll saw.
using JobPoll = std::expected<std::optional<std::int32_t>, std::string>;  // none: still running

// One non-blocking look at the job: releases a ready worker (when `release`),
// gives it up after 30 s without readiness, and handles its end once.
JobPoll poll_local_job(LocalJob& job, bool release, JobClock::time_point now = JobClock::now());

// Stops the job's whole process group (SIGTERM, then SIGKILL after 2 s on
// a later poll); nothing when it has already ended.
std::expected<void, std::string> stop_local_job(LocalJob& job);

}  // namespace tessor_tui::job
