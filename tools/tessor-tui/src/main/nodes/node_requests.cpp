// Starting node requests by their four roads.
#include "tessor_tui/main/nodes/node_requests.hpp"

#include <algorithm>
#include <array>
#include <system_error>
#include <utility>

#include "base/fs.hpp"
#include "base/hash/sha256.hpp"
#include "base/text/utf8.hpp"
#include "tessor_tui/companion/files.hpp"
#include "tessor_tui/companion/session.hpp"
#include "tessor_tui/editor/text_editor.hpp"
#include "tessor_tui/job/folder.hpp"
#include "tessor_tui/main/serve/node_actions.hpp"
#include "tessor_tui/main/serve/status_writer.hpp"
#include "tessor_tui/main/serve/workspace_status.hpp"
#include "tessor_tui/main/targets/execution_target.hpp"
#include "tessor_tui/main/targets/map_plan.hpp"
#include "tessor_tui/node_ui/nodes_ui.hpp"

namespace tessor_tui::main {

namespace node_request_roads {

// The Nodes screen's hint line shows the same text as the controller's
// notice when the screen is in use.
void show_hint(ControllerApp& app, const std::string& hint) {
  app.node_notice.hint = hint;
  if (app.nodes.loaded) app.nodes.ui.message = hint;
}

// A failure: the status line, and the Nodes screen's report.
void report(ControllerApp& app, const std::string& text) {
  app.message = text;
  app.services.node_status_hint(app, text);
}

bool review_road(const ControllerApp& app, const NodeRequest& request) {
  if (request.verb != NodeRequestVerb::Start || !request.review_only || !app.draft) return false;
  const NodeProfile* profile = active_node_profile(app.node_store);
  return profile != nullptr && base::utf8::trim(profile->config).empty();
}

// The controller's own control session, opened on first need under the
// output folder; the record's status writer holds it from then on and
// closes it when the record goes.
std::optional<std::string> ensure_companion_session(ControllerApp& app) {
  if (app.companion_session) return std::nullopt;
  std::optional<CompanionControl> control;
  if (auto opened = ensure_companion_control(control, app.output_dir); !opened) return std::move(opened.error());
  const companion::CompanionSession& session = control->session();
  app.companion_session = CompanionSession{session.session_id, session.control_folder};
  app.companion_session->bridge = session;
  app.companion_session->status_writer = std::make_shared<StatusWriter>(std::move(*control));
  return std::nullopt;
}

// The review of the saved setup: a run plan of the draft written into the
// control session, reviewed by the node (after a probe when its runtime's
// support is not known yet).
void review_saved_setup(ControllerApp& app) {
  if (!only_background_node_work(app)) return report(app, std::string(kReviewBusy));
  if (app.draft->dirty()) return report(app, std::string(kReviewUnsaved));
  auto plots = app.services.active_plot_settings(app);
  if (!plots) return report(app, plots.error());
  const std::filesystem::path config_path = app.draft->path;
  auto config_text = base::fs::read_bounded_text(config_path, editor::kMaxDraftBytes);
  if (!config_text) return report(app, base::fs::os_error_text(config_text.error().code));
  const std::string config_sha256 = base::sha256::hex(*config_text);
  if (auto failed = ensure_companion_session(app)) return report(app, *failed);
  const std::filesystem::path review_folder = app.companion_session->folder / "workspace";
  std::error_code ec;
  std::filesystem::create_directories(review_folder, ec);
  if (ec) return report(app, base::fs::os_error_text(ec.value()));

  const std::string name = "tui-review-" + job::new_job_token();
  const std::filesystem::path plan_file = review_folder / (name + ".json");
  json::Value::Object config;
  config["path"] = config_path.string();
  json::Value::Object run_options;
  run_options["render_products"] = plots->products;
  json::Value::Object plan;
  plan["config"] = json::Value(std::move(config));
  plan["name"] = name;
  plan["output_root"] = (app.output_dir / ("run-" + name)).string();
  plan["route"] = "prepared";
  plan["run_options"] = json::Value(std::move(run_options));
  plan["schema"] = std::string(kRunPlanSchema);
  const json::Value plan_value(std::move(plan));
  if (auto written = companion::write_json_atomic(plan_file, plan_value); !written)
    return report(app, written.error().text);

  const NodeProfile& profile = *active_node_profile(app.node_store);
  ExecutionTarget target{ExecutionTarget::Kind::Ssh, profile.id, node_connection_sha256(app, profile)};
  CompanionRequest review;
  review.action = "review_plan";
  review.id = name;
  review.target = target;
  review.plan_path = plan_file.string();
  review.plan_sha256 = base::sha256::hex(companion::json_document_text(plan_value));
  review.config_path = config_path.string();
  review.config_sha256 = config_sha256;
  app.current_map_review.reset();
  app.last_review_request = ReviewRequest{target, review};

  if (app.services.node_capability(app, "review_plan_v1")) {
    if (auto refused = app.services.run_node_action(app, review)) return report(app, *refused);
    show_hint(app, app.node_action ? std::string(kReviewChecking) : app.message);
  } else {
    if (!app.node_worker.busy) {
      if (auto refused = app.services.begin_node_request(app, NodeRequest{NodeRequestVerb::Probe, std::nullopt, false}))
        return report(app, *refused);
    }
    app.pending_review = ReviewRequest{target, std::move(review)};
    show_hint(app, std::string(kReviewConnecting));
  }
  app.message = app.node_notice.hint;
  app.overlay_stack.clear();
  app.overlay = overlay::Nodes{};
}

}  // namespace node_request_roads

std::string_view node_verb_name(NodeRequestVerb verb) noexcept {
  switch (verb) {
    case NodeRequestVerb::Probe:
      return "probe";
    case NodeRequestVerb::List:
      return "list";
    case NodeRequestVerb::ReviewPlan:
      return "review-plan";
    case NodeRequestVerb::StartPlan:
      return "start-plan";
    case NodeRequestVerb::SyncArtifacts:
      return "sync-artifacts";
    case NodeRequestVerb::SyncProcessedFrame:
      return "sync-processed-frame";
    case NodeRequestVerb::SyncProcessedFrameV2:
      return "sync-processed-frame-v2";
    case NodeRequestVerb::SyncNativePlots:
      return "sync-native-plots";
    case NodeRequestVerb::ArtifactIndex:
      return "artifact-index";
    case NodeRequestVerb::Start:
      return "start";
    case NodeRequestVerb::Status:
      return "status";
    case NodeRequestVerb::Logs:
      return "logs";
    case NodeRequestVerb::Stop:
      return "stop";
    case NodeRequestVerb::Resume:
      return "resume";
  }
  return "probe";
}

bool node_request_changes_work(const NodeRequest& request) noexcept {
  switch (request.verb) {
    case NodeRequestVerb::StartPlan:
    case NodeRequestVerb::Stop:
      return true;
    case NodeRequestVerb::Start:
    case NodeRequestVerb::Resume:
      return !request.review_only;
    default:
      return false;
  }
}

void start_node_request(ControllerApp& app, NodeRequest request) {
  using namespace node_request_roads;
  if (app.queued_node_action) return show_hint(app, std::string(kActionWaiting));
  if (review_road(app, request)) return review_saved_setup(app);
  if (request.verb == NodeRequestVerb::StartPlan) {
    if (!app.current_map_review) return report(app, std::string(kMapReviewStale));
    if (auto refused = app.services.run_node_action(app, app.current_map_review->request)) report(app, *refused);
    return;
  }
  const NodeRequestVerb verb = request.verb;
  const bool hinted = node_request_changes_work(request);
  if (auto refused = app.services.begin_node_request(app, std::move(request))) return report(app, *refused);
  const NodeProfile* profile = active_node_profile(app.node_store);
  app.message = "Contacting " + (profile != nullptr ? profile->host : std::string()) + ": " +
                std::string(node_verb_name(verb)) + ". " + (hinted ? std::string(kConnectionHint) : std::string());
  show_hint(app, app.message);
}

}  // namespace tessor_tui::main
