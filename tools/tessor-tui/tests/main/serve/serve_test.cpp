// The controller serving the visual workspace's control requests: routing,
// the local actions with their checks in order, the progress-window
// request, the downscale answers and the published status.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <string>
#include <vector>

#include "../python_json.hpp"
#include "base/hash/sha256.hpp"
#include "json/writer.hpp"
#include "tessor_tui/companion/session.hpp"
#include "tessor_tui/main/input/commands.hpp"
#include "tessor_tui/main/serve/companion_requests.hpp"
#include "tessor_tui/main/serve/downscale_answers.hpp"
#include "tessor_tui/main/serve/local_requests.hpp"
#include "tessor_tui/main/serve/workspace_status.hpp"
#include "tessor_tui/main/services/local_jobs.hpp"
#include "tessor_tui/main/tick/tick.hpp"
#include "test_support/files.hpp"
#include "../fakes.hpp"

namespace tessor_tui::main {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using testing::python_canonical;

// Runs the serving code against a real control folder in a temporary directory, with the clock and
// the job services replaced. Several tests call SetUp again for a fresh app. Files in work_
// survive that, and so do now_, launch_error_, launched_ and stops_, which SetUp does not reset.
class ServeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    work_ = dir_ / "work";
    fs::create_directories(work_);
    app_ = tessor_tui::main::testing::test_controller_app(work_, NodeStore{}, "/usr/bin/python3", dir_ / "out");
    // A repeated SetUp opens another session under the same output folder, so requests must be
    // written after the last SetUp to carry the current session id.
    auto session = companion::open_companion_session(app_.output_dir, false);
    ASSERT_TRUE(session) << session.error();
    app_.companion_session = CompanionSession{session->session_id, session->control_folder};
    app_.companion_session->bridge = *session;
    // Reads now_ at the time of the call, so a test moves the app's clock by adding to the member.
    app_.services.now = [this] { return now_; };
    // Local jobs start without a process: the folder and the command are
    // recorded, nothing runs.
    app_.services.launch_local_job = [this](const fs::path&, const std::string& action,
                                            const std::vector<std::string>& args, const fs::path& job_dir,
                                            const fs::path&) -> std::expected<LocalCommand, std::string> {
      // Checked before the folder is made and the action recorded, so a failed start leaves
      // launched_ unchanged.
      if (launch_error_) return std::unexpected(*launch_error_);
      fs::create_directories(job_dir);
      launched_.push_back(action);
      LocalCommand c;
      c.job_dir = job_dir;
      c.action = action;
      c.args = args;
      return c;
    };
    // Counts the call and marks the command as force-stopped, but leaves finished alone, so a test
    // has to end the job itself. Returning nullopt means success.
    app_.services.stop_local_job = [this](ControllerApp& app) -> std::optional<std::string> {
      ++stops_;
      if (app.local_command) app.local_command->force_stop = true;
      return std::nullopt;
    };
    // Dereferences the local command, so a snapshot may be asked for just while a command is set.
    app_.services.companion_local_job_snapshot = [](const ControllerApp& app, const fs::path&) {
      return std::optional<json::Value>(
          json::Value(json::Value::Object{{"job_dir", app.local_command->job_dir.string()}}));
    };
  }

  // Looked up on each call, because SetUp replaces the session and with it the folder.
  fs::path control() const { return app_.companion_session->folder; }

  // Drops a request of the current session into the queue.
  void request(const std::string& id, json::Value::Object members) {
    // Schema, session and id are written over whatever the caller passed, and the file is named
    // after the id, so the answer can be found under the same name.
    members["schema"] = "tessor.companion-request.v1";
    members["session_id"] = app_.companion_session->id;
    members["id"] = id;
    test_support::write_text(control() / "requests" / (id + ".json"), json::to_text(json::Value(std::move(members))));
  }

  // A missing or unreadable answer becomes a null value, which lets tests check for silence
  // without a separate file test. The read is limited to 1 MiB.
  json::Value response(const std::string& id) const {
    auto doc = json::read_json_document(control() / "responses" / (id + ".json"), 1 << 20);
    return doc ? *doc : json::Value();
  }

  // The placeholder stands for a missing file as well as for an answer without a text message. The
  // response is kept in a local because the pointer from find refers into it.
  std::string answer_of(const std::string& id) const {
    const json::Value r = response(id);
    const json::Value* m = r.find("message");
    return m != nullptr && m->as_string() != nullptr ? *m->as_string() : std::string("<no response>");
  }

  // Also false when there is no answer at all, so a check for a refusal should compare the text
  // too.
  bool ok_of(const std::string& id) const {
    const json::Value r = response(id);
    return r.find("ok") != nullptr && r.find("ok")->as_bool() != nullptr && *r.find("ok")->as_bool();
  }

  // Sets the command directly without going through the launch service, so launched_ stays empty
  // and a test can still prove that nothing was started.
  void running_job(bool finished = false) {
    LocalCommand c;
    c.job_dir = dir_ / "out/.tessor-tui/job-1";
    c.action = "go";
    c.finished = finished;
    app_.local_command = c;
  }

  fs::path write_plan(const std::string& name, const std::string& text) {
    const fs::path p = work_ / name;
    test_support::write_text(p, text);
    return p;
  }

  // Leaves the digests and the target unset, so the request is bound to nothing until a test adds
  // them. Both paths name the plan file.
  CompanionRequest plan_request(const fs::path& plan) {
    CompanionRequest r;
    r.action = "launch_plan";
    r.id = "r1";
    r.plan_path = plan.string();
    r.config_path = plan.string();
    return r;
  }

  // Declared first, so it is destroyed after the app whose paths point into it.
  test_support::TempDir dir_{"tessor-serve"};
  fs::path work_;
  ControllerApp app_;
  // A fixed start, so the time limits in the tests depend just on what they add to it.
  SteadyClock::time_point now_ = SteadyClock::time_point(std::chrono::hours(500));
  // While set, the replaced launch service fails with this text.
  std::optional<std::string> launch_error_;
  std::vector<std::string> launched_;
  int stops_ = 0;
};

// A frame request's viewer members are checked when it is claimed: a bad
// one is refused there and never reaches the node route.
TEST_F(ServeTest, ViewerMembersOfAFrameRequestAreCheckedAtTheClaim) {
  // An ssh target, so a request with valid viewer members would be meant for the node route.
  const json::Value::Object ssh{{"kind", "ssh"}, {"node_id", "n1"}, {"connection_sha256", std::string(64, 'a')}};
  struct Case {
    std::string id;
    json::Value::Object viewer;
    std::string refusal;
  };
  // Each row spoils one member and leaves the other viewer members out. An empty list falls below
  // the minimum of 1 product, and sequence 0 is not positive.
  const std::vector<Case> cases = {
      {"v1", {{"profile", "viewer-3d"}}, "Unsupported native viewer profile."},
      {"v2", {{"products", json::Value::Array{}}}, "Choose 1..96 canonical viewer products."},
      {"v3",
       {{"prefetch_sequences", json::Value::Array{json::Value(0)}}},
       "Loop prefetch needs positive committed sequences."},
      {"v4", {{"expected_run_id", ""}}, "Invalid native run identity."},
  };
  for (const Case& c : cases) {
    json::Value::Object members = c.viewer;
    members["action"] = "sync_processed_frame_v2";
    members["target"] = ssh;
    members["job_id"] = "j1";
    request(c.id, std::move(members));
  }
  // Its text differs from the expected refusals, so a request that slips past the claim shows up
  // in the comparison with its own id.
  app_.services.run_node_action = [](ControllerApp&, const CompanionRequest& r) -> std::optional<std::string> {
    return "reached the node route: " + r.id;
  };
  // The four requests are already in the queue, so one tick has to claim and refuse them all. This
  // goes through the main tick and not through the serving function directly.
  app_tick(app_);
  for (const Case& c : cases) {
    EXPECT_FALSE(ok_of(c.id)) << c.id;
    EXPECT_EQ(answer_of(c.id), c.refusal) << c.id;
  }
}

TEST_F(ServeTest, LocalActionsAreAnsweredOnceWithTheWorkspacesJsonForm) {
  request("a1", {{"action", "focus_nodes"}});
  request("a2", {{"action", "close_run"}, {"target", json::Value::Object{{"kind", "local"}}}, {"job_id", "/x"}});
  request("a3", {{"action", "focus_setup"}});
  request("a4", {{"action", "select_target"}, {"target", json::Value::Object{{"kind", "local"}}}});
  request("a5", {{"action", "reset_setup"}});
  // One pass has to answer the five requests, and the checks below look at the state after the
  // last of them.
  serve_companion_requests(app_);
  EXPECT_EQ(answer_of("a1"), "Node targets opened in the control center.");
  EXPECT_TRUE(ok_of("a1"));
  // The reset in a5 belongs to the same pass and closes an open overlay, so an empty overlay is
  // accepted beside the Nodes one.
  EXPECT_TRUE(is_overlay(app_.overlay, OverlayKind::Nodes) || !app_.overlay);
  EXPECT_EQ(answer_of("a2"), "Close a saved run through its own read-only viewer.");
  EXPECT_FALSE(ok_of("a2"));
  EXPECT_EQ(answer_of("a3"), "Create or open a configuration on Home.");
  EXPECT_EQ(answer_of("a4"), "Target: Local computer.");
  EXPECT_EQ(json::to_text(*response("a4").find("target")), R"({"kind":"local"})");
  EXPECT_EQ(answer_of("a5"), kSetupResetAnswer);
  // The reset answer also goes to the status line, and it is still there when the pass ends.
  EXPECT_EQ(app_.message, kSetupResetAnswer);
  for (const char* id : {"a1", "a2", "a3", "a4", "a5"}) {
    const fs::path file = control() / "responses" / (std::string(id) + ".json");
    // Compares the bytes of the file with its canonical form, so spacing, key order and escapes
    // count and not just the parsed values.
    EXPECT_EQ(test_support::read_text(file), python_canonical(file)) << id;
    // The request file is kept under its own name in the claimed folder, which is the trace that
    // it was taken from the queue.
    EXPECT_TRUE(fs::exists(control() / "claimed" / (std::string(id) + ".json"))) << id;
  }
  // A second pass claims and answers nothing again.
  const auto before = fs::last_write_time(control() / "responses/a1.json");
  serve_companion_requests(app_);
  // The modification time reveals a rewrite even if the new answer would have the same contents.
  EXPECT_EQ(fs::last_write_time(control() / "responses/a1.json"), before);
  // The status was published after each request, in the workspace's form.
  settle_companion_state(app_);
  const fs::path status = control() / "status.json";
  ASSERT_TRUE(fs::exists(status));
  EXPECT_EQ(test_support::read_text(status), python_canonical(status));
}

TEST_F(ServeTest, LaunchPlanChecksInOrderWithTheirFirstFailureTexts) {
  const fs::path config = work_ / "storm.toml";
  test_support::write_text(config, "[experiment]\n");
  const fs::path plan =
      write_plan("plan.json", R"({"schema": "nimbra.run-plan.v1", "config": {"path": "storm.toml"}})");
  NodeProfile node;
  node.id = "n1";
  node.host = "h";
  struct Row {
    const char* what;
    std::function<void(ControllerApp&, CompanionRequest&)> setup;
    const char* expected;
  };
  // A row that meets two conditions fixes their order. The first has both a running job and a
  // modified draft, and the answer must name the job. The other rows meet one condition each, so
  // their text shows which check refused.
  const std::vector<Row> rows = {
      {"running job before a dirty draft",
       [&](ControllerApp& app, CompanionRequest&) {
         running_job();
         open_configuration_file(app, config.string());
         app.draft->editor.modified = true;
       },
       "A local job is already running."},
      {"a saved node selected",
       [&](ControllerApp& app, CompanionRequest&) {
         app.node_store.profiles = {node};
         app.node_store.active_id = "n1";
       },
       "Select Local computer before launching a companion plan."},
      {"a dirty draft",
       [&](ControllerApp& app, CompanionRequest&) {
         open_configuration_file(app, config.string());
         app.draft->editor.modified = true;
       },
       "Save the TUI draft before launching a plan."},
      {"a node target without a selected node",
       [&](ControllerApp&, CompanionRequest& r) {
         // No node is saved or active here, so the request's ssh target cannot match the current
         // target even though its digest has the right length.
         r.target = ExecutionTarget{ExecutionTarget::Kind::Ssh, "n1", std::string(64, 'a')};
       },
       "The execution target changed. Review again."},
      {"a binding that no longer holds",
       [&](ControllerApp&, CompanionRequest& r) { r.plan_sha256 = std::string(64, '0'); },
       "The saved plan or configuration changed. Review again."},
      {"a foreign schema",
       [&](ControllerApp&, CompanionRequest& r) {
         r.plan_path = write_plan("v2.json", R"({"schema": "nimbra.run-plan.v2"})").string();
       },
       "Unsupported run-plan schema."},
      {"a plan over 4 MiB",
       [&](ControllerApp&, CompanionRequest& r) {
         // The limit of 4 MiB is 4 * 1024 * 1024 = 4,194,304 bytes, and this file has one more. It
         // holds just spaces, so the size answer also shows that the length is judged before the
         // contents.
         r.plan_path = write_plan("big.json", std::string(4'194'305, ' ')).string();
       },
       "JSON document is too large."},
  };
  for (const Row& row : rows) {
    // Drops the draft, node and job left by the previous row. The plan and configuration files
    // stay in work_, so the paths taken above remain valid.
    SetUp();
    CompanionRequest r = plan_request(plan);
    row.setup(app_, r);
    const ServedRequestOutcome out = serve_launch_plan(app_, r);
    EXPECT_FALSE(out.ok) << row.what;
    EXPECT_EQ(out.message, row.expected) << row.what;
    // SetUp never clears launched_, so a start in an earlier row would be caught here as well.
    EXPECT_TRUE(launched_.empty()) << row.what;
  }
  // A FIFO in the plan's place is refused at once, with the reader's text.
  SetUp();
  // Opening a FIFO for reading normally blocks until a writer appears, and none does here. A
  // reader that did not look at the file type first could hang the controller.
  const fs::path fifo = work_ / "fifo.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const ServedRequestOutcome special = serve_launch_plan(app_, plan_request(fifo));
  EXPECT_FALSE(special.ok);
  EXPECT_EQ(special.message, "Cannot read " + fifo.string() + ": not a regular file");
  EXPECT_TRUE(launched_.empty());
}

// A plan without digests reached through a symbolic link is read through
// it, as a bound plan is.
TEST_F(ServeTest, LaunchPlanFollowsALinkToThePlan) {
  const fs::path plan = write_plan("plan.json", R"({"schema": "nimbra.run-plan.v1"})");
  fs::create_symlink(plan, work_ / "linked.json");
  const ServedRequestOutcome linked = serve_launch_plan(app_, plan_request(work_ / "linked.json"));
  EXPECT_TRUE(linked.ok) << linked.message;
  EXPECT_EQ(linked.message, "Run plan accepted.");
  ASSERT_TRUE(app_.local_command);
  // The command gets the link's own path as the request named it, not the file that the link
  // points to.
  EXPECT_EQ(app_.local_command->args, std::vector<std::string>{(work_ / "linked.json").string()});
}

TEST_F(ServeTest, LaunchPlanStartsTheRunPlanCommandAndKeepsItsConfigurationForTheMemoryCheck) {
  const fs::path config = work_ / "storm.toml";
  test_support::write_text(config, "[experiment]\n");
  const fs::path plan =
      write_plan("plan.json", R"({"schema": "nimbra.run-plan.v1", "config": {"path": "storm.toml"}})");
  const ServedRequestOutcome out = serve_launch_plan(app_, plan_request(plan));
  ASSERT_TRUE(out.ok) << out.message;
  EXPECT_EQ(out.message, "Run plan accepted.");
  ASSERT_TRUE(app_.local_command);
  // The request's action is launch_plan, but the local command is recorded as run-plan with the
  // plan path as its single argument.
  EXPECT_EQ(app_.local_command->action, "run-plan");
  EXPECT_EQ(app_.local_command->args, std::vector<std::string>{plan.string()});
  EXPECT_EQ(out.job_folder, app_.local_command->job_dir);
  ASSERT_TRUE(app_.memory_check_config);
  // The plan names storm.toml by a relative path, and the stored path is the canonical one. The
  // expected value goes through fs::canonical too, since the temporary directory may itself lie
  // behind a link.
  EXPECT_EQ(app_.memory_check_config->path, fs::canonical(config));

  // Bound to the reviewed digests of the open configuration and the plan.
  SetUp();
  // The configuration has to be open before the request is served, because its digest is compared
  // with the open one.
  open_configuration_file(app_, config.string());
  CompanionRequest bound = plan_request(plan);
  // Both digests are taken over the exact file bytes, so changing a single byte after the review
  // breaks the binding. The table above shows the refusal for a digest that does not match.
  bound.plan_sha256 = base::sha256::hex(test_support::read_text(plan));
  bound.config_sha256 = base::sha256::hex(test_support::read_text(config));
  EXPECT_EQ(serve_launch_plan(app_, bound).message, "Run plan accepted.");

  // Without a configuration path the plan starts and nothing is checked.
  SetUp();
  // This plan has no config member, so there is no configuration to remember for the memory check.
  const fs::path bare = write_plan("bare.json", R"({"schema": "nimbra.run-plan.v1"})");
  EXPECT_TRUE(serve_launch_plan(app_, plan_request(bare)).ok);
  // Meaningful because SetUp made a new app. The path remembered by the first case is gone.
  EXPECT_FALSE(app_.memory_check_config);

  // A start that fails answers the start's own text.
  SetUp();
  // Stays set until the end of the test, since SetUp does not clear it, so a successful start
  // could not follow this case.
  launch_error_ = "no such program";
  const ServedRequestOutcome failed = serve_launch_plan(app_, plan_request(bare));
  EXPECT_FALSE(failed.ok);
  // The workspace's answer and the status line must carry the same text. The next check compares
  // just its beginning, which leaves room for more after the reason.
  EXPECT_EQ(failed.message, app_.message);
  EXPECT_TRUE(failed.message.starts_with("Could not start run-plan: no such program")) << failed.message;
}

TEST_F(ServeTest, StopJobStopsOnlyTheCurrentJob) {
  CompanionRequest r;
  r.action = "stop_job";
  r.id = "s1";
  // A job is identified by its whole folder path. This one shares the parent folder with the
  // running job and differs in the last part.
  r.job_id = (dir_ / "out/.tessor-tui/other").string();
  running_job();
  EXPECT_EQ(serve_stop_job(app_, r).message, "That job is not the current TUI job.");
  // The id is compared before the stop service is called, so a wrong id must not reach the real
  // job.
  EXPECT_EQ(stops_, 0);
  r.job_id = app_.local_command->job_dir.string();
  const ServedRequestOutcome stopped = serve_stop_job(app_, r);
  EXPECT_TRUE(stopped.ok);
  EXPECT_EQ(stopped.message, "Force stop requested for this run; waiting for it to exit. Partial output is kept.");
  EXPECT_EQ(stopped.job_folder, app_.local_command->job_dir);
  EXPECT_EQ(stops_, 1);
  // The id still matches, so the refusal now comes from the finished flag.
  app_.local_command->finished = true;
  EXPECT_EQ(serve_stop_job(app_, r).message, "This command has finished.");
  // Replaces the counting stub. A text returned by the service means that the stop failed, and it
  // becomes the answer unchanged.
  app_.services.stop_local_job = [](ControllerApp&) -> std::optional<std::string> { return "kill failed"; };
  // Set back to running, or the finished check would answer before the service is reached.
  app_.local_command->finished = false;
  const ServedRequestOutcome error = serve_stop_job(app_, r);
  EXPECT_FALSE(error.ok);
  EXPECT_EQ(error.message, "kill failed");
}

TEST_F(ServeTest, OpenConfigNeedsAnExistingTomlFile) {
  // Has the right extension but is a folder, so the name alone must not be enough.
  fs::create_directories(work_ / "folder.toml");
  // A name that is just a leading dot and letters has no extension for std::filesystem, so this
  // existing file is refused.
  test_support::write_text(work_ / ".toml", "");
  // The extension is matched without regard to case, so this one opens.
  test_support::write_text(work_ / "UPPER.TOML", "[experiment]\n");
  test_support::write_text(work_ / "notes.txt", "");
  struct Row {
    fs::path path;
    bool ok;
    const char* expected;
  };
  const std::vector<Row> rows = {
      {work_ / "UPPER.TOML", true, "Configuration opened."},
      {work_ / "folder.toml", false, "Choose an existing TOML configuration."},
      {work_ / ".toml", false, "Choose an existing TOML configuration."},
      {work_ / "notes.txt", false, "Choose an existing TOML configuration."},
      {work_ / "missing.toml", false, "Choose an existing TOML configuration."},
  };
  for (const Row& row : rows) {
    // A row that opens a file leaves a draft behind, and a fresh app keeps it from influencing the
    // next row. The files made above are still there.
    SetUp();
    CompanionRequest r;
    r.action = "open_config";
    r.config_path = row.path.string();
    const ServedRequestOutcome out = serve_open_config(app_, r);
    EXPECT_EQ(out.ok, row.ok) << row.path;
    EXPECT_EQ(out.message, row.expected) << row.path;
  }
  SetUp();
  open_configuration_file(app_, (work_ / "UPPER.TOML").string());
  // Unsaved edits block the request even though it names the file that is already open, because
  // opening it again would replace the draft.
  app_.draft->editor.modified = true;
  CompanionRequest r;
  r.config_path = (work_ / "UPPER.TOML").string();
  EXPECT_EQ(serve_open_config(app_, r).message, "Save or Save As before opening another configuration.");
}

TEST_F(ServeTest, ResetSetupKeepsJobsAndTargetAndMarksAReviewInFlight) {
  test_support::write_text(work_ / "a.toml", "[experiment]\n");
  open_configuration_file(app_, (work_ / "a.toml").string());
  running_job();
  app_.prepared_dir = "/prepared";
  app_.overlay = overlay::Nodes{};
  app_.view = ControllerView::Settings;
  app_.node_worker.busy = true;
  app_.node_worker.verb = NodeRequestVerb::Start;
  // Together with the busy Start request this describes a review in flight. The reset cannot take
  // it back, so it sets setup_reset_pending.
  app_.node_worker.review_only = true;
  const ServedRequestOutcome out = serve_reset_setup(app_, CompanionRequest{});
  EXPECT_TRUE(out.ok);
  EXPECT_EQ(out.message, kSetupResetAnswer);
  EXPECT_FALSE(app_.draft);
  EXPECT_TRUE(app_.prepared_dir.empty());
  EXPECT_FALSE(app_.overlay);
  EXPECT_EQ(app_.view, ControllerView::Home);
  // The reset clears the setup and its windows, but a running job is not part of the setup and has
  // to survive.
  EXPECT_TRUE(app_.local_command);
  EXPECT_TRUE(app_.setup_reset_pending);
  SetUp();
  app_.node_worker.busy = true;
  // A log refresh is not a review, so the node being busy must not set the mark by itself.
  app_.node_worker.verb = NodeRequestVerb::Logs;
  (void)serve_reset_setup(app_, CompanionRequest{});
  EXPECT_FALSE(app_.setup_reset_pending);
}

TEST_F(ServeTest, ProgressWindowRequestWaitsForTheNodeThirtySecondsAtMost) {
  const json::Value::Object ssh{{"kind", "ssh"}, {"node_id", "n1"}, {"connection_sha256", std::string(64, 'a')}};
  request("p1", {{"action", "focus_logs"}, {"job_id", "job-7"}, {"target", ssh}});
  request("p2", {{"action", "focus_logs"}, {"job_id", "job-8"}, {"target", ssh}});
  app_.node_worker.busy = true;
  // Both requests arrive while the node is busy. There is one waiting place: p1 takes it and stays
  // unanswered, while p2 is told at once that a request is pending.
  serve_companion_requests(app_);
  EXPECT_EQ(answer_of("p1"), "<no response>");
  EXPECT_EQ(answer_of("p2"), kProgressPending);
  ASSERT_TRUE(app_.pending_progress_request);
  // One second short of the limit, so the request must still be waiting. The next step adds 1 s
  // and reaches exactly 30 s, which already counts as expired.
  now_ += 29s;
  serve_companion_requests(app_);
  EXPECT_EQ(answer_of("p1"), "<no response>");
  EXPECT_TRUE(app_.pending_progress_request);
  // At 30 s it is refused even though the node has just become idle.
  now_ += 1s;
  app_.node_worker.busy = false;
  serve_companion_requests(app_);
  EXPECT_EQ(answer_of("p1"), kProgressStillBusy);
  EXPECT_FALSE(app_.pending_progress_request);
  // Kept to show further down that serving p3 does not change the status line.
  const std::string message = app_.message;

  // Served as soon as the node is idle: here the node is not saved.
  request("p3", {{"action", "focus_logs"}, {"job_id", "job-9"}, {"target", ssh}});
  serve_companion_requests(app_);
  // Two passes, so the answer may come in the pass that claims the request or in the one after it.
  serve_companion_requests(app_);
  // The node store is empty in this fixture, so n1 cannot be found once the request is no longer
  // held back.
  EXPECT_EQ(answer_of("p3"), "The requested node no longer exists.");
  EXPECT_EQ(app_.message, message);  // progress answers leave the status line alone

  // A session that changed drops the waiting request unanswered.
  request("p4", {{"action", "focus_logs"}, {"job_id", "job-9"}, {"target", ssh}});
  // Busy again, so that p4 is held in the waiting place and its session can be changed there.
  app_.node_worker.busy = true;
  serve_companion_requests(app_);
  // Stands in for a workspace that was reopened. The request now belongs to a session other than
  // the current one.
  app_.pending_progress_request->session_id = "another";
  serve_companion_requests(app_);
  EXPECT_FALSE(app_.pending_progress_request);
  // Dropped without an answer although the node is still busy and no time has passed, so the
  // session is checked apart from the deadline.
  EXPECT_EQ(answer_of("p4"), "<no response>");
}

TEST_F(ServeTest, NodeRouteTakesRequestsForTheSelectedNode) {
  NodeProfile node;
  node.id = "n1";
  node.host = "h";
  app_.node_store.profiles = {node};
  app_.node_store.active_id = "n1";
  std::vector<std::string> routed;
  app_.services.run_node_action = [&](ControllerApp&, const CompanionRequest& r) -> std::optional<std::string> {
    routed.push_back(r.id);
    // Refuses just the request n2. For n1 the nullopt means accepted, and the answer is left for
    // the node's reply.
    return r.id == "n2" ? std::optional<std::string>("The node is busy.") : std::nullopt;
  };
  const fs::path plan = write_plan("plan.json", R"({"schema": "nimbra.run-plan.v1"})");
  // The request ids n1 to n3 are unrelated to the node that is also called n1.
  request("n1", {{"action", "launch_plan"}, {"plan_path", plan.string()}});
  request("n2", {{"action", "stop_job"}, {"job_id", "/x/job"}});
  request("n3", {{"action", "focus_nodes"}});
  serve_companion_requests(app_);
  // The node actions go to the route in order, while focus_nodes is served locally even with a
  // node selected.
  EXPECT_EQ(routed, (std::vector<std::string>{"n1", "n2"}));
  // With a node selected, launch_plan must not also start a job on this computer.
  EXPECT_TRUE(launched_.empty());
  EXPECT_EQ(answer_of("n1"), "<no response>");  // answered when the node replies
  EXPECT_EQ(answer_of("n2"), "The node is busy.");
  // The request carried no target, and the answer says so with an explicit null.
  EXPECT_EQ(json::to_text(*response("n2").find("target")), "null");
  EXPECT_EQ(answer_of("n3"), "Node targets opened in the control center.");
}

TEST_F(ServeTest, UnwritableAnswerShowsOnTheStatusLine) {
  request("w1", {{"action", "focus_nodes"}});
  // The responses folder is replaced by a file: no answer can be written.
  fs::remove_all(control() / "responses");
  // A plain file where a folder is expected makes creating a file below it fail whatever the
  // user's rights are, unlike removed write permission, which does not stop root.
  test_support::write_text(control() / "responses", "");
  serve_companion_requests(app_);
  // Nobody can read the answer, so the failure goes to the status line. The rest of the text is
  // left open.
  EXPECT_TRUE(app_.message.starts_with("Visual workspace response: ")) << app_.message;
}

TEST(DownscaleAnswers, GuideAnswersFromTheRequest) {
  companion::DownscaleRequest d;
  d.parent_run_dir = "/runs/parent";
  d.out_dir = "/runs/storm";
  d.point = companion::GeoPoint{35.5, -97.25};
  d.hours = 6.0;
  d.output_interval_seconds = 0.25;
  d.accept_parent_cadence = false;
  d.auto_vram = false;
  d.ratio = 5;
  d.plan_only = true;
  // The last argument supplies the render products, which the request does not set.
  const guide::GuideState g = downscale_guide_from_request(d, "/work", "/work/tessor-runs", "sbcape,mlcape");
  // Returns the answer of the first question with that option. The placeholder keeps a question
  // that is missing apart from one with an empty answer.
  const auto answer = [&](std::string_view option) {
    for (const auto& q : g.questions)
      if (q.option == option) return q.answer;
    return std::string("<none>");
  };
  // The parent run is the question without an option name.
  EXPECT_EQ(answer(""), "/runs/parent");
  EXPECT_EQ(answer("--point"), "35.5,-97.25");
  // The request names no restart, so the guide falls back to latest.
  EXPECT_EQ(answer("--parent-restart"), "latest");
  EXPECT_EQ(answer("--hours"), "6");
  EXPECT_EQ(answer("--output-interval-seconds"), "0.25");
  // The two switches write false differently: the cadence question stays empty, while auto-vram
  // spells the word out.
  EXPECT_EQ(answer("@accept-parent-cadence"), "");
  EXPECT_EQ(answer("@auto-vram"), "false");
  EXPECT_EQ(answer("--ratio"), "5");
  EXPECT_EQ(answer("--child-config"), "");
  EXPECT_EQ(answer("--out"), "/runs/storm");
  EXPECT_EQ(answer("@downscale-mode"), "plan");
  EXPECT_EQ(answer("--render-products"), "sbcape,mlcape");
  EXPECT_TRUE(g.all_settings);
  // Without a child configuration there is no file to bind to, so no digest is kept.
  EXPECT_FALSE(g.child_config_sha256);
  // Very large and very small values are written out without an exponent: 1e21 becomes a 1 with 21
  // zeros, and 1e-7 gets six zeros after the point.
  EXPECT_EQ(shortest_decimal(1e21), "1000000000000000000000");
  EXPECT_EQ(shortest_decimal(1e-7), "0.0000001");
}

TEST(DownscaleAnswers, PlanPathsBesideOrInsideTheOutputFolder) {
  struct Row {
    const char* out_dir;
    bool plan;
    const char* child;
    const char* plan_path;
  };
  // Planning alone puts the files beside the output folder by adding a suffix to its name, while a
  // run puts them inside it. The suffix is appended and replaces nothing, so storm.v2 becomes
  // storm.v2.child.toml and not storm.child.toml.
  const std::vector<Row> rows = {
      {"runs/storm", true, "runs/storm.child.toml", "runs/storm.downscale-plan.json"},
      {"runs/storm", false, "runs/storm/child.toml", "runs/storm/downscale-plan.json"},
      {"runs/storm.v2", true, "runs/storm.v2.child.toml", "runs/storm.v2.downscale-plan.json"},
      {"storm", true, "storm.child.toml", "storm.downscale-plan.json"},
  };
  for (const Row& row : rows) {
    companion::DownscaleRequest d;
    d.out_dir = row.out_dir;
    d.plan_only = row.plan;
    const json::Value paths = downscale_output_paths(d);
    EXPECT_EQ(*paths.find("child_config_path"), json::Value(row.child)) << row.out_dir;
    EXPECT_EQ(*paths.find("downscale_plan_path"), json::Value(row.plan_path)) << row.out_dir;
    EXPECT_EQ(*paths.find("mode"), json::Value(row.plan ? "plan" : "run"));
  }
  companion::DownscaleRequest given;
  given.out_dir = "runs/storm";
  // A configuration named in the request wins over the derived path.
  given.child_config = "/cfg/child.toml";
  EXPECT_EQ(*downscale_output_paths(given).find("child_config_path"), json::Value("/cfg/child.toml"));
  // The root has no file name to extend, so the suffix itself becomes the name below it.
  EXPECT_EQ(sibling_with_suffix("/", ".x"), fs::path("/.x"));
}

TEST_F(ServeTest, StatusIsThrottledForcedAndReportsItsWriteFailure) {
  const fs::path status = control() / "status.json";
  publish_companion_state(app_, false);
  // The status is looked at just after settling, so that a write still under way has finished.
  settle_companion_state(app_);
  ASSERT_TRUE(fs::exists(status));
  // Removed so that a further write shows itself by bringing the file back.
  fs::remove(status);
  // Too soon after the first write for an unforced call, which must skip it. The forced call below
  // comes at the same clock time and writes.
  now_ += 200ms;
  publish_companion_state(app_, false);
  settle_companion_state(app_);
  EXPECT_FALSE(fs::exists(status));
  publish_companion_state(app_, true);
  settle_companion_state(app_);
  EXPECT_TRUE(fs::exists(status));
  const json::Value doc = *json::read_json_document(status, 1 << 20);
  EXPECT_EQ(*doc.find("state"), json::Value("ready"));
  EXPECT_EQ(*doc.find("launch_available"), json::Value(true));
  EXPECT_EQ(*doc.find("schema"), json::Value("tessor.companion-status.v1"));
  EXPECT_EQ(test_support::read_text(status), python_canonical(status));

  // A finished local job: ready, and its snapshot is still the job.
  running_job(true);
  const json::Value::Object finished = companion_status_document(app_);
  EXPECT_EQ(finished.at("state"), json::Value("ready"));
  // Comes from the replaced snapshot service, so a finished command must still be passed to it.
  EXPECT_EQ(*finished.at("job").find("job_dir"), json::Value(app_.local_command->job_dir.string()));

  // No session: nothing is built or written, even forced.
  ControllerApp none =
      tessor_tui::main::testing::test_controller_app(work_, NodeStore{}, "/usr/bin/python3", dir_ / "none");
  publish_companion_state(none, true);
  // Not even the output folder may be created when there is no session.
  EXPECT_FALSE(fs::exists(dir_ / "none"));

  // A failed write shows on the status line, and the next call writes again.
  fs::remove_all(control());
  // Forced, because the clock has not moved since the last write and the throttle would otherwise
  // skip the attempt. The control folder is gone, so the write fails.
  publish_companion_state(app_, true);
  settle_companion_state(app_);
  EXPECT_TRUE(app_.message.starts_with("Visual workspace status: ")) << app_.message;
  // The time of the last write is cleared, so the throttle does not hold back the next attempt.
  EXPECT_FALSE(app_.companion_session->last_status_write);
}

TEST_F(ServeTest, LaunchAvailabilityByTarget) {
  NodeProfile node;
  node.id = "n1";
  node.host = "h";
  // Local computer with a probe in flight: not available.
  app_.node_worker.busy = true;
  // The same probe blocks a launch on the local computer but not on a selected node, as the two
  // checks below show.
  app_.node_worker.verb = NodeRequestVerb::Probe;
  EXPECT_FALSE(launch_available(app_));
  // The selected node with the same probe, no saved job and no reply: available.
  app_.node_store.profiles = {node};
  app_.node_store.active_id = "n1";
  EXPECT_TRUE(launch_available(app_));
  app_.node_worker.busy = false;
  // The node remembers a job but no status for it has arrived, so its state is unknown and a
  // launch has to wait.
  app_.node_store.profiles[0].last_job = "j1";
  EXPECT_FALSE(launch_available(app_));
  app_.node_store.last_status = *json::parse_value(R"({"id": "j1", "state": "running", "action": "start-plan"})");
  EXPECT_FALSE(launch_available(app_));
  // An interrupted job has ended, so the node is free again, unlike the running state just before.
  app_.node_store.last_status = *json::parse_value(R"({"id": "j1", "state": "interrupted"})");
  EXPECT_TRUE(launch_available(app_));
  // A queued launch already claims the next start, so availability ends although the node's job is
  // over.
  app_.queued_node_action = QueuedNodeAction{};
  app_.queued_node_action->request.id = "q1";
  app_.queued_node_action->request.action = "launch_plan";
  EXPECT_FALSE(launch_available(app_));
  const json::Value::Object doc = companion_status_document(app_);
  // Compared as text, so the key order counts. The current status line is spliced in as it stands,
  // which works while it holds nothing that JSON would escape.
  EXPECT_EQ(json::to_text(doc.at("queued_node_action")),
            R"({"action":"launch_plan","expires_after_seconds":30,"id":"q1","message":")" + app_.message +
                R"(","state":"waiting"})");
  // The node job: "start-plan" is published as "run-plan"; no outdir gives null.
  app_.node_store.last_status = *json::parse_value(R"({"id": "j1", "state": "running", "action": "start-plan"})");
  const json::Value job = published_job(app_);
  EXPECT_EQ(*job.find("action"), json::Value("run-plan"));
  // The member is present with a null value and not left out.
  EXPECT_TRUE(job.find("remote_output_root")->is_null());
  EXPECT_EQ(*job.find("manifest_ready"), json::Value(false));
  // An artifact receipt of the same job on another target adds nothing.
  app_.artifact_record = *json::parse_value(
      R"({"job_id": "j1", "target": {"kind": "local"}, "artifact_manifest_path": "/m", "artifact_manifest_sha256": "00"})");
  // The job id is the same but the record belongs to the local target, so the manifest path must
  // be absent and find gives a null pointer.
  EXPECT_EQ(published_job(app_).find("artifact_manifest_path"), nullptr);
  json::Value::Object record = *app_.artifact_record->as_object();
  // The target is copied from the published job and the rest of the record stays as it was. Job id
  // and target now both match, and the path appears.
  record["target"] = *job.find("target");
  app_.artifact_record = json::Value(record);
  EXPECT_EQ(*published_job(app_).find("artifact_manifest_path"), json::Value("/m"));
}

}  // namespace
}  // namespace tessor_tui::main
