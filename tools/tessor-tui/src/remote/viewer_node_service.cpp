/*
 * Turns a viewer's verb and parameters into a node request, runs it as a remote job and hands back
 * its reply only after a check. start builds the request with viewer_node_request and creates the
 * job record; poll then reads the reply, passes it to a worker thread for checking and collects
 * the result on a later call. Each reply that poll returns is also noted in checked_ under its
 * action name and JSON text. reply_allowed accepts a reply only if that pair is there, and removes
 * the entry, so poll must deliver a reply before it can be allowed.
 */
#include "tessor_tui/remote/viewer_node_service.hpp"

#include <limits>
#include <system_error>

#include "base/threads/oneshot.hpp"
#include "base/threads/worker.hpp"
#include "json/writer.hpp"
#include "tessor_tui/remote/artifact_replies.hpp"
#include "tessor_tui/remote/authority.hpp"
#include "tessor_tui/remote/node_store.hpp"
#include "tessor_tui/remote/replies.hpp"
#include "tessor_tui/remote/request_lifecycle.hpp"

namespace tessor_tui::remote {

namespace {

using CheckedReply = std::expected<json::Value, std::string>;

constexpr std::string_view kBadViewerParameters = "The viewer request parameters are not valid.";

// A viewer's node request: its job, and the check of its reply once read.
struct RemoteViewerJob final : run_view::ViewerNodeJob {
  explicit RemoteViewerJob(PendingNodeRequest p) : pending(std::move(p)) {}
  PendingNodeRequest pending;
  // Empty until the node's reply has been read, then the receiving end of the worker's result.
  // poll uses its presence to tell the reading phase from the checking phase.
  std::optional<base::OneShot<CheckedReply>> check;
};

// Absent or null means domain 1. A value that is not unsigned, or is above the 32-bit maximum,
// gives nullopt, which the caller refuses; 4294967296 is refused rather than wrapped to 0.
std::optional<std::uint32_t> domain_param(const json::Value& params) {
  const json::Value& v = params.at_or_null("domain");
  if (v.is_null()) return 1;
  const auto n = v.as_u64();
  if (!n || *n > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(*n);
}

// Absent or null: none; otherwise an integer that fits.
bool sequence_param(const json::Value& params, std::string_view name, std::optional<std::int64_t>& out) {
  const json::Value& v = params.at_or_null(name);
  if (v.is_null()) return true;
  out = v.as_i64();
  return out.has_value();
}

// An absent frame_request leaves the defaults in place and succeeds. On false, out may already
// hold the fields read before the bad one, so the caller must discard it.
bool viewer_param(const json::Value& params, ViewerRequest& out) {
  const json::Value& v = params.at_or_null("frame_request");
  if (v.is_null()) return true;
  if (v.as_object() == nullptr) return false;
  if (const json::Value& profile = v.at_or_null("profile"); !profile.is_null()) {
    if (profile.as_string() == nullptr) return false;
    out.profile = *profile.as_string();
  }
  // A value that is not an array reads as absent, but one wrong element inside an array refuses
  // the whole request. The prefetch list below follows the same rule.
  if (const auto* products = v.at_or_null("products").as_array()) {
    for (const auto& p : *products) {
      if (p.as_string() == nullptr) return false;
      out.products.push_back(*p.as_string());
    }
  }
  if (const auto* prefetch = v.at_or_null("prefetch_sequences").as_array()) {
    for (const auto& p : *prefetch) {
      const auto n = p.as_i64();
      if (!n) return false;
      out.prefetch_sequences.push_back(*n);
    }
  }
  if (const std::string* run = v.at_or_null("expected_run_id").as_string()) out.expected_run_id = *run;
  return true;
}

// The whole check of a viewer's reply, on a worker thread: the reply
// checks of its request on a scratch state and, for a downloaded frame, its
// bytes against the digest that names it.
CheckedReply check_viewer_reply(const NodeProfile& profile, const NodeRequestVerb& request, json::Value reply) {
  if (auto allowed = viewer_request_allowed(profile, request, reply, apply_node_reply); !allowed) {
    return std::unexpected(allowed.error());
  }
  // Only an explicit false for waiting marks a downloaded frame. If the member is absent it reads
  // as null, which does not equal false, and the digest step is skipped.
  if (request.kind() == NodeVerbKind::SyncArtifacts &&
      reply.at_or_null("artifacts").at_or_null("waiting") == json::Value(false)) {
    if (auto digest = verify_artifact_digest(reply); !digest) return std::unexpected(digest.error());
  }
  return reply;
}

}  // namespace

// Maps the verb to its typed request. The order of the tests matters: list and status return
// before any parameter is read, artifact-index needs no cache folder, and the sync verbs come
// after the cache test.
std::expected<NodeRequestVerb, std::string> viewer_node_request(std::string_view verb, std::string_view job_id,
                                                                const json::Value& params,
                                                                const std::optional<std::filesystem::path>& cache) {
  const std::string id(job_id);
  if (verb == "list") return NodeRequestVerb{verb::List{}};
  if (verb == "status") return NodeRequestVerb{verb::Status{id}};
  const auto domain = domain_param(params);
  std::optional<std::int64_t> sequence;
  if (!domain || !sequence_param(params, "sequence", sequence)) return refusal(kBadViewerParameters);
  // Anything but a boolean true, including a missing member, counts as not retained.
  const bool* retained_flag = params.at_or_null("retained").as_bool();
  const bool retained = retained_flag != nullptr && *retained_flag;
  if (verb == "artifact-index") {
    std::optional<std::int64_t> after;
    if (!sequence_param(params, "after_sequence", after)) return refusal(kBadViewerParameters);
    // Without after_sequence the index is asked for from 0.
    return NodeRequestVerb{verb::ArtifactIndex{id, *domain, after.value_or(0)}};
  }
  // From here on every accepted verb writes into the cache folder it is given, so a request
  // without one is refused, whatever its verb.
  if (!cache) return refusal(kViewerReadOnlyRequest);
  if (verb == "sync-artifacts") return NodeRequestVerb{verb::SyncArtifacts{id, *domain, *cache, sequence, retained}};
  if (verb == "sync-processed-frame") return NodeRequestVerb{verb::SyncProcessedFrame{id, *domain, *cache, sequence}};
  if (verb == "sync-native-plots") {
    // Native plots belong to one given sequence, so the parameter that is optional for the other
    // sync verbs is required here.
    if (!sequence) return refusal(kBadViewerParameters);
    return NodeRequestVerb{verb::SyncNativePlots{id, *domain, *cache, *sequence}};
  }
  if (verb == "sync-processed-frame-v2") {
    verb::SyncProcessedFrameV2 v2{id, *domain, *cache, sequence, {}, retained, std::nullopt};
    if (!viewer_param(params, v2.viewer)) return refusal(kBadViewerParameters);
    // Absent or null leaves cache_bytes unset, while a value that does not read as unsigned is
    // refused, so a bad limit is not mistaken for no limit.
    if (const json::Value& bytes = params.at_or_null("cache_bytes"); !bytes.is_null()) {
      v2.cache_bytes = bytes.as_u64();
      if (!v2.cache_bytes) return refusal(kBadViewerParameters);
    }
    return NodeRequestVerb{std::move(v2)};
  }
  return refusal(kViewerReadOnlyRequest);
}

RemoteViewerNodeService::RemoteViewerNodeService(std::filesystem::path working_folder, ArtifactReceiptWriter receipts)
    : working_folder_(std::move(working_folder)), receipts_(std::move(receipts)) {}

std::expected<std::unique_ptr<run_view::ViewerNodeJob>, std::string> RemoteViewerNodeService::start(
    const run_view::NodeRunSource& node, const run_view::ViewerPaths& paths, std::string_view verb,
    std::string_view job_id, const json::Value& params, const std::optional<std::filesystem::path>& cache) {
  auto profile = parse_node_profile(node.node.profile);
  if (!profile) return std::unexpected(profile.error());
  auto request = viewer_node_request(verb, job_id, params, cache);
  if (!request) return std::unexpected(request.error());
  // The record is created last, so a bad profile or a refused request returns before there is any
  // job.
  auto pending = create_remote_job_record(*profile, *request, paths.python, working_folder_, paths.cwd);
  if (!pending) return std::unexpected(pending.error());
  return std::make_unique<RemoteViewerJob>(std::move(*pending));
}

// Does one step per call and does not wait for the worker. Until there is a result it returns a
// default NodePoll; the step that starts the check does so too, so even a quick check is reported
// by a later call.
run_view::NodePoll RemoteViewerNodeService::poll(run_view::ViewerNodeJob& base_job) {
  using State = run_view::NodePoll::State;
  // The job comes in as its base type, and only a RemoteViewerJob has the pending request and the
  // check used below.
  auto* job = dynamic_cast<RemoteViewerJob*>(&base_job);
  if (job == nullptr) return {State::Failed, "This node request belongs to another service.", {}};
  if (!job->check) {
    NodeReplyRead read = read_node_reply(job->pending);
    if (read.state == NodeReplyRead::State::Running) return {};
    if (read.state == NodeReplyRead::State::Failed) return {State::Failed, std::move(read.failure), {}};
    auto [tx, rx] = base::oneshot<CheckedReply>();
    // The closure shares the sender and holds its own copies of the profile, request and reply.
    // The detached worker therefore never touches the job, which may be destroyed while the check
    // still runs.
    auto sender = std::make_shared<base::OneShotSender<CheckedReply>>(std::move(tx));
    // No thread: the sender goes unsent and the next poll reports it.
    if (auto worker = base::spawn_worker(
            "viewer-reply-check",
            [sender, profile = job->pending.profile, request = job->pending.verb, reply = std::move(read.reply)]() {
              (void)sender->send(check_viewer_reply(profile, request, reply));
            }))
      worker->detach();
    job->check.emplace(std::move(rx));
    return {};
  }
  auto got = job->check->try_recv();
  // Empty means the worker is still busy. Any other receive error means the sender went away
  // without sending, and is reported as a failure below.
  if (!got && got.error() == base::RecvError::Empty) return {};
  job->check.reset();
  if (!got) return {State::Failed, "The node reply check ended without a result.", {}};
  if (!*got) return {State::Failed, std::move(got->error()), {}};
  const std::string action(node_action_name(job->pending.verb));
  // The text must be written before the next line moves the value out. The key uses
  // node_action_name, so reply_allowed finds it only if its caller passes the same spelling as the
  // verb.
  checked_.emplace(action, json::to_text(**got));
  return {State::Reply, {}, std::move(**got)};
}

std::expected<void, std::string> RemoteViewerNodeService::reply_allowed(std::string_view verb,
                                                                        const json::Value& reply) {
  auto it = checked_.find({std::string(verb), json::to_text(reply)});
  if (it == checked_.end()) return refusal(kViewerReadOnlyRequest);
  // Removing the entry uses up this permission, so a reply is not allowed again on the strength of
  // the same entry.
  checked_.erase(it);
  return {};
}

std::expected<std::string, std::string> RemoteViewerNodeService::frame_status(const json::Value& processed_frame) {
  RemoteFrameStatus status = remote_frame_status(processed_frame);
  if (status.failed) return std::unexpected(std::move(status.text));
  return std::move(status.text);
}

std::expected<std::pair<std::string, std::string>, std::string> RemoteViewerNodeService::record_artifact_handoff(
    const companion::CompanionSession& session, std::string_view request_id, const json::Value& document) {
  // The receipt writer is optional at construction, and calling an empty one would not work, so
  // its absence becomes a refusal.
  if (!receipts_) return refusal("Artifact receipts are not available in this controller.");
  return receipts_(session, request_id, document);
}

}  // namespace tessor_tui::remote
