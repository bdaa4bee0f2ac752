// The per-turn update: its step order and its (state, inputs) -> (state,
// message) rules, with the neighbouring areas faked.
#include <gtest/gtest.h>

#include <fstream>

#include "fakes.hpp"
#include "tessor_tui/main/input/commands.hpp"
#include "tessor_tui/main/tick/tick.hpp"
#include "test_support/files.hpp"

namespace tessor_tui::main {
namespace {

using testing::Fakes;

CompanionRequest request(std::string action, std::string id) {
  CompanionRequest r;
  r.action = std::move(action);
  r.id = std::move(id);
  return r;
}

ViewerReply reply_for(std::string session, std::string id) {
  ViewerReply r;
  r.session_id = std::move(session);
  r.request_id = std::move(id);
  return r;
}

// The controller's services and the test share one Fakes object. A test can therefore change what
// a service will report between two turns and read afterwards what the turn called, wrote or
// answered.
struct TickFixture {
  std::shared_ptr<Fakes> fakes = std::make_shared<Fakes>();
  ControllerApp app;

  TickFixture() {
    app = tessor_tui::main::testing::test_controller_app("/work", NodeStore{}, "python", "/work/tessor-runs");
    app.services = testing::fake_services(fakes);
  }

  // Puts a command in place as if it had been started; no process exists. It stays running until
  // finishes() sets what the next poll reports. The job folder matters because the completion
  // message quotes it.
  void running(std::string action, std::vector<std::string> args = {}) {
    LocalCommand c;
    c.action = std::move(action);
    c.args = std::move(args);
    c.job_dir = "/work/tessor-runs/.tessor-tui/job-1";
    app.local_command = c;
  }
  void finishes(std::int32_t code) { fakes->job_poll = LocalJobPoll{true, code}; }
  // Saves one node and makes it the active one. Pass last_job for tests of reconnecting or of the
  // log refresh, which concern the job recorded on the node.
  void node_active(std::optional<std::string> last_job = std::nullopt) {
    NodeProfile p;
    p.id = "n1";
    p.name = "Node one";
    p.host = "user@host";
    p.last_job = std::move(last_job);
    app.node_store.profiles.push_back(p);
    app.node_store.active_id = "n1";
  }
  // Compares whole names, so a call recorded with a suffix, such as "poll_run_browser+snapshot",
  // has to be counted with that suffix.
  std::size_t count(std::string_view name) const {
    return static_cast<std::size_t>(std::count(fakes->calls.begin(), fakes->calls.end(), name));
  }
};

// The state below gives many steps something to do in a single turn, so that the recorded calls
// show their order. A step moved within app_tick changes the list.
TEST(AppTick, RunsItsStepsInOrder) {
  TickFixture t;
  t.app.view = ControllerView::Overview;
  t.app.run_browser.open_viewers = 1;
  t.fakes->job_snapshot = json::Value(json::Value::Object{});
  t.running("go");
  t.app.overlay = overlay::DateCalendar{};
  t.fakes->node_outcome = NodeOutcome{5, std::nullopt, std::nullopt};
  t.app.queued_node_action = QueuedNodeAction{request("status", "q1"), std::nullopt, t.fakes->now};
  t.app.node_worker.busy = true;  // until the outcome arrives; then the queued action goes out
  app_tick(t.app);
  // The outcome is handled before the queue is looked at, which is why the waiting action is
  // checked and sent in the same turn that frees the worker. The local job is polled after that,
  // and the state is published last, when the turn's changes have been made.
  const std::vector<std::string> expected{
      "serve_companion_requests", "companion_local_job_snapshot", "poll_run_browser+snapshot", "finish_cds_operation",
      "refresh_cds_settings",     "start_catalog_query_thread",   "apply_source_availability", "finish_node_request",
      "describe_node_connection", "check_request_target",         "run_node_action",           "poll_local_job",
      "publish_companion_state"};
  EXPECT_EQ(t.fakes->calls, expected);
  EXPECT_EQ(t.app.message, "Node launch review is ready in Nodes.");
  // The CDS read is started once for this executable and folder.
  t.fakes->calls.clear();
  // The record was cleared, so the counts cover this second turn alone: the run browser is polled
  // again, the CDS settings are not read again.
  app_tick(t.app);
  EXPECT_EQ(t.count("refresh_cds_settings"), 0u);
  EXPECT_EQ(t.count("poll_run_browser+snapshot"), 1u);
}

TEST(AppTick, ViewerRepliesGoOnlyToTheCurrentSession) {
  TickFixture t;
  t.app.companion_session = CompanionSession{"s1", "/x"};
  // The reply for "s2" sits between two for "s1", which shows that a foreign reply is skipped
  // without holding back those behind it.
  t.fakes->viewer_replies = {reply_for("s1", "a"), reply_for("s2", "b"), reply_for("s1", "c")};
  app_tick(t.app);
  ASSERT_EQ(t.fakes->written_replies.size(), 2u);
  EXPECT_EQ(t.fakes->written_replies[0].request_id, "a");
  EXPECT_EQ(t.fakes->written_replies[1].request_id, "c");
  // Without a session every reply is dropped.
  t.app.companion_session.reset();
  // written_replies keeps adding up across turns, so a count that stays at 2 means that "d" was
  // dropped.
  t.fakes->viewer_replies = {reply_for("s1", "d")};
  app_tick(t.app);
  EXPECT_EQ(t.fakes->written_replies.size(), 2u);
}

// One finished command: how it was started, what was noted while it ran, its exit code and the
// status line expected from them.
struct JobCase {
  const char* name;
  const char* action;
  std::vector<std::string> args;
  bool stop_requested;
  bool memory_refused;
  std::optional<std::string> note;
  std::int32_t exit_code;
  const char* message;
};

TEST(AppTick, FinishedLocalJobMessages) {
  // Exit code 0 means completed even if a stop was requested. Any other code reads INTERRUPTED
  // when a stop was requested, and 130 does so without one. A dry run has its own success text, a
  // memory refusal replaces the FAILED text, and a note is added after the message.
  const std::vector<JobCase> cases{
      {"dry run",
       "go",
       {"--dry-run"},
       false,
       false,
       std::nullopt,
       0,
       "Launch plan ready. Next: F7 reviews the Prepare and run command, or V returns to your configuration."},
      {"completed",
       "go",
       {},
       false,
       false,
       std::nullopt,
       0,
       "go completed. V returns to Overview; Ctrl+L shows details. Logs: /work/tessor-runs/.tessor-tui/job-1"},
      {"stopped with 0",
       "sim",
       {},
       true,
       false,
       std::nullopt,
       0,
       "sim completed. V returns to Overview; Ctrl+L shows details. Logs: /work/tessor-runs/.tessor-tui/job-1"},
      {"stopped with 1",
       "sim",
       {},
       true,
       false,
       std::nullopt,
       1,
       "sim INTERRUPTED (exit 1). Click this summary or Ctrl+L for details. Partial output remains in the saved log "
       "folder."},
      {"130",
       "go",
       {},
       false,
       false,
       std::nullopt,
       130,
       "go INTERRUPTED (exit 130). Click this summary or Ctrl+L for details. Partial output remains in the saved log "
       "folder."},
      {"failed",
       "check",
       {},
       false,
       false,
       std::nullopt,
       2,
       "check FAILED (exit 2). Click this summary or Ctrl+L for error details."},
      {"memory",
       "go",
       {},
       false,
       true,
       std::nullopt,
       3,
       "Memory admission refused. Fit domain can resize the grid; Tile streaming keeps its geometry and plans GPU "
       "tiles using system RAM. Open Details to compare and review."},
      {"note",
       "check",
       {},
       false,
       false,
       std::string("Nothing was changed."),
       2,
       "check FAILED (exit 2). Click this summary or Ctrl+L for error details. Nothing was changed."},
  };
  // A fresh fixture for each case keeps one command's message and flags out of the next.
  for (const JobCase& c : cases) {
    SCOPED_TRACE(c.name);
    TickFixture t;
    t.running(c.action, c.args);
    t.app.local_command->stop_requested = c.stop_requested;
    t.app.local_command->memory_refused = c.memory_refused;
    t.app.local_command->note = c.note;
    t.finishes(c.exit_code);
    app_tick(t.app);
    EXPECT_EQ(t.app.message, c.message);
  }
}

TEST(AppTick, JobStatusErrorsAndMemoryRefusal) {
  TickFixture t;
  t.running("go");
  t.fakes->job_poll_error = "permission denied";
  app_tick(t.app);
  EXPECT_EQ(t.app.message, "Could not read command status: permission denied");
  // A failed poll says nothing about the command itself, so it stays unfinished and the next turn
  // polls it again, as the second half of this test relies on.
  EXPECT_FALSE(t.app.local_command->finished);
  // The refusal applies to the configuration the command was started on.
  t.fakes->job_poll_error.reset();
  t.app.local_command->memory_refused = true;
  t.app.memory_check_config = ConfigRef{"/work/a.toml", true};
  // An older refusal is already in place; the finished command has to replace it with the
  // configuration from memory_check_config and not leave it standing.
  t.app.memory_refusal = ConfigRef{"/work/old.toml", false};
  t.finishes(1);
  app_tick(t.app);
  ASSERT_TRUE(t.app.memory_refusal);
  EXPECT_EQ(t.app.memory_refusal->path, "/work/a.toml");
  // Step 10 clears the configuration in use once the command has finished.
  EXPECT_FALSE(t.app.memory_check_config);
}

TEST(AppTick, QueuedNodeActionExpiresAfterThirtyWholeSeconds) {
  TickFixture t;
  t.app.companion_session = CompanionSession{"s1", "/x"};
  // A busy worker keeps the action from being sent, so waiting too long is the one way for it to
  // leave the queue.
  t.app.node_worker.busy = true;  // the action keeps waiting
  t.app.queued_node_action =
      QueuedNodeAction{request("status", "q1"), std::string("s1"), t.fakes->now - std::chrono::milliseconds(29900)};
  app_tick(t.app);
  EXPECT_TRUE(t.app.queued_node_action);
  EXPECT_TRUE(t.fakes->answers.empty());
  t.fakes->now += std::chrono::milliseconds(100);
  app_tick(t.app);
  EXPECT_FALSE(t.app.queued_node_action);
  EXPECT_EQ(t.app.message,
            "The queued node action expired after 30 seconds; no action was dispatched. Retry when the node responds.");
  ASSERT_EQ(t.fakes->answers.size(), 1u);
  EXPECT_EQ(std::get<0>(t.fakes->answers[0]), "q1");
  // The second field of an answer tells whether the action succeeded; an expired action is
  // answered as failed under its own request id.
  EXPECT_FALSE(std::get<1>(t.fakes->answers[0]));
}

TEST(AppTick, QueuedNodeActionRules) {
  // The two refusals are what the fake checks will report, and worker_busy is the state before the
  // turn. The last four fields are the expected results.
  struct Case {
    const char* name;
    std::optional<std::string> queued_session;
    std::optional<std::string> target_refusal;
    std::optional<std::string> plan_refusal;
    const char* action;
    bool worker_busy;
    bool still_queued;
    const char* message;
    std::size_t answers;
    std::size_t dispatched;
  };
  // An action from another session is dropped without an answer, while a refused target or plan is
  // answered once to the session that asked. The plan refusal counts for "review_plan" but not for
  // "status", which is sent although the fake would refuse the plan.
  const std::vector<Case> cases{
      {"session changed", std::string("old"), std::nullopt, std::nullopt, "status", false, false,
       "The companion session changed while the node action was waiting; no action was dispatched.", 0, 0},
      {"target changed", std::string("s1"), std::string("Target changed."), std::nullopt, "status", false, false,
       "Target changed.", 1, 0},
      {"map plan refused", std::string("s1"), std::nullopt, std::string("Plan changed."), "review_plan", false, false,
       "Plan changed.", 1, 0},
      {"plan not checked for other actions", std::string("s1"), std::nullopt, std::string("Plan changed."), "status",
       false, false, "", 0, 1},
      {"waits while busy", std::string("s1"), std::nullopt, std::nullopt, "launch_plan", true, true, "", 0, 0},
      {"dispatched", std::string("s1"), std::nullopt, std::nullopt, "launch_plan", false, false, "", 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TickFixture t;
    // Starts from an empty line, so an expected "" proves that the turn wrote no message.
    t.app.message.clear();
    t.app.companion_session = CompanionSession{"s1", "/x"};
    t.app.node_worker.busy = c.worker_busy;
    t.fakes->target_refusal = c.target_refusal;
    t.fakes->map_plan_refusal = c.plan_refusal;
    t.app.queued_node_action = QueuedNodeAction{request(c.action, "q1"), c.queued_session, t.fakes->now};
    app_tick(t.app);
    EXPECT_EQ(t.app.queued_node_action.has_value(), c.still_queued);
    EXPECT_EQ(t.app.message, c.message);
    EXPECT_EQ(t.fakes->answers.size(), c.answers);
    EXPECT_EQ(t.count("run_node_action"), c.dispatched);
  }
}

TEST(AppTick, NodeOutcomeMessages) {
  // An outcome holds its kind, then a job id, then a text of its own. "described" tells whether
  // the node's connection is expected to be described again.
  struct Case {
    const char* name;
    NodeOutcome outcome;
    bool setup_reset_pending;
    const char* message;
    bool described;
  };
  // A pending setup reset discards kinds 3 and 21 and skips the description of the node. Kind 27
  // reports its job as usual despite the reset. A text of its own is shown as it is, and kind 16
  // leaves the status line alone.
  const std::vector<Case> cases{
      {"review", {3, std::nullopt, std::nullopt}, false, "Node launch review is ready in Nodes.", true},
      {"review 20", {20, std::nullopt, std::nullopt}, false, "Node launch review is ready in Nodes.", true},
      {"reset review",
       {3, std::nullopt, std::nullopt},
       true,
       "Setup reset; the earlier launch review was discarded. Running jobs remain available.",
       false},
      {"reset 21",
       {21, std::nullopt, std::nullopt},
       true,
       "Setup reset; the earlier launch review was discarded. Running jobs remain available.",
       false},
      {"reset cleared by another kind",
       {27, std::string("j-1"), std::nullopt},
       true,
       "Remote job j-1 started. Nodes shows its status and log; closing the TUI leaves it running.",
       true},
      {"terminated", {28, std::string("j-2"), std::nullopt}, false, "Node confirmed termination of j-2.", true},
      {"own text",
       {29, std::nullopt, std::string("A reply arrived for a different saved node.")},
       false,
       "A reply arrived for a different saved node.",
       true},
      {"probe leaves the message", {16, std::nullopt, std::nullopt}, false, "before", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TickFixture t;
    t.app.message = "before";
    t.app.setup_reset_pending = c.setup_reset_pending;
    t.fakes->node_outcome = c.outcome;
    app_tick(t.app);
    EXPECT_EQ(t.app.message, c.message);
    // One outcome uses up the pending reset whether it was discarded or not, so a later review is
    // not thrown away because of it.
    EXPECT_FALSE(t.app.setup_reset_pending);
    EXPECT_EQ(t.count("describe_node_connection"), c.described ? 1u : 0u);
  }
}

TEST(AppTick, InFlightActionIsAnsweredOnce) {
  TickFixture t;
  t.app.companion_session = CompanionSession{"s1", "/x"};
  // The action in flight supplies the request id for the answer, while the outcome and the fake
  // reply supply its result.
  t.app.node_action = NodeAction{request("sync_artifacts", "r9"), NodeProfile{}};
  t.fakes->node_outcome = NodeOutcome{16, std::nullopt, std::nullopt};
  t.fakes->reply = NodeReplyResult{true, "Artifacts synchronised."};
  app_tick(t.app);
  // Clearing the action is what limits it to one answer: a later outcome finds nothing left to
  // answer.
  EXPECT_FALSE(t.app.node_action);
  EXPECT_EQ(t.app.message, "Artifacts synchronised.");
  ASSERT_EQ(t.fakes->answers.size(), 1u);
  EXPECT_EQ(t.fakes->answers[0], std::make_tuple(std::string("r9"), true, std::string("Artifacts synchronised.")));
  // A failed answer write replaces the message.
  t.app.node_action = NodeAction{request("sync_artifacts", "r10"), NodeProfile{}};
  t.fakes->node_outcome = NodeOutcome{16, std::nullopt, std::nullopt};
  // The workspace can't be told in this case, so the status line shows the write error and not the
  // reply's text.
  t.fakes->answer_error = "disk full";
  app_tick(t.app);
  EXPECT_EQ(t.app.message, "disk full");
}

TEST(AppTick, PendingReviewAfterAnOutcome) {
  // "probes" counts new node requests and "runs" counts dispatched node actions, which separates a
  // review that is still waiting from one that went out.
  struct Case {
    const char* name;
    int kind;
    bool capability;
    std::optional<std::string> target_refusal;
    bool review_kept;
    std::size_t probes;
    std::size_t runs;
    const char* message;
  };
  // Without the capability, kind 16 ends the review with an explanation, while another kind sends
  // a Probe and keeps the review waiting for its result. With the capability the review is sent
  // and cleared, unless the target changed in the meantime; then it is dropped and nothing is
  // sent.
  const std::vector<Case> cases{
      {"probe without capability", 16, false, std::nullopt, false, 0, 0,
       "The connected node's runtime does not support staged map plans. Update its matched Tessor runtime."},
      {"other kind without capability starts a probe", 3, false, std::nullopt, true, 1, 0,
       "Node launch review is ready in Nodes."},
      {"capability runs the review", 16, true, std::nullopt, false, 0, 1, "before"},
      {"target changed", 16, true, std::string("changed"), false, 0, 0,
       "The selected node changed while connecting. Review the current setup again."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TickFixture t;
    t.app.message = "before";
    t.app.pending_review = ReviewRequest{ExecutionTarget{ExecutionTarget::Kind::Ssh, "n1", "abc"}, {}};
    t.fakes->review_plan_capability = c.capability;
    t.fakes->target_refusal = c.target_refusal;
    t.fakes->node_outcome = NodeOutcome{c.kind, std::nullopt, std::nullopt};
    app_tick(t.app);
    EXPECT_EQ(t.app.pending_review.has_value(), c.review_kept);
    EXPECT_EQ(t.fakes->node_requests.size(), c.probes);
    if (c.probes) {
      EXPECT_EQ(t.fakes->node_requests[0].verb, NodeRequestVerb::Probe);
    }
    EXPECT_EQ(t.count("run_node_action"), c.runs);
    EXPECT_EQ(t.app.message, c.message);
  }
  // An outcome with its own text ends the review on the Nodes notice.
  TickFixture t;
  t.app.pending_review = ReviewRequest{};
  t.fakes->node_outcome = NodeOutcome{29, std::nullopt, std::string("Wrong node.")};
  app_tick(t.app);
  EXPECT_FALSE(t.app.pending_review);
  EXPECT_EQ(t.app.node_notice.text, "Wrong node.");
}

TEST(AppTick, ProbeOutcomeReconnectsToTheSavedJob) {
  TickFixture t;
  // The recorded job is what there is to reconnect to. The progress text is expected in the Nodes
  // notice, not on the status line.
  t.node_active("job-7");
  t.fakes->reconnect_state = true;
  t.fakes->node_outcome = NodeOutcome{16, std::nullopt, std::nullopt};
  app_tick(t.app);
  EXPECT_EQ(t.app.node_notice.text, "Reconnecting to this node's saved forecast job\xE2\x80\xA6");
}

// The queued action goes out once the node request ends and its dispatch
// is refused: the workspace gets the refusal as its answer, and the saved
// job's log refresh of the same turn leaves it on the status line.
TEST(AppTick, QueuedNodeActionRefusedAtDispatchIsAnsweredAndShown) {
  const std::string refusal =
      "That job is not the selected node's current recorded job. Refresh Nodes before stopping it.";
  TickFixture t;
  t.node_active("job-7");
  t.app.companion_session = CompanionSession{"s1", "/x"};
  t.app.queued_node_action = QueuedNodeAction{request("stop_job", "r2"), std::string("s1"), t.fakes->now};
  t.fakes->run_action_refusal = refusal;
  // Makes the log refresh fall due in the same turn as the refused dispatch. Starting that request
  // would write start_message to the status line, which must not hide the refusal.
  t.fakes->refresh_due = true;
  t.fakes->start_message = "Contacting user@host: logs. ";
  app_tick(t.app);
  EXPECT_FALSE(t.app.queued_node_action);
  EXPECT_EQ(t.count("run_node_action"), 1u);
  ASSERT_EQ(t.fakes->answers.size(), 1u);
  EXPECT_EQ(std::get<0>(t.fakes->answers[0]), "r2");
  EXPECT_FALSE(std::get<1>(t.fakes->answers[0]));
  EXPECT_EQ(std::get<2>(t.fakes->answers[0]), refusal);
  // The refresh itself is still sent; only its status text gives way to the refusal.
  ASSERT_EQ(t.fakes->node_requests.size(), 1u);
  EXPECT_EQ(t.fakes->node_requests[0].verb, NodeRequestVerb::Logs);
  EXPECT_EQ(t.app.message, refusal);
  // A later turn's refresh writes its own line again.
  app_tick(t.app);
  EXPECT_EQ(t.app.message, "Contacting user@host: logs. ");
  // The queue was emptied in the first turn, so the second adds no further answer.
  EXPECT_EQ(t.fakes->answers.size(), 1u);
}

TEST(AppTick, SavedJobRefreshNeedsNodesOrASession) {
  TickFixture t;
  t.node_active("job-7");
  t.fakes->refresh_due = true;
  // The refresh is due and the node has a recorded job, but neither the Nodes overlay nor a
  // companion session is there to show it, so no request goes out. Opening Nodes is enough to send
  // it; the preceding test covers the case with a session alone.
  app_tick(t.app);
  EXPECT_TRUE(t.fakes->node_requests.empty());
  t.app.overlay = overlay::Nodes{};
  app_tick(t.app);
  ASSERT_EQ(t.fakes->node_requests.size(), 1u);
  EXPECT_EQ(t.fakes->node_requests[0].verb, NodeRequestVerb::Logs);
  EXPECT_EQ(t.fakes->node_requests[0].job_id, "job-7");
}

// Adds real files to the fixture, because opening a created or recovered configuration reads it
// from disk.
class CreationFixture : public TickFixture {
 public:
  test_support::TempDir dir{"tessor-tick"};
  std::filesystem::path write(const std::string& name, const std::string& text) {
    const auto p = dir.path() / name;
    // The temporary stream closes at the end of the statement, so the file is complete before its
    // canonical path is taken. Tests compare that path with the draft's.
    std::ofstream(p) << text;
    return std::filesystem::canonical(p);
  }
};

TEST(AppTick, ConfigurationCreationOutcomes) {
  {
    SCOPED_TRACE("created with a plot preset");
    CreationFixture t;
    const auto created = t.write("storm.toml", "[experiment]\nname = \"x\"\n");
    t.running("create");
    // pending_creation names the file the command was meant to write. No command runs here, so the
    // test has written the file itself beforehand.
    t.app.pending_creation = ConfigRef{created, false};
    t.app.pending_plot_preset = ModeEntryRef{"Supercells", "tornado"};
    t.app.suspended_guide = SetupGuide{};
    t.finishes(0);
    app_tick(t.app);
    ASSERT_TRUE(t.app.draft);
    EXPECT_EQ(t.app.draft->path, created);
    // The suspended guide is dropped once the configuration is open, as its answers have served
    // their purpose.
    EXPECT_FALSE(t.app.suspended_guide);
    EXPECT_EQ(t.app.message,
              "Supercells setup created with its plot set. D shapes domains and tracking; F6 reviews the plan. No "
              "forecast has started.");
    EXPECT_EQ(t.count("save_plot_settings"), 1u);
    // One-shot: the next turn creates nothing.
    app_tick(t.app);
    // The fake poll still reports a finished command, so a second save would show that the pending
    // creation had not been cleared.
    EXPECT_EQ(t.count("save_plot_settings"), 1u);
  }
  {
    SCOPED_TRACE("research configuration, unknown preset");
    CreationFixture t;
    const auto created = t.write("r.toml", "a = 1\n");
    t.running("research");
    t.app.pending_creation = ConfigRef{created, false};
    // No preset has this id. The creation still counts as a success, and the message adds why the
    // plots were not saved.
    t.app.pending_plot_preset = ModeEntryRef{"Odd", "nope"};
    t.finishes(0);
    app_tick(t.app);
    EXPECT_EQ(t.app.message,
              "Configuration created; mode plots were not saved: Unknown plot preset: nope. B opens Plots for review.");
  }
  {
    SCOPED_TRACE("exit 0 without the configuration it was to create");
    CreationFixture t;
    // Exit code 0 alone is not taken as proof of creation: the file has to open. As it does not,
    // no plots are saved and the guide stays suspended, which keeps the user's answers.
    const auto missing = t.dir.path() / "never-written.toml";
    t.running("create");
    t.app.pending_creation = ConfigRef{missing, false};
    t.app.pending_plot_preset = ModeEntryRef{"Supercells", "tornado"};
    t.app.suspended_guide = SetupGuide{};
    t.finishes(0);
    app_tick(t.app);
    EXPECT_FALSE(t.app.draft);
    EXPECT_TRUE(t.app.message.starts_with("Could not open configuration: ")) << t.app.message;
    EXPECT_TRUE(t.app.suspended_guide);
    EXPECT_EQ(t.count("save_plot_settings"), 0u);
  }
  {
    SCOPED_TRACE("created while the open draft has unsaved edits");
    CreationFixture t;
    const auto open = t.write("open.toml", "a = 1\n");
    const auto created = t.write("storm.toml", "[experiment]\nname = \"x\"\n");
    open_configuration_file(t.app, open.string());
    // The inserted text makes the draft dirty, so the new configuration may not take its place and
    // the message asks to save or export first.
    editor::editor_insert_text(t.app.draft->editor, std::string_view("x"));
    t.running("create");
    t.app.pending_creation = ConfigRef{created, false};
    t.app.pending_plot_preset = ModeEntryRef{"Supercells", "tornado"};
    t.finishes(0);
    app_tick(t.app);
    EXPECT_EQ(t.app.draft->path, open);
    EXPECT_EQ(t.app.message, "Save with Ctrl+S, or export the draft with F12 before opening another configuration.");
    // The configuration exists: its plot set is saved beside it.
    EXPECT_EQ(t.count("save_plot_settings"), 1u);
  }
  {
    SCOPED_TRACE("failed without recovery");
    CreationFixture t;
    t.running("create");
    t.app.pending_creation = ConfigRef{"/none.toml", false};
    // The fake offers no recovery draft here. A failed creation gets its own text, not the general
    // "create FAILED (exit 1)" line.
    t.finishes(1);
    app_tick(t.app);
    EXPECT_EQ(t.app.message,
              "Configuration creation FAILED. Click this summary or Ctrl+L for the engine's error; Esc returns to your "
              "saved answers.");
  }
  {
    SCOPED_TRACE("recovery draft while the open draft has unsaved edits");
    CreationFixture t;
    const auto open = t.write("open.toml", "a = 1\n");
    const auto rec = t.write("draft.toml", "b = 2\n");
    open_configuration_file(t.app, open.string());
    editor::editor_insert_text(t.app.draft->editor, std::string_view("x"));
    t.running("create");
    t.app.pending_creation = ConfigRef{"/none.toml", false};
    // Unsaved edits win over the recovery draft too: it is left unopened, and the message gives
    // its path so that it can be found later.
    t.fakes->recovery = RecoveryDraft{rec, true};
    t.finishes(1);
    app_tick(t.app);
    EXPECT_EQ(t.app.draft->path, open);
    EXPECT_EQ(t.app.message, "Configuration exceeds GPU memory. Its recovery draft is saved at " + rec.string() +
                                 ". Save your open edits before opening it to Fit domain or Tile streaming.");
  }
  {
    SCOPED_TRACE("recovery draft opened");
    CreationFixture t;
    const auto rec = t.write("draft.toml", "b = 2\n");
    t.running("create");
    t.app.pending_creation = ConfigRef{"/none.toml", false};
    t.fakes->recovery = RecoveryDraft{rec, true};
    t.finishes(1);
    app_tick(t.app);
    ASSERT_TRUE(t.app.draft);
    EXPECT_EQ(t.app.draft->path, rec);
    // The test sets no memory_check_config, so this refusal stems from the recovery draft. Its
    // flag is set, and the details overlay opens beside the draft.
    ASSERT_TRUE(t.app.memory_refusal);
    EXPECT_TRUE(t.app.memory_refusal->flag);
    EXPECT_TRUE(is_overlay(t.app.overlay, OverlayKind::CommandDetails));
    EXPECT_EQ(t.app.message,
              "Configuration exceeds GPU memory. Saved as a recovery draft; no runnable configuration was created. "
              "Ctrl+F fits its grids to this GPU; Ctrl+T reviews tile streaming while keeping its geometry.");
  }
  {
    SCOPED_TRACE("memory refusal of the open draft");
    CreationFixture t;
    const auto open = t.write("open.toml", "a = 1\n");
    open_configuration_file(t.app, open.string());
    t.running("create");
    t.app.local_command->memory_refused = true;
    // The refused check concerns the very file that is open. That gives the message about the
    // preserved configuration, ahead of both the creation failure text and the general memory
    // refusal text.
    t.app.memory_check_config = ConfigRef{open, false};
    t.app.pending_creation = ConfigRef{"/none.toml", false};
    t.finishes(2);
    app_tick(t.app);
    EXPECT_TRUE(is_overlay(t.app.overlay, OverlayKind::CommandDetails));
    EXPECT_EQ(t.app.message,
              "This memory plan does not fit. Your configuration is preserved. Ctrl+F reviews fitting its grids; "
              "Ctrl+T reviews tile streaming. Details explain the planner's limit.");
  }
}

TEST(AppTick, DetailsRefreshAndQuitAfterStop) {
  TickFixture t;
  t.running("go");
  t.app.overlay = overlay::CommandDetails{};
  // Asks to quit once the command has ended. While it runs, the turn neither quits nor rebuilds
  // the open details.
  t.app.quit_when_stopped = true;
  app_tick(t.app);
  EXPECT_FALSE(t.app.quit_requested);
  EXPECT_EQ(t.count("open_details_overlay"), 0u);
  t.finishes(130);
  app_tick(t.app);
  // The details were already open; they are built again once, so that they show the finished
  // command.
  EXPECT_EQ(t.count("open_details_overlay"), 1u);
  EXPECT_TRUE(t.app.quit_requested);
}

}  // namespace
}  // namespace tessor_tui::main
