// Node replies of companion-origin node actions.
#include "tessor_tui/main/nodes/node_replies.hpp"

#include <utility>

#include "json/writer.hpp"
#include "tessor_tui/companion/receipts.hpp"
#include "tessor_tui/job/folder.hpp"
#include "tessor_tui/main/serve/companion_requests.hpp"
#include "tessor_tui/main/serve/node_actions.hpp"
#include "tessor_tui/main/targets/execution_target.hpp"
#include "tessor_tui/main/targets/map_plan.hpp"
#include "tessor_tui/remote/authority.hpp"

namespace tessor_tui::main {

namespace node_reply_steps {

using Reply = std::expected<std::string, std::string>;

Reply failure(std::string_view text) { return std::unexpected(std::string(text)); }

const json::Value& member(const json::Value& v, std::string_view name) { return v.at_or_null(name); }

// The reply kind each action accepts.
NodeReplyKind expected_reply(std::string_view action) {
  if (action == "select_target") return NodeReplyKind::Probe;
  if (action == "review_plan") return NodeReplyKind::Review;
  if (action == "sync_artifacts") return NodeReplyKind::ArtifactTransfer;
  if (action == "sync_processed_frame") return NodeReplyKind::ProcessedFrame;
  if (action == "sync_processed_frame_v2") return NodeReplyKind::ProcessedFrameV2;
  if (action == "sync_native_plots") return NodeReplyKind::NativePlots;
  if (action == "artifact_index") return NodeReplyKind::ArtifactIndex;
  if (action == "launch_plan") return NodeReplyKind::Started;
  if (action == "stop_job") return NodeReplyKind::Stopped;
  return NodeReplyKind::Other;
}

// The selected node still records the request's job, and so does the reply.
bool job_check(const ControllerApp& app, const CompanionRequest& request, const json::Value& reply_member) {
  const NodeProfile* active = active_node_profile(app.node_store);
  if (active == nullptr || !active->last_job || !request.job_id || *active->last_job != *request.job_id) return false;
  const std::string* job = member(reply_member, "job_id").as_string();
  return job != nullptr && *job == *request.job_id;
}

json::Value::Object& object_of(json::Value& v) {
  if (v.as_object() == nullptr) v = json::Value(json::Value::Object{});
  return *v.as_object();
}

std::string review_key(const CompanionRequest& request) {
  return request.review_id && !request.review_id->empty() ? *request.review_id : request.id;
}

// A: the node review becomes a stored review record.
Reply review(ControllerApp& app, const NodeAction& action, const NodeOutcome& outcome, const json::Value& target,
             json::Value::Object& detail) {
  const CompanionRequest& request = action.request;
  const json::Value& remote_review = outcome.document;
  if (auto verified = verify_review_inputs(remote_review); !verified) return failure(verified.error());
  auto plan = open_map_plan(app, request, request.plan_path.value_or(request.config_path.value_or("")));
  if (!plan) return failure(plan.error());
  const json::Value source = action.map_plan.value_or(json::Value());
  if (member(*plan, "plan_sha256") != member(source, "plan_sha256") ||
      member(*plan, "config_sha256") != member(source, "config_sha256") || source.is_null())
    return failure("The local selection changed during the node review.");
  const std::string key = review_key(request);
  json::Value::Object record;
  record["schema"] = std::string(companion::kRemoteReviewSchema);
  record["review_id"] = key;
  record["created_unix_ms"] = companion::now_unix_ms();
  record["target"] = target;
  record["source"] = source;
  record["node_settings_sha256"] = node_settings_sha256(action.profile);
  record["remote_review"] = remote_review;
  if (!app.companion_session) return failure(kSessionClosedText);
  auto stored =
      companion::record_review_receipt(bridge_session(*app.companion_session), key, json::Value(std::move(record)));
  if (!stored) return failure(stored.error());
  if (app.last_review_request && app.last_review_request->request.id == request.id) {
    CompanionRequest launch = request;
    launch.action = "launch_plan";
    launch.id = "tui-launch-" + job::new_job_token();
    launch.review_id = key;
    launch.review_sha256 = stored->sha256;
    launch.parsed.reset();
    app.current_map_review = ReviewRequest{app.last_review_request->target, std::move(launch)};
    app.node_notice.hint = std::string(kMapReviewedHint);
    app.node_notice.text = json::to_text(remote_review, json::Layout::Pretty);
    app.nodes.ui.message = std::string(kMapReviewedHint);
    app.overlay_stack.clear();
    app.overlay = overlay::Nodes{};
  }
  detail["review_id"] = key;
  detail["review_path"] = stored->path.string();
  detail["review_sha256"] = stored->sha256;
  return std::string("Node review ready. No forecast started.");
}

// B: a committed frame's transfer becomes an artifact hand-off.
Reply artifacts(ControllerApp& app, const NodeAction& action, const NodeOutcome& outcome, const json::Value& target,
                json::Value::Object& detail) {
  const json::Value& reply = outcome.document;
  const json::Value& transfer = member(reply, "artifacts");
  if (!job_check(app, action.request, transfer)) return failure("The selected artifact job changed during transfer.");
  detail["job_id"] = action.request.job_id.value_or("");
  detail["transferred_bytes"] = member(reply, "transferred_bytes");
  detail["waiting"] = member(transfer, "waiting");
  if (const json::Value* recovery = reply.find("cache_recovery")) {
    app.artifact_record.reset();
    detail["cache_recovery"] = *recovery;
    return std::string("Refreshing a retained frame whose cached bytes changed.");
  }
  if (member(transfer, "waiting") == json::Value(true))
    return std::string("Waiting for this domain's first committed node frame.");
  json::Value receipt = transfer;
  object_of(receipt)["schema"] = "tessor.remote-artifacts.v1";
  object_of(receipt)["target"] = target;
  if (!app.companion_session) return failure(kSessionClosedText);
  auto stored = companion::record_artifact_handoff(bridge_session(*app.companion_session), action.request.id, receipt);
  if (!stored) return failure(stored.error());
  detail["artifact_manifest_path"] = stored->path.string();
  detail["artifact_manifest_sha256"] = stored->sha256;
  app.artifact_record = json::Value(detail);
  return std::string("Committed node frame ready.");
}

// C: a processed frame's state.
Reply processed_frame(const ControllerApp& app, const NodeAction& action, const NodeOutcome& outcome,
                      json::Value::Object& detail) {
  const bool v2 = action.request.action == "sync_processed_frame_v2";
  const json::Value& frame = member(outcome.document, "processed_frame");
  if (!job_check(app, action.request, frame))
    return failure(v2 ? "The selected viewer job changed during transfer."
                      : "The selected converted-frame job changed during transfer.");
  detail["job_id"] = action.request.job_id.value_or("");
  json::Value copy = frame;
  const remote::RemoteFrameStatus status = remote::remote_frame_status(frame);
  if (json::Value::Object* members = copy.as_object(); !status.failed && members != nullptr) {
    if (auto it = members->find("processing"); it != members->end() && it->second.as_object() != nullptr)
      (*it->second.as_object())["message"] = status.text;
  }
  detail["processed_frame"] = std::move(copy);
  if (status.failed) return failure(status.text);
  return status.text;
}

// D: the native plot gallery.
Reply native_plots(const NodeAction& action, const NodeOutcome& outcome, json::Value::Object& detail) {
  const json::Value& plots = member(outcome.document, "native_plots");
  detail["job_id"] = action.request.job_id.value_or("");
  detail["native_plots"] = plots;
  if (member(plots, "waiting") == json::Value(true)) return std::string("Native plots are still being prepared.");
  return std::string("Native plot gallery ready.");
}

// E: a page of the native forecast timeline becomes an artifact hand-off.
Reply timeline(ControllerApp& app, const NodeAction& action, const NodeOutcome& outcome, const json::Value& target,
               json::Value::Object& detail) {
  const json::Value& index = member(outcome.document, "artifact_index");
  if (!job_check(app, action.request, index)) return failure("The selected timeline job changed during discovery.");
  json::Value receipt = index;
  object_of(receipt)["schema"] = "tessor.remote-artifact-index.v1";
  object_of(receipt)["target"] = target;
  if (!app.companion_session) return failure(kSessionClosedText);
  auto stored = companion::record_artifact_handoff(bridge_session(*app.companion_session), action.request.id, receipt);
  if (!stored) return failure(stored.error());
  detail["job_id"] = action.request.job_id.value_or("");
  detail["waiting"] = member(index, "waiting");
  detail["artifact_index_path"] = stored->path.string();
  detail["artifact_index_sha256"] = stored->sha256;
  return std::string("Native forecast timeline page ready.");
}

Reply paired(ControllerApp& app, const NodeAction& action, const NodeOutcome& outcome, const json::Value& target,
             json::Value::Object& detail) {
  if (auto checked = check_request_target(app, action.request.target); !checked) return failure(checked.error());
  if (outcome.reply == NodeReplyKind::Error) return failure(outcome.text.value_or(""));
  if (outcome.reply != expected_reply(action.request.action)) return failure(kOtherOperation);
  switch (outcome.reply) {
    case NodeReplyKind::Probe:
      return std::string("The selected node probe completed.");
    case NodeReplyKind::Review:
      return review(app, action, outcome, target, detail);
    case NodeReplyKind::ArtifactTransfer:
      return artifacts(app, action, outcome, target, detail);
    case NodeReplyKind::ProcessedFrame:
    case NodeReplyKind::ProcessedFrameV2:
      return processed_frame(app, action, outcome, detail);
    case NodeReplyKind::NativePlots:
      return native_plots(action, outcome, detail);
    case NodeReplyKind::ArtifactIndex:
      return timeline(app, action, outcome, target, detail);
    case NodeReplyKind::Started: {
      detail["job_id"] = outcome.job_id.value_or("");
      detail["job_dir"] = json::Value();
      const json::Value* outdir = app.node_store.last_status ? app.node_store.last_status->find("outdir") : nullptr;
      detail["remote_output_root"] = outdir != nullptr ? *outdir : json::Value();
      return std::string("The reviewed plan started on the selected node.");
    }
    case NodeReplyKind::Stopped:
      detail["job_id"] = outcome.job_id.value_or("");
      return std::string("The selected node confirmed job termination.");
    case NodeReplyKind::Other:
    case NodeReplyKind::Error:
      break;
  }
  return failure(kOtherOperation);
}

}  // namespace node_reply_steps

NodeReplyResult apply_node_reply(ControllerApp& app, const NodeAction& action, const NodeOutcome& outcome,
                                 const json::Value& binding) {
  json::Value::Object detail;
  const json::Value target = binding.at_or_null("target");
  detail["target"] = target;
  // The paths of a receipt that failed to be written never reach the answer:
  // each step adds them only after its write succeeded.
  auto result = node_reply_steps::paired(app, action, outcome, target, detail);
  NodeReplyResult out;
  out.ok = result.has_value();
  out.text = result ? std::move(*result) : std::move(result.error());
  out.detail = json::Value(std::move(detail));
  return out;
}

}  // namespace tessor_tui::main
