// The records of the controller's neighbouring areas (local jobs, remote
// nodes, the companion bridge, the CDS key panel, plot settings and the
// catalogues) as far as the controller state holds them: the fields the main
// screen, the per-turn update and the start-up read. The areas that run the
// work behind them add what they need of their own.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "json/value.hpp"
#include "tessor_tui/companion/downscale_request.hpp"
#include "tessor_tui/companion/request_claim.hpp"
#include "tessor_tui/companion/session.hpp"
#include "tessor_tui/main/state/node_records.hpp"
#include "tessor_tui/plotsettings/catalog.hpp"
#include "tessor_tui/plotsettings/presets.hpp"
#include "tessor_tui/remote/node_request.hpp"

namespace tessor_tui::run_view {
struct RunBrowser;
}
namespace tessor_tui::local_progress {
class LocalProgressCache;
}
namespace tessor_tui::remote {
struct NodeRequestVerb;
}

namespace tessor_tui::main {

class StatusWriter;

using SteadyClock = std::chrono::steady_clock;

// ---- local jobs ------------------------------------------------------------

// The running job behind a local command (local_jobs.hpp).
struct LocalJobHandle;

// The one local command that runs or last ran.
struct LocalCommand {
  std::filesystem::path job_dir;  // its log is job_dir / "job.log"
  std::string action;             // the runtime subcommand ("go", "research", ...)
  std::vector<std::string> args;
  std::optional<std::string> note;  // appended to its outcome message
  bool finished = false;
  std::int32_t exit_code = 0;   // 130: stopped
  bool memory_refused = false;  // its log showed the runtime's memory-admission refusal
  bool stop_requested = false;
  bool force_stop = false;
  SteadyClock::time_point started{};
  // The worker process and its progress cache; none for a command that was
  // not launched by this controller.
  std::shared_ptr<LocalJobHandle> process;
};

// A command that could not be started: the text shown in the details and the
// log written while trying.
struct FailureDetails {
  std::string text;
  std::optional<std::filesystem::path> log_path;
};

// A configuration file with a flag (memory_check_config, memory_refusal,
// pending_creation).
struct ConfigRef {
  std::filesystem::path path;
  bool flag = false;
};

// The report of one poll of the local job.
struct LocalJobPoll {
  bool finished_now = false;
  std::int32_t exit_code = 0;
};

// A recovery draft left by a configuration creation that ran out of memory.
struct RecoveryDraft {
  std::filesystem::path path;
  bool flag = false;
};

// ---- remote nodes ----------------------------------------------------------

// The node request kinds are the remote area's own.
using NodeRequestVerb = remote::NodeVerbKind;

// One node request: its verb and the inputs of the runtime's remote command.
struct NodeRequest {
  NodeRequestVerb verb = NodeRequestVerb::Probe;
  std::optional<std::string> job_id;
  bool review_only = false;
  // The product selection a start or resume asks the node to render.
  std::optional<std::string> products;
  // The other inputs of the runtime's remote command, by name (plan path and
  // digests, remote stage folder, destination folder, sequence selector,
  // review object); null when the verb needs none.
  json::Value inputs{};
  // The node area's own request when the Nodes screen built it whole (a
  // resume, a start bound to its review); it is sent unchanged.
  std::shared_ptr<const remote::NodeRequestVerb> exact{};

  NodeRequest() = default;
  NodeRequest(NodeRequestVerb v, std::optional<std::string> job, bool review,
              std::optional<std::string> plot_products = std::nullopt)
      : verb(v), job_id(std::move(job)), review_only(review), products(std::move(plot_products)) {}
};

// The one node request in flight.
struct NodeWorker {
  bool busy = false;
  std::optional<NodeRequestVerb> verb;  // of the request in flight
  bool review_only = false;             // a start or resume that only asks for a review
};

// What the Nodes screen's key and mouse handling asks the controller to do next.
namespace nodes_result {
struct Nothing {};
struct Close {};
// Local computer (no id) or the saved node with that id.
struct SelectTarget {
  std::optional<std::string> id;
};
// The edited profile, stored and made active.
struct SaveProfile {
  NodeProfile profile;
};
struct RemoveProfile {
  std::string id;
};
struct Request {
  NodeRequest request;
};
// Select the remote job and fetch its logs.
struct JobLogs {
  std::string job_id;
};
struct ReloadProfiles {};
struct OpenPlots {};
struct CopyJobLog {};
struct OpenJobLog {};
}  // namespace nodes_result

// The eleven results, in this order (0 Nothing to 10 OpenJobLog).
using NodesActionResult = std::variant<nodes_result::Nothing, nodes_result::Close, nodes_result::SelectTarget,
                                       nodes_result::SaveProfile, nodes_result::RemoveProfile, nodes_result::Request,
                                       nodes_result::JobLogs, nodes_result::ReloadProfiles, nodes_result::OpenPlots,
                                       nodes_result::CopyJobLog, nodes_result::OpenJobLog>;

// A page the controller asks the Nodes screen to show.
enum class NodePage : std::uint8_t {
  Targets,  // the execution-target picker and the saved connections
  Job,      // one remote job: its details and recent output
  StopJob,  // the confirmation of stopping one remote job
};

// What the Nodes screen shows about the current request: its hint line and
// text, and what the controller asked of the screen.
struct NodeNotice {
  std::string hint;
  std::string text;
  // Asked of the Nodes screen since it last looked: the page of this remote
  // job (Job), or its stop confirmation (StopJob); Targets asks for nothing.
  NodePage page = NodePage::Targets;
  std::string page_job;
  // Asked of the Nodes screen since it last looked: go back to its target
  // list; show this report on its message page.
  bool refresh_targets = false;
  std::optional<std::string> report;
};

// What a finished node request's reply was, for pairing it with the
// action that asked for it.
enum class NodeReplyKind : std::uint8_t {
  Other,  // a reply no action asks for (job list, status, logs, launch review)
  Probe,
  Review,
  ArtifactTransfer,
  ProcessedFrame,
  ProcessedFrameV2,
  NativePlots,
  ArtifactIndex,
  Started,
  Stopped,
  Error,
};

// The outcome of a finished node request.
struct NodeOutcome {
  // Launch reviews 0 to 15 and 20, probe answered 16, 21, remote job
  // started 27, termination confirmed 28, a text of its own 29.
  int kind = 0;
  std::optional<std::string> job_id;
  std::optional<std::string> text;
  NodeReplyKind reply = NodeReplyKind::Other;
  // The checked reply: the review object of a review, the whole reply of a
  // transfer, frame, plots or timeline request; null otherwise.
  json::Value document{};

  static constexpr int kProbe = 16;
  static constexpr int kSetupReset = 21;
  static constexpr int kStarted = 27;
  static constexpr int kTerminated = 28;
  static constexpr int kText = 29;
  [[nodiscard]] bool is_launch_review() const noexcept { return (kind >= 0 && kind <= 15) || kind == 20; }
};

// What applying a node outcome to the in-flight action gave.
struct NodeReplyResult {
  bool ok = false;
  std::string text;
  // The answer's detail object (its `target` and what the reply recorded);
  // null answers with the plain job folder detail.
  json::Value detail{};
};

// ---- companion bridge ------------------------------------------------------

// Where a request is to run.
struct ExecutionTarget {
  enum class Kind : std::uint8_t { Local, Ssh };
  Kind kind = Kind::Local;
  std::string node_id;
  std::string connection_sha256;
};

// One control request of the visual workspace.
struct CompanionRequest {
  std::string action;
  std::string id;
  std::optional<ExecutionTarget> target;
  std::optional<std::string> job_id;
  std::optional<std::string> plan_path;
  std::optional<std::string> plan_sha256;
  std::optional<std::string> config_sha256;
  std::optional<std::string> review_id;
  std::optional<std::string> review_sha256;
  std::optional<std::string> config_path;
  bool enable_local_da = false;
  // launch_downscale: the checked downscale members.
  std::optional<companion::DownscaleRequest> downscale;
  // The request as the claim pass accepted it (every member of its action),
  // for the node route; none for requests the controller made itself.
  std::shared_ptr<const companion::CompanionRequest> parsed;
};

// The control queue session of the visual workspace.
struct CompanionSession {
  std::string id;
  std::filesystem::path folder;
  // What the status publishing and the claim passes keep between turns: the
  // session as the companion bridge writes it (its last status and sweep),
  // the instant of the last status write on the controller's clock and the
  // ids already seen claimed or answered.
  companion::CompanionSession bridge{};
  std::optional<SteadyClock::time_point> last_status_write{};
  std::unordered_set<std::string> settled{};
  companion::ClaimListing listing{};
  // Writes status.json off the main loop; made on the first publication.
  std::shared_ptr<StatusWriter> status_writer{};
};

// The action whose node request runs, with the profile it was resolved to.
struct NodeAction {
  CompanionRequest request;
  NodeProfile profile;
  // The opened map plan of a review or launch (the source it is bound to).
  std::optional<json::Value> map_plan{};
};

// An action waiting for the running node request.
struct QueuedNodeAction {
  CompanionRequest request;
  std::optional<std::string> session_id;
  SteadyClock::time_point queued_at{};
};

// A review waiting for the node's probe outcome.
struct ReviewRequest {
  ExecutionTarget target;
  CompanionRequest request;
};

// A progress-window request waiting for the node worker.
struct PendingProgressRequest {
  CompanionRequest request;
  std::optional<std::string> session_id;
  SteadyClock::time_point at{};
};

// A reply of the run viewer for one companion session.
struct ViewerReply {
  std::string session_id;
  std::string request_id;
  std::string action;
  bool ok = true;
  std::string message;
  json::Value detail;
};

// What asking a running controller to reopen its workspace gave.
struct ReopenOutcome {
  enum class Kind : std::uint8_t { HandedOver, Failed, NotRunning };
  Kind kind = Kind::NotRunning;
  std::string text;
};

// ---- CDS key panel, catalogues and plot settings ---------------------------

struct CdsCredential {
  std::filesystem::path key_file;
  std::string source;
  std::string endpoint;
  bool key_configured = false;
  bool key_changeable = true;
};

struct CdsPanel {
  bool busy = false;
  std::optional<CdsCredential> credential;
  bool key_present = false;
  std::string status;
  bool typing = false;
  // The Python executable and working folder a status read was started
  // for; a new read starts only when they change.
  std::optional<std::pair<std::filesystem::path, std::filesystem::path>> read_for;
};

// The installed renderer's product catalogue (loading, loaded or failed).
using ProductCatalog = plotsettings::ProductCatalog;

// The saved runs and the read-only run viewer.
struct RunBrowser {
  std::set<std::filesystem::path> saved_run_dirs;
  std::size_t open_viewers = 0;
  std::size_t pending_requests = 0;
  // The browser's requests in flight and its open viewers, and the progress
  // cache of their local snapshots; made on the first browsing request.
  std::shared_ptr<run_view::RunBrowser> live;
  std::shared_ptr<local_progress::LocalProgressCache> progress;
};

// A plot request: its label and its product selection ("all", "none" or a
// comma-separated selector list).
using PlotSettings = plotsettings::PlotSettings;

// A built-in forecast mode whose plot preset is applied once the
// configuration it creates exists.
struct ModeEntryRef {
  std::string title;
  std::string preset_id;
};

}  // namespace tessor_tui::main
