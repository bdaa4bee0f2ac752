// The per-turn service of one run viewer.
#include "tessor_tui/run_view/request_service.hpp"

#include <array>
#include <utility>

#include "tessor_tui/companion/response.hpp"
#include "tessor_tui/local_progress/job_documents.hpp"
#include "tessor_tui/run_view/identity.hpp"
#include "tessor_tui/run_view/saved_runs.hpp"

namespace tessor_tui::run_view {
namespace {

// Gives an open viewer one turn of service: new requests are answered or started, running node
// requests are collected and the job document is refreshed. RunViewer holds one slot for a frame
// request and one for a status request between turns, so a call started in one turn can be read in
// a later one. Replies have to pass the identity checks before they reach viewer.job or a
// successful answer. Trouble reading or publishing is kept in connection_error while the last good
// job stays in place.
constexpr std::array<std::string_view, 6> kViewerActions = {
    "close_run",        "artifact_index", "sync_artifacts", "sync_processed_frame", "sync_processed_frame_v2",
    "sync_native_plots"};

// The outcome of a request before write_answer adds the target and the job ID.
struct Answer {
  bool ok = false;
  std::string message;
  json::Value::Object details;
};

// target and job_id come from the viewer, not from the request, so a request refused for naming
// another target still learns what this viewer is bound to.
void write_answer(RunViewer& viewer, std::string_view request_id, std::string_view action, Answer answer) {
  answer.details["target"] = run_target_json(viewer.bound_target);
  answer.details["job_id"] = viewer_job_id(viewer.job);
  const companion::CompanionSession& s = viewer.control->session();
  // A response that cannot be written leaves the request unanswered; the
  // workspace times it out.
  (void)companion::write_companion_response(s.control_folder, s.session_id, request_id, action,
                                            {answer.ok, std::move(answer.message)},
                                            json::Value(std::move(answer.details)));
}

Answer failed(std::string text) { return {false, std::move(text), {}}; }

// Moves the member out instead of copying it. The key stays behind with a moved-from value, so a
// member can be taken once. The result is null when reply is no object or lacks the key.
json::Value take_member(json::Value& reply, std::string_view key) {
  json::Value::Object* obj = reply.as_object();
  if (obj == nullptr) return {};
  auto it = obj->find(key);
  if (it == obj->end()) return {};
  return std::move(it->second);
}

// Steps 2.3 to 2.6: the answer to a collected frame request.
Answer answer_frame_reply(RunViewer& viewer, const ViewerFrameRequest& request, json::Value reply,
                          const ViewerTurn& turn, std::string_view verb) {
  if (auto allowed = turn.node->reply_allowed(verb, reply); !allowed) return failed(allowed.error());
  // Frame requests are started for node sources alone, as answer_new_request turns local viewers
  // away, so the get finds its type. It is a reference, so pins set by the checks below stay in
  // the viewer.
  auto& source = std::get<NodeRunSource>(viewer.source);
  const std::string& action = request.action;
  if (action == "sync_processed_frame" || action == "sync_processed_frame_v2") {
    json::Value frame = take_member(reply, "processed_frame");
    if (auto checked = check_native_artifact(source, frame); !checked) return failed(checked.error());
    auto state = turn.node->frame_status(frame);
    if (!state) return failed(state.error());
    // The state text serves twice: as the answer's message and, when the frame has a processing
    // object, as that object's message in place of the one received.
    if (json::Value::Object* obj = frame.as_object()) {
      if (auto it = obj->find("processing"); it != obj->end() && it->second.as_object() != nullptr) {
        (*it->second.as_object())["message"] = *state;
      }
    }
    Answer a{true, *state, {}};
    a.details["processed_frame"] = std::move(frame);
    return a;
  }
  if (action == "sync_native_plots") {
    json::Value plots = take_member(reply, "native_plots");
    if (auto checked = check_native_artifact(source, plots); !checked) return failed(checked.error());
    const json::Value* waiting = plots.find("waiting");
    // Only a boolean true counts as waiting; a missing member, null or another type reads as
    // ready.
    const bool is_waiting = waiting != nullptr && waiting->as_bool() != nullptr && *waiting->as_bool();
    Answer a{true, is_waiting ? "Native plots are still being prepared." : "Native plot gallery is ready.", {}};
    a.details["native_plots"] = std::move(plots);
    return a;
  }
  const bool sync = action == "sync_artifacts";
  json::Value artifact = take_member(reply, sync ? "artifacts" : "artifact_index");
  if (auto checked = check_native_artifact(source, artifact); !checked) return failed(checked.error());
  Answer a{true, {}, {}};
  // Points into artifact, which is copied but not moved further down, so the pointer stays valid
  // to the end.
  const json::Value* waiting = artifact.find("waiting");
  a.details["waiting"] = waiting != nullptr ? *waiting : json::Value();
  if (sync) {
    // Filled in before the early returns, so an answer that waits or recovers also reports the
    // transfer.
    a.details["transferred_bytes"] = take_member(reply, "transferred_bytes");
    // The cached bytes behind the last answer changed, so last_artifacts is dropped. The answer
    // succeeds but carries no manifest path, because nothing is recorded for this reply.
    if (const json::Value* recovery = reply.find("cache_recovery"); recovery != nullptr) {
      viewer.last_artifacts.reset();
      a.details["cache_recovery"] = *recovery;
      a.message = "Refreshing a retained frame whose cached bytes changed.";
      return a;
    }
    // There is no committed frame to record yet. last_artifacts keeps what an earlier reply put
    // there.
    if (waiting != nullptr && waiting->as_bool() != nullptr && *waiting->as_bool()) {
      a.message = "Waiting for the selected domain's committed frame.";
      return a;
    }
  }
  // schema and target go into a copy made for the record; the artifact itself stays as it was
  // received.
  json::Value document = artifact;
  if (document.as_object() == nullptr) document = json::Value::Object{};
  (*document.as_object())["schema"] = sync ? "tessor.remote-artifacts.v1" : "tessor.remote-artifact-index.v1";
  (*document.as_object())["target"] = run_target_json(viewer.bound_target);
  auto receipt = turn.node->record_artifact_handoff(viewer.control->session(), request.request_id, document);
  if (!receipt) return failed(receipt.error());
  if (sync) {
    a.details["artifact_manifest_path"] = receipt->first;
    a.details["artifact_manifest_sha256"] = receipt->second;
    // Copied before write_answer adds target and job_id, so it holds just the artifact details.
    viewer.last_artifacts = json::Value(a.details);
  } else {
    a.details["artifact_index_path"] = receipt->first;
    a.details["artifact_index_sha256"] = receipt->second;
  }
  a.message = "Saved run metadata and frame identity verified.";
  return a;
}

// Checks a claimed request and either answers it now or starts a node call. A started call gets no
// answer here; collect_frame_request writes it once the call has ended.
void answer_new_request(RunViewer& viewer, const ViewerRequest& request, const ViewerTurn& turn) {
  // The lambda returns void like the function around it, which is what allows the refusals below
  // to be written as return answer(...).
  auto answer = [&](Answer a) { write_answer(viewer, request.id, request.action, std::move(a)); };
  if (!request.target || *request.target != viewer.bound_target) return answer(failed(std::string(kViewerOtherTarget)));
  if (std::find(kViewerActions.begin(), kViewerActions.end(), request.action) == kViewerActions.end()) {
    return answer(failed(std::string(kViewerReadOnly)));
  }
  // The job ID becomes a folder name in viewer_node_call, so it has to equal the viewer's own
  // before a call is started.
  if (request.job_id != viewer_job_id(viewer.job)) return answer(failed(std::string(kViewerOtherJob)));
  // Handled ahead of the busy and local checks, so a local viewer, or one with a frame request
  // under way, can still be closed. A second close_run succeeds as well.
  if (request.action == "close_run") {
    viewer.closing = true;
    return answer({true, std::string(kViewerClosingAnswer), {}});
  }
  if (viewer.closing) return answer(failed(std::string(kViewerIsClosing)));
  // The slot holds the request ID that the reply will be answered under; a second request would
  // overwrite it and leave the first without an answer.
  if (viewer.frame_request) return answer(failed(std::string(kViewerFrameBusy)));
  const auto* node = std::get_if<NodeRunSource>(&viewer.source);
  if (node == nullptr) return answer(failed(std::string(kViewerLocalFrames)));
  // call has a value here: viewer_node_call has a case for five of the six kViewerActions, and
  // close_run has already returned. A new action needs an entry in both places.
  const auto call = viewer_node_call(viewer, request.action, request.job_id);
  if (turn.node == nullptr) return answer(failed("Node requests are not available."));
  auto job = turn.node->start(*node, viewer.paths, call->verb, request.job_id, request.params, call->cache_folder);
  if (!job) return answer(failed(job.error()));
  viewer.frame_request = ViewerFrameRequest{std::move(*job), request.id, request.action};
}

void collect_frame_request(RunViewer& viewer, const ViewerTurn& turn) {
  if (!viewer.frame_request || turn.node == nullptr) return;
  NodePoll poll = turn.node->poll(*viewer.frame_request->job);
  if (poll.state == NodePoll::State::Running) return;
  // The slot is emptied before the reply is judged, so a failed reply does not leave the viewer
  // busy.
  ViewerFrameRequest request = std::move(*viewer.frame_request);
  viewer.frame_request.reset();
  // The verb is worked out again from the action, so that reply_allowed judges the reply by the
  // verb it was requested with.
  const auto call = viewer_node_call(viewer, request.action, viewer_job_id(viewer.job));
  Answer a = poll.state == NodePoll::State::Failed
                 ? failed(poll.failure)
                 : answer_frame_reply(viewer, request, std::move(poll.reply), turn, call ? call->verb : "");
  // Copied first, because the next statement moves the answer away.
  if (!a.ok) viewer.connection_error = a.message;
  write_answer(viewer, request.request_id, request.action, std::move(a));
}

// Replaces viewer.job with the node's new status once it passes the binding check. The three ways
// to fail leave the old job on view and set connection_error; a success clears it.
void collect_status_request(RunViewer& viewer, const ViewerTurn& turn) {
  if (!viewer.status_request || turn.node == nullptr) return;
  NodePoll poll = turn.node->poll(*viewer.status_request);
  if (poll.state == NodePoll::State::Running) return;
  viewer.status_request.reset();
  if (poll.state == NodePoll::State::Failed) {
    viewer.connection_error = poll.failure;
    return;
  }
  if (auto allowed = turn.node->reply_allowed("status", poll.reply); !allowed) {
    viewer.connection_error = allowed.error();
    return;
  }
  json::Value job = take_member(poll.reply, "job");
  // refresh starts status requests for node sources only, so the get finds its type.
  if (auto bound = check_node_status_binding(std::get<NodeRunSource>(viewer.source), job); !bound) {
    viewer.connection_error = bound.error();
    return;
  }
  viewer.job = std::move(job);
  viewer.connection_error.reset();
}

// Reads the status document of a local run again. A viewer opened from a live snapshot has no
// identity until the first document can be read, which then pins it. From then on the snapshot no
// longer stands in, and a document with another identity is refused while the old job stays on
// view.
void refresh_local(RunViewer& viewer, LocalRunSource& local, const ViewerTurn& turn) {
  local_progress::LocalProgressCache scratch;
  local_progress::LocalProgressCache& cache = turn.progress != nullptr ? *turn.progress : scratch;
  auto status = local_progress::local_job_status_document(local.job_folder, cache);
  if (!status) {
    if (!local.local_identity) {
      if (auto live = live_snapshot_for_folder(turn.live_snapshot, local.job_folder)) {
        viewer.job = std::move(*live);
        viewer.connection_error.reset();
        return;
      }
    }
    viewer.connection_error = status.error();
    return;
  }
  json::Value identity = local_run_identity(*status);
  if (!local.local_identity) {
    local.local_identity = std::move(identity);
  } else if (*local.local_identity != identity) {
    viewer.connection_error = std::string(kViewerLocalIdentityChanged);
    return;
  }
  viewer.job = std::move(*status);
  viewer.connection_error.reset();
}

// Starts a status reading no more than once in two seconds, and none while closing or while one is
// running. With last_refresh at 10.0 s, a turn at 11.9 s is skipped and one at 12.0 s goes ahead.
void refresh(RunViewer& viewer, const ViewerTurn& turn) {
  if (viewer.closing || viewer.status_request || turn.now - viewer.last_refresh < std::chrono::seconds(2)) return;
  // Set before the attempt, so a source that fails is tried again at the same pace and not on each
  // turn.
  viewer.last_refresh = turn.now;
  // A local status is read within this call. A node status goes out as a request that
  // collect_status_request picks up.
  if (auto* local = std::get_if<LocalRunSource>(&viewer.source)) return refresh_local(viewer, *local, turn);
  const auto& node = std::get<NodeRunSource>(viewer.source);
  if (turn.node == nullptr) return;
  auto job = turn.node->start(node, viewer.paths, "status", node.job_id, json::Value(), std::nullopt);
  if (!job) {
    viewer.connection_error = job.error();
    return;
  }
  viewer.status_request = std::move(*job);
}

}  // namespace

// Maps an action to its node verb and the local folder for the result. For node n1 and job j7,
// sync_artifacts gives remote-artifacts/n1/j7 below the session's control folder, while
// sync_processed_frame_v2 and sync_native_plots go below output_root. artifact_index has no
// folder, and close_run or an unknown action gives no call.
std::optional<ViewerNodeCall> viewer_node_call(const RunViewer& viewer, std::string_view action,
                                               std::string_view job_id) {
  const auto* node = std::get_if<NodeRunSource>(&viewer.source);
  const std::string node_id = node != nullptr ? node->node.id : std::string();
  const std::filesystem::path control =
      viewer.control != nullptr ? viewer.control->session().control_folder : std::filesystem::path();
  auto under = [&](const std::filesystem::path& base, std::string_view folder) {
    return base / std::string(folder) / node_id / std::string(job_id);
  };
  if (action == "artifact_index") return ViewerNodeCall{"artifact-index", std::nullopt};
  if (action == "sync_artifacts") return ViewerNodeCall{"sync-artifacts", under(control, "remote-artifacts")};
  if (action == "sync_processed_frame") {
    return ViewerNodeCall{"sync-processed-frame", under(control, "processed-store")};
  }
  if (action == "sync_processed_frame_v2") {
    return ViewerNodeCall{"sync-processed-frame-v2", under(viewer.paths.output_root, ".tessor-viewer-cache")};
  }
  if (action == "sync_native_plots") {
    return ViewerNodeCall{"sync-native-plots", under(viewer.paths.output_root, ".tessor-native-plots-cache")};
  }
  return std::nullopt;
}

// The order matters. A request that arrives in the turn a frame finishes still gets the busy
// answer, because claims come before collecting. Status is collected before refresh, which does
// nothing while status_request is set, so a finished request can be followed by the next in the
// same turn. Publishing comes last and shows this turn's job and errors; its own failure can be
// shown by the next publish at the earliest.
void serve_run_viewer_request(RunViewer& viewer, std::span<const ViewerRequest> claimed, const ViewerTurn& turn) {
  for (const ViewerRequest& request : claimed) answer_new_request(viewer, request, turn);
  collect_frame_request(viewer, turn);
  collect_status_request(viewer, turn);
  refresh(viewer, turn);
  if (auto published = publish_viewer_status(viewer, false); !published) viewer.connection_error = published.error();
}

}  // namespace tessor_tui::run_view
