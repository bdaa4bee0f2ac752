// Serving one run viewer each update turn: answering the requests of its own
// control session (close, artifact and frame requests, everything else
// refused as read-only), collecting the node request started for one of
// them, refreshing the viewed job every two seconds and republishing the
// viewer status.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "json/value.hpp"
#include "tessor_tui/local_progress/loader.hpp"
#include "tessor_tui/run_view/viewer.hpp"

namespace tessor_tui::run_view {

inline constexpr std::string_view kViewerOtherTarget = "This viewer is bound to a different original run target.";
inline constexpr std::string_view kViewerReadOnly =
    "Runs viewers are read-only. Draft edits, target selection and job control stay in the control center.";
inline constexpr std::string_view kViewerOtherJob = "This request names a different saved job.";
inline constexpr std::string_view kViewerClosingAnswer = "Viewer closing. The forecast job continues independently.";
inline constexpr std::string_view kViewerIsClosing = "This run viewer is closing.";
inline constexpr std::string_view kViewerFrameBusy = "A frame request is already in progress for this viewer.";
inline constexpr std::string_view kViewerLocalFrames = "Local run frames are read from their native saved manifest.";
inline constexpr std::string_view kViewerLocalIdentityChanged =
    "The saved local run's original process/source/manifest identity changed.";

// A claimed request of the viewer's control session: its id, action, job id,
// target (absent when the request named none) and the action's parameters
// (domain, sequence, cursor, leases, cache size, frame request) as parsed.
struct ViewerRequest {
  std::string id;
  std::string action;
  std::string job_id;
  std::optional<RunTarget> target;
  json::Value params;
};

// The node request a viewer action starts, and the cache folder handed to
// it; none for actions that do not go to the node.
struct ViewerNodeCall {
  std::string_view verb;
  std::optional<std::filesystem::path> cache_folder;
};
std::optional<ViewerNodeCall> viewer_node_call(const RunViewer& viewer, std::string_view action,
                                               std::string_view job_id);

// Where a node request stands when polled.
struct NodePoll {
  enum class State : std::uint8_t { Running, Failed, Reply };
  State state = State::Running;
  std::string failure;
  json::Value reply;
};

// What a viewer needs of the node request machinery and of the control
// session's artifact receipts.
class ViewerNodeService {
 public:
  virtual ~ViewerNodeService() = default;
  // Starts one node request for the viewer's node.
  virtual std::expected<std::unique_ptr<ViewerNodeJob>, std::string> start(
      const NodeRunSource& node, const ViewerPaths& paths, std::string_view verb, std::string_view job_id,
      const json::Value& params, const std::optional<std::filesystem::path>& cache) = 0;
  // Polls without waiting.
  virtual NodePoll poll(ViewerNodeJob& job) = 0;
  // The read-only reply checks, applied to a scratch node state.
  virtual std::expected<void, std::string> reply_allowed(std::string_view verb, const json::Value& reply) = 0;
  // The state message of a processed frame, or its failure text.
  virtual std::expected<std::string, std::string> frame_status(const json::Value& processed_frame) = 0;
  // Records an artifact hand-off receipt in the control session under the
  // request id; its path and SHA-256.
  virtual std::expected<std::pair<std::string, std::string>, std::string> record_artifact_handoff(
      const companion::CompanionSession& session, std::string_view request_id, const json::Value& document) = 0;
};

// What one update turn hands every viewer.
struct ViewerTurn {
  std::chrono::steady_clock::time_point now;
  const json::Value* live_snapshot = nullptr;
  local_progress::LocalProgressCache* progress = nullptr;
  ViewerNodeService* node = nullptr;
};

// One turn of a viewer: its new requests, its frame request, its status
// request, the refresh when due, the status publication.
void serve_run_viewer_request(RunViewer& viewer, std::span<const ViewerRequest> claimed, const ViewerTurn& turn);

}  // namespace tessor_tui::run_view
