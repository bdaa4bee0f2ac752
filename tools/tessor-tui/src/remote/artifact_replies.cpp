/*
 * Decides whether a node's reply may be accepted, by holding its claims against the request,
 * against the hashed producer documents inside the reply and against the files on local disk. The
 * apply functions return the first disagreement as an error text; on success the whole reply
 * becomes the outcome's document. A reply marked waiting is a success too, but returns before the
 * local files are looked at. Producer documents go through check_producer_binding, which yields
 * the folder the run manifest must name. Hashing a downloaded frame is left out of
 * apply_sync_artifacts: artifact_file_check hands it back as a separate check to run afterwards.
 */
#include "tessor_tui/remote/artifact_replies.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>
#include <limits>
#include <optional>

#include "base/fs.hpp"
#include "base/hash/sha256.hpp"
#include "tessor_tui/remote/authority.hpp"
#include "tessor_tui/remote/frame_verification.hpp"

namespace tessor_tui::remote {

namespace {

using Synced = std::expected<NodeReplyOutcome, std::string>;
using Step = std::expected<void, std::string>;
namespace stdfs = std::filesystem;

// Returns a reference so that lookups nest, as in member(member(p, "archive"), "sha256"). Callers
// learn whether a value is usable from as_string, as_u64 or is_null.
const json::Value& member(const json::Value& v, std::string_view name) { return v.at_or_null(name); }

// A value that is not an unsigned number never matches, whatever is expected.
bool unsigned_equals(const json::Value& v, std::uint64_t expected) {
  const auto n = v.as_u64();
  return n && *n == expected;
}

// The request holds a signed sequence, the reply an unsigned one. A negative expected value is
// ruled out before the cast, since -1 would turn into 18446744073709551615 and could equal a
// number in the reply.
bool signed_sequence_equals(const json::Value& v, std::int64_t expected) {
  const auto n = v.as_u64();
  return expected >= 0 && n && *n == static_cast<std::uint64_t>(expected);
}

// The length of an existing file, or the system's text for why its
// attributes cannot be read.
std::expected<std::uint64_t, std::string> local_file_length(const stdfs::path& path) {
  struct stat st {};
  // Follows links, so the callers pass paths that are already resolved.
  if (::stat(path.c_str(), &st) != 0) {
    const int e = errno;
    return std::unexpected(base::fs::os_error_text(e));
  }
  return static_cast<std::uint64_t>(st.st_size);
}

// "utf8" text whose lower-case SHA-256 is "sha256" and which parses as JSON.
std::expected<json::Value, std::string> exact_json(const json::Value& document, std::string_view no_bytes,
                                                   std::string_view changed) {
  const std::string* text = member(document, "utf8").as_string();
  if (text == nullptr) return refusal(no_bytes);
  // The hash covers the text exactly as carried, before parsing. The same JSON with other spacing
  // fails, and so does a digest in upper case.
  if (!is_text(member(document, "sha256"), base::sha256::hex(std::string_view(*text)))) return refusal(changed);
  auto value = json::parse_value(*text);
  if (!value) return refusal(changed);
  return std::move(*value);
}

// A path named by a reply: absolute, not a link, resolved.
std::expected<stdfs::path, std::string> resolved_reply_path(const std::string& text, std::string_view refusal_text) {
  // The link test must come before resolving, because the canonical path no longer shows that the
  // last component was a link. A NUL is refused because system calls stop at it and would see a
  // shorter path than the string. Links in parent directories are followed, so callers still
  // compare the resolved location with the one they expect.
  if (!text.starts_with('/') || text.find('\0') != std::string::npos || is_symbolic_link(text)) {
    return refusal(refusal_text);
  }
  return canonical_local_path(text);
}

// The states a reply's processing object may report. Any other word is refused, so a new state on
// the node has to be added here too.
constexpr std::array<std::string_view, 5> kConversionStates = {"queued", "processing", "complete", "failed",
                                                               "waiting_for_output"};

// Steps 4 and 5 of converted fields: the producer and the commit.
Step converted_producer(const verb::SyncProcessedFrame& request, const json::Value& p, bool waiting,
                        std::optional<std::uint64_t> s) {
  const json::Value& manifest_doc = member(p, "run_manifest");
  // While waiting, the manifest may still be missing, and further down the commit may be too; each
  // absence ends the check with success. A document that is present is checked in full even in a
  // waiting reply.
  if (manifest_doc.is_null()) {
    if (!waiting) return refusal("Ready converted fields have no native producer manifest.");
    return {};
  }
  auto manifest = read_converted_authority(manifest_doc);
  if (!manifest) return std::unexpected(manifest.error());
  // The folder is the job's output root or, with a producer binding, the stamped run folder below
  // it. The manifest must give this folder as both run_dir and outputs_dir.
  auto folder = check_producer_binding(p, *manifest);
  if (!folder) return std::unexpected(folder.error());
  // A process id of 0 or one that is not a number is refused, even if the reply repeats the same
  // value.
  const auto pid = member(*manifest, "pid").as_u64();
  if (!is_text(member(*manifest, "schema"), "nimbra.run-manifest.v1") ||
      member(*manifest, "run_id") != member(p, "run_id") || member(*manifest, "pid") != member(p, "remote_pid") ||
      !pid || *pid == 0 || !is_text(member(*manifest, "run_dir"), *folder) ||
      !is_text(member(*manifest, "outputs_dir"), *folder)) {
    return refusal("Converted fields disagree with their original native producer.");
  }
  const json::Value& commit_doc = member(p, "commit");
  if (commit_doc.is_null()) {
    if (!waiting) return refusal("Ready converted fields have no committed-frame authority.");
    return {};
  }
  auto event = read_converted_authority(commit_doc);
  if (!event) return std::unexpected(event.error());
  // With a known sequence the value must equal it; without one the value must not be a number
  // either. For s = 7, 7 passes and 8 fails; for an empty s, null passes and 7 fails.
  auto sequence_matches = [&](const json::Value& v) {
    const auto n = v.as_u64();
    return s ? (n && *n == *s) : !n;
  };
  const json::Value& event_run = member(*event, "run_id");
  // The sequence is compared twice, inside the hashed event and on the commit object around it.
  // The events_path test ties the commit to the event log that the manifest names. An event
  // without a run_id is accepted, but one that has it must agree with the manifest.
  if (!is_text(member(*event, "schema_version"), "nimbra.run-plan.event.v1") ||
      !is_text(member(*event, "event"), "output_committed") ||
      !unsigned_equals(member(*event, "domain"), request.domain) || !sequence_matches(member(*event, "sequence")) ||
      !sequence_matches(member(commit_doc, "sequence")) || member(*event, "valid_time") != member(p, "valid_time") ||
      member(*manifest, "events_path") != member(commit_doc, "remote_path") ||
      (event->find("run_id") != nullptr && event_run != member(*manifest, "run_id"))) {
    return refusal("Converted fields disagree with the selected native frame commit.");
  }
  return {};
}

// Steps 9 to 15 of ready converted fields: the archive, its receipt and store.
Step converted_local_files(const verb::SyncProcessedFrame& request, const json::Value& p, std::uint64_t s) {
  // The cache directory is resolved first, so the paths built from it below can be compared
  // directly with resolved ones.
  auto cache = canonical_local_path(request.cache_dir);
  if (!cache) return std::unexpected(cache.error());
  // Dereferences the digest unchecked: apply_sync_processed_frame has to establish that it is a
  // string before calling this.
  const std::string archive_sha = *member(member(p, "archive"), "sha256").as_string();
  const stdfs::path archive = *cache / archive_sha;
  if (is_symbolic_link(archive)) return refusal("Converted store escaped its immutable cache directory.");
  auto archive_canonical = canonical_local_path(archive);
  if (!archive_canonical) return std::unexpected(archive_canonical.error());
  // The cache part is already canonical, so a resolved path that differs from the joined one means
  // that the archive entry leads elsewhere.
  if (*archive_canonical != archive) return refusal("Converted store escaped its immutable cache directory.");

  const std::string* receipt_text = member(p, "local_result_path").as_string();
  if (receipt_text == nullptr) return refusal("Converted fields have no local result receipt.");
  constexpr std::string_view kReceiptOutside = "Converted result receipt is outside its owned archive cache.";
  auto receipt_path = resolved_reply_path(*receipt_text, kReceiptOutside);
  if (!receipt_path) return std::unexpected(receipt_path.error());
  // The receipt has one permitted place, native-result.json directly inside the archive's folder.
  // A file of that name anywhere else in the cache is refused.
  if (*receipt_path != archive / "native-result.json") return refusal(kReceiptOutside);
  auto receipt = json::read_json_document(*receipt_path, kConvertedReceiptBytes);
  if (!receipt) return std::unexpected(receipt.error());

  const json::Value& frame = member(*receipt, "frame");
  const json::Value& source = member(*receipt, "remote_source");
  // Ties the receipt on disk to this reply and request. The frame, run manifest and commit must
  // equal the reply's objects as a whole, while job, domain and sequence are held against the
  // values asked for. The receipt writes its domain as text with at least two digits: 2 becomes
  // d02 and 12 stays d12.
  const bool authentic =
      is_text(member(*receipt, "schema"), "tessor.wrf-process-result.v1") &&
      is_text(member(*receipt, "domain"), fmt::format("d{:02}", request.domain)) && frame == member(p, "frame") &&
      is_text(member(frame, "schema"), "tessor.companion-store-frame.v1") &&
      member(member(frame, "identity"), "source_sha256") == member(p, "source_sha256") &&
      member(member(frame, "identity"), "case_id") == member(p, "run_id") &&
      is_text(member(source, "job_id"), request.job_id) && unsigned_equals(member(source, "domain"), request.domain) &&
      unsigned_equals(member(source, "sequence"), s) && member(source, "run_id") == member(p, "run_id") &&
      member(source, "source_sha256") == member(p, "source_sha256") &&
      member(source, "run_manifest") == member(p, "run_manifest") && member(source, "commit") == member(p, "commit");
  if (!authentic) return refusal("The local converted receipt lost its source, run, domain or time authority.");

  const std::string* store_text = member(frame, "store_root").as_string();
  if (store_text == nullptr) return refusal("Converted frame has no local store root.");
  const std::string* hour_text = member(frame, "hour_path").as_string();
  if (hour_text == nullptr) return refusal("Converted frame has no local hour file.");
  constexpr std::string_view kStoreOutside =
      "Converted native files are outside their verified local store or have changed length.";
  auto store = resolved_reply_path(*store_text, kStoreOutside);
  if (!store) return std::unexpected(store.error());
  // path_is_within also accepts the directory itself, so equality is excluded separately: the
  // frame's store must lie below archive/store.
  if (!path_is_within(*store, archive / "store") || *store == archive / "store") return refusal(kStoreOutside);
  auto hour = resolved_reply_path(*hour_text, kStoreOutside);
  if (!hour) return std::unexpected(hour.error());
  // The hour file is held against the frame's own store and not just the archive, so a file from a
  // sibling store is refused.
  if (!path_is_within(*hour, *store) || hour->extension() != ".sks") return refusal(kStoreOutside);
  auto length = local_file_length(*hour);
  if (!length) return std::unexpected(length.error());
  const auto sks_bytes = member(frame, "sks_bytes").as_u64();
  // The recorded length must be nonzero and equal the size on disk. This catches a file cut short
  // or extended without reading it.
  if (!sks_bytes || *sks_bytes == 0 || *sks_bytes != *length) return refusal(kStoreOutside);

  // These two calls look at the digest values alone; neither the hour file nor the grid is hashed
  // here.
  if (auto ok = check_sha256_value(member(frame, "sks_sha256"), "converted hour"); !ok) return ok;
  return check_sha256_value(member(frame, "grid_sha256"), "converted grid");
}

}  // namespace

// Also true when the commit or its sequence is missing or not an unsigned number, and for any
// negative requested sequence.
bool commit_sequence_differs(const json::Value& object, std::int64_t sequence) {
  return !signed_sequence_equals(member(member(object, "commit"), "sequence"), sequence);
}

// Works from the cheap claims to the costly ones: job and schema, frame identity, location and
// length on disk, then the hashed manifest and commit. The frame's bytes are not read here;
// verify_artifact_digest does that.
std::expected<NodeReplyOutcome, std::string> apply_sync_artifacts(const verb::SyncArtifacts& request,
                                                                  const json::Value& reply) {
  const json::Value& a = member(reply, "artifacts");
  // A null pointer means that waiting is missing or not a boolean. Such a reply is refused instead
  // of being taken as ready.
  const bool* waiting = member(a, "waiting").as_bool();
  if (!is_text(member(a, "schema"), "nimbra.remote-artifacts.v1") || !is_text(member(a, "job_id"), request.job_id) ||
      waiting == nullptr || !member(reply, "transferred_bytes").as_u64()) {
    return refusal("Node artifact reply is incomplete or belongs to a different job.");
  }
  // A recovery notice says that a retained object was corrupt. It only makes sense if the request
  // was for a retained frame and the frame is still pending, so a notice in a ready reply is
  // refused.
  if (const json::Value* recovery = reply.find("cache_recovery")) {
    if (!request.retained || !*waiting || !is_text(member(*recovery, "schema"), "tessor.artifact-cache-recovery.v1") ||
        !is_text(member(*recovery, "reason"), "corrupt_retained_object")) {
      return refusal("Invalid retained-frame cache recovery response.");
    }
    if (auto ok = check_sha256_value(member(*recovery, "sha256"), "retained frame"); !ok) {
      return std::unexpected(ok.error());
    }
  }
  if (*waiting) return NodeReplyOutcome::with_document(NodeOutcomeKind::ArtifactsSynced, reply);
  const auto* frames = member(a, "frames").as_array();
  if (frames == nullptr || frames->size() != 1) return refusal("Node must return one selected-domain frame.");
  const json::Value& f = frames->front();
  if (!unsigned_equals(member(f, "domain"), request.domain))
    return refusal("Node artifact belongs to a different domain.");
  // The sequence is compared only if the request named one; otherwise a frame of any time is
  // accepted.
  if (request.sequence && commit_sequence_differs(f, *request.sequence)) {
    return refusal("Node artifact belongs to a different requested time.");
  }
  // Has to stay ahead of the path test below, which dereferences sha256 as a string.
  for (const char* name : {"sha256", "id"}) {
    if (auto ok = check_sha256_value(member(f, name), "artifact"); !ok) return std::unexpected(ok.error());
  }
  const std::string* path = member(f, "path").as_string();
  if (path == nullptr) return refusal("Downloaded frame has no local path.");

  constexpr std::string_view kNotOwned = "Downloaded artifact path or byte length disagrees with its owned cache.";
  auto objects = canonical_local_path(request.cache_dir / "objects");
  if (!objects) return std::unexpected(objects.error());
  auto local = resolved_reply_path(*path, kNotOwned);
  if (!local) return std::unexpected(local.error());
  // Objects are named by content: digest ab12... must be at objects/ab12....wrf. The comparison
  // uses the resolved path, so a link in a parent directory cannot make another location pass.
  if (*local != *objects / (*member(f, "sha256").as_string() + ".wrf")) return refusal(kNotOwned);
  auto length = local_file_length(*local);
  if (!length) return std::unexpected(length.error());
  const auto size = member(f, "size_bytes").as_u64();
  // The size must lie between 1 and kArtifactMaxBytes and match the disk. The upper bound also
  // limits how much verify_artifact_digest reads later.
  if (!size || *size < 1 || *size > kArtifactMaxBytes || *size != *length) return refusal(kNotOwned);

  // Index 0 is the run manifest and index 1 the commit event. The references taken after the loop
  // depend on this order.
  json::Value documents[2];
  const json::Value* sources[2] = {&member(a, "run_manifest"), &member(f, "commit")};
  for (int i = 0; i < 2; ++i) {
    auto doc = exact_json(*sources[i], "Artifact authority has no exact UTF-8 bytes.",
                          "Artifact source authority changed during transfer.");
    if (!doc) return std::unexpected(doc.error());
    documents[i] = std::move(*doc);
  }
  const json::Value& manifest = documents[0];
  const json::Value& event = documents[1];
  auto folder = check_producer_binding(a, manifest);
  if (!folder) return std::unexpected(folder.error());
  const json::Value& commit = member(f, "commit");
  // Links the frame to its run step by step: the manifest matches the reply's run and process, its
  // events_path is the file the commit came from, and the event matches the frame's domain, remote
  // path, time and sequence. One broken link refuses the frame.
  const bool same =
      is_text(member(manifest, "schema"), "nimbra.run-manifest.v1") &&
      member(manifest, "run_id") == member(a, "run_id") && member(manifest, "pid") == member(a, "remote_pid") &&
      is_text(member(manifest, "run_dir"), *folder) &&
      member(manifest, "events_path") == member(commit, "remote_path") &&
      is_text(member(event, "schema_version"), "nimbra.run-plan.event.v1") &&
      is_text(member(event, "event"), "output_committed") && member(event, "domain") == member(f, "domain") &&
      member(event, "path") == member(f, "remote_path") && member(event, "valid_time") == member(f, "valid_time") &&
      member(event, "sequence") == member(commit, "sequence");
  if (!same) return refusal("Downloaded frame disagrees with its native run and commit identity.");
  return NodeReplyOutcome::with_document(NodeOutcomeKind::ArtifactsSynced, reply);
}

// Hashes the downloaded file and compares the result with the digest it is named by. A reply
// without exactly one frame, a path and a digest text has nothing to hash and returns success;
// apply_sync_artifacts is where a ready reply of that shape is refused.
std::expected<void, std::string> verify_artifact_digest(const json::Value& reply) {
  const auto* frames = member(member(reply, "artifacts"), "frames").as_array();
  if (frames == nullptr || frames->size() != 1) return {};
  const json::Value& f = frames->front();
  const std::string* path = member(f, "path").as_string();
  const std::string* name = member(f, "sha256").as_string();
  if (path == nullptr || name == nullptr) return {};
  // Streamed in 64 KiB blocks; the length was bounded when the reply was accepted.
  auto digest = base::sha256::file_hex(*path, 65536);
  if (!digest) return std::unexpected(digest.error().text);
  // The computed digest is in lower case, so the name is folded first: AB12 compares as ab12. Only
  // A to F change, and any other character is left to fail the comparison.
  std::string lower = *name;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](char c) { return static_cast<char>(c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c); });
  if (*digest != lower) {
    return refusal("Downloaded artifact bytes do not match their SHA-256 name.");
  }
  return {};
}

std::expected<NodeReplyOutcome, std::string> apply_sync_processed_frame(const verb::SyncProcessedFrame& request,
                                                                        const json::Value& reply) {
  const json::Value& p = member(reply, "processed_frame");
  const bool* waiting = member(p, "waiting").as_bool();
  if (!is_text(member(p, "schema"), "tessor.remote-processed-frame.v1") ||
      !is_text(member(p, "job_id"), request.job_id) || !unsigned_equals(member(p, "domain"), request.domain) ||
      waiting == nullptr) {
    return refusal("Converted fields belong to a different job or domain.");
  }
  // Stays empty for a sequence that is missing, 0 or above the signed 64-bit maximum. The cast to
  // int64_t below therefore cannot change the value.
  std::optional<std::uint64_t> s;
  if (const auto n = member(p, "sequence").as_u64();
      n && *n >= 1 && *n <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    s = n;
  }
  // A mismatch is tolerated in one case: the reply is waiting and has neither a sequence nor a
  // commit yet. With 5 requested, a waiting reply with a null sequence goes on, while one with
  // sequence 6 is refused.
  if (request.sequence && (!s || static_cast<std::int64_t>(*s) != *request.sequence)) {
    if (!*waiting || !member(p, "sequence").is_null() || !member(p, "commit").is_null()) {
      return refusal("Converted fields belong to a different requested forecast time.");
    }
  }
  const json::Value& processing = member(p, "processing");
  // Progress is optional, but must belong to this job when given. The state "failed" is accepted
  // here as a valid report; remote_frame_status turns it into the failure shown.
  if (!processing.is_null()) {
    const std::string* state = member(processing, "state").as_string();
    if (!is_text(member(processing, "schema"), "tessor.native-store-queue.v1") ||
        !is_text(member(processing, "job_id"), request.job_id) || state == nullptr ||
        std::find(kConversionStates.begin(), kConversionStates.end(), *state) == kConversionStates.end()) {
      return refusal("Native conversion progress belongs to another job or schema.");
    }
  }
  // Runs before the waiting test so that a manifest or commit sent early with a pending reply is
  // still checked.
  if (auto ok = converted_producer(request, p, *waiting, s); !ok) return std::unexpected(ok.error());
  if (*waiting) {
    if (!member(p, "local_result_path").is_null())
      return refusal("A pending conversion cannot supply a ready local result.");
    return NodeReplyOutcome::with_document(NodeOutcomeKind::ConvertedFieldsSynced, reply);
  }
  // A ready reply must have a sequence, because the local file checks compare the receipt with it.
  // A transfer count of 0 is fine; only a missing or non-numeric one is refused.
  if (!s || !member(p, "transferred_bytes").as_u64()) {
    return refusal("Ready converted fields have no exact sequence or transfer count.");
  }
  if (auto ok = check_sha256_value(member(p, "source_sha256"), "converted source"); !ok)
    return std::unexpected(ok.error());
  const json::Value& archive = member(p, "archive");
  // Secures the string that converted_local_files dereferences, so it must come before that call.
  if (member(archive, "sha256").as_string() == nullptr) return refusal("Converted store has no archive identity.");
  if (auto ok = check_sha256_value(member(archive, "sha256"), "converted archive"); !ok) {
    return std::unexpected(ok.error());
  }
  const auto archive_bytes = member(archive, "size_bytes").as_u64();
  if (!archive_bytes || *archive_bytes == 0) return refusal("Converted store archive has no byte length.");
  if (auto ok = converted_local_files(request, p, *s); !ok) return std::unexpected(ok.error());
  return NodeReplyOutcome::with_document(NodeOutcomeKind::ConvertedFieldsSynced, reply);
}

// The frame check is left entirely to verify_viewer_frame. The outcome kind differs from that of
// the first version, so the two replies stay distinguishable.
std::expected<NodeReplyOutcome, std::string> apply_sync_processed_frame_v2(const verb::SyncProcessedFrameV2& request,
                                                                           const json::Value& reply) {
  if (auto ok = verify_viewer_frame(request, member(reply, "processed_frame")); !ok) return std::unexpected(ok.error());
  return NodeReplyOutcome::with_document(NodeOutcomeKind::ProcessedFrameSynced, reply);
}

// Unlike the other requests, this one always has a sequence, so a reply must match it even while
// waiting.
std::expected<NodeReplyOutcome, std::string> apply_sync_native_plots(const verb::SyncNativePlots& request,
                                                                     const json::Value& reply) {
  const json::Value& n = member(reply, "native_plots");
  const bool* waiting = member(n, "waiting").as_bool();
  if (!is_text(member(n, "schema"), "tessor.native-plots.v1") || !is_text(member(n, "job_id"), request.job_id) ||
      !unsigned_equals(member(n, "domain"), request.domain) ||
      !signed_sequence_equals(member(n, "sequence"), request.sequence) || waiting == nullptr) {
    return refusal("Native plots belong to a different job, domain or forecast time.");
  }
  if (*waiting) return NodeReplyOutcome::with_document(NodeOutcomeKind::NativePlotsSynced, reply);
  const std::string* texts[2] = {};
  const char* names[2] = {"run_manifest", "commit"};
  // Both hashes are checked before either text is parsed, so a changed commit is reported as
  // changed even if the manifest is not valid JSON.
  for (int i = 0; i < 2; ++i) {
    const json::Value& doc = member(n, names[i]);
    texts[i] = member(doc, "utf8").as_string();
    if (texts[i] == nullptr) return refusal("Native plots have no exact source authority.");
    if (!is_text(member(doc, "sha256"), base::sha256::hex(std::string_view(*texts[i])))) {
      return refusal("Native plot authority changed.");
    }
  }
  json::Value parsed[2];
  for (int i = 0; i < 2; ++i) {
    auto v = json::parse_value(*texts[i]);
    if (!v) return std::unexpected(v.error().message());
    parsed[i] = std::move(*v);
  }
  const json::Value& manifest = parsed[0];
  const json::Value& event = parsed[1];
  auto folder = check_producer_binding(n, manifest);
  if (!folder) return std::unexpected(folder.error());
  // The event's sequence and domain are compared with the request itself, not with the reply's
  // copies, so the hashed document has to agree with what was asked.
  const bool same = is_text(member(manifest, "schema"), "nimbra.run-manifest.v1") &&
                    member(manifest, "run_id") == member(n, "run_id") &&
                    member(manifest, "pid") == member(n, "remote_pid") &&
                    is_text(member(manifest, "run_dir"), *folder) &&
                    member(manifest, "events_path") == member(member(n, "commit"), "remote_path") &&
                    is_text(member(event, "event"), "output_committed") &&
                    signed_sequence_equals(member(event, "sequence"), request.sequence) &&
                    unsigned_equals(member(event, "domain"), request.domain) &&
                    member(event, "valid_time") == member(n, "valid_time");
  if (!same) return refusal("Native plots disagree with the committed forecast frame.");

  const std::string* gallery_text = member(n, "gallery_path").as_string();
  if (gallery_text == nullptr) return refusal("Native gallery has no local path.");
  constexpr std::string_view kOutside = "Native gallery is outside its owned cache.";
  auto cache = canonical_local_path(request.cache_dir);
  if (!cache) return std::unexpected(cache.error());
  auto gallery = resolved_reply_path(*gallery_text, kOutside);
  if (!gallery) return std::unexpected(gallery.error());
  // The gallery may lie at any depth below the cache, but its resolved file name must be
  // index.html.
  if (!path_is_within(*gallery, *cache) || gallery->filename() != "index.html") return refusal(kOutside);
  auto length = local_file_length(*gallery);
  if (!length) return std::unexpected(length.error());
  // The length is tested before reading, and the read is bounded as well. A file that grows in
  // between ends in EFBIG and gets the same refusal.
  if (*length > kGalleryMaxBytes) return refusal(kOutside);
  auto bytes = base::fs::read_bounded(*gallery, kGalleryMaxBytes);
  if (!bytes) {
    if (bytes.error().code == EFBIG) return refusal(kOutside);
    return std::unexpected(bytes.error().text);
  }
  // The hash is taken over the buffer just read, so the digest and the size limit apply to the
  // same bytes.
  if (!is_text(member(n, "gallery_sha256"), base::sha256::hex(std::span<const std::byte>(*bytes)))) {
    return refusal("Native gallery checksum changed.");
  }
  return NodeReplyOutcome::with_document(NodeOutcomeKind::NativePlotsSynced, reply);
}

// Returns the deferred hash check for a synced artifact, or nothing when the request, the outcome
// or a pending frame leaves no file to hash.
std::optional<FileCheck> artifact_file_check(const NodeRequestVerb& request, const NodeReplyOutcome& outcome) {
  if (request.kind() != NodeVerbKind::SyncArtifacts || outcome.kind != NodeOutcomeKind::ArtifactsSynced)
    return std::nullopt;
  // Compares with an explicit false, so a missing or malformed waiting value also yields no check.
  if (member(member(outcome.document, "artifacts"), "waiting") != json::Value(false)) return std::nullopt;
  // The closure holds its own copy of the reply, so it stays valid after the outcome is gone.
  return FileCheck([reply = outcome.document] { return verify_artifact_digest(reply); });
}

}  // namespace tessor_tui::remote
