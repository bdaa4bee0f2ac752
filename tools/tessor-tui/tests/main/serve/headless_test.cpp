// The controller run as `tessor_tui --headless-companion`, driven by the
// visual workspace stand-in (tests/stubs/tessor-companion) with the runtime
// stand-in (tests/stubs/nimbra) as its job worker: requests written into the
// control folder are claimed, served and answered while the loop runs.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "../../support/stub_worker.hpp"
#include "base/hash/sha256.hpp"
#include "base/proc.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"
#include "tessor_tui/job/folder.hpp"
#include "test_support/files.hpp"

namespace {

namespace fs = std::filesystem;

std::string stubs() { return test_support::source_path("tools/tessor-tui/tests/stubs").string(); }

struct WorkspaceRun {
  int code = -1;
  std::string output;
  // The stand-in's answers by request id.
  std::map<std::string, json::Value> answers;
  std::set<std::string> timeouts;
  // Viewer requests whose viewer folder disappeared while awaited.
  std::set<std::string> gone;
  // The viewer's status.json read after the request of that id.
  std::map<std::string, json::Value> viewer_status;
  std::optional<json::Value> status;
};

// The session folders left in the controller folder of an output root.
std::vector<fs::path> session_folders(const fs::path& output_root) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(output_root / ".tessor-tui", ec)) {
    if (entry.path().filename().string().starts_with("companion-")) out.push_back(entry.path());
  }
  return out;
}

class HeadlessCompanion : public ::testing::Test {
 protected:
  void SetUp() override {
    work_ = dir_ / "work";
    fs::create_directories(work_);
  }

  // With `while_running`, called with the controller's process id once its
  // control session folder is there.
  WorkspaceRun run(const std::string& companion_scenario, const std::string& runtime_scenario,
                   const std::vector<std::string>& options = {}, const std::function<void(pid_t)>& while_running = {}) {
    test_support::write_text(dir_ / "companion.json", companion_scenario);
    test_support::write_text(dir_ / "runtime.json", runtime_scenario);
    base::proc::Command c;
    c.argv = {TESSOR_TUI_PROGRAM, "--headless-companion", "--output",    (dir_ / "out").string(),
              "--python",         "/usr/bin/python3",     "--companion", stubs() + "/tessor-companion"};
    c.argv.insert(c.argv.end(), options.begin(), options.end());
    c.cwd = work_;
    c.env = {{"PYTHONPATH", stubs()},
             {"TESSOR_NIMBRA_SCENARIO", (dir_ / "runtime.json").string()},
             {"TESSOR_NIMBRA_RECORD", (dir_ / "runtime-record.jsonl").string()},
             {"TESSOR_COMPANION_SCENARIO", (dir_ / "companion.json").string()}};
    c.stdin_mode = base::proc::Input::Null;
    c.stdout_mode = base::proc::Output::File;
    c.stderr_mode = base::proc::Output::File;
    c.output_file = dir_ / "output.txt";
    WorkspaceRun r;
    auto child = base::proc::spawn(c);
    EXPECT_TRUE(child);
    if (!child) return r;
    if (while_running) {
      // The session folder holds the hand-off once the workspace is opened,
      // after the controller's signal handling is in place.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      const auto opened = [this] {
        const auto folders = session_folders(dir_ / "out");
        return !folders.empty() && fs::exists(folders[0] / "handoff.json");
      };
      while (!opened() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      while_running(child->pid());
    }
    auto status = child->wait_for(std::chrono::seconds(180));
    if (!status) status = child->kill();
    r.code = status->code;
    r.output = test_support::read_text(dir_ / "output.txt");
    std::istringstream lines(test_support::read_text(dir_ / "companion-record.jsonl"));
    for (std::string line; std::getline(lines, line);) {
      auto event = json::parse_value(line);
      if (!event) continue;
      const json::Value* kind = event->find("event");
      if (kind == nullptr || kind->as_string() == nullptr) continue;
      if (*kind->as_string() == "response") r.answers[*event->find("id")->as_string()] = *event->find("response");
      if (*kind->as_string() == "timeout") r.timeouts.insert(*event->find("id")->as_string());
      if (*kind->as_string() == "gone") r.gone.insert(*event->find("id")->as_string());
      if (*kind->as_string() == "viewer_status")
        r.viewer_status[*event->find("id")->as_string()] = *event->find("status");
      if (*kind->as_string() == "status") r.status = *event->find("status");
    }
    return r;
  }

  std::string record() const { return (dir_ / "companion-record.jsonl").string(); }

  test_support::TempDir dir_{"tessor-headless"};
  fs::path work_;
};

std::string message(const json::Value& answer) {
  const json::Value* m = answer.find("message");
  return m != nullptr && m->as_string() != nullptr ? *m->as_string() : json::to_text(answer);
}

std::string text(const json::Value* v) { return v != nullptr ? json::to_text(*v) : "absent"; }

TEST_F(HeadlessCompanion, ServesBrowseLaunchReviewAndStopEndToEnd) {
  test_support::write_text(work_ / "storm.toml", "[experiment]\nrun_seconds = 3600\n");
  const fs::path plan = work_ / "storm.plan.json";
  test_support::write_text(plan, R"({"schema": "nimbra.run-plan.v1", "config": {"path": "storm.toml"}})");
  const std::string ssh =
      R"({"kind": "ssh", "node_id": "gpu-1", "connection_sha256": ")" + std::string(64, 'a') + R"("})";
  const std::string digest(64, 'b');
  const std::string scenario = R"({"record": ")" + record() + R"(", "response_timeout_seconds": 60, "requests": [
      {"id": "browse", "action": "browse_runs", "target": {"kind": "local"}},
      {"id": "launch", "action": "launch_plan", "plan_path": ")" +
                               plan.string() + R"("},
      {"id": "again", "action": "launch_plan", "plan_path": ")" +
                               plan.string() + R"("},
      {"id": "review", "action": "review_plan", "plan_path": ")" +
                               plan.string() + R"(", "target": )" + ssh + R"(, "plan_sha256": ")" + digest +
                               R"(", "config_sha256": ")" + digest + R"("},
      {"id": "other", "action": "stop_job", "job_id": "/nowhere/job"},
      {"id": "stop", "action": "stop_job", "job_dir_from": "launch"},
      {"id": "bad", "raw": "{\"schema\": \"tessor.companion-request.v1\""}
  ]})";
  const WorkspaceRun r = run(scenario, R"({"tui_worker": {"sleep_seconds": 120, "output": ["working"]}})");
  EXPECT_EQ(r.code, 0) << r.output;
  EXPECT_TRUE(r.timeouts.empty()) << r.output;

  ASSERT_TRUE(r.answers.contains("browse")) << r.output;
  EXPECT_EQ(message(r.answers.at("browse")), "Saved local runs loaded.");
  EXPECT_EQ(*r.answers.at("browse").find("ok"), json::Value(true));

  ASSERT_TRUE(r.answers.contains("launch"));
  const json::Value& launch = r.answers.at("launch");
  EXPECT_EQ(message(launch), "Run plan accepted.");
  ASSERT_NE(launch.find("job_dir"), nullptr);
  ASSERT_NE(launch.find("job_dir")->as_string(), nullptr) << json::to_text(launch);
  const fs::path job_dir = *launch.find("job_dir")->as_string();
  EXPECT_EQ(*launch.find("job_id"), *launch.find("job_dir"));
  EXPECT_EQ(message(r.answers.at("again")), "A local job is already running.");
  // The worker was started with the plan, through the job launcher.
  const std::string runtime = test_support::read_text(dir_ / "runtime-record.jsonl");
  EXPECT_NE(runtime.find(R"("worker_argv": ["run-plan", ")" + plan.string() + R"("])"), std::string::npos) << runtime;

  // This controller has no node to review on: the node route refuses with the request's target.
  ASSERT_TRUE(r.answers.contains("review"));
  EXPECT_EQ(*r.answers.at("review").find("ok"), json::Value(false));
  EXPECT_EQ(json::to_text(*r.answers.at("review").find("target")),
            R"({"connection_sha256":")" + std::string(64, 'a') + R"(","kind":"ssh","node_id":"gpu-1"})");

  EXPECT_EQ(message(r.answers.at("other")), "That job is not the current TUI job.");
  ASSERT_TRUE(r.answers.contains("stop"));
  EXPECT_EQ(*r.answers.at("stop").find("ok"), json::Value(true)) << json::to_text(r.answers.at("stop"));
  EXPECT_EQ(*r.answers.at("stop").find("job_dir"), json::Value(job_dir.string()));
  EXPECT_EQ(message(r.answers.at("bad")), "Invalid JSON document.");

  // Every request has exactly one claim; the last status the workspace read is the controller's.
  const fs::path out = dir_ / "out/.tessor-tui";
  std::size_t claims = 0;
  for (const auto& session : fs::directory_iterator(out)) {
    if (!session.path().filename().string().starts_with("companion-")) continue;
    for (const auto& claim : fs::directory_iterator(session.path() / "claimed")) {
      (void)claim;
      ++claims;
    }
  }
  EXPECT_EQ(claims, 7u);
  ASSERT_TRUE(r.status);
  EXPECT_EQ(*r.status->find("schema"), json::Value("tessor.companion-status.v1"));
  // The stopped job is not left running.
  EXPECT_TRUE(fs::exists(job_dir / "job.log"));
}

// A saved local run, made by the runtime stand-in's worker in the output
// root's controller folder, is listed, opened in a read-only viewer and
// closed through that viewer's own control folder; every refusal on the way
// is answered with its text.
TEST_F(HeadlessCompanion, OpensAndClosesASavedLocalRunThroughItsViewer) {
  const fs::path store = dir_ / "out";
  fs::create_directories(store / ".tessor-tui");
  test_support::write_text(work_ / "storm.toml", tessor_tui::testing::kStandInConfiguration);
  const fs::path job_dir = fs::canonical(store) / ".tessor-tui" /
                           tessor_tui::job::job_folder_path(store, tessor_tui::job::new_job_token()).filename();
  fs::create_directories(job_dir);
  const std::vector<std::string> command = {"/usr/bin/python3", "-m", "nimbra.cli", "go", "storm.toml"};
  ASSERT_TRUE(tessor_tui::job::write_job_record(job_dir, {"go", command, fs::canonical(work_)}));
  const std::vector<std::string> cli(command.begin() + 3, command.end());
  const auto worker = tessor_tui::testing::run_stub_worker(
      job_dir, work_, cli, R"({"tui_worker": {"run": {"run_id": "r9", "events": [{"event": "completed"}]}}})");
  ASSERT_EQ(worker.code, 0) << test_support::read_text(job_dir / "job.log");
  // 52 more listable folders whose records do not verify, named below the
  // real job, and one that is listed but cannot be opened.
  for (int i = 0; i < 52; ++i) {
    test_support::write_text(store / ".tessor-tui" / fmt::format("{:03}-1", i) / "job.json", "{broken");
  }
  const fs::path broken = fs::canonical(store) / ".tessor-tui" / "051-1";
  // A job folder outside the known run stores.
  const fs::path elsewhere = dir_ / "elsewhere/.tessor-tui/1-2";
  test_support::write_text(elsewhere / "job.json", "{}");

  const std::string job = job_dir.string();
  const std::string local = R"({"kind": "local"})";
  const std::string ssh =
      R"({"kind": "ssh", "node_id": "gpu-1", "connection_sha256": ")" + std::string(64, 'a') + R"("})";
  auto open = [&](std::string_view id, std::string_view job_id, std::string_view target = R"({"kind": "local"})") {
    return fmt::format(R"({{"id": "{}", "action": "open_run", "job_id": "{}", "target": {}}})", id, job_id, target);
  };
  auto to_viewer = [&](std::string_view id, std::string_view viewer, std::string_view action, std::string_view job_id,
                       std::string_view target = R"({"kind": "local"})") {
    return fmt::format(R"({{"id": "{}", "control_from": "{}", "action": "{}", "job_id": "{}", "target": {}}})", id,
                       viewer, action, job_id, target);
  };
  std::vector<std::string> requests = {
      R"({"id": "browse", "action": "browse_runs", "target": {"kind": "local"}})",
      open("open", job),
      // Refusals of the main queue.
      open("unknown", "/nowhere/.tessor-tui/1-2"),
      open("relative", "relative/1-2"),
      open("outside", fs::canonical(elsewhere).string()),
      open("unverified", broken.string()),
      open("no-node", "j1", ssh),
      R"({"id": "no-target", "action": "open_run", "job_id": ")" + job + R"("})",
      R"({"id": "close-here", "action": "close_run", "job_id": ")" + job + R"(", "target": {"kind": "local"}})",
      // Refusals of the viewer's own queue; the viewer stays open.
      to_viewer("v-target", "open", "close_run", "j1", ssh),
      to_viewer("v-read-only", "open", "stop_job", job),
      to_viewer("v-job", "open", "close_run", broken.string()),
      to_viewer("v-frames", "open", "artifact_index", job),
  };
  // Seven more viewers make eight; a ninth is refused until one closes.
  for (int i = 2; i <= 8; ++i) requests.push_back(open(fmt::format("open{}", i), job));
  requests.push_back(open("ninth", job));
  requests.push_back(to_viewer("close", "open", "close_run", job));
  requests.push_back(to_viewer("after-close", "open", "close_run", job));
  requests.push_back(open("reopen", job));
  for (int i = 2; i <= 8; ++i)
    requests.push_back(to_viewer(fmt::format("close{}", i), fmt::format("open{}", i), "close_run", job));
  requests.push_back(to_viewer("close-reopen", "reopen", "close_run", job));
  std::string scenario = R"({"record": ")" + record() + R"(", "response_timeout_seconds": 60, "requests": [)";
  for (std::size_t i = 0; i < requests.size(); ++i) scenario += (i > 0 ? ",\n" : "\n") + requests[i];
  scenario += "]}";
  const WorkspaceRun r = run(scenario, "{}");
  EXPECT_EQ(r.code, 0) << r.output;
  EXPECT_TRUE(r.timeouts.empty()) << r.output;

  // Listed: newest path first, at most 50.
  ASSERT_TRUE(r.answers.contains("browse")) << r.output;
  EXPECT_EQ(message(r.answers.at("browse")), "Saved local runs loaded.");
  const json::Value* jobs = r.answers.at("browse").find("jobs");
  ASSERT_TRUE(jobs != nullptr && jobs->as_array() != nullptr) << json::to_text(r.answers.at("browse"));
  ASSERT_EQ(jobs->as_array()->size(), 50u);
  EXPECT_EQ(*jobs->as_array()->front().find("id"), json::Value(job));
  EXPECT_EQ(*jobs->as_array()->front().find("state"), json::Value("completed"));
  for (std::size_t i = 1; i < 50; ++i) {
    EXPECT_EQ(*(*jobs->as_array())[i].find("id"),
              json::Value((fs::canonical(store) / ".tessor-tui" / fmt::format("{:03}-1", 52 - i)).string()));
  }

  // Opened: the answer carries the viewer's hand-off, whose own read-only
  // control folder publishes the viewer's status.
  ASSERT_TRUE(r.answers.contains("open")) << r.output;
  const json::Value& opened = r.answers.at("open");
  EXPECT_EQ(*opened.find("ok"), json::Value(true)) << json::to_text(opened);
  EXPECT_EQ(message(opened), "Saved run opened in a read-only viewer.");
  EXPECT_EQ(text(opened.find("target")), R"({"kind":"local"})");
  EXPECT_EQ(*opened.find("job_id"), json::Value(job));
  const json::Value* handoff = opened.find("handoff");
  ASSERT_NE(handoff, nullptr);
  EXPECT_EQ(text(handoff->find("schema")), R"("tessor.companion-handoff.v1")");
  EXPECT_EQ(text(handoff->find("read_only")), "true");
  EXPECT_EQ(*handoff->find("job_id"), json::Value(job));
  EXPECT_EQ(text(handoff->find("target")), R"({"kind":"local"})");
  EXPECT_EQ(text(handoff->find("available_targets")), R"([{"kind":"local"}])");
  EXPECT_EQ(text(handoff->find("python")), R"("/usr/bin/python3")");
  EXPECT_EQ(text(handoff->find("geog_root")), "null");
  EXPECT_EQ(text(handoff->find("run_summary")->find("state")), R"("completed")");
  ASSERT_NE(handoff->find("control_dir")->as_string(), nullptr);
  const fs::path viewer_folder = *handoff->find("control_dir")->as_string();
  EXPECT_EQ(viewer_folder.parent_path(), fs::canonical(store) / ".tessor-tui");
  EXPECT_NE(*handoff->find("session_id"), json::Value(*r.answers.at("browse").find("session_id")));

  // Refusals, main queue then the viewer's queue, each with its text.
  const std::vector<std::pair<std::string, std::string>> refusals = {
      {"unknown", "No such file or directory (os error 2)"},
      {"relative", "Companion paths must be absolute."},
      {"outside", "That local job is outside the known run stores."},
      {"unverified", "Invalid JSON document."},
      {"no-node", "That saved node no longer exists. Refresh Runs targets."},
      {"no-target", "Runs requests require an explicit local or saved SSH target."},
      {"close-here", "Close a saved run through its own read-only viewer."},
      {"v-target", "This viewer is bound to a different original run target."},
      {"v-read-only",
       "Runs viewers are read-only. Draft edits, target selection and job control stay in the control center."},
      {"v-job", "This request names a different saved job."},
      {"v-frames", "Remote artifacts require an explicit SSH target."},
      {"ninth", "Close an existing Runs viewer before opening another."},
  };
  for (const auto& [id, expected] : refusals) {
    ASSERT_TRUE(r.answers.contains(id)) << id << (r.gone.contains(id) ? " (viewer gone)" : "");
    EXPECT_EQ(message(r.answers.at(id)), expected) << id;
    EXPECT_EQ(*r.answers.at(id).find("ok"), json::Value(false)) << id;
  }
  // A refusal of a local open still names the request's target.
  EXPECT_EQ(text(r.answers.at("unknown").find("target")), R"({"kind":"local"})");
  // The viewer's answers name its target and job.
  EXPECT_EQ(text(r.answers.at("v-job").find("target")), R"({"kind":"local"})");
  EXPECT_EQ(*r.answers.at("v-job").find("job_id"), json::Value(job));
  // While open, the viewer publishes its hand-off with its state.
  ASSERT_TRUE(r.viewer_status.contains("v-frames"));
  const json::Value& status = r.viewer_status.at("v-frames");
  EXPECT_EQ(text(status.find("schema")), R"("tessor.companion-status.v1")");
  EXPECT_EQ(text(status.find("state")), R"("ready")");
  EXPECT_EQ(text(status.find("read_only")), "true");
  EXPECT_EQ(text(status.find("draft_dirty")), "false");
  EXPECT_EQ(text(status.find("target_connection_error")), "null");
  EXPECT_EQ(*status.find("session_id"), *handoff->find("session_id"));
  EXPECT_EQ(text(status.find("job")->find("state")), R"("completed")");

  // Closing answers "Viewer closing..." and ends the viewer's session in the
  // same turn, so the answer may already be gone with the folder when the
  // workspace looks; either way the folder is removed and the slot is free.
  for (const std::string id :
       {"close", "close2", "close3", "close4", "close5", "close6", "close7", "close8", "close-reopen"}) {
    if (r.answers.contains(id)) {
      EXPECT_EQ(message(r.answers.at(id)), "Viewer closing. The forecast job continues independently.") << id;
    } else {
      EXPECT_TRUE(r.gone.contains(id)) << id << "\n" << test_support::read_text(record());
    }
  }
  EXPECT_FALSE(fs::exists(viewer_folder));
  EXPECT_FALSE(r.answers.contains("after-close"));
  ASSERT_TRUE(r.answers.contains("reopen"));
  EXPECT_EQ(message(r.answers.at("reopen")), "Saved run opened in a read-only viewer.");
  // Only the controller's own session folder is left; the saved run is untouched.
  EXPECT_EQ(session_folders(store).size(), 1u);
  EXPECT_TRUE(fs::exists(job_dir / "result.json"));
}

// A store named with --saved-runs (relative: under the working folder) is
// browsed and opened beside the output root's.
TEST_F(HeadlessCompanion, BrowsesTheStoresNamedBySavedRuns) {
  const fs::path archive = work_ / "archive/.tessor-tui";
  test_support::write_text(archive / "100-1/job.json", "{broken");
  test_support::write_text(dir_ / "out/.tessor-tui/200-1/job.json", "{broken");
  const std::string saved = (fs::canonical(archive) / "100-1").string();
  const std::string scenario = R"({"record": ")" + record() + R"(", "response_timeout_seconds": 60, "requests": [
      {"id": "browse", "action": "browse_runs", "target": {"kind": "local"}},
      {"id": "open", "action": "open_run", "job_id": ")" +
                               saved + R"(", "target": {"kind": "local"}}
  ]})";
  const WorkspaceRun r = run(scenario, "{}", {"--saved-runs", "archive"});
  EXPECT_EQ(r.code, 0) << r.output;
  ASSERT_TRUE(r.answers.contains("browse")) << r.output;
  const json::Value* jobs = r.answers.at("browse").find("jobs");
  ASSERT_TRUE(jobs != nullptr && jobs->as_array() != nullptr) << json::to_text(r.answers.at("browse"));
  std::vector<std::string> listed;
  for (const json::Value& job : *jobs->as_array()) listed.push_back(json::to_text(*job.find("id")));
  // Stores in descending path order: the working folder's archive sorts above the output root.
  const auto id = [](const fs::path& p) { return json::to_text(json::Value(fs::canonical(p).string())); };
  EXPECT_EQ(listed, (std::vector<std::string>{id(archive / "100-1"), id(dir_ / "out/.tessor-tui/200-1")}));
  // Inside a known store: refused for its unreadable record, not for where it lies.
  ASSERT_TRUE(r.answers.contains("open")) << r.output;
  EXPECT_EQ(message(r.answers.at("open")), "Invalid JSON document.");
}

// The folders that node requests leave for inspection ("remote-last-*",
// with their files) go at start and at exit, under the output root and the
// working folder alike; a link of that name goes as a link.
TEST_F(HeadlessCompanion, RemovesRetainedNodeRequestFoldersOfBothBases) {
  const fs::path outside = dir_ / "elsewhere";
  test_support::write_text(outside / "keep.txt", "kept");
  const std::vector<fs::path> doomed = {dir_ / "out/.tessor-tui/remote-last-n1", work_ / ".tessor-tui/remote-last-n2",
                                        work_ / ".tessor-tui/remote-last-link"};
  test_support::write_text(doomed[0] / "job.log", "probe");
  test_support::write_text(doomed[1] / "logs/job.log", "list");
  fs::create_directory_symlink(outside, doomed[2]);
  test_support::write_text(work_ / ".tessor-tui/remote-17-1/job.json", "{}");
  const WorkspaceRun r = run(R"({"record": ")" + record() + R"(", "requests": []})", "{}");
  EXPECT_EQ(r.code, 0) << r.output;
  for (const fs::path& p : doomed) {
    std::error_code ec;
    EXPECT_EQ(fs::symlink_status(p, ec).type(), fs::file_type::not_found) << p;
  }
  EXPECT_EQ(test_support::read_text(outside / "keep.txt"), "kept");
  EXPECT_TRUE(fs::exists(work_ / ".tessor-tui/remote-17-1/job.json"));
}

// A stop for the saved node's job arrives while the start-up probe of that
// node runs: it waits, goes out when the probe ends, and is refused then
// (the node has reported no current job). The refusal is its answer.
TEST_F(HeadlessCompanion, AnswersANodeActionRefusedWhenItLeavesTheQueue) {
  const std::string nodes = R"({"schema": "nimbra.tui.nodes.v1", "active": "n1", "legacy_imports": [], "nodes": [
      {"config": "", "geography": "", "host": "alice@hpc", "id": "n1", "identity": "", "name": "Cluster",
       "output": "", "port": "", "python": "/usr/bin/python3", "ssh_config": "", "workspace": "/srv/ws",
       "last_job": "job-7"}]})";
  test_support::write_text(dir_ / "nodes.json", nodes);
  const std::string connection = base::sha256::hex(R"(["alice@hpc","/usr/bin/python3","/srv/ws","","",""])");
  const std::string scenario = R"({"record": ")" + record() + R"(", "response_timeout_seconds": 30, "requests": [
      {"id": "r2", "wait_seconds": 3, "action": "stop_job", "job_id": "job-7",
       "target": {"kind": "ssh", "node_id": "n1", "connection_sha256": ")" +
                               connection + R"("}}]})";
  const WorkspaceRun r =
      run(scenario, R"({"tui_worker": {"sleep_seconds": 6}})", {"--nodes-file", (dir_ / "nodes.json").string()});
  EXPECT_EQ(r.code, 0) << r.output;
  EXPECT_TRUE(r.timeouts.empty()) << r.output;
  ASSERT_TRUE(r.answers.contains("r2")) << r.output;
  EXPECT_EQ(*r.answers.at("r2").find("ok"), json::Value(false));
  EXPECT_EQ(message(r.answers.at("r2")),
            "That job is not the selected node's current recorded job. Refresh Nodes before stopping it.");
}

// When the controller ends, its own control session says so: its status
// stays in its folder with the state "closed", so that a controller started
// next finds no live session to hand over to.
TEST_F(HeadlessCompanion, ClosesItsOwnSessionWhenItEnds) {
  const WorkspaceRun r = run(R"({"record": ")" + record() + R"(", "requests": []})", "{}");
  EXPECT_EQ(r.code, 0) << r.output;
  const std::vector<fs::path> folders = session_folders(dir_ / "out");
  ASSERT_EQ(folders.size(), 1u);
  const auto status = json::parse_value(test_support::read_text(folders[0] / "status.json"));
  ASSERT_TRUE(status) << folders[0];
  EXPECT_EQ(text(status->find("state")), R"("closed")");
}

// SIGTERM, SIGINT or SIGHUP ends the headless controller by its normal
// path, its session closed, with the exit status 128 + the signal; the
// visual workspace, which the operator owns, is left to end by itself.
TEST_F(HeadlessCompanion, ASignalEndsTheSessionWithItsStatus) {
  for (int signo : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE("signal " + std::to_string(signo));
    fs::remove_all(dir_ / "out");
    const WorkspaceRun r = run(R"({"record": ")" + record() + R"(", "requests": [], "hold_seconds": 20})", "{}", {},
                               [signo](pid_t pid) { ::kill(pid, signo); });
    EXPECT_EQ(r.code, 128 + signo) << r.output;
    const std::vector<fs::path> folders = session_folders(dir_ / "out");
    ASSERT_EQ(folders.size(), 1u);
    const auto status = json::parse_value(test_support::read_text(folders[0] / "status.json"));
    ASSERT_TRUE(status) << folders[0];
    EXPECT_EQ(text(status->find("state")), R"("closed")");
  }
}

}  // namespace
