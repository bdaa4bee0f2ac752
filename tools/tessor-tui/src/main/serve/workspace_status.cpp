// The status document of the controller's control session.
#include "tessor_tui/main/serve/workspace_status.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "tessor_tui/companion/session.hpp"
#include "tessor_tui/main/serve/companion_requests.hpp"
#include "tessor_tui/main/serve/status_writer.hpp"
#include "tessor_tui/main/targets/execution_target.hpp"
#include "tessor_tui/main/workspace/workspace.hpp"

#include "background_work.hpp"

namespace tessor_tui::main {

namespace {

// Builds the JSON status document from the controller's state and hands it to the session's
// StatusWriter. publish_companion_state first collects the error of an earlier write, then applies
// the minimum interval, then submits a new document. companion_status_document starts from the
// context document and adds the job, the queued action and whether a launch is possible. The
// document is complete before it is handed over, so the writer never reads the app.
// settle_companion_state waits until nothing is left to write and reports a failure in the same
// way.
constexpr std::array<std::string_view, 5> kEndedJobStates = {"failed", "stopped", "completed", "cancelled",
                                                             "interrupted"};

// JSON values compared as the workspace reads them: numbers by value, the
// rest by kind and content.
bool same_json(const json::Value& a, const json::Value& b) {
  // Comes before the kind test, so numbers held in different representations can still be equal.
  if (a.is_number() && b.is_number()) {
    // Integers are compared as integers first because a double cannot hold them all:
    // 9007199254740993 and 9007199254740992 differ here but would be equal as doubles.
    if (auto ai = a.as_i64(), bi = b.as_i64(); ai && bi) return *ai == *bi;
    if (auto au = a.as_u64(), bu = b.as_u64(); au && bu) return *au == *bu;
    return a.as_f64() == b.as_f64();
  }
  if (a.kind() != b.kind()) return false;
  if (const auto* aa = a.as_array()) {
    const auto* ba = b.as_array();
    // The sizes are compared first because this form of std::equal reads as many elements from the
    // second range as the first one has.
    return aa->size() == ba->size() && std::equal(aa->begin(), aa->end(), ba->begin(), same_json);
  }
  if (const auto* ao = a.as_object()) {
    const auto* bo = b.as_object();
    if (ao->size() != bo->size()) return false;
    // Both objects are walked in step, so the result relies on equal objects listing their members
    // in the same order. The size test above keeps bi within its range.
    for (auto ai = ao->begin(), bi = bo->begin(); ai != ao->end(); ++ai, ++bi) {
      if (ai->first != bi->first || !same_json(ai->second, bi->second)) return false;
    }
    return true;
  }
  return a == b;
}

// Maps the node's status reply onto the job form used in the status document. The reply's id
// becomes job_id and its outdir becomes remote_output_root. The keys for a job folder and for log,
// progress and event files are present but null, and manifest_ready is false whatever the reply
// says.
json::Value node_job_object(const ControllerApp& app, const NodeProfile& profile, const json::Value& reply) {
  json::Value::Object job;
  job["job_id"] = reply.at_or_null("id");
  job["job_dir"] = json::Value();
  json::Value::Object target;
  target["kind"] = "ssh";
  target["node_id"] = profile.id;
  target["connection_sha256"] = node_connection_sha256(app, profile);
  job["target"] = json::Value(std::move(target));
  const json::Value* action = reply.find("action");
  if (action != nullptr && action->as_string() != nullptr) {
    // A reply with the action "start-plan" is published as "run-plan", and any other string is
    // kept. A missing action, or one that is not a string, becomes "remote".
    job["action"] = *action->as_string() == "start-plan" ? json::Value("run-plan") : *action;
  } else {
    job["action"] = "remote";
  }
  for (std::string_view key : {"state", "exit_code", "source_config_path", "source_config_sha256", "error", "stage",
                               "phase", "phase_updated_unix_ms", "model_elapsed_seconds", "valid_time",
                               "render_summary", "progress", "pipeline_progress", "background_maps", "native_plots"}) {
    job[std::string(key)] = reply.at_or_null(key);
  }
  job["remote_output_root"] = reply.at_or_null("outdir");
  job["manifest_ready"] = false;
  for (std::string_view key : {"log_path", "progress_path", "events_path", "ready_dir"})
    job[std::string(key)] = json::Value();
  return json::Value(std::move(job));
}

// Adds the manifest path and hash to the job only if the artifact record has the same job_id and
// the same target. Comparing the target as well keeps a record from being attached to a job on
// another machine that happens to have the same id.
void merge_artifact_keys(const ControllerApp& app, json::Value& job) {
  if (!app.artifact_record) return;
  const json::Value& record = *app.artifact_record;
  if (!same_json(job.at_or_null("job_id"), record.at_or_null("job_id"))) return;
  if (!same_json(job.at_or_null("target"), record.at_or_null("target"))) return;
  json::Value::Object* members = job.as_object();
  // The job may be null, when there is nothing to publish; it then stays null.
  if (members == nullptr) return;
  (*members)["artifact_manifest_path"] = record.at_or_null("artifact_manifest_path");
  (*members)["artifact_manifest_sha256"] = record.at_or_null("artifact_manifest_sha256");
}

json::Value queued_action_object(const ControllerApp& app) {
  if (!app.queued_node_action) return json::Value();
  json::Value::Object q;
  q["id"] = app.queued_node_action->request.id;
  q["action"] = app.queued_node_action->request.action;
  q["state"] = "waiting";
  q["message"] = app.message;
  // The same figure goes into each document; it does not count down while the action waits.
  q["expires_after_seconds"] = 30;
  return json::Value(std::move(q));
}

}  // namespace

// Tells whether nothing but background work is under way. A queued action, a pending review or a
// running local command rules it out at once, and a node action must be one of kBackgroundActions.
bool only_background_node_work(const ControllerApp& app) {
  if (app.queued_node_action || app.pending_review || local_command_running(app)) return false;
  if (app.node_action && !listed(kBackgroundActions, std::string_view(app.node_action->request.action))) return false;
  // A busy worker with no verb counts as foreground work, since nothing shows that it is harmless
  // to a launch.
  return !app.node_worker.busy || (app.node_worker.verb && listed(kBackgroundVerbs, *app.node_worker.verb));
}

// Decides whether a new job may start. Foreground work forbids it in each case; after that the
// answer depends on the selected node and on what is known of its last job.
bool launch_available(const ControllerApp& app) {
  if (!only_background_node_work(app)) return false;
  const bool request_running = app.node_worker.busy;
  const NodeProfile* profile = active_node_profile(app.node_store);
  // With no node selected, even background requests and actions hold the launch back.
  if (profile == nullptr) return !request_running && !app.node_action;
  const std::optional<json::Value>& reply = app.node_store.last_status;
  // A profile without a last job must have no reply either; a reply would describe a job that the
  // profile does not know.
  if (!profile->last_job) return !reply.has_value();
  if (!reply || reply->as_object() == nullptr) return false;
  const json::Value* id = reply->find("id");
  const json::Value* state = reply->find("state");
  // The reply must be about the profile's own last job, and that job must have ended. With
  // last_job "b2", a reply of id "b1" and state "completed" gives false, and so does "b2" with
  // "running"; "b2" with "failed" gives true.
  return id != nullptr && id->as_string() != nullptr && *id->as_string() == *profile->last_job && state != nullptr &&
         state->as_string() != nullptr && listed(kEndedJobStates, std::string_view(*state->as_string()));
}

// A selected node takes precedence: until its first status arrives the job is null, even if a
// local command exists. The local snapshot is used only when no node is selected.
json::Value published_job(const ControllerApp& app) {
  json::Value job;
  if (const NodeProfile* profile = active_node_profile(app.node_store)) {
    if (app.node_store.last_status) job = node_job_object(app, *profile, *app.node_store.last_status);
  } else if (app.local_command && app.services.companion_local_job_snapshot) {
    job = app.services.companion_local_job_snapshot(app, app.output_dir).value_or(json::Value());
  }
  merge_artifact_keys(app, job);
  return job;
}

json::Value::Object companion_status_document(const ControllerApp& app) {
  PlotSettings plots;
  plots.products = product_selection_text(app);
  json::Value context = controller_context_document(app, plots);
  // A context that is not an object is replaced by an empty one, so the keys below are written in
  // either case. They also replace context keys of the same name.
  json::Value::Object doc = context.as_object() != nullptr ? std::move(*context.as_object()) : json::Value::Object{};
  doc["state"] = app.node_worker.busy || local_command_running(app) ? "running" : "ready";
  doc["launch_available"] = launch_available(app);
  doc["draft_dirty"] = app.draft && app.draft->dirty();
  doc["queued_node_action"] = queued_action_object(app);
  doc["job"] = published_job(app);
  doc["target_connection_error"] =
      app.node_store.connection_error ? json::Value(*app.node_store.connection_error) : json::Value();
  return doc;
}

// Submits the current state unless the last submission is more recent than kStatusInterval; force
// skips that test. Does nothing without a companion session.
void publish_companion_state(ControllerApp& app, bool force) {
  if (!app.companion_session) return;
  CompanionSession& session = *app.companion_session;
  // The writer, and with it its thread, is created on the first call and then kept in the session.
  if (!session.status_writer) session.status_writer = std::make_shared<StatusWriter>(bridge_session(session));
  // A write that failed since the last call is reported now, and the next
  // call writes again.
  if (auto error = session.status_writer->take_error()) {
    app.message = "Visual workspace status: " + *error;
    // Without a last write time the interval test below cannot return early, so a failure is
    // followed by a new document without delay.
    session.last_status_write.reset();
  }
  const SteadyClock::time_point now = app.services.now ? app.services.now() : SteadyClock::now();
  if (!force && session.last_status_write && now - *session.last_status_write < kStatusInterval) return;
  session.status_writer->submit(companion_status_document(app));
  // This is the time of the hand-over, not of the finished write.
  session.last_status_write = now;
}

// Blocks until the writer has nothing pending and nothing in progress. A failure is reported but
// not written again here; clearing the time lets the next publish call go ahead without waiting
// for the interval.
void settle_companion_state(ControllerApp& app) {
  if (!app.companion_session || !app.companion_session->status_writer) return;
  if (auto error = app.companion_session->status_writer->settle()) {
    app.message = "Visual workspace status: " + *error;
    app.companion_session->last_status_write.reset();
  }
}

}  // namespace tessor_tui::main
