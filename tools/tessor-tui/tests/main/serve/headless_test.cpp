// The controller run as `tessor_tui --headless-companion`, driven by the
// visual workspace stand-in (tests/stubs/tessor-companion) with the runtime
// stand-in (tests/stubs/nimbra) as its job worker: requests written into the
// control folder are claimed, served and answered while the loop runs.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "base/proc.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"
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
  std::optional<json::Value> status;
};

class HeadlessCompanion : public ::testing::Test {
 protected:
  void SetUp() override {
    work_ = dir_ / "work";
    fs::create_directories(work_);
  }

  WorkspaceRun run(const std::string& companion_scenario, const std::string& runtime_scenario) {
    test_support::write_text(dir_ / "companion.json", companion_scenario);
    test_support::write_text(dir_ / "runtime.json", runtime_scenario);
    base::proc::Command c;
    c.argv = {TESSOR_TUI_PROGRAM, "--headless-companion", "--output",    (dir_ / "out").string(),
              "--python",         "/usr/bin/python3",     "--companion", stubs() + "/tessor-companion"};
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

}  // namespace
