// Identity pins of node run viewers.
#include "tessor_tui/run_view/identity.hpp"

#include "base/hash/sha256.hpp"
#include "tessor_tui/main/checks/id_checks.hpp"
#include "tessor_tui/run_view/saved_runs.hpp"

namespace tessor_tui::run_view {
namespace {

// Ties a node viewer to the run it was opened on by comparing replies with facts pinned in its
// NodeRunSource. check_node_status_binding judges status jobs and check_native_artifact judges
// artifact documents; both go through pin_native_producer, so a run ID and manifest digest learned
// from one also bind the other. A pin starts empty, is set by the first reply that supplies it and
// is compared from then on. Replies are read, not changed, and a refusal comes back as text.
const json::Value kNullValue;

// A missing key reads the same as an explicit null, so lookups can be chained without testing
// pointers. The reference points into doc or at kNullValue, never at a temporary.
const json::Value& member(const json::Value& doc, std::string_view key) {
  const json::Value* v = doc.find(key);
  return v != nullptr ? *v : kNullValue;
}

const std::string* text_member(const json::Value& doc, std::string_view key) { return member(doc, key).as_string(); }

// 64 hexadecimal digits in either case.
bool is_digest_text(const std::string* text) { return text != nullptr && main::valid_sha256_hex(*text).has_value(); }

std::unexpected<std::string> refuse(std::string_view text) { return std::unexpected(std::string(text)); }

}  // namespace

// The first call pins, later calls compare. Both parts have to match: the same run ID with another
// manifest digest is refused just as a new run ID is. A refusal leaves the earlier pin in place.
std::expected<void, std::string> pin_native_producer(NodeRunSource& source, std::string_view run_id,
                                                     std::string_view manifest_sha256) {
  if (!source.pinned_producer) {
    source.pinned_producer.emplace(std::string(run_id), std::string(manifest_sha256));
    return {};
  }
  if (source.pinned_producer->first != run_id || source.pinned_producer->second != manifest_sha256) {
    return refuse("The saved run's native producer or manifest changed. This viewer retained its original run.");
  }
  return {};
}

// Accepts a status if its job is still the one the source was bound to, and pins the producer and
// the saved configuration once progress names them.
std::expected<void, std::string> check_node_status_binding(NodeRunSource& source, const json::Value& job) {
  if (node_job_identity(job) != source.job_identity) {
    return refuse("The node status no longer matches this viewer's original job and saved configuration.");
  }
  const json::Value& progress = member(job, "progress");
  // A job without progress passes and sets no pins, as there is no producer to compare yet.
  if (progress.is_null()) return {};
  const json::Value& src = member(progress, "source");
  const std::string* run_id = text_member(src, "run_id");
  if (progress.as_object() == nullptr || src.as_object() == nullptr || run_id == nullptr || run_id->empty()) {
    return refuse("Native status has no producer run ID.");
  }
  const std::string* schema = text_member(progress, "schema");
  const std::string* manifest = text_member(src, "manifest_sha256");
  const std::string* snapshot = text_member(src, "snapshot_config_sha256");
  // Tested before the first pin is set, so a half-filled progress document cannot become the
  // reference for later replies.
  if (schema == nullptr || *schema != "tessor.forecast-progress.v1" || !is_digest_text(manifest) ||
      !is_digest_text(snapshot)) {
    return refuse("Native status has incomplete manifest/configuration authority.");
  }
  if (auto pinned = pin_native_producer(source, *run_id, *manifest); !pinned) return pinned;
  // This digest has a pin of its own beside the producer pair. check_native_artifact holds it
  // against config_sha256 of the producer's receipt.
  if (source.pinned_snapshot_config_sha256 && *source.pinned_snapshot_config_sha256 != *snapshot) {
    return refuse("The native saved configuration changed during viewing.");
  }
  source.pinned_snapshot_config_sha256 = *snapshot;
  return {};
}

// Accepts an artifact when its job, output directory, manifest, run ID and PID agree with each
// other and with the pins. The manifest digest is computed here from the manifest text; the sha256
// sent along is compared with it, and the computed value is what gets pinned.
std::expected<void, std::string> check_native_artifact(NodeRunSource& source, const json::Value& artifact) {
  const std::string* job_id = text_member(artifact, "job_id");
  if (job_id == nullptr || *job_id != source.job_id ||
      member(artifact, "remote_output_root") != member(source.job_identity, "outdir")) {
    return refuse("The artifact belongs to another job or original output directory.");
  }
  const json::Value& manifest_member = member(artifact, "run_manifest");
  const json::Value& waiting = member(artifact, "waiting");
  // While an artifact is waiting and has no manifest, job and directory are all there is to
  // compare, and the pins stay as they were. A waiting artifact that does carry a manifest goes
  // through the full check.
  if (waiting.as_bool() != nullptr && *waiting.as_bool() && manifest_member.is_null()) return {};
  const std::string* manifest_text = text_member(manifest_member, "utf8");
  if (manifest_text == nullptr) return refuse("The artifact has no exact native manifest bytes.");
  const std::string digest = base::sha256::hex(*manifest_text);
  const std::string* receipt = text_member(manifest_member, "sha256");
  if (receipt == nullptr || *receipt != digest) return refuse("Native manifest bytes disagree with their receipt.");
  auto manifest = json::parse_value(*manifest_text);
  if (!manifest) return refuse("Native manifest is not valid JSON.");
  const std::string* run_id = text_member(*manifest, "run_id");
  if (run_id == nullptr || run_id->empty()) return refuse("Native manifest has no run ID.");
  const json::Value& pid_value = member(*manifest, "pid");
  // A value held as a float counts as no PID, even when it is a whole number.
  const auto pid = pid_value.kind() == json::Value::Kind::F64 ? std::nullopt : pid_value.as_u64();
  if (!pid || *pid == 0) return refuse("Native manifest has no producer PID.");
  const std::string* artifact_run = text_member(artifact, "run_id");
  const json::Value& remote_pid = member(artifact, "remote_pid");
  const auto artifact_pid = remote_pid.kind() == json::Value::Kind::F64 ? std::nullopt : remote_pid.as_u64();
  // artifact_pid may be empty. An empty optional never equals pid, which holds a value here, so a
  // missing remote_pid is refused too.
  if (artifact_run == nullptr || *artifact_run != *run_id || artifact_pid != pid ||
      (source.pinned_pid && *source.pinned_pid != *pid)) {
    return refuse("The native artifact producer PID or run ID changed.");
  }
  if (auto pinned = pin_native_producer(source, *run_id, digest); !pinned) return pinned;
  const json::Value& binding = member(artifact, "producer_binding");
  // The receipt is optional. When its text is there and a snapshot digest is pinned, a
  // config_sha256 that is missing or different is refused.
  if (const std::string* receipt_text = text_member(member(binding, "producer_resolved"), "utf8")) {
    auto parsed = json::parse_value(*receipt_text);
    if (!parsed) return refuse("Native source receipt is not JSON.");
    const std::string* config = text_member(*parsed, "config_sha256");
    if (source.pinned_snapshot_config_sha256 &&
        (config == nullptr || *config != *source.pinned_snapshot_config_sha256)) {
      return refuse("The native artifact source configuration differs from this saved job.");
    }
  }
  // Set last, when no further check can refuse. On later calls this writes the same number again,
  // as a different one was refused above.
  source.pinned_pid = *pid;
  return {};
}

}  // namespace tessor_tui::run_view
