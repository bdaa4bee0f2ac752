// Run viewer records, their hand-off and their published status.
#include "tessor_tui/run_view/viewer.hpp"

#include <utility>

#include "base/text/utf8.hpp"
#include "tessor_tui/companion/request_document.hpp"
#include "tessor_tui/run_view/run_record.hpp"
#include "tessor_tui/run_view/saved_runs.hpp"

namespace tessor_tui::run_view {
namespace {

// Copies the member whatever its type; nothing here checks that it is text. Callers that need a
// string test it themselves.
json::Value text_member_or_null(const json::Value& doc, std::string_view key) {
  const json::Value* v = doc.find(key);
  return v != nullptr ? *v : json::Value();
}

// The target object of the hand-off: the plain form, and for a node the
// profile's name and workspace and what the viewer may ask of it.
json::Value handoff_target(const RunTarget& target, const RunViewerSource& source, const json::Value& job) {
  // A local source adds nothing to the plain form. The node branch dereferences as_object()
  // unchecked, so run_target_json has to return an object.
  json::Value out = run_target_json(target);
  if (const auto* node = std::get_if<NodeRunSource>(&source)) {
    json::Value::Object& obj = *out.as_object();
    obj["name"] = node->node.name;
    obj["workspace"] = node->node.workspace;
    const json::Value* caps = job.find("viewer_capabilities");
    const json::Value* v2 = caps != nullptr ? caps->find("processed_frame_v2") : nullptr;
    // Four capabilities are fixed; processed_frame_v2 comes from the job's own
    // viewer_capabilities. A missing or non-boolean value there counts as false.
    obj["capabilities"] = json::Value::Object{
        {"artifact_index_v1", true},
        {"artifact_sync_v1", true},
        {"artifact_sequence_v1", true},
        {"sync_processed_frame_v1", true},
        {"processed_frame_v2", v2 != nullptr && v2->as_bool() != nullptr ? *v2->as_bool() : false},
    };
  }
  return out;
}

// The first requested spec wins, then the products text, then an empty string. Just the front
// entry is tried: with [3, "b"] the search moves on to products and never reaches "b".
std::string render_products(const json::Value& job) {
  const json::Value* summary = job.find("render_summary");
  const json::Value* specs = summary != nullptr ? summary->find("requested_specs") : nullptr;
  const json::Value::Array* list = specs != nullptr ? specs->as_array() : nullptr;
  if (list != nullptr && !list->empty() && list->front().as_string() != nullptr) return *list->front().as_string();
  const json::Value* products = job.find("products");
  if (products != nullptr && products->as_string() != nullptr) return *products->as_string();
  return {};
}

}  // namespace

// For a local target the node id and connection hash are ignored, even if they are filled in.
json::Value run_target_json(const RunTarget& target) {
  if (target.local) return companion::companion_target_json(companion::CompanionTarget{});
  return companion::companion_target_json(
      companion::CompanionTarget{companion::CompanionTarget::Kind::Ssh, target.node_id, target.connection_sha256});
}

// A key whose value isn't a string is passed over: id 7 with job_id "x" gives "x". An empty string
// is still a string, so an empty id is returned without trying job_id.
std::string viewer_job_id(const json::Value& job) {
  for (std::string_view key : {"id", "job_id"}) {
    const json::Value* v = job.find(key);
    if (v != nullptr && v->as_string() != nullptr) return *v->as_string();
  }
  return {};
}

json::Value::Object viewer_handoff_members(const ViewerPaths& paths, const RunTarget& target,
                                           const RunViewerSource& source, const json::Value& job) {
  json::Value::Object extra;
  extra["read_only"] = true;
  extra["config_path"] = text_member_or_null(job, "source_config_path");
  extra["config_sha256"] = text_member_or_null(job, "source_config_sha256");
  extra["python"] = path_as_text(paths.python);
  extra["cwd"] = path_as_text(paths.cwd);
  extra["output_root"] = path_as_text(paths.output_root);
  extra["geog_root"] = nullptr;
  extra["prepared_root"] = nullptr;
  extra["render_products"] = render_products(job);
  extra["current_job_dir"] = text_member_or_null(job, "job_dir");
  // Uses the same key order as viewer_job_id, but a job without a text id stays null here instead
  // of becoming an empty string.
  extra["job_id"] = nullptr;
  for (std::string_view key : {"id", "job_id"}) {
    const json::Value* v = job.find(key);
    if (v != nullptr && v->as_string() != nullptr) {
      extra["job_id"] = *v;
      break;
    }
  }
  extra["target"] = handoff_target(target, source, job);
  // The list holds just the bound target, so the hand-off offers no other place to run.
  extra["available_targets"] = json::Value::Array{run_target_json(target)};
  // The origin follows the type held in source, not target.local, so callers must pass a target
  // and source that agree.
  const RecordOrigin origin = std::holds_alternative<NodeRunSource>(source) ? RecordOrigin::Node : RecordOrigin::Local;
  extra["run_summary"] = load_run_record(job, origin);
  return extra;
}

// Opens the session, lets the handoff callback build the document, and fills the viewer after both
// have succeeded. On an early return the unique_ptr destroys the control, so no half-built viewer
// reaches the caller.
std::expected<RunViewer, std::string> build_run_viewer(const ViewerPaths& paths, const RunTarget& target,
                                                       RunViewerSource source, json::Value job,
                                                       const HandoffBuilder& handoff) {
  auto session = companion::open_companion_session(paths.output_root, true);
  if (!session) return std::unexpected(session.error());
  auto control = std::make_unique<main::CompanionControl>(std::move(*session));
  // The members are built from source and job, so this call has to stay ahead of the moves below,
  // which empty both.
  auto document = handoff(control->session(), viewer_handoff_members(paths, target, source, job));
  if (!document) return std::unexpected(document.error());
  RunViewer viewer;
  viewer.source = std::move(source);
  viewer.control = std::move(control);
  viewer.paths = paths;
  viewer.bound_target = target;
  viewer.job = std::move(job);
  viewer.handoff = std::move(*document);
  // Set two seconds back, so code measuring the time since the last refresh sees at least two
  // seconds from the start.
  viewer.last_refresh = std::chrono::steady_clock::now() - std::chrono::seconds(2);
  return viewer;
}

std::expected<RunViewer, std::string> build_local_run_viewer(const ViewerPaths& paths,
                                                             const std::filesystem::path& job_folder,
                                                             std::optional<json::Value> local_identity, json::Value job,
                                                             const HandoffBuilder& handoff) {
  auto viewer = build_run_viewer(paths, RunTarget{}, LocalRunSource{job_folder, std::move(local_identity)},
                                 std::move(job), handoff);
  if (!viewer) return viewer;
  // The first status is forced out before the viewer is handed over. If the write fails, the
  // viewer is dropped and the caller gets the write error.
  if (auto published = publish_viewer_status(*viewer, true); !published) return std::unexpected(published.error());
  return viewer;
}

json::Value::Object viewer_status_document(const RunViewer& viewer) {
  json::Value::Object status;
  // The hand-off members form the base, and the assignments below replace any of the same name. If
  // the hand-off isn't an object, the status holds just the members set here.
  if (const json::Value::Object* h = viewer.handoff.as_object()) status = *h;
  status["state"] = viewer.closing ? "closing" : "ready";
  status["draft_dirty"] = false;
  json::Value job = viewer.job;
  // A node's job is reshaped to the member names of a local one: its id becomes job_id and its
  // outdir becomes remote_output_root. The folder, log, progress and event paths are nulled, so a
  // reader finds no node path that looks local.
  if (viewer.is_node()) {
    if (job.as_object() == nullptr) job = json::Value::Object{};
    // Reads come from this untouched copy, so the order of the writes below doesn't matter.
    const json::Value original = job;
    json::Value::Object& obj = *job.as_object();
    obj["job_id"] = text_member_or_null(original, "id");
    obj["job_dir"] = nullptr;
    obj["target"] = run_target_json(viewer.bound_target);
    obj["remote_output_root"] = text_member_or_null(original, "outdir");
    json::Value action = text_member_or_null(original, "action");
    // The node action "start-plan" is published as "run-plan", a word is_forecast_run_job also
    // accepts. Other actions pass through unchanged.
    if (action.as_string() != nullptr && *action.as_string() == "start-plan") action = "run-plan";
    obj["action"] = std::move(action);
    for (std::string_view key : {"log_path", "progress_path", "events_path", "ready_dir"})
      obj[std::string(key)] = nullptr;
    obj["manifest_ready"] = false;
  }
  // The last artifacts override the job's own manifest path and hash, for local and node runs
  // alike. A member missing from them overwrites with null, so an old path is never paired with a
  // new hash.
  if (viewer.last_artifacts && job.as_object() != nullptr) {
    json::Value::Object& obj = *job.as_object();
    obj["artifact_manifest_path"] = text_member_or_null(*viewer.last_artifacts, "artifact_manifest_path");
    obj["artifact_manifest_sha256"] = text_member_or_null(*viewer.last_artifacts, "artifact_manifest_sha256");
  }
  status["job"] = std::move(job);
  // The member is written even without an error, as null, so a status published after recovery
  // clears the earlier text.
  status["target_connection_error"] = viewer.connection_error ? json::Value(*viewer.connection_error) : json::Value();
  return status;
}

std::expected<void, std::string> publish_viewer_status(RunViewer& viewer, bool forced) {
  return companion::write_companion_status(viewer.control->session(), viewer_status_document(viewer), forced);
}

}  // namespace tessor_tui::run_view
