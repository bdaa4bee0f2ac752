// The controller's side of the run browser.
#include "tessor_tui/main/serve/run_browser.hpp"

#include <utility>

#include "base/time.hpp"
#include "tessor_tui/companion/receipts.hpp"
#include "tessor_tui/companion/request_claim.hpp"
#include "tessor_tui/companion/response.hpp"
#include "tessor_tui/companion/workspace.hpp"
#include "tessor_tui/local_progress/loader.hpp"
#include "tessor_tui/main/nodes/nodes_screen.hpp"
#include "tessor_tui/main/serve/companion_requests.hpp"
#include "tessor_tui/main/targets/execution_target.hpp"
#include "tessor_tui/remote/node_store.hpp"
#include "tessor_tui/remote/viewer_node_service.hpp"
#include "tessor_tui/run_view/browser.hpp"

namespace tessor_tui::main {

namespace {

run_view::RunTarget run_target(const ExecutionTarget& target) {
  run_view::RunTarget out;
  out.local = target.kind == ExecutionTarget::Kind::Local;
  out.node_id = target.node_id;
  out.connection_sha256 = target.connection_sha256;
  return out;
}

std::optional<run_view::RunTarget> run_target(const std::optional<ExecutionTarget>& target) {
  if (!target) return std::nullopt;
  return run_target(*target);
}

std::vector<run_view::SavedNode> saved_nodes(const ControllerApp& app) {
  std::vector<run_view::SavedNode> nodes;
  for (const NodeProfile& p : app.node_store.profiles) {
    run_view::SavedNode n;
    // The viewer's copy of the whole saved profile: its node requests reach
    // the node as the Nodes screen's do.
    n.node = run_view::ViewerNode{p.id, p.name, p.workspace, remote::node_profile_json(node_area_profile(p))};
    n.connection_sha256 = node_connection_sha256(app, p);
    n.form_error = app.services.validate_node_form(p);
    nodes.push_back(std::move(n));
  }
  return nodes;
}

// The parsed requests of one viewer's own control session.
std::vector<run_view::ViewerRequest> claim_viewer_requests(run_view::RunViewer& viewer) {
  std::vector<run_view::ViewerRequest> out;
  if (!viewer.control) return out;
  companion::ClaimPassContext context;
  context.now_unix_ms = base::time::now_unix_ms();
  context.viewer_check = viewer_request_check;
  for (const companion::CompanionRequest& r : companion::claim_companion_request(viewer.control->session(), context)) {
    run_view::ViewerRequest v;
    v.id = r.id;
    v.action = std::string(r.action_name());
    v.job_id = r.job_id;
    if (r.target) {
      run_view::RunTarget t;
      t.local = r.target->kind == companion::CompanionTarget::Kind::Local;
      t.node_id = r.target->node_id;
      t.connection_sha256 = r.target->connection_sha256;
      v.target = std::move(t);
    }
    json::Value::Object params;
    params["domain"] = static_cast<std::uint64_t>(r.domain);
    params["sequence"] = r.sequence ? json::Value(*r.sequence) : json::Value();
    params["after_sequence"] = r.after_sequence;
    params["retained"] = r.reader_leases;
    params["cache_bytes"] = r.cache_bytes ? json::Value(*r.cache_bytes) : json::Value();
    params["frame_request"] = r.viewer_options;
    v.params = json::Value(std::move(params));
    out.push_back(std::move(v));
  }
  return out;
}

// Artifact hand-off receipts of a viewer's control session.
std::expected<std::pair<std::string, std::string>, std::string> store_artifact_receipt(
    const companion::CompanionSession& session, std::string_view request_id, const json::Value& document) {
  auto stored = companion::record_artifact_handoff(session, request_id, document);
  if (!stored) return std::unexpected(std::move(stored.error()));
  return std::pair{stored->path.string(), std::move(stored->sha256)};
}

// The node requests of the browser and its viewers go into the output
// folder's ".tessor-tui", as the controller's own node requests do.
remote::RemoteViewerNodeService viewer_node_service(const ControllerApp& app) {
  return remote::RemoteViewerNodeService(app.output_dir, store_artifact_receipt);
}

run_view::BrowseServices browse_services(ControllerApp& app, run_view::ViewerNodeService& node) {
  run_view::BrowseServices s;
  s.node = &node;
  s.handoff = [](const companion::CompanionSession& session, json::Value::Object extra) {
    return companion::build_workspace_handoff(session, std::move(extra));
  };
  s.claim_viewer_requests = claim_viewer_requests;
  s.progress = app.run_browser.progress.get();
  return s;
}

// The browser, made on first use with the folders of --saved-runs as its
// first known run stores.
void ensure_browser(ControllerApp& app) {
  if (!app.run_browser.live) {
    app.run_browser.live = std::make_shared<run_view::RunBrowser>();
    app.run_browser.live->known_run_stores.insert(app.run_browser.saved_run_dirs.begin(),
                                                  app.run_browser.saved_run_dirs.end());
  }
  if (!app.run_browser.progress) app.run_browser.progress = std::make_shared<local_progress::LocalProgressCache>();
}

void count_work(ControllerApp& app) {
  app.run_browser.open_viewers = app.run_browser.live->viewers.size();
  app.run_browser.pending_requests = app.run_browser.live->pending.size();
}

run_view::ViewerPaths viewer_paths(const ControllerApp& app) {
  return run_view::ViewerPaths{app.python, app.output_dir, app.working_dir};
}

}  // namespace

void serve_run_browser_request(ControllerApp& app, const CompanionRequest& request) {
  std::optional<json::Value> snapshot;
  if (app.local_command) snapshot = app.services.companion_local_job_snapshot(app, app.output_dir);
  if (!app.companion_session) return;
  ensure_browser(app);
  const run_view::BrowseRequest browse{request.id, request.action, request.job_id.value_or(""),
                                       run_target(request.target)};
  const std::vector<run_view::SavedNode> nodes = saved_nodes(app);
  const json::Value live = snapshot.value_or(json::Value());
  remote::RemoteViewerNodeService node = viewer_node_service(app);
  const run_view::BrowseResult result = run_view::open_run_viewer(*app.run_browser.live, browse, app.companion_session->id,
                                                                  nodes, viewer_paths(app), &live,
                                                                  browse_services(app, node));
  count_work(app);
  if (result.kind == run_view::BrowseResult::Kind::Pending) return;
  json::Value detail;
  if (result.kind == run_view::BrowseResult::Kind::Refused) {
    json::Value::Object target;
    target["target"] = app.services.execution_target_json(request.target);
    detail = json::Value(std::move(target));
  } else {
    detail = json::Value(result.details);
  }
  (void)answer_request_with_detail(app, request, result.kind == run_view::BrowseResult::Kind::Answered, result.message,
                                   detail);
}

std::vector<ViewerReply> poll_run_browser(ControllerApp& app, const std::optional<json::Value>& snapshot) {
  std::vector<ViewerReply> replies;
  if (!app.run_browser.live) return replies;
  const json::Value live = snapshot.value_or(json::Value());
  remote::RemoteViewerNodeService node = viewer_node_service(app);
  auto responses = run_view::poll_run_browser(*app.run_browser.live, &live, browse_services(app, node),
                                              std::chrono::steady_clock::now());
  count_work(app);
  for (run_view::BrowseResponse& r : responses) {
    replies.push_back(ViewerReply{std::move(r.session_id), std::move(r.request.id), std::move(r.request.action), r.ok,
                                  std::move(r.message), json::Value(std::move(r.details))});
  }
  return replies;
}

void write_viewer_reply(const CompanionSession& session, const ViewerReply& reply) {
  (void)companion::write_companion_response(session.folder, session.id, reply.request_id, reply.action,
                                            companion::ResponseOutcome{reply.ok, reply.message}, reply.detail);
}

}  // namespace tessor_tui::main
