/*
 * Tests the service that fetches node data for a run viewer, and the mapping from viewer
 * parameters to node requests. A fixture test scripts the worker, hands the viewer one request and
 * then serves turns until a response file appears in the control folder. Between the two, the
 * service runs the node request, checks the reply and stores a receipt or verifies the cached
 * frame. The mapping test at the end starts no process and compares the built requests alone.
 */
#include "tessor_tui/remote/viewer_node_service.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <thread>

#include "../run_view/support.hpp"
#include "../support/stub_worker.hpp"
#include "base/lock.hpp"
#include "base/hash/sha256.hpp"
#include "json/writer.hpp"
#include "tessor_tui/companion/files.hpp"
#include "tessor_tui/remote/frame_verification.hpp"
#include "tessor_tui/remote/node_store.hpp"
#include "tessor_tui/run_view/saved_runs.hpp"
#include "test_support/files.hpp"
#include "viewer_cache_fixture.hpp"

namespace {

namespace fs = std::filesystem;
namespace remote = tessor_tui::remote;
namespace rv = tessor_tui::run_view;
using namespace remote_fixture;
using run_view_test::plain_handoff;

// Sets the three envelope members last, on a copy, so they replace members of the same name in the
// argument.
std::string reply_line(std::string_view action, const json::Value& members) {
  json::Value line = members;
  set(line, "schema", "nimbra.remote.result.v1");
  set(line, "action", std::string(action));
  set(line, "ok", true);
  return json::to_text(line);
}

// Hand-off receipts stored in the control session, as the bridge stores them.
std::expected<std::pair<std::string, std::string>, std::string> store_receipt(
    const tessor_tui::companion::CompanionSession& session, std::string_view id, const json::Value& document) {
  const fs::path path = session.control_folder / "artifacts" / (std::string(id) + ".json");
  fs::create_directories(path.parent_path());
  // Serialized once, then both written and hashed, so the returned digest belongs to exactly the
  // bytes in the file.
  const std::string text = json::to_text(document, json::Layout::Pretty, json::FloatForm::JsonPlus, true);
  test_support::write_text(path, text);
  return std::pair{path.string(), base::sha256::hex(std::string_view(text))};
}

// A node run viewer whose node requests run through the runtime stand-in's
// job worker, scripted with one reply line per remote verb.
class RemoteViewer : public ::testing::Test {
 protected:
  void SetUp() override {
    output_ = fs::canonical(dir_.path());
    ::setenv("PYTHONPATH", tessor_tui::testing::stubs_dir().c_str(), 1);
    ::setenv("TESSOR_NIMBRA_SCENARIO", (output_ / "scenario.json").c_str(), 1);
    remote::NodeProfile p;
    p.id = "n1";
    p.name = "Cluster";
    p.host = "alice@hpc";
    p.python = "/usr/bin/python3";
    p.workspace = "/srv/ws";
    p.config = "/srv/ws/storm.toml";
    // The viewer's job identity is computed from this object. The status reply scripted below
    // repeats its id, outdir and action, so it describes the same job.
    const json::Value job = object({{"id", "j1"}, {"outdir", kRoot}, {"action", "go"}});
    rv::NodeRunSource source;
    source.job_id = "j1";
    source.job_identity = rv::node_job_identity(job);
    source.node = {"n1", "Cluster", "/srv/ws", remote::node_profile_json(p)};
    auto built =
        rv::build_run_viewer({"/usr/bin/python3", output_, output_}, target_, std::move(source), job, plain_handoff);
    // A fatal failure in SetUp skips the test body, which uses viewer_ without checking it.
    ASSERT_TRUE(built) << built.error();
    viewer_ = std::move(*built);
    // The turn keeps a pointer to service_, a member of the same fixture, so both last for the
    // whole test.
    turn_ = {std::chrono::steady_clock::now(), nullptr, nullptr, &service_};
  }
  // Takes one array of output lines per remote verb, and replaces the whole scenario: a verb left
  // out of a later call has no lines any more.
  void script(const json::Value& remote_lines) {
    test_support::write_text(output_ / "scenario.json",
                             json::to_text(object({{"tui_worker", object({{"remote", remote_lines}})}})));
  }
  rv::ViewerRequest req(std::string id, std::string action, json::Value params = {}) {
    return {std::move(id), std::move(action), "j1", target_, std::move(params)};
  }
  // A file that is missing, unreadable or above 1 MiB gives null, which answer() takes as not
  // answered yet.
  json::Value response(std::string_view id) const {
    auto doc = json::read_json_document(
        viewer_->control->session().control_folder / "responses" / (std::string(id) + ".json"), 1 << 20);
    return doc ? *doc : json::Value();
  }
  // Serves turns until the request is answered (generous bound: the worker
  // is a Python process on a loaded machine).
  std::string answer(std::string_view id) {
    // Counts the turns of this call alone, which lets a test show that turns went on while a check
    // was waiting.
    turns_ = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (response(id).is_null() && std::chrono::steady_clock::now() < deadline) {
      turn_.now = std::chrono::steady_clock::now();
      // Passes no new requests: the caller has handed the request over once, and these turns only
      // move it forward.
      rv::serve_run_viewer_request(*viewer_, {}, turn_);
      ++turns_;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const json::Value r = response(id);
    const bool* ok = r.at_or_null("ok").as_bool();
    const std::string* message = r.at_or_null("message").as_string();
    if (ok == nullptr || message == nullptr) return "no response";
    // Puts outcome and text in one string, such as "failed: Local viewer member checksum
    // changed.", so one comparison covers both.
    return std::string(*ok ? "ok: " : "failed: ") + *message;
  }

  test_support::TempDir dir_{"tessor-remote-viewer"};
  fs::path output_;
  rv::RunTarget target_{false, "n1", std::string(64, 'a')};
  std::optional<rv::RunViewer> viewer_;
  // Built from dir_, which therefore has to be declared before it.
  remote::RemoteViewerNodeService service_{dir_.path(), store_receipt};
  rv::ViewerTurn turn_;
  int turns_ = 0;
};

// A page with the single entry 7, whose next_after_sequence is 7 too, so the following page would
// start after it.
json::Value timeline_reply() {
  json::Value index =
      object({{"schema", "nimbra.remote-artifact-index.v1"},
              {"job_id", "j1"},
              {"domain", 1},
              {"waiting", false},
              {"entries", json::Value(json::Value::Array{
                              object({{"sequence", 7}, {"domain", 1}, {"valid_time", "2024-05-01T06:00:00Z"}})})},
              {"next_after_sequence", 7}});
  ProducerRecords().stamp(index);
  return object({{"artifact_index", index}});
}

TEST_F(RemoteViewer, TimelineThroughTheWorkerStandIn) {
  // The first output line is plain progress text, which the log check has to skip before it finds
  // the reply.
  script(object(
      {{"artifact-index",
        json::Value::Array{"connecting to alice@hpc", reply_line("artifact-index", timeline_reply())}},
       {"status",
        json::Value::Array{reply_line(
            "status",
            object({{"job", object({{"id", "j1"}, {"outdir", kRoot}, {"action", "go"}, {"state", "running"}})}}))}}}));
  rv::serve_run_viewer_request(*viewer_, std::vector{req("i", "artifact_index")}, turn_);
  EXPECT_EQ(answer("i"), "ok: Saved run metadata and frame identity verified.");
  const json::Value r = response("i");
  const std::string* receipt = r.at_or_null("artifact_index_path").as_string();
  ASSERT_NE(receipt, nullptr);
  // Compares with the digest of the stored file taken by the command line tool, which ties the
  // response to the bytes on disk.
  EXPECT_EQ(*r.at_or_null("artifact_index_sha256").as_string(), sha256sum(*receipt));
  EXPECT_FALSE(viewer_->connection_error.has_value()) << *viewer_->connection_error;

  // A page of another job is refused before the viewer sees it.
  json::Value other = timeline_reply();
  set(other, "artifact_index.job_id", "j2");
  script(object({{"artifact-index", json::Value::Array{reply_line("artifact-index", other)}}}));
  rv::serve_run_viewer_request(*viewer_, std::vector{req("k", "artifact_index")}, turn_);
  EXPECT_EQ(answer("k"), "failed: Node timeline reply belongs to a different job or domain.");
  // The refusal is kept as the viewer's connection error as well as in the response.
  EXPECT_EQ(viewer_->connection_error.value_or(""), "Node timeline reply belongs to a different job or domain.");

  // A reply this service did not check is not allowed.
  EXPECT_EQ(service_.reply_allowed("artifact-index", timeline_reply()).error(),
            "This run viewer only accepts read-only job and artifact requests.");
}

TEST_F(RemoteViewer, ViewerFrameVerifiedOffTheLoop) {
  // The cache lies below the node id and the job id. The fixture names its job job_1, so the next
  // lines rename it to j1 in the frame, its processing block and the receipt; with one of them
  // left out, the documents would name different jobs.
  ViewerCache cache(output_ / ".tessor-viewer-cache" / "n1" / "j1");
  set(cache.frame, "job_id", "j1");
  set(cache.frame, "processing.job_id", "j1");
  set(cache.receipt, "remote_source.job_id", "j1");
  cache.write_receipt();
  // Asks for the fixture's product list with "wind" twice; the frame answers with t2 and wind.
  const json::Value params =
      object({{"domain", 1},
              {"sequence", 7},
              {"frame_request",
               object({{"profile", "viewer-2d-v1"}, {"products", json::Value::Array{"wind", "t2", "wind"}}})}});
  script(object(
      {{"sync-processed-frame-v2",
        json::Value::Array{reply_line("sync-processed-frame-v2", object({{"processed_frame", cache.frame}}))}}}));
  rv::serve_run_viewer_request(*viewer_, std::vector{req("f", "sync_processed_frame_v2", params)}, turn_);
  EXPECT_EQ(answer("f"), "ok: Selected native viewer fields are ready.");

  // While the cache writer holds the lease the check waits on its worker
  // thread, the update turns go on, and the frame is refused in the end.
  {
    // The lock lasts to the end of this block. Released there, it lets the next case get as far as
    // the member files.
    auto writer = base::lock::FileLock::try_lock(cache.lease);
    ASSERT_TRUE(writer && writer->second == base::lock::TryResult::Held);
    rv::serve_run_viewer_request(*viewer_, std::vector{req("h", "sync_processed_frame_v2", params)}, turn_);
    EXPECT_EQ(answer("h"), "failed: " + std::string(remote::kViewerLeaseBusy));
    // A check that blocked the loop would finish within very few turns.
    EXPECT_GT(turns_, 2);
  }

  // The same reply after a member changed on disk is refused.
  test_support::write_text(cache.object_dir / "store" / "d01" / "t2.bin", std::string(999, 't') + "x");
  rv::serve_run_viewer_request(*viewer_, std::vector{req("g", "sync_processed_frame_v2", params)}, turn_);
  EXPECT_EQ(answer("g"), "failed: Local viewer member checksum changed.");
}

TEST(ViewerNodeRequests, ParametersToRequests) {
  const fs::path cache = "/tmp/cache";
  // List and status need no cache folder, so none is given.
  EXPECT_EQ(remote::viewer_node_request("list", "", {}, std::nullopt), remote::NodeRequestVerb{remote::verb::List{}});
  EXPECT_EQ(remote::viewer_node_request("status", "j1", {}, std::nullopt),
            remote::NodeRequestVerb{remote::verb::Status{"j1"}});
  EXPECT_EQ(
      remote::viewer_node_request("artifact-index", "j1", object({{"domain", 2}, {"after_sequence", 5}}), std::nullopt),
      (remote::NodeRequestVerb{remote::verb::ArtifactIndex{"j1", 2, 5}}));
  // Without a domain in the parameters, domain 1 is used.
  EXPECT_EQ(remote::viewer_node_request("sync-artifacts", "j1", object({{"sequence", 3}, {"retained", true}}), cache),
            (remote::NodeRequestVerb{remote::verb::SyncArtifacts{"j1", 1, cache, 3, true}}));
  auto v2 = remote::viewer_node_request(
      "sync-processed-frame-v2", "j1",
      object({{"cache_bytes", 1000},
              {"frame_request", object({{"profile", "full-science-v1"}, {"expected_run_id", "r"}})}}),
      cache);
  ASSERT_TRUE(v2);
  // The pointer is null if the request holds another verb, hence the fatal check before the fields
  // are read.
  const auto* frame = v2->get<remote::verb::SyncProcessedFrameV2>();
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->viewer.profile, "full-science-v1");
  EXPECT_EQ(frame->viewer.expected_run_id, "r");
  EXPECT_EQ(frame->cache_bytes, 1000u);
  // This verb cannot be built from empty parameters, unlike list and status above.
  EXPECT_EQ(remote::viewer_node_request("sync-native-plots", "j1", {}, cache).error(),
            "The viewer request parameters are not valid.");
  // Refused for its verb, with a message of its own rather than the one for bad parameters.
  EXPECT_EQ(remote::viewer_node_request("stop", "j1", {}, cache).error(),
            "This run viewer only accepts read-only job and artifact requests.");
  EXPECT_EQ(remote::viewer_node_request("sync-artifacts", "j1", object({{"domain", -1}}), cache).error(),
            "The viewer request parameters are not valid.");
  // A fraction is refused and not cut down to 1; the negative domain above is refused in the same
  // way.
  EXPECT_EQ(remote::viewer_node_request("sync-artifacts", "j1", object({{"sequence", 1.5}}), cache).error(),
            "The viewer request parameters are not valid.");
}

}  // namespace
