// Starting node requests: the four roads with their first-failure texts,
// the run plan of the saved setup's review, and the pairing of node
// replies with the actions that asked for them.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "../fakes.hpp"
#include <cerrno>

#include "base/fs.hpp"
#include "base/hash/sha256.hpp"
#include "json/writer.hpp"
#include "tessor_tui/companion/files.hpp"
#include "tessor_tui/main/targets/execution_target.hpp"
#include "tessor_tui/main/nodes/node_replies.hpp"
#include "tessor_tui/main/nodes/node_requests.hpp"
#include "test_support/files.hpp"

namespace tessor_tui::main {
namespace {

// Baseline for the tests below: one active node, an unmodified draft whose text matches the file
// on disk, and fake services recording calls. With nothing changed, a review-only start gets as
// far as waiting for a probe, so each case alters just the state that should stop it sooner or
// carry it further.
struct RoadFixture {
  test_support::TempDir dir{"tessor-node-roads"};
  std::shared_ptr<testing::Fakes> fakes = std::make_shared<testing::Fakes>();
  ControllerApp app;

  RoadFixture() {
    app = tessor_tui::main::testing::test_controller_app(dir.path(), NodeStore{}, "python", dir.path() / "tessor-runs");
    app.services = testing::fake_services(fakes);
    NodeProfile node;
    node.id = "n1";
    node.name = "Cluster";
    node.host = "alice@hpc";
    node.workspace = "/srv/ws";
    // Blank space counts as no configuration on the node, which keeps a review-only start on the
    // review road. A real path here, such as "/srv/ws/storm.toml" in the table below, turns the
    // same request into a plain one.
    node.config = " \t";
    app.node_store.profiles = {node};
    app.node_store.active_id = "n1";
    const auto config = dir.path() / "storm.toml";
    test_support::write_text(config, "[run]\nhours = 6\n");
    // The editor gets the same text as the file, so the draft starts without unsaved edits and the
    // expected configuration hash can be computed from the literal.
    app.draft = Draft{config, editor::editor_from_text(config, "[run]\nhours = 6\n")};
  }

  // Builds the target that the reply check accepts for node n1. The connection hash is computed
  // from the profile at the time of the call, so call this after changing the profile, not before.
  ExecutionTarget selected() const {
    return ExecutionTarget{ExecutionTarget::Kind::Ssh, "n1", node_connection_sha256(app, app.node_store.profiles[0])};
  }

  // Counts the entries in the session's workspace folder, whatever they are. The existence check
  // comes first because a directory iterator throws on a missing folder; no session and no folder
  // both count as zero.
  std::size_t plans() const {
    if (!app.companion_session) return 0;
    const auto folder = app.companion_session->folder / "workspace";
    if (!std::filesystem::exists(folder)) return 0;
    return static_cast<std::size_t>(
        std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()));
  }
};

// The saved setup's review: a Start without a job whose third field is true. The plain requests in
// the table pass false there.
NodeRequest review_start() { return NodeRequest{NodeRequestVerb::Start, std::nullopt, true, "all"}; }

TEST(StartNodeRequest, EachRoadsFirstFailure) {
  struct Case {
    const char* name;
    std::function<void(RoadFixture&)> setup;
    NodeRequest request;
    std::string message;  // the status line afterwards; "" leaves it alone
    std::string hint;     // the Nodes notice's hint line; "" when the refusal page shows it
  };
  // Each row names the first check expected to stop its request. A refusal fills the message and
  // leaves the hint empty, while a request that goes out fills both; the queued-action row is the
  // exception, with a hint but an untouched status line.
  const std::vector<Case> cases{
      {"queued action drops every request", [](RoadFixture& f) { f.app.queued_node_action = QueuedNodeAction{}; },
       NodeRequest{NodeRequestVerb::Probe, {}, false}, "", std::string(kActionWaiting)},
      {"map plan start without a current review", [](RoadFixture&) {},
       NodeRequest{NodeRequestVerb::StartPlan, {}, false}, std::string(kMapReviewStale), ""},
      {"map plan start refused by the launch checks",
       [](RoadFixture& f) {
         // A current review has to exist here, otherwise the request would stop at the
         // stale-review text of the row above and never reach the launch checks.
         f.app.current_map_review = ReviewRequest{};
         f.fakes->run_action_refusal = "The completed node review changed; review again.";
       },
       NodeRequest{NodeRequestVerb::StartPlan, {}, false}, "The completed node review changed; review again.", ""},
      {"plain request refused by the node area",
       [](RoadFixture& f) { f.fakes->begin_refusal = "Choose a Linux node first."; },
       NodeRequest{NodeRequestVerb::Probe, {}, false}, "Choose a Linux node first.", ""},
      {"plain probe names the host", [](RoadFixture&) {}, NodeRequest{NodeRequestVerb::Probe, {}, false},
       "Contacting alice@hpc: probe. ", "Contacting alice@hpc: probe. "},
      {"plain stop carries the connection hint", [](RoadFixture&) {},
       NodeRequest{NodeRequestVerb::Stop, std::string("j1"), false},
       "Contacting alice@hpc: stop. If the connection is lost, refresh Jobs before retrying.",
       "Contacting alice@hpc: stop. If the connection is lost, refresh Jobs before retrying."},
      {"review-only start on a node with its own configuration is plain",
       [](RoadFixture& f) { f.app.node_store.profiles[0].config = "/srv/ws/storm.toml"; }, review_start(),
       "Contacting alice@hpc: start. ", "Contacting alice@hpc: start. "},
      {"review while a list request runs",
       [](RoadFixture& f) {
         // A running List request blocks the review. The last row runs a Status request instead,
         // and there the review goes ahead, so the kind of the running request decides, not merely
         // that one is running.
         f.app.node_worker = NodeWorker{true, NodeRequestVerb::List, false};
       },
       review_start(), std::string(kReviewBusy), ""},
      {"review while a local command runs", [](RoadFixture& f) { f.app.local_command = LocalCommand{}; },
       review_start(), std::string(kReviewBusy), ""},
      {"review while another review waits for its probe",
       [](RoadFixture& f) { f.app.pending_review = ReviewRequest{}; }, review_start(), std::string(kReviewBusy), ""},
      {"review of unsaved edits", [](RoadFixture& f) { f.app.draft->editor.modified = true; }, review_start(),
       std::string(kReviewUnsaved), ""},
      {"review whose configuration is gone", [](RoadFixture& f) { std::filesystem::remove(f.app.draft->path); },
       review_start(), base::fs::os_error_text(ENOENT), ""},
      {"review whose workspace folder cannot be made",
       [](RoadFixture& f) {
         f.app.companion_session = CompanionSession{"s1", f.dir / "session"};
         // A regular file sits where the workspace folder belongs, so making a folder there fails
         // with ENOTDIR, and the system's own text for that error becomes the message.
         test_support::write_text(f.dir / "session" / "workspace", "a file");
       },
       review_start(), base::fs::os_error_text(ENOTDIR), ""},
      {"review whose run plan cannot be written",
       [](RoadFixture& f) {
         // A folder whose path leaves no room for the plan's name.
         std::filesystem::path deep = f.dir / "session";
         while (deep.native().size() < 3900) deep /= std::string(200, 'd');
         // Each component is 200 bytes, within the usual 255-byte limit for one name, so it is the
         // length of the whole path that gives ENAMETOOLONG.
         f.app.companion_session = CompanionSession{"s1", deep};
       },
       review_start(), base::fs::os_error_text(ENAMETOOLONG), ""},
      {"review refused by the node action checks",
       [](RoadFixture& f) {
         // With the capability present the review goes straight to the node action, so the
         // action's refusal is what shows. Without it, as in the next row, a probe has to begin
         // first and the refusal comes from there.
         f.fakes->review_plan_capability = true;
         f.fakes->run_action_refusal = "A local job is already running.";
       },
       review_start(), "A local job is already running.", ""},
      {"review without capability whose probe is refused",
       [](RoadFixture& f) { f.fakes->begin_refusal = "A node request is already in progress."; }, review_start(),
       "A node request is already in progress.", ""},
      {"review beside a status request waits for the probe reply",
       [](RoadFixture& f) {
         // No capability is set, so the review needs a probe. The status request already running
         // does not count as busy, and the connecting text appears both as the message and as the
         // notice's hint.
         f.app.node_worker = NodeWorker{true, NodeRequestVerb::Status, false};
       },
       review_start(), std::string(kReviewConnecting), std::string(kReviewConnecting)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new fixture for each row keeps sessions, pending reviews and refusals from leaking into
    // the next one.
    RoadFixture f;
    // A known text that makes "left alone" visible: a row with an empty message must still find
    // "before" afterwards.
    f.app.message = "before";
    c.setup(f);
    start_node_request(f.app, c.request);
    EXPECT_EQ(f.app.message, c.message.empty() ? "before" : c.message);
    if (!c.hint.empty()) {
      EXPECT_EQ(f.app.node_notice.hint, c.hint);
    } else {
      // Rows without a hint are refusals, and each of them has a message, so the notice must
      // repeat that text in its body.
      EXPECT_EQ(f.app.node_notice.text, c.message) << "a refusal shows on the Nodes screen too";
    }
  }
}

// Follows a review that is sent at once and reads the plan back from disk, so the hashes in the
// request are checked against the bytes actually written.
TEST(StartNodeRequest, ReviewRoadWritesTheRunPlanItSends) {
  RoadFixture f;
  // Without this the review would wait for a probe and there would be no sent request to inspect.
  f.fakes->review_plan_capability = true;
  start_node_request(f.app, review_start());
  ASSERT_TRUE(f.app.last_review_request);
  const CompanionRequest& review = f.app.last_review_request->request;
  EXPECT_EQ(review.action, "review_plan");
  ASSERT_TRUE(review.plan_path);
  const std::string text = test_support::read_text(*review.plan_path);
  // The hash covers the exact file text, so any change in spacing or key order after hashing would
  // break the match.
  EXPECT_EQ(review.plan_sha256, base::sha256::hex(text));
  EXPECT_EQ(review.config_sha256, base::sha256::hex(std::string("[run]\nhours = 6\n")));
  const auto plan = json::parse_value(text);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->at_or_null("schema"), json::Value("nimbra.run-plan.v1"));
  EXPECT_EQ(plan->at_or_null("route"), json::Value("prepared"));
  EXPECT_EQ(plan->at_or_null("config").at_or_null("path"), json::Value(f.app.draft->path.string()));
  const std::string* name = plan->at_or_null("name").as_string();
  ASSERT_NE(name, nullptr);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test;
  // what follows the prefix is left open.
  EXPECT_EQ(name->rfind("tui-review-", 0), 0u);
  // The output folder is derived from the plan's name: a name "tui-review-x" gives
  // "run-tui-review-x" under the output folder.
  EXPECT_EQ(plan->at_or_null("output_root"), json::Value((f.app.output_dir / ("run-" + *name)).string()));
  // Parsing the plan and writing it again must give the same bytes, which pins the file to the
  // companion's own document form.
  EXPECT_EQ(text, companion::json_document_text(*plan)) << "two-space indentation, sorted keys, one final line feed";
  EXPECT_EQ(std::count(f.fakes->calls.begin(), f.fakes->calls.end(), "run_node_action"), 1);
  EXPECT_TRUE(is_overlay(f.app.overlay, OverlayKind::Nodes));
  // Sending a review does not make it the current one, so a map plan start would still be refused
  // as stale at this point.
  EXPECT_FALSE(f.app.current_map_review);
}

// Counts plan files around refusals. A draft with unsaved edits is stopped before anything is
// written, and a second review is stopped while the first one waits.
TEST(StartNodeRequest, RefusedReviewsWriteNoPlan) {
  RoadFixture dirty;
  dirty.app.draft->editor.modified = true;
  start_node_request(dirty.app, review_start());
  EXPECT_EQ(dirty.plans(), 0u);

  RoadFixture waiting;
  start_node_request(waiting.app, review_start());
  EXPECT_TRUE(waiting.app.pending_review);
  // The plan is written before the probe has answered, so a waiting review already owns one file.
  // The count after the second start is therefore compared with 1, not 0.
  EXPECT_EQ(waiting.plans(), 1u);
  start_node_request(waiting.app, review_start());
  EXPECT_EQ(waiting.app.message, kReviewBusy);
  EXPECT_EQ(waiting.plans(), 1u) << "the second review writes no second plan";
}

// ---- replies --------------------------------------------------------------------

TEST(ApplyNodeReply, AReplyOfAnotherKindIsNeverSuccess) {
  struct Case {
    const char* action;
    NodeReplyKind reply;
  };
  // Several pairs are near misses, such as an artifact transfer answered by an index, or a
  // processed frame answered by its V2 form. Related kinds must not stand in for one another.
  const std::vector<Case> cases{
      {"stop_job", NodeReplyKind::Probe},
      {"launch_plan", NodeReplyKind::Stopped},
      {"review_plan", NodeReplyKind::Started},
      {"sync_artifacts", NodeReplyKind::ArtifactIndex},
      {"artifact_index", NodeReplyKind::NativePlots},
      {"sync_processed_frame", NodeReplyKind::ProcessedFrameV2},
      {"select_target", NodeReplyKind::Other},
      {"sync_native_plots", NodeReplyKind::Review},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    RoadFixture f;
    NodeAction action;
    action.request.action = c.action;
    action.request.id = "r1";
    // A matching target gets past the target check, so the refusal below can come only from the
    // wrong kind of reply.
    action.request.target = f.selected();
    NodeOutcome outcome;
    outcome.reply = c.reply;
    outcome.job_id = "j1";
    const NodeReplyResult result = apply_node_reply(f.app, action, outcome, json::Value(json::Value::Object{}));
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.text, kOtherOperation);
  }
}

// Pairs each action with a fitting reply, or with an error, and checks the fixed text that
// results. No outcome carries a receipt, and the binding passed in must come back in the detail.
TEST(ApplyNodeReply, OutcomesWithoutReceipts) {
  struct Case {
    const char* name;
    const char* action;
    NodeReplyKind reply;
    json::Value document;
    bool ok;
    const char* text;
  };
  using O = json::Value::Object;
  // Wraps the value as {"native_plots": {"waiting": value}}, so the rows can vary its JSON type.
  // Boolean true means still preparing; the text "true" does not, and that gallery is reported
  // ready.
  const auto plots = [](json::Value waiting) {
    O p;
    p["waiting"] = std::move(waiting);
    O r;
    r["native_plots"] = json::Value(std::move(p));
    return json::Value(std::move(r));
  };
  const std::vector<Case> cases{
      {"probe", "select_target", NodeReplyKind::Probe, {}, true, "The selected node probe completed."},
      {"node error", "stop_job", NodeReplyKind::Error, {}, false, "The node refused."},
      {"stopped", "stop_job", NodeReplyKind::Stopped, {}, true, "The selected node confirmed job termination."},
      {"started", "launch_plan", NodeReplyKind::Started, {}, true, "The reviewed plan started on the selected node."},
      {"plots waiting", "sync_native_plots", NodeReplyKind::NativePlots, plots(json::Value(true)), true,
       "Native plots are still being prepared."},
      {"plots waiting as text", "sync_native_plots", NodeReplyKind::NativePlots, plots(json::Value("true")), true,
       "Native plot gallery ready."},
      {"artifacts of a switched job",
       "sync_artifacts",
       NodeReplyKind::ArtifactTransfer,
       {},
       false,
       "The selected artifact job changed during transfer."},
      {"timeline of a switched job",
       "artifact_index",
       NodeReplyKind::ArtifactIndex,
       {},
       false,
       "The selected timeline job changed during discovery."},
      {"viewer frame of a switched job",
       "sync_processed_frame_v2",
       NodeReplyKind::ProcessedFrameV2,
       {},
       false,
       "The selected viewer job changed during transfer."},
      {"converted frame of a switched job",
       "sync_processed_frame",
       NodeReplyKind::ProcessedFrame,
       {},
       false,
       "The selected converted-frame job changed during transfer."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RoadFixture f;
    // The profile remembers j0 while request and outcome both say j1. That stands for a job
    // switched during the transfer: the artifact, timeline and frame rows are refused for it, but
    // the stop, start and plot rows still succeed.
    f.app.node_store.profiles[0].last_job = "j0";
    NodeAction action;
    action.request.action = c.action;
    action.request.id = "r1";
    action.request.job_id = "j1";
    action.request.target = f.selected();
    NodeOutcome outcome;
    outcome.reply = c.reply;
    outcome.job_id = "j1";
    // Set for every row but expected only in the error row, so the other rows also prove that the
    // node's own words do not replace the fixed texts.
    outcome.text = "The node refused.";
    outcome.document = c.document;
    O binding;
    binding["target"] = json::Value();
    const NodeReplyResult result = apply_node_reply(f.app, action, outcome, json::Value(std::move(binding)));
    EXPECT_EQ(result.ok, c.ok);
    EXPECT_EQ(result.text, c.text);
    ASSERT_NE(result.detail.as_object(), nullptr);
    // The binding's target is a JSON null, so this checks that the key is present, not that it
    // holds a value.
    EXPECT_NE(result.detail.find("target"), nullptr);
    EXPECT_EQ(result.detail.find("artifact_manifest_path"), nullptr);
  }
}

// The reply kind fits the action, which leaves the target as the only reason for refusal.
TEST(ApplyNodeReply, AChangedTargetIsRefusedFirst) {
  RoadFixture f;
  NodeAction action;
  action.request.action = "stop_job";
  // Kind and node id agree with the selected node; only the connection hash differs, and that
  // alone is enough to refuse the reply.
  action.request.target = ExecutionTarget{ExecutionTarget::Kind::Ssh, "n1", std::string(64, '0')};
  NodeOutcome outcome;
  outcome.reply = NodeReplyKind::Stopped;
  const NodeReplyResult result = apply_node_reply(f.app, action, outcome, json::Value(json::Value::Object{}));
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.text,
            "The execution target changed or its SSH binding is missing. Select the intended target and review again.");
}

}  // namespace
}  // namespace tessor_tui::main
