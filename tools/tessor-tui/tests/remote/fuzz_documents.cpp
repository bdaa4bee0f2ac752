// Fuzz target of the controller's readers of documents other programs write.
// The first byte picks the reader (its value modulo 3), the rest is the
// document:
//   0  a companion request file: read as JSON under its size cap and
//      checked as request "r1" of control session "S";
//   1  a node job log: its reply line found and checked against a request
//      (the second byte picks the kind and the exit code), then the reply
//      applied to a node state holding one saved node;
//   2  a saved-node store (nodes.json) read from its file.
// Any input must give a value or a refusal, never a crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tessor_tui/companion/request_claim.hpp"
#include "tessor_tui/companion/request_document.hpp"
#include "tessor_tui/remote/node_request.hpp"
#include "tessor_tui/remote/node_store.hpp"
#include "tessor_tui/remote/replies.hpp"
#include "tessor_tui/remote/request_lifecycle.hpp"
#include "test_support/fuzz_input.hpp"

namespace {

namespace remote = tessor_tui::remote;
namespace companion = tessor_tui::companion;

// The request the reply answers: every kind, with the parameters a request
// of that kind is made with.
remote::NodeRequestVerb request_of_kind(unsigned kind, const std::filesystem::path& cache) {
  namespace v = remote::verb;
  switch (kind % 14) {
    case 0:
      return {v::Probe{}};
    case 1:
      return {v::List{}};
    case 2:
      return {v::ReviewPlan{cache / "plan.json", std::string(64, 'a'), std::string(64, 'b'), "/srv/out"}};
    case 3:
      return {v::StartPlan{json::Value(json::Value::Object{})}};
    case 4:
      return {v::SyncArtifacts{"job_1", 1, cache, 3, false}};
    case 5:
      return {v::SyncProcessedFrame{"job_1", 1, cache, std::nullopt}};
    case 6:
      return {v::SyncProcessedFrameV2{"job_1", 1, cache, 2, remote::ViewerRequest{}, false, std::nullopt}};
    case 7:
      return {v::SyncNativePlots{"job_1", 1, cache, 4}};
    case 8:
      return {v::ArtifactIndex{"job_1", 1, 0}};
    case 9:
      return {v::Start{"wrfout", std::nullopt, {}, (kind / 14) % 2 == 1}};
    case 10:
      return {v::Status{"job_1"}};
    case 11:
      return {v::Logs{"job_1", 0}};
    case 12:
      return {v::Stop{"job_1"}};
    default:
      return {v::Resume{"job_1", "latest", "", std::nullopt, {}, std::nullopt, (kind / 14) % 2 == 1}};
  }
}

void node_reply(const test_support::FuzzScratch& scratch, const std::uint8_t* data, std::size_t size) {
  if (size < 1) return;
  const unsigned pick = data[0];
  const auto log = scratch.write("job.log", data + 1, size - 1);
  if (log.empty()) return;
  const remote::NodeRequestVerb request = request_of_kind(pick, scratch.dir() / "cache");
  const std::int32_t exit_code = pick >= 128 ? 1 : 0;
  remote::NodeReplyRead read = remote::check_node_reply_log(log, exit_code, request);
  if (read.state != remote::NodeReplyRead::State::Reply) return;
  remote::NodeState state;
  remote::NodeProfile profile = remote::new_node_profile();
  profile.id = "n1";
  profile.host = "alice@node";
  profile.workspace = "/srv/work";
  state.store.nodes.push_back(profile);
  state.store.active = "n1";
  state.path = scratch.dir() / "nodes.json";
  (void)remote::apply_node_reply(state, request, read.reply);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  test_support::FuzzScratch scratch;
  if (!scratch.ok()) return 0;
  switch (data[0] % 3) {
    case 0: {
      const auto path = scratch.write("r1.json", data + 1, size - 1);
      if (path.empty()) return 0;
      auto document = companion::read_request_document(path, 65536);
      if (document) (void)companion::validate_companion_request(*document, "r1", "S");
      break;
    }
    case 1:
      node_reply(scratch, data + 1, size - 1);
      break;
    default: {
      const auto path = scratch.write("nodes.json", data + 1, size - 1);
      if (!path.empty()) (void)remote::read_node_store(path);
      break;
    }
  }
  return 0;
}
