// The per-turn service of the visual workspace's control requests.
#include "tessor_tui/main/serve/companion_requests.hpp"

#include <chrono>
#include <memory>
#include <utility>

#include "base/time.hpp"
#include "tessor_tui/companion/request_claim.hpp"
#include "tessor_tui/companion/response.hpp"
#include "tessor_tui/main/input/input.hpp"
#include "tessor_tui/main/serve/local_requests.hpp"
#include "tessor_tui/main/serve/run_browser.hpp"
#include "tessor_tui/main/serve/workspace_status.hpp"
#include "tessor_tui/main/services/desktop_services.hpp"
#include "tessor_tui/main/session/session.hpp"
#include "tessor_tui/main/state/controller_log.hpp"
#include "tessor_tui/main/targets/execution_target.hpp"
#include "tessor_tui/main/workspace/workspace.hpp"
#include "tessor_tui/remote/remote_argv.hpp"

namespace tessor_tui::main {

namespace {

using companion::CompanionAction;

constexpr auto kProgressWait = std::chrono::seconds(30);

bool is_transfer(CompanionAction a) {
  return a == CompanionAction::SyncArtifacts || a == CompanionAction::SyncProcessedFrame ||
         a == CompanionAction::SyncProcessedFrameV2 || a == CompanionAction::SyncNativePlots ||
         a == CompanionAction::ArtifactIndex;
}

// The actions that go to the selected node when one is selected or named.
bool takes_node_route(CompanionAction a) {
  return a == CompanionAction::ReviewPlan || a == CompanionAction::LaunchPlan || a == CompanionAction::StopJob ||
         is_transfer(a);
}

CompanionAction action_of(const CompanionRequest& request) {
  if (request.parsed) return request.parsed->action;
  return companion::companion_action_from_name(request.action).value_or(CompanionAction::BrowseRuns);
}

bool node_busy(const ControllerApp& app) {
  return app.node_worker.busy || app.node_action.has_value() || app.queued_node_action.has_value();
}

bool ssh_target(const CompanionRequest& request) {
  return request.target && request.target->kind == ExecutionTarget::Kind::Ssh;
}

json::Value target_detail(const ControllerApp& app, const CompanionRequest& request) {
  json::Value::Object detail;
  detail["target"] = app.services.execution_target_json(request.target);
  return json::Value(std::move(detail));
}

ServedRequestOutcome ok(std::string message) { return ServedRequestOutcome{true, std::move(message), {}, {}}; }
ServedRequestOutcome failed(std::string message) { return ServedRequestOutcome{false, std::move(message), {}, {}}; }

const char* by_console(const ControllerApp& app, const char* desktop, const char* terminal) {
  return app.desktop_console ? desktop : terminal;
}

// A: the progress-window request waiting for the node worker.
void serve_pending_progress(ControllerApp& app) {
  auto pending = std::exchange(app.pending_progress_request, std::nullopt);
  if (!pending) return;
  if (!app.companion_session || pending->session_id != app.companion_session->id) return;
  const auto waited = std::chrono::duration_cast<std::chrono::seconds>(app.services.now() - pending->at);
  if (waited < kProgressWait && node_busy(app)) {
    app.pending_progress_request = std::move(pending);
    return;
  }
  const CompanionRequest& request = pending->request;
  const auto answer = [&](bool ok_flag, const std::string& text) { (void)answer_request(app, request, ok_flag, text); };
  if (waited >= kProgressWait) return answer(false, kProgressStillBusy);
  if (!ssh_target(request)) return answer(false, "Select the saved SSH node for this job.");
  const ExecutionTarget& target = *request.target;
  const NodeProfile* profile = nullptr;
  for (const NodeProfile& p : app.node_store.profiles) {
    if (p.id == target.node_id) profile = &p;
  }
  if (profile == nullptr) return answer(false, "The requested node no longer exists.");
  if (node_connection_sha256(app, *profile) != target.connection_sha256)
    return answer(false, "The saved node connection changed. Refresh before opening its logs.");
  const NodeProfile* active = active_node_profile(app.node_store);
  if (active == nullptr || active->id != target.node_id) {
    if (auto refusal = app.services.set_active_node(app, target.node_id)) return answer(false, *refusal);
  }
  const std::string job = request.job_id.value_or("");
  if (auto refusal = app.services.select_remote_job(app, job)) return answer(false, *refusal);
  app.node_store.retained_output.clear();
  app.node_store.retained_output_count = 0;
  app.node_store.last_status.reset();
  if (auto refusal = app.services.begin_node_request(app, NodeRequest(NodeRequestVerb::Logs, job, false)))
    return answer(false, *refusal);
  switch_view_for_target(app, ControllerView::Logs);
  reveal_console_window(app);
  answer(true, app.desktop_console ? "Progress for saved job " + job + " opened in the Tessor terminal window."
                                   : "Progress opened for saved job " + job + ".");
}

// D: the answer of a request served here.
void answer_local(ControllerApp& app, const CompanionRequest& request, ServedRequestOutcome outcome) {
  app.message = outcome.message;
  if (!app.companion_session) return;
  std::optional<std::string> error;
  const CompanionAction action = action_of(request);
  if (action == CompanionAction::SelectTarget) {
    error = answer_request_with_detail(app, request, outcome.ok, outcome.message, target_detail(app, request));
  } else if (action == CompanionAction::LaunchDownscale && outcome.ok) {
    json::Value::Object detail = std::move(outcome.extra_detail);
    const json::Value folder = outcome.job_folder ? json::Value(outcome.job_folder->string()) : json::Value();
    detail["job_id"] = folder;
    detail["job_dir"] = folder;
    error = answer_request_with_detail(app, request, outcome.ok, outcome.message, json::Value(std::move(detail)));
  } else {
    error = answer_request(app, request, outcome.ok, outcome.message, outcome.job_folder);
  }
  if (error) app.message = "Visual workspace response: " + *error;
}

ServedRequestOutcome serve_open_workspace(ControllerApp& app, const CompanionRequest& request) {
  bool already_open = false;
  const bool had_local_da = app.enable_local_da;
  if (app.workspace_process && !app.workspace_process->try_wait()) {
    already_open = true;
    app.enable_local_da = app.enable_local_da || request.enable_local_da;
  } else {
    app.enable_local_da = app.enable_local_da || request.enable_local_da;
    app.services.open_visual_workspace(app);
  }
  if (app.workspace_process && !app.workspace_process->try_wait()) {
    if (const auto window = find_process_window(app.workspace_process->pid())) bring_window_forward(*window);
  }
  if (app.workspace_process && already_open) {
    if (request.enable_local_da && !had_local_da)
      return ok(
          "Local DA is enabled for the next visual workspace. Close this visual window, then reopen with "
          "--enable-local-da. Running forecasts are preserved.");
    return ok("Visual workspace is already open.");
  }
  return ok(app.message);
}

ServedRequestOutcome serve_here(ControllerApp& app, const CompanionRequest& request) {
  switch (action_of(request)) {
    case CompanionAction::CloseRun:
      return failed("Close a saved run through its own read-only viewer.");
    case CompanionAction::ReviewPlan:
      return failed("Choose and connect an SSH node before remote review.");
    case CompanionAction::SyncArtifacts:
    case CompanionAction::SyncProcessedFrame:
    case CompanionAction::SyncProcessedFrameV2:
    case CompanionAction::SyncNativePlots:
    case CompanionAction::ArtifactIndex:
      return failed("Choose and connect the recorded SSH node before retrieving frames.");
    case CompanionAction::StopJob:
      return serve_stop_job(app, request);
    case CompanionAction::LaunchPlan:
      return serve_launch_plan(app, request);
    case CompanionAction::LaunchDownscale:
      return serve_launch_downscale(app, request);
    case CompanionAction::OpenConfig:
      return serve_open_config(app, request);
    case CompanionAction::ResetSetup:
      return serve_reset_setup(app, request);
    case CompanionAction::FocusLogs:
      if (request.target && !check_request_target(app, request.target))
        return failed("The requested log target changed. Choose the intended node again.");
      switch_view_for_target(app, ControllerView::Logs);
      reveal_console_window(app);
      return ok(
          by_console(app, "Progress opened in the Tessor terminal window.", "Logs selected in the control center."));
    case CompanionAction::FocusNodes:
      target_picker_hint(app.node_notice, app.node_store);
      app.overlay_stack.clear();
      app.overlay = overlay::Nodes{};
      reveal_console_window(app);
      return ok(by_console(app, "Node targets opened in the Tessor terminal window.",
                           "Node targets opened in the control center."));
    case CompanionAction::FocusSetup:
      app.overlay.reset();
      app.overlay_stack.clear();
      reveal_console_window(app);
      if (app.draft) {
        app.view = ControllerView::Settings;
        return ok(by_console(app, "Configuration settings opened in the Tessor terminal window.",
                             "Configuration settings opened in the control center."));
      }
      app.message = "Create or open a configuration first: choose New forecast or Open existing on Home.";
      app.view = ControllerView::Home;
      app.selected_row = 0;
      return ok("Create or open a configuration on Home.");
    case CompanionAction::SelectTarget: {
      auto selected = app.services.select_execution_target(app, request.target);
      return selected ? ok(std::move(*selected)) : failed(std::move(selected.error()));
    }
    case CompanionAction::OpenWorkspace:
      return serve_open_workspace(app, request);
    case CompanionAction::BrowseRuns:
    case CompanionAction::OpenRun:
      break;
  }
  return failed("Unsupported companion action.");
}

// C.3: whether the request goes to the selected node.
bool node_route(const ControllerApp& app, const CompanionRequest& request) {
  const CompanionAction action = action_of(request);
  if (takes_node_route(action)) return active_node_profile(app.node_store) != nullptr || ssh_target(request);
  if (action != CompanionAction::SelectTarget) return false;
  if (!check_request_target(app, request.target) || !ssh_target(request)) return false;
  return !app.node_worker.busy || app.node_worker.verb != NodeRequestVerb::Probe;
}

// C: one claimed request. True when it reached the local or node handling.
bool serve_one(ControllerApp& app, const CompanionRequest& request) {
  const CompanionAction action = action_of(request);
  if (action == CompanionAction::FocusLogs && request.job_id) {
    if (!app.companion_session) return false;
    if (!app.pending_progress_request) {
      app.pending_progress_request = PendingProgressRequest{request, app.companion_session->id, app.services.now()};
    } else {
      (void)answer_request(app, request, false, kProgressPending);
    }
    return false;
  }
  if (action == CompanionAction::BrowseRuns || action == CompanionAction::OpenRun) {
    serve_run_browser_request(app, request);
    return false;
  }
  if (node_route(app, request)) {
    if (auto refusal = app.services.run_node_action(app, request)) {
      app.message = *refusal;
      if (app.companion_session) {
        if (auto error = answer_request_with_detail(app, request, false, *refusal, target_detail(app, request)))
          app.message = "Visual workspace response: " + *error;
      }
    }
    return true;
  }
  answer_local(app, request, serve_here(app, request));
  return true;
}

}  // namespace

std::optional<ExecutionTarget> controller_target(const std::optional<companion::CompanionTarget>& target) {
  if (!target) return std::nullopt;
  ExecutionTarget out;
  out.kind =
      target->kind == companion::CompanionTarget::Kind::Ssh ? ExecutionTarget::Kind::Ssh : ExecutionTarget::Kind::Local;
  out.node_id = target->node_id;
  out.connection_sha256 = target->connection_sha256;
  return out;
}

CompanionRequest controller_request(const companion::CompanionRequest& request) {
  CompanionRequest out;
  out.action = std::string(request.action_name());
  out.id = request.id;
  out.target = controller_target(request.target);
  if (request.action == CompanionAction::FocusLogs) {
    out.job_id = request.log_job_id;
  } else if (!request.job_id.empty()) {
    out.job_id = request.job_id;
  }
  if (!request.plan_path.empty()) {
    out.plan_path = request.plan_path.string();
    // The plan is the configuration a review or launch names.
    out.config_path = request.plan_path.string();
  }
  if (!request.config_path.empty()) out.config_path = request.config_path.string();
  out.plan_sha256 = request.binding.plan_sha256;
  out.config_sha256 = request.binding.config_sha256;
  out.review_id = request.binding.review_id;
  out.review_sha256 = request.binding.review_sha256;
  out.enable_local_da = request.enable_local_da;
  out.downscale = request.downscale;
  out.parsed = std::make_shared<const companion::CompanionRequest>(request);
  return out;
}

companion::CompanionSession& bridge_session(CompanionSession& session) {
  companion::CompanionSession& b = session.bridge;
  if (b.session_id != session.id || b.control_folder != session.folder) {
    b.session_id = session.id;
    b.control_folder = session.folder;
    b.handoff_path = session.folder / "handoff.json";
  }
  return b;
}

std::optional<std::string> answer_request(ControllerApp& app, const CompanionRequest& request, bool ok_flag,
                                          const std::string& message,
                                          const std::optional<std::filesystem::path>& job_folder) {
  if (!app.companion_session) return std::nullopt;
  auto written = companion::answer_companion_request(bridge_session(*app.companion_session), request.id, request.action,
                                                     companion::ResponseOutcome{ok_flag, message}, job_folder);
  if (!written) return written.error();
  return std::nullopt;
}

std::optional<std::string> answer_request_with_detail(ControllerApp& app, const CompanionRequest& request, bool ok_flag,
                                                      const std::string& message, const json::Value& detail) {
  if (!app.companion_session) return std::nullopt;
  const CompanionSession& session = *app.companion_session;
  auto written = companion::write_companion_response(session.folder, session.id, request.id, request.action,
                                                     companion::ResponseOutcome{ok_flag, message}, detail);
  if (!written) return written.error();
  return std::nullopt;
}

std::optional<std::string> viewer_request_check(const json::Value& request) {
  auto checked = remote::validate_viewer_request(request);
  if (!checked) return std::move(checked.error());
  return std::nullopt;
}

void serve_local_request(ControllerApp& app, const CompanionRequest& request) {
  answer_local(app, request, serve_here(app, request));
}

void serve_companion_requests(ControllerApp& app) {
  serve_pending_progress(app);
  if (!app.companion_session) return;
  CompanionSession& session = *app.companion_session;
  companion::ClaimPassContext context;
  context.now_unix_ms = base::time::now_unix_ms();
  const std::filesystem::path output_dir = app.output_dir;
  context.log = [output_dir](std::string_view line) { append_controller_log(output_dir, line); };
  context.viewer_check = viewer_request_check;
  context.settled = &session.settled;
  context.listing = &session.listing;
  const std::vector<companion::CompanionRequest> claimed =
      companion::claim_companion_request(bridge_session(session), context);
  for (const companion::CompanionRequest& parsed : claimed) {
    const CompanionRequest request = controller_request(parsed);
    if (serve_one(app, request)) app.services.publish_companion_state(app, true);
  }
}

}  // namespace tessor_tui::main
