#include "tessor_tui/remote/request_lifecycle.hpp"

#include <cerrno>
#include <memory>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "base/fs.hpp"
#include "base/text/utf8.hpp"
#include "base/threads/worker.hpp"
#include "tessor_tui/main/text/text_checks.hpp"
#include "tessor_tui/remote/remote_argv.hpp"

namespace tessor_tui::remote {

namespace fs = std::filesystem;

namespace {

NodeReplyRead failed_read(std::string text) { return {NodeReplyRead::State::Failed, {}, std::move(text)}; }

// The node's failure text: error.message, else error, else the exit code.
std::string node_failure_text(const json::Value& reply, std::int32_t exit_code) {
  if (const json::Value* error = reply.find("error")) {
    if (const json::Value* message = error->find("message"); message != nullptr && message->as_string() != nullptr)
      return *message->as_string();
    if (error->as_string() != nullptr) return *error->as_string();
  }
  return fmt::format("Node request failed (exit {}).", exit_code);
}

// A read-only request's folder becomes the node's one kept folder
// ".tessor-tui/remote-last-{node id}"; when it cannot be moved it is
// removed. An id that could name another folder keeps the folder in place.
void keep_as_last_folder(const fs::path& job_dir, const std::string& node_id) {
  if (!valid_node_id(node_id)) return;
  std::error_code ec;
  const fs::path last = job_dir.parent_path() / ("remote-last-" + node_id);
  fs::remove_all(last, ec);
  fs::rename(job_dir, last, ec);
  if (ec) fs::remove_all(job_dir, ec);
}

bool is_hex64(const json::Value* value) {
  return value != nullptr && value->as_string() != nullptr &&
         !check_sha256_binding(*value->as_string(), "").has_value();
}

bool same_node(const NodeProfile& a, const NodeProfile& b) {
  return a.id == b.id && node_connection_json(a) == node_connection_json(b);
}

// The file check of an accepted reply, on its own thread.
void start_file_check(PendingNodeRequest& pending, std::function<std::expected<void, std::string>()> check) {
  auto [tx, rx] = base::oneshot<std::expected<void, std::string>>();
  auto sender = std::make_shared<base::OneShotSender<std::expected<void, std::string>>>(std::move(tx));
  // No thread: the sender goes unsent and the next turn reports it.
  if (auto worker =
          base::spawn_worker("node-reply-files", [sender, check = std::move(check)]() { (void)sender->send(check()); }))
    worker->detach();
  pending.file_check.emplace(std::move(rx));
}

// The verdict of the file check, once it has arrived: the accepted outcome,
// or the check's refusal.
NodeReplyOutcome finish_file_check(NodeState& state) {
  auto verdict = state.pending->file_check->try_recv();
  if (!verdict && verdict.error() == base::RecvError::Empty) return NodeReplyOutcome::nothing();
  NodeReplyOutcome accepted = std::move(*state.pending->accepted);
  state.pending.reset();
  std::optional<std::string> refusal;
  if (!verdict) {
    refusal = std::string(kFileCheckLost);
  } else if (!*verdict) {
    refusal = std::move(verdict->error());
  }
  if (refusal) {
    state.session.message = *refusal;
    return NodeReplyOutcome::message(std::move(*refusal));
  }
  state.session.message.reset();
  return accepted;
}

// Stops the job of a request whose end was never collected and removes the
// folder of a read-only one; nothing for a request already collected.
void end_uncollected_request(PendingNodeRequest& pending) noexcept {
  job::LocalJob& local = pending.job;
  if (local.child.pid() <= 0 || local.exit_code) return;
  // The stop of any local job, waited for here: the group has the grace to
  // end, then what is left of it is killed, and the end is recorded once.
  if (job::stop_local_job(local)) (void)local.child.wait_for(base::proc::kStopGrace);
  if (!local.child.finished()) (void)local.child.kill();
  (void)job::poll_local_job(local, false);
  if (node_verb_is_read_only(pending.verb.kind())) {
    std::error_code ec;
    fs::remove_all(local.job_dir, ec);
  }
  pending.live_worker.untrack();
}

}  // namespace

PendingNodeRequest::PendingNodeRequest(job::LocalJob started, NodeRequestVerb request, NodeProfile node)
    : job(std::move(started)),
      verb(std::move(request)),
      profile(std::move(node)),
      live_worker(LiveWorker::track(job.child.pid(), node_verb_is_read_only(verb.kind()) ? job.job_dir : fs::path())) {}

PendingNodeRequest& PendingNodeRequest::operator=(PendingNodeRequest&& other) noexcept {
  if (this == &other) return *this;
  end_uncollected_request(*this);
  job = std::move(other.job);
  verb = std::move(other.verb);
  profile = std::move(other.profile);
  accepted = std::move(other.accepted);
  file_check = std::move(other.file_check);
  live_worker = std::move(other.live_worker);
  return *this;
}

PendingNodeRequest::~PendingNodeRequest() { end_uncollected_request(*this); }

std::expected<PendingNodeRequest, std::string> create_remote_job_record(const NodeProfile& profile,
                                                                        const NodeRequestVerb& request,
                                                                        const fs::path& python,
                                                                        const fs::path& working_folder,
                                                                        const fs::path& child_folder) {
  auto args = build_remote_command(profile, request);
  if (!args) return std::unexpected(std::move(args.error()));
  const fs::path job_dir = working_folder / ".tessor-tui" / ("remote-" + new_local_token());
  auto job = job::launch_local_job(python, "remote", *args, job_dir, child_folder);
  if (!job) return std::unexpected(std::move(job.error().text));
  return PendingNodeRequest{std::move(*job), request, profile};
}

std::optional<std::string> begin_node_request(NodeState& state, const NodeRequestVerb& request, const fs::path& python,
                                              const fs::path& working_folder, const fs::path& child_folder) {
  if (state.pending) return std::string(kNodeRequestBusy);
  const NodeProfile* profile = active_node_profile(state.store);
  if (profile == nullptr) return std::string(kChooseNodeFirst);
  auto pending = create_remote_job_record(*profile, request, python, working_folder, child_folder);
  if (!pending) return std::move(pending.error());
  state.pending.emplace(std::move(*pending));
  return std::nullopt;
}

ReplyLine find_reply_line(std::string_view log_text) {
  ReplyLine found;
  tessor_tui::main::LineReader lines(log_text);
  if (auto reply = tessor_tui::main::next_remote_result(lines)) {
    found.reply = std::move(*reply);
    found.repeated = tessor_tui::main::next_remote_result(lines).has_value();
  }
  return found;
}

NodeReplyRead check_node_reply_log(const fs::path& job_log, std::int32_t exit_code, const NodeRequestVerb& request) {
  auto text = base::fs::read_bounded_text(job_log, kNodeReplyBytes);
  if (!text) {
    if (text.error().code == EFBIG) return failed_read(std::string(kReplyTooLarge));
    return failed_read(text.error().text);
  }
  if (!base::utf8::is_valid(*text)) return failed_read(std::string(kReplyNotUtf8));
  ReplyLine line = find_reply_line(*text);
  if (!line.reply) return failed_read(std::string(kNoReply));
  const json::Value* action = line.reply->find("action");
  const json::Value* ok = line.reply->find("ok");
  if (line.repeated || action == nullptr || action->as_string() == nullptr ||
      *action->as_string() != node_action_name(request) || ok == nullptr || ok->as_bool() == nullptr)
    return failed_read(std::string(kReplyMismatch));
  if (exit_code == 0 && *ok->as_bool()) return {NodeReplyRead::State::Reply, std::move(*line.reply), {}};
  return failed_read(node_failure_text(*line.reply, exit_code));
}

NodeReplyRead read_node_reply(PendingNodeRequest& pending, NodeClock::time_point now) {
  auto polled = job::poll_local_job(pending.job, true, now);
  if (!polled) return failed_read(std::move(polled.error()));
  if (!*polled) return {};
  // Reaped: its group id may soon name another process.
  pending.live_worker.untrack();
  NodeReplyRead read = check_node_reply_log(pending.job.job_dir / "job.log", **polled, pending.verb);
  if (node_verb_is_read_only(pending.verb.kind())) keep_as_last_folder(pending.job.job_dir, pending.profile.id);
  return read;
}

NodeReplyOutcome finish_node_request(NodeState& state, const ReplyApplier& apply, NodeClock::time_point now,
                                     const ReplyFileCheck& files) {
  if (!state.pending) return NodeReplyOutcome::nothing();
  if (state.pending->file_check) return finish_file_check(state);
  NodeReplyRead read = read_node_reply(*state.pending, now);
  if (read.state == NodeReplyRead::State::Running) return NodeReplyOutcome::nothing();
  PendingNodeRequest collected = std::exchange(state.pending, std::nullopt).value();

  state.session.last_reply_at = now;
  if (node_verb_refreshes_job_time(collected.verb)) state.session.last_job_refresh_at = now;

  const NodeProfile* active = active_node_profile(state.store);
  if (active == nullptr || !same_node(*active, collected.profile))
    return NodeReplyOutcome::message(std::string(kReplyOtherNode));
  if (read.state == NodeReplyRead::State::Failed) {
    state.session.message = read.failure;
    return NodeReplyOutcome::message(std::move(read.failure));
  }
  auto outcome = apply(state, collected.verb, read.reply);
  if (!outcome) {
    state.session.message = outcome.error();
    return NodeReplyOutcome::message(std::move(outcome.error()));
  }
  if (files) {
    if (auto check = files(collected.verb, *outcome)) {
      // The request takes its slot back until its files are read.
      start_file_check(collected, std::move(*check));
      collected.accepted = std::move(*outcome);
      state.pending.emplace(std::move(collected));
      return NodeReplyOutcome::nothing();
    }
  }
  state.session.message.reset();
  return std::move(*outcome);
}

std::expected<NodeRequestVerb, std::string> bind_launch_review(const NodeRequestVerb& request,
                                                               const json::Value& review) {
  const bool resume = request.kind() == NodeVerbKind::Resume;
  if (!resume && request.kind() != NodeVerbKind::Start)
    return std::unexpected(std::string("This request has no launch review."));
  const json::Value* outdir = review.find("outdir");
  if (outdir == nullptr || outdir->as_string() == nullptr)
    return std::unexpected(std::string("Launch review has no output directory."));
  if (auto checked = check_remote_path(*outdir->as_string(), "Reviewed output directory"); !checked)
    return std::unexpected(std::move(checked.error()));

  ExpectedHashes hashes;
  for (const std::string_view name : {"config", "duv", "input", "prepared", "checkpoint", "checkpoint_set"}) {
    const json::Value* hash = review.find(fmt::format("{}_sha256", name));
    if (hash != nullptr && hash->is_null()) hash = nullptr;
    if (hash == nullptr) {
      if (name == "duv") continue;
      if (name == "prepared") {
        const json::Value* root = review.find("prepared_root");
        if (root != nullptr && root->as_string() != nullptr)
          return std::unexpected(std::string("Launch review has no prepared-input hash."));
        continue;
      }
      if (name == "checkpoint" || name == "checkpoint_set") {
        if (resume) return std::unexpected(std::string("Resume review has no checkpoint hash."));
        continue;
      }
    }
    if (!is_hex64(hash)) return std::unexpected(fmt::format("Launch review has no valid {} input hash.", name));
    std::string option = fmt::format("--expected-{}-sha256", name);
    for (char& c : option)
      if (c == '_') c = '-';
    hashes.emplace_back(std::move(option), *hash->as_string());
  }

  NodeRequestVerb bound = request;
  if (resume) {
    const json::Value* checkpoint = review.find("checkpoint");
    if (checkpoint == nullptr || checkpoint->as_string() == nullptr)
      return std::unexpected(std::string("Resume review has no resolved checkpoint."));
    if (auto checked = check_remote_path(*checkpoint->as_string(), "Reviewed checkpoint"); !checked)
      return std::unexpected(std::move(checked.error()));
    verb::Resume& r = *bound.get<verb::Resume>();
    r.reviewed_outdir = *outdir->as_string();
    r.expected_hashes = std::move(hashes);
    r.reviewed_checkpoint = *checkpoint->as_string();
    r.dry_run = false;
  } else {
    verb::Start& s = *bound.get<verb::Start>();
    s.reviewed_outdir = *outdir->as_string();
    s.expected_hashes = std::move(hashes);
    s.dry_run = false;
  }
  return bound;
}

std::expected<void, std::string> viewer_request_allowed(const NodeProfile& profile, const NodeRequestVerb& request,
                                                        const json::Value& reply, const ReplyApplier& apply) {
  switch (request.kind()) {
    case NodeVerbKind::List:
    case NodeVerbKind::SyncArtifacts:
    case NodeVerbKind::SyncProcessedFrame:
    case NodeVerbKind::SyncProcessedFrameV2:
    case NodeVerbKind::SyncNativePlots:
    case NodeVerbKind::ArtifactIndex:
    case NodeVerbKind::Status:
      break;
    default:
      return std::unexpected(std::string(kViewerReadOnlyRequest));
  }
  NodeState scratch;
  scratch.store.nodes.push_back(profile);
  scratch.store.active = profile.id;
  auto outcome = apply(scratch, request, reply);
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  return {};
}

}  // namespace tessor_tui::remote
