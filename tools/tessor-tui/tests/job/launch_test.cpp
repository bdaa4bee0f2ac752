#include "tessor_tui/job/launch.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>
#include <stdlib.h>

#include <thread>

#include "../support/stub_worker.hpp"
#include "base/fs.hpp"
#include "json/value.hpp"
#include "test_support/files.hpp"
#include "test_support/processes.hpp"

namespace {

namespace fs = std::filesystem;
namespace job = tessor_tui::job;

class Launch : public ::testing::Test {
 protected:
  // The launcher passes our environment on: point it at the stand-in.
  job::LocalJob start(std::string_view scenario, std::vector<std::string> args = {"check", "storm.toml"}) {
    // The scenario has to be on disk before the launch, since the worker is pointed to it by a
    // path in its environment. The variables stay set in the test process and are overwritten by
    // the next start.
    test_support::write_text(dir_ / "scenario.json", scenario);
    ::setenv("PYTHONPATH", tessor_tui::testing::stubs_dir().c_str(), 1);
    ::setenv("TESSOR_NIMBRA_SCENARIO", (dir_ / "scenario.json").c_str(), 1);
    const std::string action = args.front();
    args.erase(args.begin());
    // The job folder is jobs/one for each launch, so a test that starts another worker clears jobs
    // first. The front of args has become the action and is no longer among the arguments.
    auto j = job::launch_local_job("/usr/bin/python3", action, args, dir_ / "jobs/one", dir_.path());
    EXPECT_TRUE(j) << j.error().text;
    return std::move(*j);
  }
  static std::int32_t run_to_end(job::LocalJob& j) {
    const auto deadline = job::JobClock::now() + std::chrono::seconds(20);
    while (job::JobClock::now() < deadline) {
      // Two layers come back: the outer one is false on an error, the inner one is empty while the
      // worker has not ended. Passing true lets the poll release the worker.
      auto p = job::poll_local_job(j, true);
      EXPECT_TRUE(p);
      if (p && *p) return **p;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "job did not end";
    return -1;
  }
  static std::size_t launcher_lines(const job::LocalJob& j) {
    const std::string log = test_support::read_text(j.job_dir / "job.log");
    std::size_t n = 0;
    for (std::size_t at = log.find("[TUI launcher] "); at != std::string::npos;
         at = log.find("[TUI launcher] ", at + 1))
      ++n;
    return n;
  }
  test_support::TempDir dir_{"tessor-launch"};
};

TEST_F(Launch, VerifiedAndUnverifiedEnds) {
  auto ok = start("{}");
  EXPECT_EQ(run_to_end(ok), 0);
  EXPECT_EQ(ok.note, std::nullopt);
  EXPECT_FALSE(fs::exists(ok.job_dir / "launcher-result.json"));
  EXPECT_TRUE(ok.job_object.name.starts_with("Local\\TessorTui-"));
  fs::remove_all(dir_ / "jobs");

  // Exit code 0 alone is no proof of success: without a receipt the job ends with 1, and the real
  // 0 is kept as os_exit_code.
  auto unverified = start(R"({"tui_worker": {"receipt": false}})");
  EXPECT_EQ(run_to_end(unverified), 1);
  ASSERT_TRUE(unverified.note);
  EXPECT_TRUE(
      unverified.note->starts_with("The command exited with code 0, but Tessor could not verify its completion."))
      << *unverified.note;
  EXPECT_TRUE(unverified.note->ends_with(
      "Completion check: worker completion receipt is missing or unreadable: " + base::fs::os_error_text(ENOENT) + "."))
      << *unverified.note;
  EXPECT_EQ(launcher_lines(unverified), 1u);
  const std::string launcher = test_support::read_text(unverified.job_dir / "launcher-result.json");
  EXPECT_EQ(test_support::read_text(unverified.job_dir / "result.json"), launcher);
  auto doc = *json::parse_value(launcher);
  EXPECT_EQ(doc.find("exit_code")->as_i64(), 1);
  EXPECT_EQ(doc.find("os_exit_code")->as_i64(), 0);
  EXPECT_EQ(*doc.find("status"), json::Value("failed"));
  fs::remove_all(dir_ / "jobs");

  // A receipt naming another process's exit status does not match.
  auto wrong = start(R"({"tui_worker": {"exit_code": 3, "receipt_pid": 1}})");
  EXPECT_EQ(run_to_end(wrong), 3);
  EXPECT_FALSE(fs::exists(wrong.job_dir / "launcher-result.json"));  // pid is not part of this check
}

// The job object of a launch is named for the controller and the clock, is
// given to the worker by that name, and holds the worker as the leader of its
// process group.
TEST_F(Launch, TheWorkerIsInTheJobObjectItIsNamedFor) {
  auto made = job::create_job_object();
  ASSERT_TRUE(made) << made.error();
  const std::string prefix = "Local\\TessorTui-" + std::to_string(::getpid()) + "-";
  ASSERT_TRUE(made->name.starts_with(prefix)) << made->name;
  const std::string ns = made->name.substr(prefix.size());
  EXPECT_FALSE(ns.empty());
  EXPECT_EQ(ns.find_first_not_of("0123456789"), std::string::npos) << made->name;

  auto j = start("{}");
  // Asked before the first poll, because once an ended child has been collected its pid no longer
  // names a process group.
  EXPECT_EQ(::getpgid(j.child.pid()), j.child.pid());
  EXPECT_TRUE(job::assign_to_job_object(j.job_object, j.child));
  EXPECT_EQ(run_to_end(j), 0);
  const auto process = *json::parse_value(test_support::read_text(j.job_dir / "process.json"));
  EXPECT_EQ(*process.find("windows_job"), json::Value(j.job_object.name));
  EXPECT_EQ(process.find("pid")->as_i64(), j.child.pid());
  // A worker that is not there cannot be placed: the system's error.
  auto none = job::assign_to_job_object(j.job_object, base::proc::Child{});
  ASSERT_FALSE(none);
  EXPECT_NE(none.error().find("(os error "), std::string::npos) << none.error();
}

// An account of the end that cannot be recorded extends the note with the
// system's message alone.
TEST_F(Launch, UnsavedCompletionDetailsGiveTheSystemsMessage) {
  auto j = start(R"({"tui_worker": {"receipt": false}})");
  // A file cannot be renamed over a folder, so recording fails with EISDIR; the entry inside keeps
  // the folder from being removed as an empty one.
  fs::create_directories(j.job_dir / "launcher-result.json" / "inside");  // a folder where the account goes
  // The failed recording changes the note and not the exit code. The checks below add that
  // result.json is not written either and that no temporary stays behind.
  EXPECT_EQ(run_to_end(j), 1);
  ASSERT_TRUE(j.note);
  EXPECT_TRUE(j.note->ends_with(" Could not save the completion details: " + base::fs::os_error_text(EISDIR) + "."))
      << *j.note;
  EXPECT_FALSE(fs::exists(j.job_dir / "result.json"));
  for (const auto& e : fs::directory_iterator(j.job_dir)) {
    EXPECT_FALSE(e.path().filename().string().starts_with("launcher-result.tmp")) << e.path();
  }
}

TEST_F(Launch, StopEndsTheWholeGroup) {
  auto j = start(R"({"tui_worker": {"grandchildren": 2, "hang": true}})");
  const auto deadline = job::JobClock::now() + std::chrono::seconds(20);
  // Polling releases the worker; the stop must wait until the pids of the grandchildren are on
  // disk, or there would be nothing to check afterwards.
  while (!fs::exists(j.job_dir / "grandchildren.json") && job::JobClock::now() < deadline) {
    ASSERT_TRUE(job::poll_local_job(j, true));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const auto pids = *json::parse_value(test_support::read_text(j.job_dir / "grandchildren.json"));
  ASSERT_TRUE(job::stop_local_job(j));
  const auto first_stop = j.stop_requested_at;
  // A repeated stop succeeds but keeps the time of the first request, so asking again does not
  // move it.
  ASSERT_TRUE(job::stop_local_job(j));
  EXPECT_EQ(j.stop_requested_at, first_stop);
  EXPECT_EQ(run_to_end(j), 130);
  // The grandchildren are not this process's own children, so it cannot wait on them directly and
  // gives the system a moment to clear them away.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  for (const auto& p : *pids.as_array()) {
    EXPECT_FALSE(test_support::process_running(*p.as_i64())) << "grandchild " << *p.as_i64() << " survived";
  }
  ASSERT_TRUE(j.note);
  EXPECT_TRUE(j.note->starts_with("Stopped owned process tree (OS exit 130).")) << *j.note;
  EXPECT_EQ(launcher_lines(j), 1u);
  auto doc = *json::parse_value(test_support::read_text(j.job_dir / "result.json"));
  EXPECT_EQ(*doc.find("status"), json::Value("stopped"));
  EXPECT_EQ(test_support::read_text(j.job_dir / "result.json"),
            test_support::read_text(j.job_dir / "launcher-result.json"));
  // A stop after the end changes nothing.
  EXPECT_TRUE(job::stop_local_job(j));
}

TEST_F(Launch, ReadyLimitAndReleaseOnlyWhenAsked) {
  auto j = start(R"({"tui_worker": {"hang": true}})");
  const auto deadline = job::JobClock::now() + std::chrono::seconds(20);
  while (!fs::exists(j.job_dir / "ready") && job::JobClock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // A ready worker alone is not enough: with false the poll must not create the start file.
  ASSERT_TRUE(job::poll_local_job(j, false));
  EXPECT_FALSE(fs::exists(j.job_dir / "start"));
  // Thirty seconds after the start without a release: given up.
  ASSERT_TRUE(job::poll_local_job(j, false, j.started + std::chrono::seconds(30)));
  // Passing a later time to the poll spares the test the 30 seconds. Giving up ends the worker
  // with 130 just like a stop, but stop_requested stays false, so the flag tells the two apart.
  EXPECT_TRUE(j.released && j.terminate_sent && !j.stop_requested);
  EXPECT_EQ(run_to_end(j), 130);
  ASSERT_TRUE(j.note);
  EXPECT_TRUE(
      j.note->starts_with("Python did not become ready within 30 seconds. The command was not released; "
                          "check the configured Python executable and open its log. The command exited with "
                          "code 130"))
      << *j.note;
}

}  // namespace
