#include "tessor_tui/remote/replies.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <limits>

#include "base/hash/sha256.hpp"
#include "tessor_tui/main/text/text_checks.hpp"
#include "tessor_tui/remote/artifact_replies.hpp"
#include "tessor_tui/remote/authority.hpp"

namespace tessor_tui::remote {

namespace {

using Applied = std::expected<NodeReplyOutcome, std::string>;

const json::Value& at(const json::Value& v, std::string_view name) { return v.at_or_null(name); }

constexpr std::array<std::string_view, 5> kFinalStates = {"failed", "stopped", "completed", "cancelled", "interrupted"};

Applied apply_probe(NodeSession& session, const json::Value& reply) {
  if (at(reply, "runtime").as_object() == nullptr || at(reply, "capabilities").as_object() == nullptr) {
    return refusal("Node probe reply is incomplete.");
  }
  session.probe = reply;
  return NodeReplyOutcome::of(NodeOutcomeKind::ProbeStored);
}

Applied apply_list(NodeState& state, const json::Value& reply) {
  const auto* jobs = at(reply, "jobs").as_array();
  if (jobs == nullptr) return refusal("Node job list reply is incomplete.");
  if (jobs->size() > kNodeListMaxJobs) return refusal("Node returned more jobs than requested.");
  for (const auto& job : *jobs) {
    if (auto id = node_response_job_id(job); !id) return std::unexpected(id.error());
  }
  if (const NodeProfile* active = active_node_profile(state.store); active != nullptr && active->last_job) {
    if (const json::Value* last = find_job_by_id(*jobs, *active->last_job)) replace_node_job(state.session, *last);
  }
  state.session.jobs = *jobs;
  return NodeReplyOutcome::of(NodeOutcomeKind::JobsListed);
}

Applied apply_review_plan(NodeSession& session, const verb::ReviewPlan& request, const json::Value& reply) {
  const json::Value& review = at(reply, "review");
  if (at(reply, "dry_run") != json::Value(true) || review.as_object() == nullptr ||
      !is_text(at(at(review, "source"), "plan_sha256"), request.plan_sha256) ||
      !is_text(at(at(review, "source"), "config_sha256"), request.config_sha256)) {
    return refusal("The node review does not match the saved companion plan and configuration.");
  }
  for (std::string_view name : {"bundle", "plan", "config", "input"}) {
    const std::string* text = at(review, std::string(name) + "_sha256").as_string();
    if (auto bad = check_sha256_binding(text != nullptr ? *text : std::string(), name)) {
      return std::unexpected(std::move(*bad));
    }
  }
  if (at(review, "memory").as_object() == nullptr) return refusal("The node returned no actual memory review.");
  json::Value probe = session.probe.value_or(json::Value(json::Value::Object{}));
  if (probe.as_object() == nullptr) probe = json::Value(json::Value::Object{});
  auto& doc = *probe.as_object();
  doc["runtime"] = at(review, "runtime");
  doc["probe"] = at(review, "probe");
  if (doc["capabilities"].as_object() == nullptr) doc["capabilities"] = json::Value(json::Value::Object{});
  auto& capabilities = *doc["capabilities"].as_object();
  for (const char* flag : {"stage_plan_v1", "review_plan_v1", "start_plan_v1"}) capabilities[flag] = true;
  session.probe = std::move(probe);
  return NodeReplyOutcome::with_document(NodeOutcomeKind::PlanReviewed, review);
}

Applied apply_launch_review(const NodeRequestVerb& request, const json::Value& reply) {
  if (at(reply, "dry_run") != json::Value(true) || at(reply, "review").as_object() == nullptr) {
    return refusal("Node did not return a launch review. No start is assumed.");
  }
  return NodeReplyOutcome::launch_review(request, at(reply, "review"));
}

Applied apply_job_created(NodeState& state, const json::Value& reply) {
  const json::Value& job = at(reply, "job");
  auto id = node_response_job_id(job);
  if (!id) return std::unexpected(id.error());
  state.session.current_job = job;
  state.session.log_text.clear();
  state.session.log_cursor = 0;
  reset_log_paging(state.session);
  if (auto failed = select_remote_job(state, *id)) {
    return std::unexpected(fmt::format(
        "Remote job {} was created. Could not save its reconnect ID: {}. Keep this ID; do not start a duplicate.", *id,
        *failed));
  }
  return NodeReplyOutcome::with_job(NodeOutcomeKind::JobCreated, *id);
}

Applied apply_status_or_stop(NodeSession& session, std::string_view job_id, bool stop, const json::Value& reply) {
  const json::Value& job = at(reply, "job");
  auto id = node_response_job_id(job);
  if (!id) return std::unexpected(id.error());
  if (*id != job_id) return refusal("Node returned a different job ID. No change is assumed.");
  replace_node_job(session, job);
  if (!stop) return NodeReplyOutcome::of(NodeOutcomeKind::JobRefreshed);
  const std::string* state = at(job, "state").as_string();
  if (state != nullptr && std::find(kFinalStates.begin(), kFinalStates.end(), *state) != kFinalStates.end()) {
    return NodeReplyOutcome::with_job(NodeOutcomeKind::StopConfirmed, std::string(job_id));
  }
  return std::unexpected(fmt::format("Node has not confirmed termination; current state is {}.",
                                     state != nullptr ? *state : std::string()));
}

Applied apply_logs(NodeSession& session, const verb::Logs& request, const json::Value& reply) {
  const json::Value& job = at(reply, "job");
  auto id = node_response_job_id(job);
  if (!id) return std::unexpected(id.error());
  if (*id != request.job_id) return refusal("Node logs belong to a different job.");
  if (request.cursor != session.log_cursor)
    return refusal("Node log reply used a stale cursor. Refresh the selected job.");
  const std::string* text = at(reply, "text").as_string();
  if (text == nullptr) return refusal("Node log reply has no text.");
  const auto cursor = at(reply, "cursor").as_u64();
  if (!cursor || *cursor < request.cursor) return refusal("Node log cursor moved backwards.");
  const bool* eof = at(reply, "eof").as_bool();
  if (eof == nullptr) return refusal("Node log reply has no valid EOF flag.");
  if (text->size() > kNodeLogTextBytes) return refusal("Node log chunk exceeds the allowed size.");
  const std::uint64_t advance = *cursor - request.cursor;
  const std::uint64_t length = text->size();
  const std::uint64_t replaced = tessor_tui::main::count_replacement_chars(*text);
  const std::uint64_t least = length > 2 * replaced ? length - 2 * replaced : 0;
  if (advance > length || advance > kNodeLogPageAdvance || advance < least || (advance == 0 && !*eof)) {
    return refusal("Node log cursor does not match the returned byte chunk.");
  }
  const bool finished_before = node_job_is_finished(session, request.job_id);
  session.current_job = job;
  append_node_log(session, *text);
  session.log_cursor = *cursor;
  session.log_eof = *eof;
  session.log_complete = finished_before && *eof && node_job_is_finished(session, request.job_id);
  return NodeReplyOutcome::of(NodeOutcomeKind::LogAppended);
}

Applied apply_artifact_index(const verb::ArtifactIndex& request, const json::Value& reply) {
  const json::Value& index = at(reply, "artifact_index");
  const auto domain = at(index, "domain").as_u64();
  if (!is_text(at(index, "schema"), "nimbra.remote-artifact-index.v1") ||
      !is_text(at(index, "job_id"), request.job_id) || !domain || *domain != request.domain ||
      at(index, "waiting").as_bool() == nullptr) {
    return refusal("Node timeline reply belongs to a different job or domain.");
  }
  const auto* entries = at(index, "entries").as_array();
  if (entries == nullptr || entries->size() > kTimelineMaxEntries)
    return refusal("Node timeline page is excessive or missing.");
  std::int64_t previous = request.after_sequence;
  for (const auto& entry : *entries) {
    const auto sequence = at(entry, "sequence").as_u64();
    if (!sequence || *sequence > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ||
        static_cast<std::int64_t>(*sequence) <= previous) {
      return refusal("Node timeline sequences must increase.");
    }
    const auto entry_domain = at(entry, "domain").as_u64();
    const std::string* valid_time = at(entry, "valid_time").as_string();
    if (!entry_domain || *entry_domain != request.domain || valid_time == nullptr || valid_time->empty() ||
        valid_time->size() > 64) {
      return refusal("Node timeline has an invalid forecast time.");
    }
    previous = static_cast<std::int64_t>(*sequence);
  }
  const json::Value& next = at(index, "next_after_sequence");
  if (!next.is_null() && (entries->empty() || next != at(entries->back(), "sequence"))) {
    return refusal("Node timeline cursor disagrees with its last entry.");
  }
  const std::string* manifest_text = at(at(index, "run_manifest"), "utf8").as_string();
  if (manifest_text == nullptr) {
    if (at(index, "waiting") == json::Value(true) && entries->empty()) {
      return NodeReplyOutcome::with_document(NodeOutcomeKind::TimelinePage, reply);
    }
    return refusal("Node timeline has no native run authority.");
  }
  if (!is_text(at(at(index, "run_manifest"), "sha256"), base::sha256::hex(std::string_view(*manifest_text)))) {
    return refusal("Native timeline manifest bytes changed.");
  }
  auto manifest = json::parse_value(*manifest_text);
  if (!manifest) return refusal("Native timeline manifest is not JSON.");
  auto run_folder = check_producer_binding(index, *manifest);
  if (!run_folder) return std::unexpected(run_folder.error());
  if (!is_text(at(*manifest, "schema"), "nimbra.run-manifest.v1") || at(*manifest, "run_id") != at(index, "run_id") ||
      at(*manifest, "pid") != at(index, "remote_pid") || !is_text(at(*manifest, "run_dir"), *run_folder)) {
    return refusal("Node timeline disagrees with its native producer.");
  }
  return NodeReplyOutcome::with_document(NodeOutcomeKind::TimelinePage, reply);
}

}  // namespace

const json::Value* find_job_by_id(const json::Value::Array& entries, std::string_view job_id) noexcept {
  for (const auto& e : entries) {
    if (e.as_object() != nullptr && is_text(e.at_or_null("id"), job_id)) return &e;
  }
  return nullptr;
}

void append_node_log(NodeSession& session, std::string_view text) {
  session.log_text.append(text);
  if (session.log_text.size() <= kNodeLogTextBytes) return;
  std::size_t cut = session.log_text.size() - kNodeLogTextBytes;
  while (cut < session.log_text.size() && (static_cast<unsigned char>(session.log_text[cut]) & 0xC0) == 0x80) ++cut;
  session.log_text.erase(0, cut);
}

bool node_job_is_finished(const NodeSession& session, std::string_view job_id) noexcept {
  if (!session.current_job || session.current_job->as_object() == nullptr) return false;
  if (!is_text(session.current_job->at_or_null("id"), job_id)) return false;
  const std::string* state = session.current_job->at_or_null("state").as_string();
  return state != nullptr && std::find(kFinalStates.begin(), kFinalStates.end(), *state) != kFinalStates.end();
}

void replace_node_job(NodeSession& session, json::Value entry) {
  const bool same = session.current_job && session.current_job->at_or_null("id") == entry.at_or_null("id") &&
                    session.current_job->at_or_null("state") == entry.at_or_null("state");
  if (!same) reset_log_paging(session);
  session.current_job = std::move(entry);
}

std::expected<NodeReplyOutcome, std::string> apply_node_reply(NodeState& state, const NodeRequestVerb& request,
                                                              const json::Value& reply) {
  if (reply.as_object() != nullptr && reply.at_or_null("ok") == json::Value(false)) {
    return refusal("The node refused this request; its last observed state is preserved.");
  }
  NodeSession& session = state.session;
  switch (request.kind()) {
    case NodeVerbKind::Probe:
      return apply_probe(session, reply);
    case NodeVerbKind::List:
      return apply_list(state, reply);
    case NodeVerbKind::ReviewPlan:
      return apply_review_plan(session, *request.get<verb::ReviewPlan>(), reply);
    case NodeVerbKind::StartPlan:
      return apply_job_created(state, reply);
    case NodeVerbKind::Start:
      if (request.get<verb::Start>()->dry_run) return apply_launch_review(request, reply);
      return apply_job_created(state, reply);
    case NodeVerbKind::Resume:
      if (request.get<verb::Resume>()->dry_run) return apply_launch_review(request, reply);
      return apply_job_created(state, reply);
    case NodeVerbKind::Status:
      return apply_status_or_stop(session, request.get<verb::Status>()->job_id, false, reply);
    case NodeVerbKind::Stop:
      return apply_status_or_stop(session, request.get<verb::Stop>()->job_id, true, reply);
    case NodeVerbKind::Logs:
      return apply_logs(session, *request.get<verb::Logs>(), reply);
    case NodeVerbKind::ArtifactIndex:
      return apply_artifact_index(*request.get<verb::ArtifactIndex>(), reply);
    case NodeVerbKind::SyncArtifacts:
      return apply_sync_artifacts(*request.get<verb::SyncArtifacts>(), reply);
    case NodeVerbKind::SyncProcessedFrame:
      return apply_sync_processed_frame(*request.get<verb::SyncProcessedFrame>(), reply);
    case NodeVerbKind::SyncProcessedFrameV2:
      return apply_sync_processed_frame_v2(*request.get<verb::SyncProcessedFrameV2>(), reply);
    case NodeVerbKind::SyncNativePlots:
      return apply_sync_native_plots(*request.get<verb::SyncNativePlots>(), reply);
  }
  return refusal("The node response did not match this request.");
}

}  // namespace tessor_tui::remote
