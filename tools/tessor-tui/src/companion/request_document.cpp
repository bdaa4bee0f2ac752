/*
 * Turns one parsed JSON control request into a CompanionRequest, or into the text of the first
 * rule it breaks. The constant table kActions drives the work: a row ties an action to its wire
 * name, main member, further members and target rule. validate_companion_request checks the
 * envelope, finds the row, refuses unknown members, then reads target, bindings, main member and
 * the action's own members. That order is fixed and decides which message a request with several
 * faults gets. No state is kept between calls.
 */
#include "tessor_tui/companion/request_document.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>

#include "tessor_tui/companion/requests.hpp"

namespace tessor_tui::companion {

namespace {

using Refusal = std::unexpected<std::string>;

// How an action treats its target member. NotAllowed makes member_allowed refuse it, while
// ExactlyLocal and RequiredSsh are tested in validate_companion_request. Required is enforced
// there by naming the actions, so a new Required row needs its own test as well.
enum class TargetRule : std::uint8_t { Required, Optional, RequiredSsh, NotAllowed, ExactlyLocal };

struct ActionSpec {
  CompanionAction action;
  std::string_view name;
  // Empty when the action has none.
  std::string_view main_member;
  std::span<const std::string_view> further;
  TargetRule target;
};

constexpr std::string_view kReviewFurther[] = {"config_sha256", "plan_sha256"};
constexpr std::string_view kLaunchFurther[] = {"config_sha256", "plan_sha256", "review_id", "review_sha256"};
constexpr std::string_view kFocusLogsFurther[] = {"job_id"};
constexpr std::string_view kWorkspaceFurther[] = {"enable_local_da"};
constexpr std::string_view kSyncArtifactsFurther[] = {"domain", "reader_leases", "sequence"};
constexpr std::string_view kIndexFurther[] = {"after_sequence", "domain"};
constexpr std::string_view kFrameFurther[] = {"domain", "sequence"};
constexpr std::string_view kFrameV2Further[] = {"cache_bytes", "domain",  "expected_run_id", "prefetch_sequences",
                                                "products",    "profile", "reader_leases",   "sequence"};

// Row order must follow the numeric values of CompanionAction from zero up, because spec_of uses
// the value as an index. A row out of place would give an action another action's members and
// target rule, even though the search by name would still find it.
constexpr std::array<ActionSpec, 19> kActions{{
    {CompanionAction::BrowseRuns, "browse_runs", {}, {}, TargetRule::Required},
    {CompanionAction::OpenRun, "open_run", "job_id", {}, TargetRule::Required},
    {CompanionAction::CloseRun, "close_run", "job_id", {}, TargetRule::Required},
    {CompanionAction::StopJob, "stop_job", "job_id", {}, TargetRule::Optional},
    {CompanionAction::ReviewPlan, "review_plan", "plan_path", kReviewFurther, TargetRule::RequiredSsh},
    {CompanionAction::LaunchPlan, "launch_plan", "plan_path", kLaunchFurther, TargetRule::Optional},
    {CompanionAction::OpenConfig, "open_config", "config_path", {}, TargetRule::NotAllowed},
    {CompanionAction::ResetSetup, "reset_setup", {}, {}, TargetRule::NotAllowed},
    {CompanionAction::FocusNodes, "focus_nodes", {}, {}, TargetRule::NotAllowed},
    {CompanionAction::FocusSetup, "focus_setup", {}, {}, TargetRule::NotAllowed},
    {CompanionAction::FocusLogs, "focus_logs", {}, kFocusLogsFurther, TargetRule::Optional},
    {CompanionAction::SelectTarget, "select_target", {}, {}, TargetRule::Required},
    {CompanionAction::OpenWorkspace, "open_workspace", {}, kWorkspaceFurther, TargetRule::NotAllowed},
    {CompanionAction::SyncArtifacts, "sync_artifacts", "job_id", kSyncArtifactsFurther, TargetRule::RequiredSsh},
    {CompanionAction::ArtifactIndex, "artifact_index", "job_id", kIndexFurther, TargetRule::RequiredSsh},
    {CompanionAction::SyncNativePlots, "sync_native_plots", "job_id", kFrameFurther, TargetRule::RequiredSsh},
    {CompanionAction::SyncProcessedFrame, "sync_processed_frame", "job_id", kFrameFurther, TargetRule::RequiredSsh},
    {CompanionAction::SyncProcessedFrameV2, "sync_processed_frame_v2", "job_id", kFrameV2Further,
     TargetRule::RequiredSsh},
    {CompanionAction::LaunchDownscale, "launch_downscale", {}, kDownscaleMembers, TargetRule::ExactlyLocal},
}};

const ActionSpec& spec_of(CompanionAction action) noexcept { return kActions[static_cast<std::size_t>(action)]; }

constexpr std::string_view kEnvelopeMismatch = "Request schema, session or ID does not match this control queue.";
constexpr std::string_view kBadTarget = "Unsupported or incomplete companion target.";
constexpr std::string_view kNeedsBindings = "A remote plan needs the saved plan and configuration SHA-256 bindings.";
// Sequences are held unsigned but capped at the largest signed 64-bit value: 9223372036854775807
// passes and 9223372036854775808 is refused.
constexpr std::int64_t kMaxSequence = INT64_MAX;

bool has_string(const json::Value& document, std::string_view key, std::string_view expected) {
  const json::Value* member = document.find(key);
  return member != nullptr && member->as_string() != nullptr && *member->as_string() == expected;
}

bool member_allowed(const ActionSpec& spec, std::string_view name) {
  if (name == "schema" || name == "session_id" || name == "id" || name == "action") return true;
  if (name == "target") return spec.target != TargetRule::NotAllowed;
  // The emptiness test matters for actions without a main member: a member with an empty name, as
  // in {"": 1}, would otherwise equal main_member and be let through.
  if (!spec.main_member.empty() && name == spec.main_member) return true;
  return std::find(spec.further.begin(), spec.further.end(), name) != spec.further.end();
}

// Accepts exactly two shapes and returns a refusal text for the rest. The member counts do the
// work of an unknown-field check: {"kind":"local"} has one member and passes, while the same
// object with a node_id has two, fits neither shape and ends at the last return.
std::expected<CompanionTarget, std::string> parse_target(const json::Value& value) {
  const json::Value::Object* members = value.as_object();
  if (members == nullptr) return Refusal(std::string(kBadTarget));
  if (members->size() == 1 && has_string(value, "kind", "local")) return CompanionTarget{};
  if (members->size() == 3 && has_string(value, "kind", "ssh")) {
    const json::Value* node = value.find("node_id");
    if (node == nullptr || node->as_string() == nullptr || !is_request_token(*node->as_string()))
      return Refusal(std::string("SSH target needs a valid node ID."));
    const json::Value* digest = value.find("connection_sha256");
    std::optional<std::string> lowered;
    // lowered stays empty for a missing digest, a non-string and malformed hex alike, so the
    // single test below refuses all three. An accepted digest is kept in lower case.
    if (digest != nullptr && digest->as_string() != nullptr) lowered = lowered_sha256(*digest->as_string());
    if (!lowered) return Refusal(std::string("SSH target needs its connection SHA-256."));
    return CompanionTarget{CompanionTarget::Kind::Ssh, *node->as_string(), std::move(*lowered)};
  }
  return Refusal(std::string(kBadTarget));
}

// An unsigned integer member in [lowest, highest] written without fraction,
// exponent or sign; absent gives none; null and every other value refuse.
std::expected<std::optional<std::uint64_t>, std::string> ranged_member(const json::Value& document,
                                                                       std::string_view key, std::uint64_t lowest,
                                                                       std::uint64_t highest,
                                                                       std::string_view refusal) {
  const json::Value* member = document.find(key);
  if (member == nullptr) return std::optional<std::uint64_t>{};
  // Both limits are in range: with 1 and 999, 999 passes and 1000 is refused. A null has another
  // kind and falls through to the refusal, whereas optional_integer_member reads null as absent.
  if (member->kind() == json::Value::Kind::U64) {
    const std::uint64_t value = *member->as_u64();
    if (value >= lowest && value <= highest) return std::optional<std::uint64_t>{value};
  }
  return Refusal(std::string(refusal));
}

// The outer expected tells refusal from success, so test it before reading the flag: an absent
// member succeeds with false, and a null or a number is refused.
std::expected<bool, std::string> boolean_member(const json::Value& document, std::string_view key,
                                                std::string_view refusal) {
  const json::Value* member = document.find(key);
  if (member == nullptr) return false;
  if (member->as_bool() == nullptr) return Refusal(std::string(refusal));
  return *member->as_bool();
}

std::expected<void, std::string> read_domain(const json::Value& document, CompanionRequest& out) {
  auto domain = ranged_member(document, "domain", 1, 999, "Artifact domain must be an integer between 1 and 999.");
  if (!domain) return Refusal(std::move(domain.error()));
  out.domain = static_cast<std::uint32_t>(domain->value_or(1));
  return {};
}

std::expected<void, std::string> read_sequence(const json::Value& document, CompanionRequest& out) {
  auto sequence = ranged_member(document, "sequence", 1, kMaxSequence, "Frame sequence must be a positive integer.");
  if (!sequence) return Refusal(std::move(sequence.error()));
  out.sequence = *sequence;
  return {};
}

std::expected<void, std::string> read_reader_leases(const json::Value& document, CompanionRequest& out) {
  auto leases = boolean_member(document, "reader_leases", "Reader leases must be a boolean.");
  if (!leases) return Refusal(std::move(leases.error()));
  out.reader_leases = *leases;
  return {};
}

// Copies the viewer members as they stand, without checks of its own; the caller's viewer check,
// when there is one, has seen the document first. Absent names are left out, so the result is an
// empty object when none was sent.
json::Value viewer_members(const json::Value& document) {
  json::Value::Object out;
  for (std::string_view key : {"expected_run_id", "prefetch_sequences", "products", "profile"}) {
    if (const json::Value* member = document.find(key)) out.emplace(std::string(key), *member);
  }
  return json::Value(std::move(out));
}

// The members that only some actions carry, in the order each action lists.
std::expected<void, std::string> read_action_members(const json::Value& document, CompanionRequest& out,
                                                     const ViewerRequestCheck& viewer_check) {
  switch (out.action) {
    // The job ID is optional for this action and goes to log_job_id, not job_id, which is why the
    // table lists it as a further member. Without it the request passes with any valid target or
    // none.
    case CompanionAction::FocusLogs: {
      const json::Value* job = document.find("job_id");
      if (job == nullptr) return {};
      if (!out.target || out.target->kind != CompanionTarget::Kind::Ssh)
        return Refusal(std::string("A saved remote job log requires an explicit SSH target."));
      if (job->as_string() == nullptr) return Refusal(std::string("A saved job log requires its job ID."));
      if (auto bad = valid_node_job_id(*job->as_string())) return Refusal(std::string(*bad));
      out.log_job_id = *job->as_string();
      return {};
    }
    case CompanionAction::SyncArtifacts:
      if (auto r = read_domain(document, out); !r) return r;
      if (auto r = read_sequence(document, out); !r) return r;
      return read_reader_leases(document, out);
    case CompanionAction::SyncProcessedFrame:
      if (auto r = read_domain(document, out); !r) return r;
      return read_sequence(document, out);
    case CompanionAction::SyncProcessedFrameV2: {
      if (auto r = read_domain(document, out); !r) return r;
      if (auto r = read_sequence(document, out); !r) return r;
      if (viewer_check) {
        if (std::optional<std::string> refusal = viewer_check(document)) return Refusal(std::move(*refusal));
      }
      out.viewer_options = viewer_members(document);
      if (auto r = read_reader_leases(document, out); !r) return r;
      auto cache = ranged_member(document, "cache_bytes", 67'108'864, 1'099'511'627'776,
                                 "Viewer cache must be 64 MiB to 1 TiB.");
      if (!cache) return Refusal(std::move(cache.error()));
      out.cache_bytes = *cache;
      return {};
    }
    case CompanionAction::SyncNativePlots: {
      if (auto r = read_domain(document, out); !r) return r;
      auto sequence = ranged_member(document, "sequence", 1, kMaxSequence,
                                    "Native plots require an exact positive frame sequence.");
      // The second test asks whether the member was present, not whether it is zero, since
      // ranged_member has already refused zero. Unlike read_sequence, this action cannot do
      // without the number, so absent and out-of-range share one message.
      if (!sequence || !*sequence)
        return Refusal(std::string("Native plots require an exact positive frame sequence."));
      out.sequence = *sequence;
      return {};
    }
    case CompanionAction::ArtifactIndex: {
      if (auto r = read_domain(document, out); !r) return r;
      auto cursor =
          ranged_member(document, "after_sequence", 0, kMaxSequence, "Artifact cursor must be a nonnegative integer.");
      if (!cursor) return Refusal(std::move(cursor.error()));
      out.after_sequence = cursor->value_or(0);
      return {};
    }
    case CompanionAction::OpenWorkspace: {
      auto flag = boolean_member(document, "enable_local_da", "enable_local_da must be a boolean");
      if (!flag) return Refusal(std::move(flag.error()));
      out.enable_local_da = *flag;
      return {};
    }
    // The target step has let through only an explicit local target by now, so
    // parse_downscale_request is not reached for a node.
    case CompanionAction::LaunchDownscale: {
      auto downscale = parse_downscale_request(document);
      if (!downscale) return Refusal(std::move(downscale.error()));
      out.downscale = std::move(*downscale);
      return {};
    }
    // Actions without further members end here, and so do ReviewPlan and LaunchPlan, whose further
    // members the binding step has read. A new row with other further members needs its own case,
    // or they would be accepted and ignored.
    default:
      return {};
  }
}

}  // namespace

std::string_view companion_action_name(CompanionAction action) noexcept { return spec_of(action).name; }

std::optional<CompanionAction> companion_action_from_name(std::string_view name) noexcept {
  for (const ActionSpec& spec : kActions) {
    if (spec.name == name) return spec.action;
  }
  return std::nullopt;
}

// Writes the two shapes that parse_target reads, one member for local and three for SSH. Keep the
// two functions in step, because parse_target counts members and would refuse an added one.
json::Value companion_target_json(const CompanionTarget& target) {
  json::Value::Object out;
  if (target.kind == CompanionTarget::Kind::Local) {
    out["kind"] = "local";
  } else {
    out["kind"] = "ssh";
    out["node_id"] = target.node_id;
    out["connection_sha256"] = target.connection_sha256;
  }
  return json::Value(std::move(out));
}

// Returns a request that has passed each step, or the first refusal, so nothing half-filled
// reaches the caller. Later steps lean on earlier ones: the target must be read before the
// presence rules, and the digests before the remote rules that ask for them.
std::expected<CompanionRequest, std::string> validate_companion_request(const json::Value& document,
                                                                        std::string_view request_id,
                                                                        std::string_view session_id,
                                                                        const ViewerRequestCheck& viewer_check) {
  // 1. Envelope.
  const json::Value::Object* members = document.as_object();
  // The object test comes first because the loop over the members below dereferences this pointer.
  // A wrong schema, session or ID gives one shared message.
  if (members == nullptr || !has_string(document, "schema", kCompanionRequestSchema) ||
      !has_string(document, "session_id", session_id) || !has_string(document, "id", request_id))
    return Refusal(std::string(kEnvelopeMismatch));
  // 2, 3. Action.
  const json::Value* action_member = document.find("action");
  if (action_member == nullptr || action_member->as_string() == nullptr)
    return Refusal(std::string("Request action is missing."));
  const std::optional<CompanionAction> action = companion_action_from_name(*action_member->as_string());
  if (!action) return Refusal(std::string("Unsupported companion action."));
  const ActionSpec& spec = spec_of(*action);
  CompanionRequest out;
  out.id = std::string(request_id);
  out.action = *action;
  // 4. Members (the object's keys are already in ascending byte order).
  for (const auto& [name, value] : *members) {
    // Refusing unknown names first means that a NotAllowed action never reaches the target step
    // with a target, and that a misspelt optional member is reported instead of being taken as
    // absent.
    if (!member_allowed(spec, name)) return Refusal(std::string("Unknown field in companion request."));
  }
  // 5. Target form.
  if (const json::Value* target = document.find("target")) {
    auto parsed = parse_target(*target);
    if (!parsed) return Refusal(std::move(parsed.error()));
    out.target = std::move(*parsed);
  }
  const bool ssh = out.target && out.target->kind == CompanionTarget::Kind::Ssh;
  // 6. Target presence.
  if (!out.target && (out.action == CompanionAction::BrowseRuns || out.action == CompanionAction::OpenRun ||
                      out.action == CompanionAction::CloseRun))
    return Refusal(std::string("Runs requests require an explicit local or saved SSH target."));
  if (!out.target && out.action == CompanionAction::SelectTarget)
    return Refusal(std::string("Select target requires its explicit local or SSH identity."));
  if (spec.target == TargetRule::ExactlyLocal && (!out.target || ssh))
    return Refusal(std::string(
        "Downscaling reads the parent's history and restart from this computer's disk; a node has no staged-inputs "
        "review for them. Run `nimbra downscale` in the node's terminal."));
  // 7. Binding digests, then the review id.
  const auto digest = [&](std::string_view key, std::optional<std::string>& into) -> std::expected<void, std::string> {
    const json::Value* member = document.find(key);
    if (member == nullptr) return {};
    // into starts empty and stays so for a non-string or a malformed digest, so the next test
    // catches both. An absent digest is no error at this point; the remote rules decide whether it
    // was needed.
    if (member->as_string() != nullptr) into = lowered_sha256(*member->as_string());
    if (!into) return Refusal(std::string(key) + " must be a SHA-256 digest.");
    return {};
  };
  if (auto r = digest("plan_sha256", out.binding.plan_sha256); !r) return Refusal(std::move(r.error()));
  if (auto r = digest("config_sha256", out.binding.config_sha256); !r) return Refusal(std::move(r.error()));
  if (auto r = digest("review_sha256", out.binding.review_sha256); !r) return Refusal(std::move(r.error()));
  if (const json::Value* review = document.find("review_id")) {
    if (review->as_string() == nullptr || !is_request_token(*review->as_string()))
      return Refusal(std::string("Invalid review ID."));
    out.binding.review_id = *review->as_string();
  }
  // 8. Review, launch and remote rules.
  const bool both_digests = out.binding.plan_sha256 && out.binding.config_sha256;
  if (out.action == CompanionAction::ReviewPlan) {
    if (!both_digests) return Refusal(std::string(kNeedsBindings));
    if (!ssh) return Refusal(std::string("Remote review requires an explicit SSH target."));
  } else if (out.action == CompanionAction::LaunchPlan && ssh) {
    // These demands apply to a node only. A launch with a local target or none may leave out all
    // four bindings, although those it does send were checked above.
    if (!both_digests) return Refusal(std::string(kNeedsBindings));
    if (!out.binding.review_id || !out.binding.review_sha256)
      return Refusal(std::string("A remote launch needs its completed node review."));
  } else if (spec.target == TargetRule::RequiredSsh && !ssh) {
    return Refusal(std::string("Remote artifacts require an explicit SSH target."));
  }
  // 9, 10. The main member.
  if (!spec.main_member.empty()) {
    const json::Value* main = document.find(spec.main_member);
    // This also refuses an absent member, a non-string and an empty text, which is what makes the
    // dereference on the next line valid.
    if (!is_request_path_text(main)) return Refusal(std::string("Request needs a valid absolute path."));
    const std::string& text = *main->as_string();
    // A job is named differently by target. On a node job_id is a token, so "run-17" passes and
    // "/runs/17" fails on the slash; without an SSH target it must be an absolute path, so the
    // outcomes swap. Plan and config paths must be absolute in both cases.
    const bool node_job = ssh && spec.main_member == "job_id";
    if (!node_job && !is_absolute_request_path(text)) return Refusal(std::string("Companion paths must be absolute."));
    if (node_job) {
      if (auto bad = valid_node_job_id(text)) return Refusal(std::string(*bad));
    }
    // The last branch stands for config_path, the only other main member in the table. A fourth
    // name would need a branch of its own, or its text would land in config_path.
    if (spec.main_member == "job_id")
      out.job_id = text;
    else if (spec.main_member == "plan_path")
      out.plan_path = text;
    else
      out.config_path = text;
  }
  // 11. The action's own members.
  if (auto r = read_action_members(document, out, viewer_check); !r) return Refusal(std::move(r.error()));
  return out;
}

}  // namespace tessor_tui::companion
