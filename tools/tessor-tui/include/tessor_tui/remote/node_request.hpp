// Node requests: the fourteen request kinds with their parameters, the
// viewer frame request they may carry, the request in flight, the per-node
// session that replies update, what a finished request changed, and the
// job-id and SHA-256 binding rules every node check applies.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/threads/oneshot.hpp"
#include "json/value.hpp"
#include "tessor_tui/companion/requests.hpp"
#include "tessor_tui/job/launch.hpp"
#include "tessor_tui/remote/live_workers.hpp"
#include "tessor_tui/remote/node_profile.hpp"

namespace tessor_tui::remote {

inline constexpr std::string_view kInvalidJobId = companion::kInvalidNodeJobId;

// What the runtime is asked to derive for a viewer frame.
struct ViewerRequest {
  std::string profile = "viewer-2d-v1";          // "viewer-2d-v1" or "full-science-v1"
  std::vector<std::string> products;             // 0 to 96 slugs of a-z, 0-9, "_", "-", as given
  std::vector<std::int64_t> prefetch_sequences;  // 0 to 8 committed sequences, each 1 to 2^63-1
  std::optional<std::string> expected_run_id;    // 1 to 256 bytes, no control characters

  friend bool operator==(const ViewerRequest&, const ViewerRequest&) = default;
};

// (option, value) pairs of an accepted launch review, in order, such as
// ("--expected-config-sha256", "ab12...").
using ExpectedHashes = std::vector<std::pair<std::string, std::string>>;

// The parameters of each request kind.
namespace verb {

struct Probe {
  friend bool operator==(const Probe&, const Probe&) = default;
};
struct List {
  friend bool operator==(const List&, const List&) = default;
};
struct ReviewPlan {
  std::filesystem::path plan_path{};  // the saved companion plan on this computer
  std::string plan_sha256{};
  std::string config_sha256{};
  std::string outdir{};  // remote output folder
  friend bool operator==(const ReviewPlan&, const ReviewPlan&) = default;
};
struct StartPlan {
  json::Value review{};  // the accepted review (an object)
  friend bool operator==(const StartPlan&, const StartPlan&) = default;
};
struct SyncArtifacts {
  std::string job_id{};
  std::uint32_t domain = 0;
  std::filesystem::path cache_dir{};
  std::optional<std::int64_t> sequence{};
  bool retained = false;  // a re-fetch of a retained frame
  friend bool operator==(const SyncArtifacts&, const SyncArtifacts&) = default;
};
struct SyncProcessedFrame {
  std::string job_id{};
  std::uint32_t domain = 0;
  std::filesystem::path cache_dir{};
  std::optional<std::int64_t> sequence{};
  friend bool operator==(const SyncProcessedFrame&, const SyncProcessedFrame&) = default;
};
struct SyncProcessedFrameV2 {
  std::string job_id{};
  std::uint32_t domain = 0;
  std::filesystem::path cache_dir{};
  std::optional<std::int64_t> sequence{};
  ViewerRequest viewer{};
  bool retained = false;
  std::optional<std::uint64_t> cache_bytes{};
  friend bool operator==(const SyncProcessedFrameV2&, const SyncProcessedFrameV2&) = default;
};
struct SyncNativePlots {
  std::string job_id{};
  std::uint32_t domain = 0;
  std::filesystem::path cache_dir{};
  std::int64_t sequence = 0;
  friend bool operator==(const SyncNativePlots&, const SyncNativePlots&) = default;
};
struct ArtifactIndex {
  std::string job_id{};
  std::uint32_t domain = 0;
  std::int64_t after_sequence = 0;
  friend bool operator==(const ArtifactIndex&, const ArtifactIndex&) = default;
};
struct Start {
  std::string products{};
  std::optional<std::string> reviewed_outdir{};  // set only by bind_launch_review
  ExpectedHashes expected_hashes{};
  bool dry_run = false;  // ask for a launch review instead of a launch
  friend bool operator==(const Start&, const Start&) = default;
};
struct Status {
  std::string job_id{};
  friend bool operator==(const Status&, const Status&) = default;
};
struct Logs {
  std::string job_id{};
  std::uint64_t cursor = 0;  // byte offset into the remote job log
  friend bool operator==(const Logs&, const Logs&) = default;
};
struct Stop {
  std::string job_id{};
  friend bool operator==(const Stop&, const Stop&) = default;
};
struct Resume {
  std::string job_id{};
  std::string checkpoint{};  // "latest" or a remote path
  std::string new_outdir{};  // may be empty
  std::optional<std::string> reviewed_outdir{};
  ExpectedHashes expected_hashes{};
  std::optional<std::string> reviewed_checkpoint{};
  bool dry_run = false;
  friend bool operator==(const Resume&, const Resume&) = default;
};

}  // namespace verb

// The kinds, in the order of the variant below.
enum class NodeVerbKind : std::uint8_t {
  Probe,
  List,
  ReviewPlan,
  StartPlan,
  SyncArtifacts,
  SyncProcessedFrame,
  SyncProcessedFrameV2,
  SyncNativePlots,
  ArtifactIndex,
  Start,
  Status,
  Logs,
  Stop,
  Resume,
};

// One node request: a kind and its parameters; a plain value.
struct NodeRequestVerb {
  std::variant<verb::Probe, verb::List, verb::ReviewPlan, verb::StartPlan, verb::SyncArtifacts,
               verb::SyncProcessedFrame, verb::SyncProcessedFrameV2, verb::SyncNativePlots, verb::ArtifactIndex,
               verb::Start, verb::Status, verb::Logs, verb::Stop, verb::Resume>
      params;

  [[nodiscard]] NodeVerbKind kind() const noexcept { return static_cast<NodeVerbKind>(params.index()); }
  template <class T>
  [[nodiscard]] const T* get() const noexcept {
    return std::get_if<T>(&params);
  }
  template <class T>
  [[nodiscard]] T* get() noexcept {
    return std::get_if<T>(&params);
  }
  friend bool operator==(const NodeRequestVerb&, const NodeRequestVerb&) = default;
};

// The action name the command line carries and the reply echoes ("probe",
// "sync-processed-frame-v2", ...).
std::string_view node_action_name(NodeVerbKind kind) noexcept;
inline std::string_view node_action_name(const NodeRequestVerb& request) noexcept {
  return node_action_name(request.kind());
}
// The kind of an action name; none for other texts.
std::optional<NodeVerbKind> node_verb_kind(std::string_view action) noexcept;

// Probe, list, artifact-index, status and logs only read: their job folder
// is kept as the node's last read-only request folder.
bool node_verb_is_read_only(NodeVerbKind kind) noexcept;

// Whether the reply stamps the session's job-refresh time: list, start-plan,
// status, logs, stop, and start and resume unless they are dry runs.
bool node_verb_refreshes_job_time(const NodeRequestVerb& request) noexcept;

// The job id a request names (every kind with a `job_id`); none otherwise.
const std::string* node_request_job_id(const NodeRequestVerb& request) noexcept;

// 1 to 128 bytes, each an ASCII letter, digit, "-" or "_"; else the invalid
// job ID text.
std::optional<std::string> validate_job_id(std::string_view text);

// Exactly 64 ASCII hex digits, either case; else "Invalid {name} SHA-256
// binding.".
std::optional<std::string> check_sha256_binding(std::string_view text, std::string_view name);

using NodeClock = std::chrono::steady_clock;

// The selected node's session, updated by replies.
struct NodeSession {
  std::vector<json::Value> jobs;  // the node's job list as last returned
  std::string log_text;           // tail of the current job's log, at most 131072 bytes
  std::optional<std::string> message;
  std::optional<NodeClock::time_point> last_reply_at;
  std::optional<NodeClock::time_point> last_job_refresh_at;
  std::optional<json::Value> probe;
  std::optional<json::Value> current_job;
  std::uint64_t log_cursor = 0;
  bool log_complete = false;
  std::optional<bool> log_eof;

  friend bool operator==(const NodeSession&, const NodeSession&) = default;
};

inline constexpr std::size_t kNodeLogTextBytes = 131072;

// Back to the empty session.
inline void reset_node_session(NodeSession& session) { session = NodeSession{}; }
// Log paging starts over: not complete, EOF unknown.
inline void reset_log_paging(NodeSession& session) {
  session.log_complete = false;
  session.log_eof.reset();
}

// What a finished request changed.
enum class NodeOutcomeKind : std::uint8_t {
  Nothing,                // nothing in flight, or its job has not ended
  Message,                // text: any failure
  ProbeStored,            // probe
  JobsListed,             // list
  JobRefreshed,           // status
  LogAppended,            // logs
  PlanReviewed,           // document: the review object
  ArtifactsSynced,        // document: the whole reply
  ConvertedFieldsSynced,  // document: the whole reply
  ProcessedFrameSynced,   // document: the whole reply
  NativePlotsSynced,      // document: the whole reply
  TimelinePage,           // document: the whole reply
  JobCreated,             // text: the job id
  StopConfirmed,          // text: the job id
  LaunchReviewReady,      // request and document: the dry-run request and its review
};

struct NodeReplyOutcome {
  NodeOutcomeKind kind = NodeOutcomeKind::Nothing;
  std::string text;
  json::Value document;
  std::optional<NodeRequestVerb> request;

  static NodeReplyOutcome nothing() { return {}; }
  static NodeReplyOutcome message(std::string text) { return {NodeOutcomeKind::Message, std::move(text), {}, {}}; }
  static NodeReplyOutcome of(NodeOutcomeKind kind) { return {kind, {}, {}, {}}; }
  static NodeReplyOutcome with_document(NodeOutcomeKind kind, json::Value document) {
    return {kind, {}, std::move(document), {}};
  }
  static NodeReplyOutcome with_job(NodeOutcomeKind kind, std::string job_id) {
    return {kind, std::move(job_id), {}, {}};
  }
  static NodeReplyOutcome launch_review(NodeRequestVerb request, json::Value review) {
    return {NodeOutcomeKind::LaunchReviewReady, {}, std::move(review), std::move(request)};
  }
  friend bool operator==(const NodeReplyOutcome&, const NodeReplyOutcome&) = default;
};

// The request in flight: its local job, the request as sent, and a copy of
// the node's profile taken at start.
//
// A request dropped before its end was collected (the controller leaving by
// any path, a viewer closed) would leave its worker waiting for a release
// that never comes: dropping it stops the job's whole process group and
// removes the folder of a read-only request, which collecting it would have
// moved away. A request whose end was collected is dropped as it stands.
// Until then its worker is tracked (live_workers.hpp), for the ways out
// that drop nothing.
struct PendingNodeRequest {
  PendingNodeRequest() = default;
  PendingNodeRequest(job::LocalJob started, NodeRequestVerb request, NodeProfile node);
  PendingNodeRequest(PendingNodeRequest&&) noexcept = default;
  PendingNodeRequest& operator=(PendingNodeRequest&& other) noexcept;
  PendingNodeRequest(const PendingNodeRequest&) = delete;
  PendingNodeRequest& operator=(const PendingNodeRequest&) = delete;
  ~PendingNodeRequest();

  job::LocalJob job;
  NodeRequestVerb verb;
  NodeProfile profile;
  // A reply accepted by its checks whose local files are still being read
  // on a worker thread, and that read's verdict; the request keeps its slot
  // until the verdict arrives.
  std::optional<NodeReplyOutcome> accepted{};
  std::optional<base::OneShot<std::expected<void, std::string>>> file_check{};
  // The worker's group and, for a read-only request, its folder, while the
  // worker may run.
  LiveWorker live_worker{};
};

}  // namespace tessor_tui::remote
