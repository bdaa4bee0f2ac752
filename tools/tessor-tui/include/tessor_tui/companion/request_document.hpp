// The control request document "tessor.companion-request.v1" of the visual
// workspace: its 19 actions, the execution target, the value rules and the
// order of the checks with their refusal texts.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "json/value.hpp"
#include "tessor_tui/companion/downscale_request.hpp"

namespace tessor_tui::companion {

inline constexpr std::string_view kCompanionRequestSchema = "tessor.companion-request.v1";

enum class CompanionAction : std::uint8_t {
  BrowseRuns,
  OpenRun,
  CloseRun,
  StopJob,
  ReviewPlan,
  LaunchPlan,
  OpenConfig,
  ResetSetup,
  FocusNodes,
  FocusSetup,
  FocusLogs,
  SelectTarget,
  OpenWorkspace,
  SyncArtifacts,
  ArtifactIndex,
  SyncNativePlots,
  SyncProcessedFrame,
  SyncProcessedFrameV2,
  LaunchDownscale,
};

// The action's word in documents ("browse_runs", ...).
std::string_view companion_action_name(CompanionAction action) noexcept;
std::optional<CompanionAction> companion_action_from_name(std::string_view name) noexcept;

// The execution target a request names: this computer, or a saved SSH node
// pinned by the digest of its connection settings.
struct CompanionTarget {
  enum class Kind : std::uint8_t { Local, Ssh };
  Kind kind = Kind::Local;
  std::string node_id;
  // Lower case; empty for Local.
  std::string connection_sha256;

  friend bool operator==(const CompanionTarget&, const CompanionTarget&) = default;
};

// {"kind": "local"} or {"connection_sha256", "kind": "ssh", "node_id"}.
json::Value companion_target_json(const CompanionTarget& target);

// What ties a remote plan to the review that approved it; digests lower case.
struct RemoteReviewBinding {
  std::optional<std::string> plan_sha256;
  std::optional<std::string> config_sha256;
  std::optional<std::string> review_id;
  std::optional<std::string> review_sha256;

  friend bool operator==(const RemoteReviewBinding&, const RemoteReviewBinding&) = default;
};

// One accepted request. Only the members of its action are filled.
struct CompanionRequest {
  std::string id;
  CompanionAction action = CompanionAction::BrowseRuns;
  std::optional<CompanionTarget> target;
  // "job_id" of open_run, close_run, stop_job and the artifact actions: a
  // local job folder (absolute) for a local or absent target, a node job id
  // for an SSH target.
  std::string job_id;
  // The optional node job of focus_logs.
  std::optional<std::string> log_job_id;
  // review_plan and launch_plan.
  std::filesystem::path plan_path;
  // open_config.
  std::filesystem::path config_path;
  // open_workspace.
  bool enable_local_da = false;
  // Artifact actions.
  std::uint32_t domain = 1;
  std::optional<std::uint64_t> sequence;
  std::uint64_t after_sequence = 0;
  bool reader_leases = false;
  std::optional<std::uint64_t> cache_bytes;
  // sync_processed_frame_v2: the viewer members ("profile", "products",
  // "expected_run_id", "prefetch_sequences") that are present, as an object;
  // the viewer-request check has accepted them.
  json::Value viewer_options;
  // launch_downscale.
  std::optional<DownscaleRequest> downscale;
  RemoteReviewBinding binding;

  [[nodiscard]] std::string_view action_name() const noexcept { return companion_action_name(action); }
};

// The check of a frame request's viewer members: an empty result accepts
// them, a text refuses the request with it unchanged. It receives the
// request document. An empty function accepts everything.
using ViewerRequestCheck = std::function<std::optional<std::string>(const json::Value& request)>;

// Checks a request document read from requests/{request_id}.json of the
// control session `session_id`. Touches no file except the existence test
// of a downscale request's parent run folder.
std::expected<CompanionRequest, std::string> validate_companion_request(const json::Value& document,
                                                                        std::string_view request_id,
                                                                        std::string_view session_id,
                                                                        const ViewerRequestCheck& viewer_check = {});

}  // namespace tessor_tui::companion
