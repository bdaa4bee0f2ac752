// The node requests of the run viewers: each viewer action becomes a node
// request of its own (outside the controller's one request slot), run as a
// local job of the runtime's remote subcommand; its reply is checked on a
// scratch node state that holds only the viewer's node, on a worker thread
// (a viewer frame's members may be gigabytes to hash), before the viewer
// sees it.
//
// Parameters of a viewer request, as the control session passes them:
//   "domain" (nest number, default 1), "sequence", "after_sequence"
//   (default 0), "retained" (bool), "cache_bytes", and for viewer frames
//   "frame_request": {"profile", "products", "prefetch_sequences",
//   "expected_run_id"}.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "json/value.hpp"
#include "tessor_tui/remote/node_request.hpp"
#include "tessor_tui/run_view/request_service.hpp"

namespace tessor_tui::remote {

// The node request a viewer action stands for, from its verb name, job id,
// parameters and cache folder; the refusal text for anything else.
std::expected<NodeRequestVerb, std::string> viewer_node_request(std::string_view verb, std::string_view job_id,
                                                                const json::Value& params,
                                                                const std::optional<std::filesystem::path>& cache);

// Stores an artifact hand-off receipt in a control session under the
// request id; its path and SHA-256, or the failure text.
using ArtifactReceiptWriter = std::function<std::expected<std::pair<std::string, std::string>, std::string>(
    const companion::CompanionSession&, std::string_view request_id, const json::Value& document)>;

class RemoteViewerNodeService final : public run_view::ViewerNodeService {
 public:
  // `working_folder` holds the ".tessor-tui" folder the request jobs go in.
  RemoteViewerNodeService(std::filesystem::path working_folder, ArtifactReceiptWriter receipts);

  std::expected<std::unique_ptr<run_view::ViewerNodeJob>, std::string> start(
      const run_view::NodeRunSource& node, const run_view::ViewerPaths& paths, std::string_view verb,
      std::string_view job_id, const json::Value& params, const std::optional<std::filesystem::path>& cache) override;
  // Running while the job runs and while its reply is being checked; a
  // reply only once it passed the checks of its request.
  run_view::NodePoll poll(run_view::ViewerNodeJob& job) override;
  // Accepts the replies this service handed out from poll (each once).
  std::expected<void, std::string> reply_allowed(std::string_view verb, const json::Value& reply) override;
  std::expected<std::string, std::string> frame_status(const json::Value& processed_frame) override;
  std::expected<std::pair<std::string, std::string>, std::string> record_artifact_handoff(
      const companion::CompanionSession& session, std::string_view request_id, const json::Value& document) override;

 private:
  std::filesystem::path working_folder_;
  ArtifactReceiptWriter receipts_;
  // (verb, compact reply text) of checked replies not yet taken.
  std::set<std::pair<std::string, std::string>> checked_;
};

}  // namespace tessor_tui::remote
