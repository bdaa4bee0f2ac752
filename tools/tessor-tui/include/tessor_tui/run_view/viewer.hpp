// A read-only run viewer: the record of one open viewer (its own control
// session, the run it is bound to, the pinned identity of that run), its
// hand-off document and the status document it publishes.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "json/value.hpp"
#include "tessor_tui/companion/session.hpp"
#include "tessor_tui/main/workspace/companion_control.hpp"

namespace tessor_tui::run_view {

// Folders a viewer's node requests are started with, copied at open.
struct ViewerPaths {
  std::filesystem::path python;
  std::filesystem::path output_root;
  std::filesystem::path cwd;
};

// Where the viewed run lives: this computer, or a saved node named by its
// id and the SHA-256 of its connection.
struct RunTarget {
  bool local = true;
  std::string node_id;
  std::string connection_sha256;

  friend bool operator==(const RunTarget&, const RunTarget&) = default;
};

// {"kind": "local"} or {"kind": "ssh", "node_id", "connection_sha256"}.
json::Value run_target_json(const RunTarget& target);

// What a node viewer keeps of the saved node profile it was opened with.
struct ViewerNode {
  std::string id;
  std::string name;
  std::string workspace;
  // The profile itself, as the node request machinery takes it.
  json::Value profile;
};

struct LocalRunSource {
  std::filesystem::path job_folder;
  // The process, source and manifest identity; absent until first read.
  std::optional<json::Value> local_identity;
};

struct NodeRunSource {
  std::optional<std::uint64_t> pinned_pid;
  std::string job_id;
  // Producer run id and run manifest SHA-256.
  std::optional<std::pair<std::string, std::string>> pinned_producer;
  std::optional<std::string> pinned_snapshot_config_sha256;
  json::Value job_identity;
  ViewerNode node;
};

using RunViewerSource = std::variant<LocalRunSource, NodeRunSource>;

// A node request in flight for a viewer, owned by the node request
// machinery; the viewer only holds it until its reply is collected.
struct ViewerNodeJob {
  virtual ~ViewerNodeJob() = default;
};

// A viewer request forwarded to the node, with the node job serving it.
struct ViewerFrameRequest {
  std::unique_ptr<ViewerNodeJob> job;
  std::string request_id;
  std::string action;
};

// Completes the hand-off document of a control session from the extra
// members, writes it to the session's handoff.json and returns it, or the
// failure text.
using HandoffBuilder =
    std::function<std::expected<json::Value, std::string>(const companion::CompanionSession&, json::Value::Object)>;

struct RunViewer {
  RunViewerSource source;
  // The viewer's read-only control session; ends (status "closed", folder
  // removed) when the viewer is dropped.
  std::unique_ptr<main::CompanionControl> control;
  ViewerPaths paths;
  RunTarget bound_target;
  json::Value job;
  json::Value handoff;
  std::optional<std::string> connection_error;
  std::chrono::steady_clock::time_point last_refresh{};
  std::optional<json::Value> last_artifacts;
  bool closing = false;
  std::unique_ptr<ViewerNodeJob> status_request;
  std::optional<ViewerFrameRequest> frame_request;

  [[nodiscard]] bool is_node() const noexcept { return std::holds_alternative<NodeRunSource>(source); }
};

// A viewer awaits a reply while its status request runs.
inline bool awaits_reply(const RunViewer& viewer) { return viewer.status_request != nullptr; }

// The viewer's job id: the job document's `id` when text, else its `job_id`
// when text, else empty.
std::string viewer_job_id(const json::Value& job);

// The extra members of a viewer's hand-off (read_only, config_path,
// config_sha256, python, cwd, output_root, geog_root, prepared_root,
// render_products, current_job_dir, job_id, target, available_targets,
// run_summary).
json::Value::Object viewer_handoff_members(const ViewerPaths& paths, const RunTarget& target,
                                           const RunViewerSource& source, const json::Value& job);

// Opens a read-only control session under the output root and builds the
// viewer's hand-off; the failure text of either (the session is then closed).
// The first update turn after this refreshes the viewer.
std::expected<RunViewer, std::string> build_run_viewer(const ViewerPaths& paths, const RunTarget& target,
                                                       RunViewerSource source, json::Value job,
                                                       const HandoffBuilder& handoff);

// A local viewer of a saved job folder, published at once (forced).
std::expected<RunViewer, std::string> build_local_run_viewer(const ViewerPaths& paths,
                                                             const std::filesystem::path& job_folder,
                                                             std::optional<json::Value> local_identity, json::Value job,
                                                             const HandoffBuilder& handoff);

// The viewer's status document (the hand-off with state, draft_dirty, job
// and target_connection_error).
json::Value::Object viewer_status_document(const RunViewer& viewer);

// Writes the status document through the viewer's control session; an
// unforced write within 0.5 s of the last one is skipped.
std::expected<void, std::string> publish_viewer_status(RunViewer& viewer, bool forced);

}  // namespace tessor_tui::run_view
