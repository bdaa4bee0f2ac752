// Admission, checks and start of node actions.
#include "tessor_tui/main/serve/node_actions.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include "base/hash/sha256.hpp"
#include "json/writer.hpp"
#include "tessor_tui/companion/receipts.hpp"
#include "tessor_tui/companion/request_claim.hpp"
#include "tessor_tui/job/folder.hpp"
#include "tessor_tui/main/nodes/nodes_screen.hpp"
#include "tessor_tui/main/serve/companion_requests.hpp"
#include "tessor_tui/main/targets/execution_target.hpp"
#include "tessor_tui/main/targets/map_plan.hpp"
#include "tessor_tui/remote/node_profile.hpp"

#include "background_work.hpp"

namespace tessor_tui::main {

namespace {

constexpr std::uint64_t kReviewLimit = 2'097'152;
constexpr std::string_view kReviewSchema = "tessor.companion-remote-review.v1";
constexpr const char* kNoNode = "Select an SSH node for this action.";
constexpr const char* kSessionClosed = "The companion session closed.";

std::optional<std::string_view> queue_label(std::string_view action) {
  if (action == "review_plan") return "Review";
  if (action == "launch_plan") return "Launch";
  if (action == "stop_job") return "Stop";
  if (action == "select_target") return "Hardware refresh";
  return std::nullopt;
}

bool known_action(std::string_view a) {
  return a == "review_plan" || a == "launch_plan" || a == "stop_job" || a == "sync_artifacts" ||
         a == "sync_processed_frame" || a == "sync_processed_frame_v2" || a == "sync_native_plots" ||
         a == "artifact_index" || a == "select_target";
}

// The selected node's profile for the request, or the refusal.
std::expected<NodeProfile, std::string> target_profile(const ControllerApp& app, const CompanionRequest& request) {
  auto checked = check_request_target(app, request.target);
  if (!checked) return std::unexpected(std::move(checked.error()));
  if (!*checked) return std::unexpected(std::string(kNoNode));
  return std::move(**checked);
}

std::string trimmed_settings(const NodeProfile& profile) {
  std::string text = remote::node_output_root(node_area_profile(profile));
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

bool capable(const ControllerApp& app, std::string_view capability) {
  return app.services.node_capability && app.services.node_capability(app, capability);
}

// The profile names this job as its last one, and the node's job record does too.
bool job_known(const ControllerApp& app, const NodeProfile& profile, const std::string& job) {
  if (!profile.last_job || *profile.last_job != job) return false;
  const auto& record = app.node_store.last_status;
  return record && node_job_id(*record) == job;
}

std::filesystem::path job_folder_under(const std::filesystem::path& base, const NodeProfile& profile,
                                       const std::string& job) {
  return base / profile.id / job;
}

struct Prepared {
  NodeRequest request;
  std::optional<json::Value> map_plan;
};

// Launch: the completed review this launch names, checked against the
// plan, the target and the node's input locations.
std::expected<json::Value, std::string> check_launch_review(ControllerApp& app, const CompanionRequest& request,
                                                            const NodeProfile& profile, const json::Value& plan) {
  if (!request.review_id) return std::unexpected(std::string("Remote launch needs its review ID."));
  if (!app.companion_session) return std::unexpected(std::string(kSessionClosed));
  auto path = companion::companion_review_path(bridge_session(*app.companion_session), *request.review_id);
  if (!path) return std::unexpected(std::move(path.error()));
  // Read once: the digest covers exactly the bytes parsed.
  auto bytes = companion::read_document_bytes(*path, kReviewLimit, companion::LinkRule::Refuse);
  if (!bytes) {
    if (bytes.error() == "JSON document is too large.") return std::unexpected(std::move(bytes.error()));
    return std::unexpected(node_review_read_error(bytes.error()));
  }
  if (!request.review_sha256 || base::sha256::hex(*bytes) != *request.review_sha256)
    return std::unexpected(std::string("The completed node review changed; review again."));
  auto parsed = json::parse_value(*bytes);
  if (!parsed) return std::unexpected(std::string("Invalid JSON document."));
  const json::Value& review = *parsed;
  const json::Value* schema = review.find("schema");
  const json::Value* id = review.find("review_id");
  const json::Value* source = review.find("source");
  const json::Value* target = review.find("target");
  const json::Value* settings = review.find("node_settings_sha256");
  const bool bound = schema != nullptr && *schema == json::Value(kReviewSchema) && id != nullptr &&
                     *id == json::Value(*request.review_id) && source != nullptr && *source == plan &&
                     target != nullptr && *target == app.services.execution_target_json(request.target) &&
                     settings != nullptr && *settings == json::Value(node_settings_sha256(profile));
  if (!bound)
    return std::unexpected(
        std::string("The node, its input locations, or saved configuration changed after review. Review again."));
  json::Value remote = review.at_or_null("remote_review");
  if (auto verified = verify_review_inputs(remote); !verified) return std::unexpected(std::move(verified.error()));
  const json::Value* blobs = remote.find("source_blobs");
  if (blobs != nullptr && blobs->as_array() != nullptr && !blobs->as_array()->empty() && remote.as_object() != nullptr)
    (*remote.as_object())["local_source_manifest"] = path->string();
  return remote;
}

std::expected<Prepared, std::string> prepare(ControllerApp& app, const CompanionRequest& request,
                                             const NodeProfile& profile) {
  const std::string& action = request.action;
  const std::string job = request.job_id.value_or("");
  const std::string plan_path = request.plan_path.value_or(request.config_path.value_or(""));
  json::Value::Object inputs;
  Prepared out;
  out.request.job_id = request.job_id;
  if (action == "review_plan") {
    if (local_command_running(app)) return std::unexpected(std::string(kLocalJobRunning));
    if (!capable(app, "review_plan_v1") || !capable(app, "stage_plan_v1"))
      return std::unexpected(
          std::string("Connect to the selected node in Nodes and confirm its current Tessor runtime "
                      "supports staged map plans. No remote work was started."));
    auto plan = open_map_plan(app, request, plan_path);
    if (!plan) return std::unexpected(std::move(plan.error()));
    out.request.verb = NodeRequestVerb::ReviewPlan;
    inputs["plan_path"] = plan_path;
    inputs["plan_sha256"] = request.plan_sha256.value_or("");
    inputs["config_sha256"] = request.config_sha256.value_or("");
    inputs["remote_stage"] = trimmed_settings(profile) + "/tessor-map-" + job::new_job_token();
    out.map_plan = std::move(*plan);
  } else if (action == "launch_plan") {
    if (local_command_running(app)) return std::unexpected(std::string(kLocalJobRunning));
    if (app.node_store.last_status && node_job_is_unsettled(*app.node_store.last_status))
      return std::unexpected(
          std::string("The selected node's current job is still active or unresolved. Inspect its "
                      "status before starting another map plan."));
    auto plan = open_map_plan(app, request, plan_path);
    if (!plan) return std::unexpected(std::move(plan.error()));
    auto remote = check_launch_review(app, request, profile, *plan);
    if (!remote) return std::unexpected(std::move(remote.error()));
    out.request.verb = NodeRequestVerb::StartPlan;
    inputs["review"] = std::move(*remote);
    out.map_plan = std::move(*plan);
  } else if (action == "stop_job") {
    if (!job_known(app, profile, job))
      return std::unexpected(
          std::string("That job is not the selected node's current recorded job. Refresh Nodes before stopping it."));
    out.request.verb = NodeRequestVerb::Stop;
  } else if (action == "sync_artifacts") {
    if (!job_known(app, profile, job))
      return std::unexpected(
          std::string("That artifact job is not the selected node's current recorded job. Refresh Nodes first."));
    if (!capable(app, "artifact_sync_v1"))
      return std::unexpected(std::string("Reconnect the selected node to confirm committed frame transfer support."));
    const bool sequence = request.parsed && request.parsed->sequence;
    if (sequence && !capable(app, "artifact_sequence_v1"))
      return std::unexpected(std::string("Reconnect the selected node to confirm forecast-time selection support."));
    if (!app.companion_session) return std::unexpected(std::string(kSessionClosed));
    out.request.verb = NodeRequestVerb::SyncArtifacts;
    inputs["destination"] = job_folder_under(app.companion_session->folder / "remote-artifacts", profile, job).string();
  } else if (action == "sync_processed_frame") {
    if (!job_known(app, profile, job))
      return std::unexpected(std::string(
          "That converted frame is not the selected node's current recorded job. Open an older run through Runs."));
    if (!app.companion_session) return std::unexpected(std::string(kSessionClosed));
    out.request.verb = NodeRequestVerb::SyncProcessedFrame;
    inputs["destination"] = job_folder_under(app.companion_session->folder / "processed-store", profile, job).string();
  } else if (action == "sync_processed_frame_v2") {
    if (!job_known(app, profile, job))
      return std::unexpected(std::string(
          "This viewer frame is not the selected node's current job. Open a saved run through My forecasts."));
    if (!capable(app, "processed_frame_v2"))
      return std::unexpected(std::string("Reconnect the node after installing the compact native viewer update."));
    out.request.verb = NodeRequestVerb::SyncProcessedFrameV2;
    inputs["destination"] = job_folder_under(app.output_dir / ".tessor-viewer-cache", profile, job).string();
  } else if (action == "sync_native_plots") {
    if (!profile.last_job || *profile.last_job != job)
      return std::unexpected(std::string("Open this saved job through My forecasts to retrieve its plots."));
    out.request.verb = NodeRequestVerb::SyncNativePlots;
    inputs["destination"] = job_folder_under(app.output_dir / ".tessor-native-plots-cache", profile, job).string();
  } else if (action == "artifact_index") {
    if (!job_known(app, profile, job))
      return std::unexpected(
          std::string("That timeline job is not the selected node's current recorded job. Refresh Nodes first."));
    if (!capable(app, "artifact_index_v1"))
      return std::unexpected(std::string("Reconnect the selected node to confirm native forecast timeline support."));
    out.request.verb = NodeRequestVerb::ArtifactIndex;
  } else {
    out.request.verb = NodeRequestVerb::Probe;
    out.request.job_id.reset();
  }
  // The frame members of a transfer travel with its node request.
  if (request.parsed && action != "review_plan" && action != "launch_plan" && action != "stop_job" &&
      action != "select_target") {
    const companion::CompanionRequest& parsed = *request.parsed;
    inputs["domain"] = static_cast<std::uint64_t>(parsed.domain);
    if (parsed.sequence) inputs["sequence"] = *parsed.sequence;
    inputs["after_sequence"] = parsed.after_sequence;
    inputs["retained"] = parsed.reader_leases;
    if (parsed.cache_bytes) inputs["cache_bytes"] = *parsed.cache_bytes;
    if (parsed.viewer_options.as_object() != nullptr) inputs["frame_request"] = parsed.viewer_options;
  }
  if (!inputs.empty()) out.request.inputs = json::Value(std::move(inputs));
  return out;
}

}  // namespace

std::string node_settings_sha256(const NodeProfile& profile) {
  json::Value::Array pair;
  pair.emplace_back(remote::node_output_root(node_area_profile(profile)));
  pair.emplace_back(profile.geography);
  return base::sha256::hex(json::to_text(json::Value(std::move(pair))));
}

std::string node_review_read_error(std::string_view error) {
  return "Cannot read the completed node review: " + std::string(error);
}

bool node_job_is_unsettled(const json::Value& job) {
  const json::Value* state = job.find("state");
  if (state == nullptr || state->as_string() == nullptr) return false;
  const std::string& s = *state->as_string();
  return s == "lost" || s == "running" || s == "starting" || s == "stopping" || s == "ownership_mismatch";
}

std::optional<std::string> node_job_id(const json::Value& job) {
  const json::Value* id = job.find("id");
  if (id == nullptr || id->as_string() == nullptr) return std::nullopt;
  return *id->as_string();
}

std::optional<std::string> run_node_action(ControllerApp& app, const CompanionRequest& request) {
  if (!known_action(request.action)) return std::string("Unsupported remote companion operation.");
  // 1. Already waiting.
  if (app.queued_node_action || app.pending_review)
    return std::string("A forecast action is already waiting for this node. It will continue automatically.");
  // 3. Busy node: wait behind it, or refuse.
  if (app.node_action || app.node_worker.busy) {
    const auto label = queue_label(request.action);
    const bool behind_ok =
        !app.node_action || listed(kBackgroundActions, std::string_view(app.node_action->request.action));
    const bool verb_ok =
        !app.node_worker.busy || (app.node_worker.verb && listed(kBackgroundVerbs, *app.node_worker.verb));
    if (!label || !behind_ok || !verb_ok)
      return std::string("A node request is in progress. Wait for it to finish, then retry this action.");
    if (local_command_running(app)) return std::string(kLocalJobRunning);
    auto profile = target_profile(app, request);
    if (!profile) return std::move(profile.error());
    if (request.action == "review_plan" || request.action == "launch_plan") {
      auto plan = open_map_plan(app, request, request.plan_path.value_or(request.config_path.value_or("")));
      if (!plan) return std::move(plan.error());
    }
    app.message = "Waiting for the current node request; " + std::string(*label) + " will continue automatically.";
    std::optional<std::string> session;
    if (app.companion_session) session = app.companion_session->id;
    app.queued_node_action = QueuedNodeAction{request, std::move(session), app.services.now()};
    return std::nullopt;
  }
  // 4. Target, 5. checks, 6. start.
  auto profile = target_profile(app, request);
  if (!profile) return std::move(profile.error());
  auto prepared = prepare(app, request, *profile);
  if (!prepared) return std::move(prepared.error());
  if (auto refusal = app.services.begin_node_request(app, std::move(prepared->request))) return refusal;
  app.message = "Contacting the selected node; the TUI is retaining the request and its log.";
  app.node_action = NodeAction{request, std::move(*profile), std::move(prepared->map_plan)};
  return std::nullopt;
}

}  // namespace tessor_tui::main
