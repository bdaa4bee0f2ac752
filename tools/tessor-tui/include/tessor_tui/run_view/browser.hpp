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
#include <thread>
#include <vector>

#include "base/oneshot.hpp"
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

// The thread of a local listing; joined when dropped.
struct ListingWorker {
  std::thread thread;
  ListingWorker() = default;
  ListingWorker(const ListingWorker&) = delete;
  ListingWorker& operator=(const ListingWorker&) = delete;
  ~ListingWorker() {
    if (thread.joinable()) thread.join();
  }
};

// A browsing request still in flight: a local listing on its worker, or a
// node request (list, open-status, open-index).
struct PendingRunBrowse {
  enum class Stage : std::uint8_t { LocalList, List, OpenStatus, OpenIndex };
  std::string session_id;
  BrowseRequest request;
  Stage stage = Stage::LocalList;
  ViewerPaths paths;
  // Local listing: the records, handed over by the worker.
  std::optional<base::OneShot<json::Value>> listing;
  std::unique_ptr<ListingWorker> worker;
  // Node stages.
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

// Handles one request of the main control session. A local listing runs on
// a worker and is answered by a later `poll_run_browser`, like node requests.
BrowseResult open_run_viewer(RunBrowser& browser, const BrowseRequest& request, std::string_view session_id,
                             std::span<const SavedNode> nodes, const ViewerPaths& paths,
                             const json::Value* live_snapshot, const BrowseServices& services);

// One update turn: the pending requests (in order), every viewer, then the
// removal of closed viewers. Returns the responses of the current session;
// a response of another session is dropped, and a viewer opened for it is
// closed.
std::vector<BrowseResponse> poll_run_browser(RunBrowser& browser, const json::Value* live_snapshot,
                                             std::string_view current_session_id, const BrowseServices& services,
                                             std::chrono::steady_clock::time_point now);

// 1 to 128 characters, each an ASCII letter, a digit, "-" or "_".
bool is_node_job_id(std::string_view id) noexcept;

}  // namespace tessor_tui::run_view
