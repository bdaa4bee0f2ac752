// Node actions: admission, queueing behind the running request, the checks
// of each action in order with their first-failure texts, and the request
// started.
#include "tessor_tui/main/serve/node_actions.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tessor_tui/main/targets/execution_target.hpp"
#include "../fakes.hpp"

namespace tessor_tui::main {
namespace {

// One table row. In the table below a row gives either a refusal or a verb to start, so the loop
// can treat an empty started as a demand that nothing was begun.
struct NodeActionCase {
  const char* what;
  const char* action;
  // May be left empty. The loop tests it before the call, because calling an empty std::function
  // throws. It gets both the app and the finished request, so a row can spoil either side.
  std::function<void(ControllerApp&, CompanionRequest&)> setup;
  // The refusal, or none when the request starts (or waits).
  std::optional<std::string> refusal;
  std::optional<NodeRequestVerb> started;
};

// Supplies an app with one saved node and a matching request, and records what run_node_action
// hands to the node service instead of contacting a host.
class NodeActions : public ::testing::Test {
 protected:
  // Leaves the node's last status and last probe unset, so a row starts with no confirmed job and
  // no capabilities until it calls known_job or capabilities. The profile does name job-1 as its
  // last job.
  ControllerApp app() {
    NodeProfile node;
    node.id = "n1";
    node.host = "wx@gpu";
    node.workspace = "/srv/nimbra";
    node.output = "/srv/runs/";
    node.last_job = "job-1";
    NodeStore store;
    store.profiles = {node};
    store.active_id = "n1";
    ControllerApp a = tessor_tui::main::testing::test_controller_app("/work", std::move(store), "python3", "/out");
    // Returning nullopt reports that the request was taken. The lambda captures the fixture, so
    // the returned app must not be used after the fixture is gone.
    a.services.begin_node_request = [this](ControllerApp&, NodeRequest r) -> std::optional<std::string> {
      started_.push_back(std::move(r));
      return std::nullopt;
    };
    return a;
  }

  // Takes the connection digest from the app's own first profile, so the request matches the node
  // until a row changes one of them. The app must therefore hold at least one profile.
  CompanionRequest request(const ControllerApp& a, const char* action) {
    CompanionRequest r;
    r.id = "r1";
    r.action = action;
    r.job_id = "job-1";
    r.target = ExecutionTarget{ExecutionTarget::Kind::Ssh, "n1", node_connection_sha256(a, a.node_store.profiles[0])};
    return r;
  }

  // Shared by the apps made in one test, since they record into the same vector. A test that
  // reuses it has to clear it or know that it is still empty.
  std::vector<NodeRequest> started_;
};

// Gives the status the id that request() asks for. The state is completed, yet the stop row below
// still starts, so that check rests on the matching id and not on a running state.
void known_job(ControllerApp& a) {
  a.node_store.last_status = *json::parse_value(R"({"id": "job-1", "state": "completed"})");
}

// Replaces the whole last probe. The text is spliced in as the value of one member, so it has to
// be a complete JSON value by itself.
void capabilities(ControllerApp& a, const char* json_text) {
  a.node_store.last_probe = *json::parse_value(std::string(R"({"capabilities": )") + json_text + "}");
}

TEST_F(NodeActions, EachActionsChecksInOrder) {
  const std::vector<NodeActionCase> cases = {
      {"another kind", "focus_nodes", {}, "Unsupported remote companion operation.", {}},
      {"an action already waiting",
       "stop_job",
       [](ControllerApp& a, CompanionRequest&) { a.queued_node_action = QueuedNodeAction{}; },
       "A forecast action is already waiting for this node. It will continue automatically.",
       {}},
      {"a transfer behind a running request",
       "sync_artifacts",
       [](ControllerApp& a, CompanionRequest&) {
         // Logs is also the running verb in the waiting test further down, where a stop is queued.
         // A transfer in the same position is refused, so the answer depends on the new action
         // too.
         a.node_worker.busy = true;
         a.node_worker.verb = NodeRequestVerb::Logs;
       },
       "A node request is in progress. Wait for it to finish, then retry this action.",
       {}},
      {"a stop behind a running start",
       "stop_job",
       [](ControllerApp& a, CompanionRequest&) {
         // The same stop that may wait behind Logs is refused behind StartPlan, so being busy does
         // not decide it alone.
         a.node_worker.busy = true;
         a.node_worker.verb = NodeRequestVerb::StartPlan;
       },
       "A node request is in progress. Wait for it to finish, then retry this action.",
       {}},
      {"a changed connection",
       "stop_job",
       [](ControllerApp&, CompanionRequest& r) { r.target->connection_sha256 = std::string(64, '0'); },
       std::string(kTargetChanged),
       {}},
      {"a stop of another job",
       "stop_job",
       [](ControllerApp&, CompanionRequest& r) { r.job_id = "job-2"; },
       "That job is not the selected node's current recorded job. Refresh Nodes before stopping it.",
       {}},
      {"a stop before the job's status arrived",
       "stop_job",
       {},
       "That job is not the selected node's current recorded job. Refresh Nodes before stopping it.",
       {}},
      {"a stop of the recorded job", "stop_job", [](ControllerApp& a, CompanionRequest&) { known_job(a); },
       std::nullopt, NodeRequestVerb::Stop},
      {"a review without staged plans",
       "review_plan",
       [](ControllerApp& a, CompanionRequest&) { capabilities(a, R"({"review_plan_v1": true})"); },
       "Connect to the selected node in Nodes and confirm its current Tessor runtime supports staged map plans. No "
       "remote work was started.",
       {}},
      {"a launch while the node's job runs",
       "launch_plan",
       [](ControllerApp& a, CompanionRequest&) {
         // A job that is still stopping counts as active. The row sets no capabilities, yet the
         // answer is about the job, which shows that the job is checked before plan support.
         a.node_store.last_status = *json::parse_value(R"({"id": "job-1", "state": "stopping"})");
       },
       "The selected node's current job is still active or unresolved. Inspect its status before starting another "
       "map plan.",
       {}},
      {"a transfer without transfer support",
       "sync_artifacts",
       [](ControllerApp& a, CompanionRequest&) { known_job(a); },
       "Reconnect the selected node to confirm committed frame transfer support.",
       {}},
      {"a timeline without timeline support",
       "artifact_index",
       [](ControllerApp& a, CompanionRequest&) {
         known_job(a);
         // The capability is the string "true" and not the JSON boolean, and it must not count as
         // support. The next row differs just in this value and starts.
         capabilities(a, R"({"artifact_index_v1": "true"})");
       },
       "Reconnect the selected node to confirm native forecast timeline support.",
       {}},
      {"a timeline of the recorded job", "artifact_index",
       [](ControllerApp& a, CompanionRequest&) {
         known_job(a);
         capabilities(a, R"({"artifact_index_v1": true})");
       },
       std::nullopt, NodeRequestVerb::ArtifactIndex},
      {"plots of another job",
       "sync_native_plots",
       [](ControllerApp&, CompanionRequest& r) { r.job_id = "job-9"; },
       "Open this saved job through My forecasts to retrieve its plots.",
       {}},
      {"plots before the status arrived", "sync_native_plots", {}, std::nullopt, NodeRequestVerb::SyncNativePlots},
      {"a viewer frame without viewer support",
       "sync_processed_frame_v2",
       [](ControllerApp& a, CompanionRequest&) { known_job(a); },
       "Reconnect the node after installing the compact native viewer update.",
       {}},
      {"a converted frame without a session",
       "sync_processed_frame",
       [](ControllerApp& a, CompanionRequest&) { known_job(a); },
       "The companion session closed.",
       {}},
      {"a hardware refresh", "select_target", {}, std::nullopt, NodeRequestVerb::Probe},
  };
  for (const NodeActionCase& c : cases) {
    // The vector outlives a row, so without this the size check would also count requests from
    // earlier rows.
    started_.clear();
    ControllerApp a = app();
    // Built before setup runs, so the digest belongs to the untouched profile and a row can then
    // break the match.
    CompanionRequest r = request(a, c.action);
    if (c.setup) c.setup(a, r);
    // The result is nullopt both for a started request and for a queued one, so the recorded
    // requests have to be checked as well.
    const auto refusal = run_node_action(a, r);
    EXPECT_EQ(refusal, c.refusal) << c.what;
    if (c.started) {
      // A fatal check, because the next line indexes the first element.
      ASSERT_EQ(started_.size(), 1u) << c.what;
      EXPECT_EQ(started_[0].verb, *c.started) << c.what;
      // The accepted request is kept under its own id, so a later reply can be matched to it.
      ASSERT_TRUE(a.node_action) << c.what;
      EXPECT_EQ(a.node_action->request.id, "r1");
      EXPECT_EQ(a.message, "Contacting the selected node; the TUI is retaining the request and its log.");
    } else {
      // A refusal must leave no trace: nothing handed to the service and no action held as
      // current.
      EXPECT_TRUE(started_.empty()) << c.what;
      EXPECT_FALSE(a.node_action) << c.what;
    }
  }
}

TEST_F(NodeActions, AStopWaitsBehindALogRefreshAndCarriesItsDestinations) {
  ControllerApp a = app();
  known_job(a);
  a.node_worker.busy = true;
  a.node_worker.verb = NodeRequestVerb::Logs;
  // Set before the action runs, because the queued entry records the session that was open at that
  // moment.
  a.companion_session = CompanionSession{"s1", "/out/.tessor-tui/companion-s1"};
  // No refusal here means that the stop was queued. The empty started_ below proves that it did
  // not begin.
  EXPECT_EQ(run_node_action(a, request(a, "stop_job")), std::nullopt);
  ASSERT_TRUE(a.queued_node_action);
  EXPECT_EQ(a.queued_node_action->session_id, std::optional<std::string>("s1"));
  EXPECT_EQ(a.message, "Waiting for the current node request; Stop will continue automatically.");
  EXPECT_TRUE(started_.empty());

  // A transfer goes into the session folder, under the node and the job.
  ControllerApp b = app();
  known_job(b);
  capabilities(b, R"({"artifact_sync_v1": true})");
  b.companion_session = CompanionSession{"s1", "/out/.tessor-tui/companion-s1"};
  CompanionRequest transfer = request(b, "sync_artifacts");
  companion::CompanionRequest parsed;
  // These values sit in the parsed form of the request, and the transfer has to copy them from
  // there into its inputs.
  parsed.reader_leases = true;
  parsed.domain = 2;
  transfer.parsed = std::make_shared<const companion::CompanionRequest>(parsed);
  EXPECT_EQ(run_node_action(b, transfer), std::nullopt);
  // The first half started nothing, so the single entry is this transfer.
  ASSERT_EQ(started_.size(), 1u);
  // The session folder is followed by remote-artifacts, the node id n1 and the job id job-1, which
  // keeps transfers of different nodes and jobs apart.
  EXPECT_EQ(*started_[0].inputs.find("destination"),
            json::Value("/out/.tessor-tui/companion-s1/remote-artifacts/n1/job-1"));
  // The reader leases the workspace asked for travel with the transfer.
  EXPECT_EQ(started_[0].inputs.at_or_null("retained"), json::Value(true));
  EXPECT_EQ(started_[0].inputs.at_or_null("domain"), json::Value(std::uint64_t{2}));
}

// The node settings digest hashes the compact JSON pair [output folder,
// geography], the workspace standing in for an empty output folder.
TEST(NodeSettingsDigest, OutputFolderElseWorkspace) {
  // The digests are fixed values, so a change to the order or spacing of the hashed JSON shows up
  // here.
  NodeProfile node;
  node.workspace = "/srv/nimbra";
  node.output = "/srv/runs/";
  node.geography = "conus";
  EXPECT_EQ(node_settings_sha256(node), "f28fe7d7b62008fc7debd2688d54f9e9455b267973bfd088aafea8b766682618");
  // With the output cleared, /srv/nimbra takes its place in the pair while conus stays, hence a
  // different digest.
  node.output.clear();
  EXPECT_EQ(node_settings_sha256(node), "bab85cb16ee4a5ae57fef93a89c264554039a5c20dc918f2e7ad89c4a95c124a");
}

}  // namespace
}  // namespace tessor_tui::main
