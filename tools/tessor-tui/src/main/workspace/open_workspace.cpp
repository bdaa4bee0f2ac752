// The controller's context document and the visual workspace launch.
#include "tessor_tui/main/workspace/workspace.hpp"

#include "base/fs.hpp"
#include "base/hash/sha256.hpp"
#include "base/text/utf8.hpp"
#include "tessor_tui/editor/text_editor.hpp"
#include "tessor_tui/main/lists/node_identities.hpp"
#include "tessor_tui/main/nodes/nodes_screen.hpp"
#include "tessor_tui/main/targets/execution_target.hpp"
#include "tessor_tui/plotsettings/sidecar.hpp"

namespace tessor_tui::main {

namespace {

// Gathers the controller's state into one JSON object and starts the visual workspace with it.
// open_visual_workspace first refuses an unsaved draft or plot settings it cannot get, then passes
// the document to the launch together with a WorkspaceState made from the records in app. The
// process and a newly opened session come back from that state into app before the companion state
// is published. Paths enter the document as their native text if it is valid UTF-8, otherwise in
// their display form.
json::Value workspace_path_text(const std::filesystem::path& p) {
  const std::string& text = p.native();
  return json::Value(base::utf8::is_valid(text) ? text : base::fs::display_path(p));
}

// An unset path becomes null, not an empty string.
json::Value optional_path_text(const std::filesystem::path& p) {
  return p.empty() ? json::Value() : workspace_path_text(p);
}

// The digest of the configuration file as stored, read once within the
// draft bound; null when it cannot be read.
json::Value configuration_digest(const std::filesystem::path& path) {
  auto text = base::fs::read_bounded_text(path, editor::kMaxDraftBytes);
  return text ? json::Value(base::sha256::hex(*text)) : json::Value();
}

}  // namespace

json::Value controller_context_document(const ControllerApp& app, const PlotSettings& plots) {
  json::Value::Object doc;
  json::Value::Array targets;
  json::Value::Object local;
  // The local computer is the first target, so the list is not empty even without node profiles.
  local.emplace("kind", "local");
  local.emplace("name", "Local computer");
  targets.emplace_back(std::move(local));
  std::vector<remote::NodeProfile> profiles;
  profiles.reserve(app.node_store.profiles.size());
  for (const NodeProfile& profile : app.node_store.profiles) profiles.push_back(node_area_profile(profile));
  for (json::Value& node : node_identity_list(profiles)) targets.push_back(std::move(node));
  doc.emplace("available_targets", std::move(targets));

  if (app.draft) {
    doc.emplace("config_path", workspace_path_text(app.draft->path));
    // Taken from the stored file, not from the editor text. open_visual_workspace turns away a
    // draft with unsaved changes before it asks for this document.
    doc.emplace("config_sha256", configuration_digest(app.draft->path));
    doc.emplace("plot_preferences_path", workspace_path_text(plotsettings::plot_sidecar_path(app.draft->path)));
  } else {
    // The keys stay present with null, so the document has the same keys with and without a draft.
    doc.emplace("config_path", json::Value());
    doc.emplace("config_sha256", json::Value());
    doc.emplace("plot_preferences_path", json::Value());
  }
  doc.emplace("current_job_dir", app.local_command ? workspace_path_text(app.local_command->job_dir) : json::Value());
  doc.emplace("cwd", workspace_path_text(app.working_dir));
  json::Value::Object features;
  features.emplace("local_da", app.enable_local_da);
  doc.emplace("experimental_features", std::move(features));
  doc.emplace("geog_root", optional_path_text(app.geog_root));
  doc.emplace("output_root", workspace_path_text(app.output_dir));
  doc.emplace("prepared_root", optional_path_text(app.prepared_dir));
  doc.emplace("python", workspace_path_text(app.python));
  doc.emplace("render_products", plots.products);

  doc.emplace("target", execution_target_document(app));
  return json::Value(std::move(doc));
}

void open_visual_workspace(ControllerApp& app, const companion::RuntimeCheckLimits& limits) {
  if (app.draft && app.draft->dirty()) {
    app.message = "Save or Save As before opening the visual workspace. Your draft is preserved.";
    return;
  }
  auto plots = app.services.active_plot_settings(app);
  if (!plots) {
    app.message = plots.error();
    return;
  }
  json::Value context = controller_context_document(app, *plots);

  // The launch works on its own record of the workspace: the process slot,
  // the program chosen with --companion and the control session, which is
  // rebuilt from the controller's record of it once opened.
  companion::WorkspaceState state;
  // Moved out for the launch and handed back right after it, on failure too; without that step app
  // would lose its hold on the process.
  state.process = std::move(app.workspace_process);
  state.program_override = app.companion_program;
  if (app.companion_session) {
    companion::CompanionSession session;
    session.session_id = app.companion_session->id;
    session.control_folder = app.companion_session->folder;
    session.handoff_path = app.companion_session->folder / "handoff.json";
    state.session = std::move(session);
  }
  auto launched = companion::launch_visual_workspace(state, app.working_dir, app.output_dir,
                                                     std::move(*context.as_object()), limits);
  app.workspace_process = std::move(state.process);
  // Recorded only if the launch left a session where app had none; an existing record stays as it
  // is.
  if (state.session && !app.companion_session) {
    app.companion_session = CompanionSession{state.session->session_id, state.session->control_folder};
    app.companion_session->bridge = *state.session;
  }
  app.message = launched ? std::move(*launched) : std::move(launched.error());
  app.services.publish_companion_state(app, true);
  // Asks for a first probe only: an earlier result in last_probe or a busy worker prevents it.
  if (node_target_active(app) && !app.node_worker.busy && !app.node_store.last_probe) {
    app.services.start_node_request(app, NodeRequest{NodeRequestVerb::Probe, std::nullopt, false});
  }
}

}  // namespace tessor_tui::main
