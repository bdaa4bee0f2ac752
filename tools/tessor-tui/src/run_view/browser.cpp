// The Runs browser: browsing requests and the per-turn advance of pending
// requests and open viewers.
#include "tessor_tui/run_view/browser.hpp"

#include <algorithm>
#include <utility>

#include "base/text/utf8.hpp"
#include "tessor_tui/companion/requests.hpp"
#include "tessor_tui/main/checks/id_checks.hpp"
#include "tessor_tui/local_progress/job_documents.hpp"
#include "tessor_tui/run_view/identity.hpp"
#include "tessor_tui/run_view/run_record.hpp"

namespace tessor_tui::run_view {
namespace {

// Answers requests to list or open runs. Local targets are served within the call, node targets by
// requests that finish over later turns. open_run_viewer refuses or routes a request, and one for
// a node is started and parked in browser.pending. poll_run_browser moves parked entries along
// with advance: a list ends with its first reply, while an open needs a status reply and then an
// artifact index before its viewer is built. Viewers from both routes land in browser.viewers,
// which the same poll serves afterwards.
BrowseResult refused(std::string_view text) { return {BrowseResult::Kind::Refused, std::string(text), {}}; }

// Gives null both for a missing key and for a value that is not a string, so callers test once.
// The pointer refers into doc and must not be used after doc is moved or destroyed.
const std::string* text_of(const json::Value& doc, std::string_view key) {
  const json::Value* v = doc.find(key);
  return v != nullptr ? v->as_string() : nullptr;
}

// Non-empty, absolute on the node (leading "/"), no control characters
// (below 32, and 127 to 159).
bool is_node_output_dir(const std::string* text) {
  // The tests run from left to right: null is ruled out before the text is touched, and UTF-8
  // validity before the loop decodes it.
  if (text == nullptr || text->empty() || !text->starts_with('/') || !base::utf8::is_valid(*text)) return false;
  for (char32_t cp : base::utf8::decode(*text)) {
    // Code points are tested, not bytes. U+0085 is stored as the bytes C2 85 and is refused as
    // 133, while U+00E9 (C3 A9) is 233 and passes.
    if (cp < 32 || (cp >= 127 && cp <= 159)) return false;
  }
  return true;
}

// Finds the run's folder among the known stores, reads a status document and builds the viewer.
// The status on disk wins; the live snapshot of that folder stands in when the status cannot be
// read, and with neither the status error becomes the refusal. The viewer is added last, so a
// refusal leaves browser.viewers as it was.
BrowseResult open_local(RunBrowser& browser, const BrowseRequest& request, const ViewerPaths& paths,
                        const json::Value* live_snapshot, const BrowseServices& services) {
  auto job_folder = resolve_saved_local_run(request.job_id, browser.known_run_stores);
  if (!job_folder) return refused(job_folder.error());
  // Used when the caller lends no progress cache. It lives for this call, so nothing it holds
  // reaches the next one.
  local_progress::LocalProgressCache scratch;
  auto status = local_progress::local_job_status_document(*job_folder,
                                                          services.progress != nullptr ? *services.progress : scratch);
  auto live = live_snapshot_for_folder(live_snapshot, *job_folder);
  // Starts as an empty error; the two branches that go on overwrite it, and the third returns.
  std::expected<RunViewer, std::string> viewer = std::unexpected(std::string());
  if (status) {
    // The identity has to be taken before status is moved into the viewer.
    json::Value identity = local_run_identity(*status);
    viewer = build_local_run_viewer(paths, *job_folder, std::move(identity), std::move(*status), services.handoff);
  } else if (live) {
    // No identity is passed, since this document came from the live snapshot and not from the
    // saved status. refresh_local takes the identity from the first status document it can read
    // when a viewer has none.
    viewer = build_local_run_viewer(paths, *job_folder, std::nullopt, std::move(*live), services.handoff);
  } else {
    return refused(status.error());
  }
  if (!viewer) return refused(viewer.error());
  BrowseResult out{BrowseResult::Kind::Answered, std::string(kRunOpened), {}};
  out.details["target"] = run_target_json(RunTarget{});
  out.details["job_id"] = request.job_id;
  // Read before the push_back below moves the viewer away.
  out.details["handoff"] = viewer->handoff;
  browser.viewers.push_back(std::move(*viewer));
  return out;
}

// The saved local runs of the known stores, answered at once.
BrowseResult list_local_runs(const RunBrowser& browser, const json::Value* live_snapshot,
                             const BrowseServices& services) {
  local_progress::LocalProgressCache scratch;
  BrowseResult out{BrowseResult::Kind::Answered, std::string(kLocalRunsLoaded), {}};
  out.details["target"] = run_target_json(RunTarget{});
  out.details["jobs"] = scan_local_runs(browser.known_run_stores, live_snapshot,
                                        services.progress != nullptr ? *services.progress : scratch);
  return out;
}

// Checks the chosen node, starts the first request and parks it; the answer comes from
// poll_run_browser. request.target must be set, which open_run_viewer has tested. The entry is
// pushed last, so a refusal leaves browser.pending untouched.
BrowseResult start_node_request(RunBrowser& browser, const BrowseRequest& request, std::string_view session_id,
                                std::span<const SavedNode> nodes, const ViewerPaths& paths,
                                const BrowseServices& services) {
  const RunTarget& target = *request.target;
  const auto found =
      std::find_if(nodes.begin(), nodes.end(), [&](const SavedNode& n) { return n.node.id == target.node_id; });
  if (found == nodes.end()) return refused(kNodeGone);
  // The ID alone does not settle the match. A saved node can keep its ID while its connection
  // digest differs from the one in the request, and such a request is refused rather than sent
  // over another connection.
  if (found->connection_sha256 != target.connection_sha256) return refused(kNodeChanged);
  if (found->form_error) return refused(*found->form_error);
  PendingRunBrowse entry;
  std::string_view verb;
  // The action picks both the verb to send and the stage that will read the reply, and the two
  // must agree, because advance works the verb out again from the stage.
  if (request.action == "browse_runs") {
    verb = "list";
    entry.stage = PendingRunBrowse::Stage::List;
  } else if (request.action == "open_run") {
    verb = "status";
    entry.stage = PendingRunBrowse::Stage::OpenStatus;
  } else {
    return refused(kUnsupportedBrowse);
  }
  if (services.node == nullptr) return refused("Node requests are not available.");
  NodeRunSource source;
  source.node = found->node;
  auto job = services.node->start(source, paths, verb, request.job_id, json::Value(), std::nullopt);
  if (!job) return refused(job.error());
  // The entry is finished in later turns, when the caller's session_id and nodes may no longer be
  // valid, so it takes what it needs here.
  entry.session_id = std::string(session_id);
  entry.request = request;
  entry.paths = paths;
  entry.node = *found;
  entry.job = std::move(*job);
  browser.pending.push_back(std::move(entry));
  return {BrowseResult::Kind::Pending, {}, {}};
}

// What one step of a pending entry came to. With done false the entry goes back to wait and the
// other fields are not read; with done true they fill the BrowseResponse. A finished list is ok
// without a viewer, so viewer is no sign of success.
struct StageOutcome {
  bool done = true;  // false: back into pending
  bool ok = false;
  std::string message;
  json::Value::Object details;
  // The viewer an open made, appended once the response is delivered.
  std::optional<RunViewer> viewer;
};

StageOutcome fail(std::string text) { return {true, false, std::move(text), {}, std::nullopt}; }

// Handles the first reply of an open: checks the job, binds a provisional source to it and starts
// the artifact-index request. On success the entry holds the new job, the document and the source,
// and done is false so that a later poll reads the index.
StageOutcome open_status_stage(PendingRunBrowse& entry, json::Value reply, const BrowseServices& services) {
  json::Value job;
  if (const json::Value* j = reply.find("job")) job = *j;
  const std::string* id = text_of(job, "id");
  if (id == nullptr) return fail("Saved node run has no job ID.");
  if (auto bad = companion::valid_node_job_id(*id)) return fail(std::string(*bad));
  if (!is_node_output_dir(text_of(job, "outdir"))) return fail("Saved node run has no original output directory.");
  // The hash may be missing or null, but one that is present has to be a valid SHA-256 text.
  if (const json::Value* sha = job.find("source_config_sha256"); sha != nullptr && !sha->is_null()) {
    if (sha->as_string() == nullptr || !main::valid_sha256_hex(*sha->as_string())) {
      return fail("Saved node source configuration hash is invalid.");
    }
  }
  NodeRunSource source;
  source.job_id = *id;
  // The identity is taken from the same job that the check below compares, so what this first
  // check adds is the look at progress and the first pins on source.
  source.job_identity = node_job_identity(job);
  source.node = entry.node.node;
  if (auto bound = check_node_status_binding(source, job); !bound) return fail(bound.error());
  json::Value params = json::Value::Object{{"domain", std::uint64_t{1}}, {"after_sequence", std::uint64_t{0}}};
  auto next = services.node->start(source, entry.paths, "artifact-index", *id, params, std::nullopt);
  if (!next) return fail(next.error());
  entry.job = std::move(*next);
  // id points into job, so job is moved only after start has used *id.
  entry.job_document = std::move(job);
  entry.provisional = std::move(source);
  entry.stage = PendingRunBrowse::Stage::OpenIndex;
  return {false, false, {}, {}, std::nullopt};
}

// Handles the second and last reply of an open: checks the index against the bound source, builds
// the viewer, records the index and publishes a first status. The viewer is handed back when all
// four succeed; a failure on the way drops it.
StageOutcome open_index_stage(PendingRunBrowse& entry, json::Value reply, const BrowseServices& services) {
  json::Value artifact;
  if (const json::Value* a = reply.find("artifact_index")) artifact = *a;
  // Filled by open_status_stage in the step that set Stage::OpenIndex. It can be moved out because
  // this stage always ends the entry.
  NodeRunSource source = std::move(*entry.provisional);
  // The check may add pins to source, so it runs before source is moved into the viewer, which
  // then starts out with them.
  if (auto checked = check_native_artifact(source, artifact); !checked) return fail(checked.error());
  const RunTarget target = *entry.request.target;
  auto viewer = build_run_viewer(entry.paths, target, std::move(source), entry.job_document, services.handoff);
  if (!viewer) return fail(viewer.error());
  json::Value receipt = artifact.as_object() != nullptr ? artifact : json::Value(json::Value::Object{});
  (*receipt.as_object())["schema"] = "tessor.remote-artifact-index.v1";
  (*receipt.as_object())["target"] = run_target_json(target);
  if (auto recorded = services.node->record_artifact_handoff(viewer->control->session(), "initial-index", receipt);
      !recorded) {
    return fail(recorded.error());
  }
  if (auto published = publish_viewer_status(*viewer, true); !published) return fail(published.error());
  StageOutcome out{true, true, std::string(kRunOpened), {}, std::nullopt};
  std::string job_id;
  if (const std::string* id = text_of(entry.job_document, "id")) {
    job_id = *id;
  } else if (const std::string* jid = text_of(entry.job_document, "job_id")) {
    job_id = *jid;
  }
  out.details["job_id"] = job_id;
  out.details["handoff"] = viewer->handoff;
  out.viewer = std::move(*viewer);
  return out;
}

// Polls the entry's job and passes a finished reply to its stage. A running job leaves the entry
// unchanged; a failed one ends it with the poll's failure text.
StageOutcome advance(PendingRunBrowse& entry, const BrowseServices& services) {
  NodePoll poll = services.node->poll(*entry.job);
  if (poll.state == NodePoll::State::Running) return {false, false, {}, {}, std::nullopt};
  if (poll.state == NodePoll::State::Failed) return fail(poll.failure);
  // reply_allowed needs the verb that the request was sent with. The last branch takes whatever
  // stage is left as artifact-index, so a new stage needs its own case here and in the dispatch
  // below.
  const std::string_view verb = entry.stage == PendingRunBrowse::Stage::List         ? "list"
                                : entry.stage == PendingRunBrowse::Stage::OpenStatus ? "status"
                                                                                     : "artifact-index";
  if (auto allowed = services.node->reply_allowed(verb, poll.reply); !allowed) return fail(allowed.error());
  if (entry.stage == PendingRunBrowse::Stage::List) {
    json::Value::Array records;
    // A reply without a jobs array still succeeds, with an empty list. RecordOrigin::Node keeps
    // load_run_record from looking up the node's paths on this machine.
    if (const json::Value* jobs = poll.reply.find("jobs"); jobs != nullptr && jobs->as_array() != nullptr) {
      for (const json::Value& job : *jobs->as_array()) records.push_back(load_run_record(job, RecordOrigin::Node));
    }
    StageOutcome out{true, true, std::string(kNodeRunsLoaded), {}, std::nullopt};
    out.details["jobs"] = std::move(records);
    return out;
  }
  if (entry.stage == PendingRunBrowse::Stage::OpenStatus)
    return open_status_stage(entry, std::move(poll.reply), services);
  return open_index_stage(entry, std::move(poll.reply), services);
}

}  // namespace

// Entry point for a browse request. The limits are tested first, then the target. A local target
// is Answered or Refused in this call; a node target is Pending or Refused.
BrowseResult open_run_viewer(RunBrowser& browser, const BrowseRequest& request, std::string_view session_id,
                             std::span<const SavedNode> nodes, const ViewerPaths& paths,
                             const json::Value* live_snapshot, const BrowseServices& services) {
  // The stores are added even if the request is then refused. Stores from earlier requests stay in
  // the set, so runs saved there can still be found.
  browser.known_run_stores.insert(paths.output_root);
  browser.known_run_stores.insert(paths.cwd / "tessor-runs");
  if (browser.pending.size() >= kPendingBrowseLimit) return refused(kBrowseBusy);
  // Pending entries count as viewers to come, so opens under way cannot push the list past the
  // limit later. Pending lists count too: were the limit 8, two pending entries and six viewers
  // would refuse an open.
  if (request.action == "open_run" && browser.pending.size() + browser.viewers.size() >= kOpenViewerLimit) {
    return refused(kTooManyViewers);
  }
  if (!request.target) return refused(kBrowseNeedsTarget);
  if (!request.target->local) return start_node_request(browser, request, session_id, nodes, paths, services);
  if (request.action == "browse_runs") return list_local_runs(browser, live_snapshot, services);
  if (request.action == "open_run") return open_local(browser, request, paths, live_snapshot, services);
  return refused(kUnsupportedBrowse);
}

// One turn of the browser: pending entries first, then the viewers, then pruning. A viewer opened
// in this turn is therefore served in the same turn.
std::vector<BrowseResponse> poll_run_browser(RunBrowser& browser, const json::Value* live_snapshot,
                                             const BrowseServices& services,
                                             std::chrono::steady_clock::time_point now) {
  std::vector<BrowseResponse> responses;
  // The list is taken out whole and refilled with the entries still under way, so the loop does
  // not push into the vector it walks. clear() gives the moved-from vector a known empty state.
  std::vector<PendingRunBrowse> entries = std::move(browser.pending);
  browser.pending.clear();
  for (PendingRunBrowse& entry : entries) {
    StageOutcome outcome = advance(entry, services);
    if (!outcome.done) {
      browser.pending.push_back(std::move(entry));
      continue;
    }
    // Added for successes and failures alike. The target is set, because open_run_viewer parks no
    // request without one.
    outcome.details["target"] = run_target_json(*entry.request.target);
    // The viewer an open made stays, also when the session that asked for
    // it is no longer the current one (the caller drops that response).
    if (outcome.viewer) browser.viewers.push_back(std::move(*outcome.viewer));
    responses.push_back(
        {entry.session_id, entry.request, outcome.ok, std::move(outcome.message), std::move(outcome.details)});
  }
  // Without a claim callback claimed stays empty, but the viewer is still served: collecting its
  // running requests and refreshing its status do not depend on new requests.
  for (RunViewer& viewer : browser.viewers) {
    std::vector<ViewerRequest> claimed;
    if (services.claim_viewer_requests) claimed = services.claim_viewer_requests(viewer);
    serve_run_viewer_request(viewer, claimed, ViewerTurn{now, live_snapshot, services.progress, services.node});
  }
  main::prune_closed_viewers(browser.viewers);
  return responses;
}

}  // namespace tessor_tui::run_view
