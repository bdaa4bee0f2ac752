// The Runs browser of the visual workspace: `browse_runs` and `open_run`
// requests of the main control session (local ones answered from this
// computer's job folders, node ones through node requests on later turns),
// the open read-only viewers, and their per-turn advance.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"
#include "tessor_tui/run_view/request_service.hpp"
#include "tessor_tui/run_view/saved_runs.hpp"
#include "tessor_tui/run_view/viewer.hpp"

namespace tessor_tui::run_view {

inline constexpr std::size_t kPendingBrowseLimit = 8;
inline constexpr std::size_t kOpenViewerLimit = 8;

inline constexpr std::string_view kBrowseBusy =
    "Run browsing requests are already in progress. Retry when they finish.";
inline constexpr std::string_view kTooManyViewers = "Close an existing Runs viewer before opening another.";
inline constexpr std::string_view kBrowseNeedsTarget = "Run browsing requires an explicit target.";
inline constexpr std::string_view kNodeGone = "That saved node no longer exists. Refresh Runs targets.";
inline constexpr std::string_view kNodeChanged = "That saved node connection changed. Refresh Runs targets.";
inline constexpr std::string_view kUnsupportedBrowse = "Unsupported run browser action.";
inline constexpr std::string_view kLocalRunsLoaded = "Saved local runs loaded.";
inline constexpr std::string_view kNodeRunsLoaded = "Saved node runs loaded.";
inline constexpr std::string_view kRunOpened = "Saved run opened in a read-only viewer.";

// A `browse_runs` or `open_run` request of the main control session.
struct BrowseRequest {
  std::string id;
  std::string action;
  std::string job_id;
  std::optional<RunTarget> target;
};

// A saved node as the browser sees it: the viewer's copy of the profile,
// the SHA-256 of its connection and the node form check's refusal, if any.
struct SavedNode {
  ViewerNode node;
  std::string connection_sha256;
  std::optional<std::string> form_error;
};

struct BrowseResponse {
  std::string session_id;
  BrowseRequest request;
  bool ok = false;
  std::string message;
  json::Value::Object details;
};

// A node browsing request still in flight: list, open-status (the job's
// status) or open-index (its initial artifact index).
struct PendingRunBrowse {
  enum class Stage : std::uint8_t { List, OpenStatus, OpenIndex };
  std::string session_id;
  BrowseRequest request;
  Stage stage = Stage::List;
  ViewerPaths paths;
  SavedNode node;
  std::unique_ptr<ViewerNodeJob> job;
  json::Value job_document;
  std::optional<NodeRunSource> provisional;
};

// Everything the browser needs besides its own state, for one call.
struct BrowseServices {
  ViewerNodeService* node = nullptr;
  HandoffBuilder handoff;
  // The claimed, parsed requests of one viewer's control session.
  std::function<std::vector<ViewerRequest>(RunViewer&)> claim_viewer_requests;
  local_progress::LocalProgressCache* progress = nullptr;
};

struct RunBrowser {
  std::vector<PendingRunBrowse> pending;
  std::vector<RunViewer> viewers;
  KnownRunStores known_run_stores;
};

// What became of a request at once.
struct BrowseResult {
  enum class Kind : std::uint8_t { Answered, Pending, Refused };
  Kind kind = Kind::Refused;
  std::string message;
  json::Value::Object details;
};

// Handles one request of the main control session. Local requests are
// answered at once; node requests are answered by a later
// `poll_run_browser`.
BrowseResult open_run_viewer(RunBrowser& browser, const BrowseRequest& request, std::string_view session_id,
                             std::span<const SavedNode> nodes, const ViewerPaths& paths,
                             const json::Value* live_snapshot, const BrowseServices& services);

// One update turn: the pending requests (in order), every viewer, then the
// removal of closed viewers. Returns the completed responses with the
// session that asked for each; the caller writes those of its current
// session and drops the others, while a viewer they opened stays.
std::vector<BrowseResponse> poll_run_browser(RunBrowser& browser, const json::Value* live_snapshot,
                                             const BrowseServices& services, std::chrono::steady_clock::time_point now);

}  // namespace tessor_tui::run_view
