/*
 * Runs the request loop of one open viewer, first for a local run and then for a node run. Each
 * serve call takes a batch of requests and a turn holding the time, the live snapshot and the
 * services; it answers what it can through files in the viewer's control folder, refreshes the job
 * when that is due, and takes in node replies that have arrived. A node request is therefore
 * answered by a later call than the one that sent it. The tests set the time in the turn
 * themselves, so refreshes do not depend on how fast they run.
 */
#include "tessor_tui/run_view/request_service.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "json/value.hpp"
#include "support.hpp"
#include "tessor_tui/companion/files.hpp"
#include "tessor_tui/run_view/saved_runs.hpp"
#include "test_support/files.hpp"

namespace {

namespace fs = std::filesystem;
namespace rv = tessor_tui::run_view;
using run_view_test::compact;
using run_view_test::FakeNodes;
using run_view_test::plain_handoff;

// Reads the answer file named after the request id, up to 1 MiB. A missing or unreadable file
// gives a plain string, in which answer finds no fields.
json::Value response(const rv::RunViewer& viewer, std::string_view id) {
  auto doc = json::read_json_document(
      viewer.control->session().control_folder / "responses" / (std::string(id) + ".json"), 1 << 20);
  return doc ? *doc : json::Value("no response");
}

// Folds an answer into one string for comparison. "no response" means that the request is still
// waiting, which the node tests rely on.
std::string answer(const rv::RunViewer& viewer, std::string_view id) {
  const json::Value r = response(viewer, id);
  const json::Value* ok = r.find("ok");
  const json::Value* message = r.find("message");
  if (ok == nullptr || message == nullptr) return "no response";
  return std::string(*ok->as_bool() ? "ok: " : "failed: ") + *message->as_string();
}

rv::ViewerRequest request(std::string id, std::string action, std::string job_id, std::optional<rv::RunTarget> t) {
  return {std::move(id), std::move(action), std::move(job_id), std::move(t), json::Value()};
}

TEST(ViewerRequests, LocalViewerRefusalsCloseAndRefresh) {
  test_support::TempDir dir("tessor-viewer-local");
  const rv::ViewerPaths paths{"/usr/bin/python3", fs::canonical(dir.path()), "/work"};
  // This folder is never created, so a read of the saved records fails while the viewer itself can
  // still be built.
  const fs::path job_folder = dir / "store/.tessor-tui/1-2";
  auto viewer = rv::build_local_run_viewer(paths, job_folder, std::nullopt,
                                           json::Value::Object{{"id", job_folder.string()}}, plain_handoff);
  ASSERT_TRUE(viewer) << viewer.error();
  const std::string job = job_folder.string();
  const rv::RunTarget local;
  const rv::RunTarget ssh{false, "n1", std::string(64, 'a')};
  // One batch covers the refusals: no target at all, another target, actions a viewer does not
  // offer, another job, and plot frames, which a local viewer does not fetch.
  const std::vector<rv::ViewerRequest> requests = {
      request("r1", "artifact_index", job, std::nullopt),
      request("r2", "close_run", job, ssh),
      request("r3", "stop_job", job, local),
      request("r4", "open_run", job, local),
      request("r5", "browse_runs", job, local),
      request("r6", "artifact_index", "/other", local),
      request("r7", "sync_native_plots", job, local),
  };
  const json::Value live = json::Value::Object{{"job_dir", job}, {"job_id", job}, {"state", "running"}};
  tessor_tui::local_progress::LocalProgressCache cache;
  // No node connection is passed, since a local viewer sends nothing to a node.
  rv::ViewerTurn turn{std::chrono::steady_clock::now(), &live, &cache, nullptr};
  rv::serve_run_viewer_request(*viewer, requests, turn);
  const std::vector<std::string> expected = {
      "failed: " + std::string(rv::kViewerOtherTarget), "failed: " + std::string(rv::kViewerOtherTarget),
      "failed: " + std::string(rv::kViewerReadOnly),    "failed: " + std::string(rv::kViewerReadOnly),
      "failed: " + std::string(rv::kViewerReadOnly),    "failed: " + std::string(rv::kViewerOtherJob),
      "failed: " + std::string(rv::kViewerLocalFrames),
  };
  for (std::size_t i = 0; i < requests.size(); ++i) EXPECT_EQ(answer(*viewer, requests[i].id), expected[i]) << i;
  // A refusal repeats the viewer's own target and job.
  EXPECT_EQ(compact(*response(*viewer, "r3").find("target")), R"({"kind":"local"})");
  EXPECT_EQ(compact(*response(*viewer, "r3").find("job_id")), "\"" + job + "\"");

  // The saved records cannot be read yet: the live snapshot stands in, the
  // identity stays unpinned.
  EXPECT_EQ(compact(*viewer->job.find("state")), R"("running")");
  EXPECT_FALSE(viewer->connection_error.has_value());
  EXPECT_FALSE(std::get<rv::LocalRunSource>(viewer->source).local_identity.has_value());
  // Within two seconds nothing is read again; after them the missing
  // records show as the connection error.
  turn.live_snapshot = nullptr;
  // The time in the turn is unchanged, so the missing live snapshot is not noticed yet.
  rv::serve_run_viewer_request(*viewer, {}, turn);
  EXPECT_FALSE(viewer->connection_error.has_value());
  // Exactly two seconds after the last read is already enough for the next one.
  turn.now += std::chrono::seconds(2);
  rv::serve_run_viewer_request(*viewer, {}, turn);
  ASSERT_TRUE(viewer->connection_error.has_value());

  // The order matters: the first close marks the viewer as closing, a repeated close gets the same
  // answer, and the request after them in the same batch is refused.
  const std::vector<rv::ViewerRequest> closing = {request("c1", "close_run", job, local),
                                                  request("c2", "close_run", job, local),
                                                  request("c3", "artifact_index", job, local)};
  rv::serve_run_viewer_request(*viewer, closing, turn);
  EXPECT_EQ(answer(*viewer, "c1"), "ok: " + std::string(rv::kViewerClosingAnswer));
  EXPECT_EQ(answer(*viewer, "c2"), "ok: " + std::string(rv::kViewerClosingAnswer));
  EXPECT_EQ(answer(*viewer, "c3"), "failed: " + std::string(rv::kViewerIsClosing));
  // Serving sets the flag but does not destroy the viewer, whose answers can still be read here.
  EXPECT_TRUE(viewer->closing);
}

// A viewer on node job j1 with a fake node connection. The turn keeps its start time between
// calls, so one status refresh goes out at the beginning and the call indexes in the tests stay
// predictable.
class NodeViewer : public ::testing::Test {
 protected:
  void SetUp() override {
    const rv::ViewerPaths paths{"/usr/bin/python3", fs::canonical(dir_.path()), "/work"};
    const json::Value job = *json::parse_value(R"({"id": "j1", "outdir": "/o", "action": "go"})");
    rv::NodeRunSource source;
    source.job_id = "j1";
    // Must be derived from the same job that the viewer is built with, since later status replies
    // are compared with it.
    source.job_identity = rv::node_job_identity(job);
    source.node = {"n1", "Cluster", "/w", json::Value()};
    auto built = rv::build_run_viewer(paths, target_, std::move(source), job, plain_handoff);
    ASSERT_TRUE(built) << built.error();
    viewer_ = std::move(*built);
    // Neither a live snapshot nor a progress cache: a node viewer learns its state through the
    // node connection.
    turn_ = {std::chrono::steady_clock::now(), nullptr, nullptr, &nodes_};
  }
  // Without arguments it takes in the replies that have arrived and sends what is due.
  void serve(std::vector<rv::ViewerRequest> requests = {}) { rv::serve_run_viewer_request(*viewer_, requests, turn_); }
  rv::ViewerRequest req(std::string id, std::string action) {
    return request(std::move(id), std::move(action), "j1", target_);
  }

  test_support::TempDir dir_{"tessor-viewer-node"};
  rv::RunTarget target_{false, "n1", std::string(64, 'a')};
  // Optional because the viewer can be built only in SetUp, once its folder and source exist.
  std::optional<rv::RunViewer> viewer_;
  FakeNodes nodes_;
  rv::ViewerTurn turn_;
};

TEST_F(NodeViewer, OneFrameRequestAtATimeAndCloseWhileInFlight) {
  // The first plot request takes the single frame place, the second finds it busy, and the third
  // has no target, so of the three only p1 reaches the node.
  serve({req("p1", "sync_native_plots"), req("p2", "sync_native_plots"), request("l", "artifact_index", "j1", {})});
  ASSERT_EQ(nodes_.calls.size(), 2u);  // the plots and the first refresh
  EXPECT_EQ(nodes_.calls[0].verb, "sync-native-plots");
  // Plots are cached under the output root by node and job, outside the viewer's control folder.
  EXPECT_EQ(nodes_.calls[0].cache, (viewer_->paths.output_root / ".tessor-native-plots-cache/n1/j1").string());
  EXPECT_EQ(nodes_.calls[1].verb, "status");
  EXPECT_EQ(answer(*viewer_, "p2"), "failed: " + std::string(rv::kViewerFrameBusy));
  EXPECT_EQ(answer(*viewer_, "l"), "failed: " + std::string(rv::kViewerOtherTarget));
  // Accepted and sent, but not answered until the node replies.
  EXPECT_EQ(answer(*viewer_, "p1"), "no response");

  serve({req("c", "close_run")});
  EXPECT_EQ(answer(*viewer_, "c"), "ok: " + std::string(rv::kViewerClosingAnswer));
  nodes_.reply(0, R"({"native_plots": {"job_id": "j1", "remote_output_root": "/o", "waiting": true}})");
  serve();
  // Closing does not drop work in flight: p1 still gets its answer, and its frame place is free
  // again.
  EXPECT_EQ(answer(*viewer_, "p1"), "ok: Native plots are still being prepared.");
  EXPECT_FALSE(viewer_->frame_request.has_value());
  EXPECT_TRUE(viewer_->status_request != nullptr);  // still on the node

  // The status reply names another output folder: shown, job kept.
  nodes_.reply(1, R"({"job": {"id": "j1", "outdir": "/elsewhere", "action": "go"}})");
  serve();
  EXPECT_EQ(viewer_->connection_error.value_or(""),
            "The node status no longer matches this viewer's original job and saved configuration.");
  // The refused status changes the connection error and leaves the job as it was.
  EXPECT_EQ(compact(*viewer_->job.find("outdir")), R"("/o")");
  EXPECT_EQ(viewer_->status_request, nullptr);
  EXPECT_EQ(nodes_.calls.size(), 2u);  // closing: no new refresh
}

TEST_F(NodeViewer, ArtifactRepliesAndReceipts) {
  serve({req("i", "artifact_index")});
  // The requested index went out as call 0 and the status refresh as call 1, so each reply is
  // given to its own call.
  nodes_.reply(0, R"({"artifact_index": {"job_id": "j1", "remote_output_root": "/o", "waiting": true}})");
  nodes_.reply(1, R"({"job": {"id": "j1", "outdir": "/o", "action": "go"}})");
  serve();
  EXPECT_EQ(answer(*viewer_, "i"), "ok: Saved run metadata and frame identity verified.");
  ASSERT_EQ(nodes_.receipts.size(), 1u);
  EXPECT_EQ(compact(*nodes_.receipts[0].find("schema")), R"("tessor.remote-artifact-index.v1")");
  EXPECT_EQ(compact(*response(*viewer_, "i").find("artifact_index_sha256")), "\"" + std::string(64, 'c') + "\"");
  EXPECT_FALSE(viewer_->connection_error.has_value());

  serve({req("s1", "sync_artifacts")});
  // Unlike plots, synced artifacts go into the viewer's control folder.
  EXPECT_EQ(nodes_.calls.back().cache,
            (viewer_->control->session().control_folder / "remote-artifacts/n1/j1").string());
  nodes_.reply(2, R"({"artifacts": {"job_id": "j1", "remote_output_root": "/o", "waiting": true},
                      "transferred_bytes": 0})");
  serve();
  EXPECT_EQ(answer(*viewer_, "s1"), "ok: Waiting for the selected domain's committed frame.");
  // Waiting artifacts write no new receipt; the one from the index remains the last.
  EXPECT_EQ(nodes_.receipts.size(), 1u);

  serve({req("s2", "sync_artifacts")});
  nodes_.reply(3, R"({"artifacts": {"job_id": "j1", "remote_output_root": "/o", "waiting": true}})");
  // Pretends that an earlier frame was retained, so that the recovery below has something to
  // discard.
  viewer_->last_artifacts = json::Value::Object{{"artifact_manifest_path", "/old"}};
  (*nodes_.results[3].reply.as_object())["cache_recovery"] = json::Value::Object{{"frame", 3}};
  serve();
  EXPECT_EQ(answer(*viewer_, "s2"), "ok: Refreshing a retained frame whose cached bytes changed.");
  // The retained artifacts are forgotten, because their cached bytes no longer match what was
  // recorded.
  EXPECT_FALSE(viewer_->last_artifacts.has_value());

  serve({req("s3", "sync_artifacts")});
  nodes_.reply(4, R"({"kind_mismatch": true})");
  serve();
  EXPECT_EQ(answer(*viewer_, "s3"), "failed: Node reply is of another kind.");
  // A failed reply is told twice: to the request that asked and as the viewer's connection error.
  EXPECT_EQ(viewer_->connection_error.value_or(""), "Node reply is of another kind.");

  // The published status carries the connection error.
  const auto status = *json::read_json_document(viewer_->control->session().control_folder / "status.json", 1 << 20);
  // The node's outdir appears in the published job as remote_output_root.
  EXPECT_EQ(compact(*status.find("job")->find("remote_output_root")), R"("/o")");
}

}  // namespace
