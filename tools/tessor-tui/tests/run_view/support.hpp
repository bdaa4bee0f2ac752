// Helpers shared by the run view tests.
#pragma once

#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "json/value.hpp"
#include "json/writer.hpp"
#include "tessor_tui/companion/files.hpp"
#include "tessor_tui/run_view/request_service.hpp"

namespace run_view_test {

// The text shows the type as well as the value: a string keeps its quotes, and 3600.0 differs from
// 3600.
inline std::string compact(const json::Value& v) { return json::to_text(v, json::Layout::Compact); }

// Takes the extra members as they are, adding nothing. The document is written to the session's
// hand-off path before it is returned, so file and result agree; a failed write comes back as its
// located error text.
inline std::expected<json::Value, std::string> plain_handoff(const tessor_tui::companion::CompanionSession& session,
                                                             json::Value::Object extra) {
  json::Value doc(std::move(extra));
  if (auto w = tessor_tui::companion::write_json_atomic(session.handoff_path, doc); !w) {
    return std::unexpected(w.error().located());
  }
  return doc;
}

// The number is the index of the request in FakeNodes::calls and the key of its answer in
// FakeNodes::results.
struct FakeJob : tessor_tui::run_view::ViewerNodeJob {
  explicit FakeJob(int n) : number(n) {}
  int number;
};

// Node requests played by the test: every started request is recorded and
// stays running until the test gives it a result.
class FakeNodes : public tessor_tui::run_view::ViewerNodeService {
 public:
  struct Call {
    std::string verb;
    std::string job_id;
    std::string cache;
  };
  std::expected<std::unique_ptr<tessor_tui::run_view::ViewerNodeJob>, std::string> start(
      const tessor_tui::run_view::NodeRunSource&, const tessor_tui::run_view::ViewerPaths&, std::string_view verb,
      std::string_view job_id, const json::Value&, const std::optional<std::filesystem::path>& cache) override {
    // Recorded before the job is made, so size minus one is this call's index: the first request
    // gets 0. A missing cache path is recorded as "".
    calls.push_back({std::string(verb), std::string(job_id), cache ? cache->string() : ""});
    return std::make_unique<FakeJob>(static_cast<int>(calls.size()) - 1);
  }
  tessor_tui::run_view::NodePoll poll(tessor_tui::run_view::ViewerNodeJob& job) override {
    // The cast is unchecked, so only jobs made by start may be polled. The result is copied and
    // stays in the map, so repeated polls give the same answer.
    auto it = results.find(static_cast<FakeJob&>(job).number);
    return it != results.end() ? it->second : tessor_tui::run_view::NodePoll{};
  }
  std::expected<void, std::string> reply_allowed(std::string_view, const json::Value& reply) override {
    // The presence of the key is enough for a refusal, whatever its value.
    if (reply.find("kind_mismatch") != nullptr) return std::unexpected(std::string("Node reply is of another kind."));
    return {};
  }
  std::expected<std::string, std::string> frame_status(const json::Value&) override { return "Frame is ready."; }
  std::expected<std::pair<std::string, std::string>, std::string> record_artifact_handoff(
      const tessor_tui::companion::CompanionSession& session, std::string_view id, const json::Value& doc) override {
    // Nothing is written to disk: the document is kept for the test to inspect, and the returned
    // path and 64-character digest are made up.
    receipts.push_back(doc);
    return std::pair{(session.control_folder / (std::string(id) + ".receipt.json")).string(), std::string(64, 'c')};
  }
  // Answers the request with this index and replaces an earlier answer. The text must be valid
  // JSON, as the parse result is not checked.
  void reply(int call, std::string_view reply_json) {
    results[call] = {tessor_tui::run_view::NodePoll::State::Reply, {}, *json::parse_value(reply_json)};
  }

  std::vector<Call> calls;
  std::map<int, tessor_tui::run_view::NodePoll> results;
  std::vector<json::Value> receipts;
};

}  // namespace run_view_test
