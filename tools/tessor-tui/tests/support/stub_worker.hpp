// Runs the runtime stand-in's job worker (tests/stubs/nimbra) to completion
// in a prepared job folder, the way the controller's tests need a real
// worker's records without the launcher.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "base/proc.hpp"
#include "test_support/files.hpp"

namespace tessor_tui::testing {

// A saved configuration the stand-in's forecast runs are summarised against.
inline constexpr std::string_view kStandInConfiguration = R"([experiment]
start_time = 2024-05-01T00:00:00Z
run_seconds = 10800
restart_interval_s = 3600

[[domain]]
grid_id = 1
history_interval_s = 3600
)";

inline std::string stubs_dir() { return test_support::source_path("tools/tessor-tui/tests/stubs").string(); }

// The command line of the worker: python3 -P -B -u -m nimbra.tui_worker ...
inline std::vector<std::string> stub_worker_argv(const std::filesystem::path& job_dir,
                                                 std::span<const std::string> cli_args) {
  std::vector<std::string> argv = {
      "/usr/bin/python3", "-P",          "-B", "-u", "-m", "nimbra.tui_worker", "--job-dir", job_dir.string(),
      "--windows-job",    "tessor-test", "--"};
  argv.insert(argv.end(), cli_args.begin(), cli_args.end());
  return argv;
}

// The environment that makes the stand-in importable and scripts it.
inline std::vector<std::pair<std::string, std::string>> stub_environment(const std::filesystem::path& scenario) {
  return {{"PYTHONPATH", stubs_dir()}, {"TESSOR_NIMBRA_SCENARIO", scenario.string()}};
}

// Writes the scenario beside the job folder, creates `start` so the worker
// does not wait, runs it in `cwd` with job.log as its output and waits.
inline base::proc::ExitStatus run_stub_worker(const std::filesystem::path& job_dir, const std::filesystem::path& cwd,
                                              std::span<const std::string> cli_args, std::string_view scenario) {
  const auto scenario_path = job_dir.parent_path() / (job_dir.filename().string() + "-scenario.json");
  test_support::write_text(scenario_path, scenario);
  test_support::write_text(job_dir / "start", "");
  base::proc::Command c;
  c.argv = stub_worker_argv(job_dir, cli_args);
  c.cwd = cwd;
  c.env = stub_environment(scenario_path);
  c.stdout_mode = base::proc::Output::File;
  c.stderr_mode = base::proc::Output::File;
  c.output_file = job_dir / "job.log";
  auto child = base::proc::spawn(c);
  if (!child) return base::proc::ExitStatus{-1, 0, false};
  auto status = child->wait_for(std::chrono::seconds(20));
  return status ? *status : child->kill();
}

}  // namespace tessor_tui::testing
