/*
 * Decides whether a reply describing one processed frame may be accepted for the request that
 * asked for it, returning nothing on success and the text of the first failed check otherwise. The
 * checks run from the reply inward: identity, sequence and products, then the producer and commit
 * records, the cache folder, the local receipt, the times and last each member file. A waiting
 * frame stops after the producer and commit checks, since it has no local result yet. From the
 * lease onward a shared lock is held, so receipt and members are read under it. Later steps rely
 * on earlier ones having passed, so their order matters.
 */
#include "tessor_tui/remote/frame_verification.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <limits>
#include <optional>
#include <set>
#include <vector>

#include "base/checked.hpp"
#include "base/fs.hpp"
#include "base/lock.hpp"
#include "base/hash/sha256.hpp"
#include "tessor_tui/local_progress/timestamps.hpp"
#include "tessor_tui/remote/authority.hpp"

namespace tessor_tui::remote {

namespace {

using Check = std::expected<void, std::string>;
namespace stdfs = std::filesystem;

// Also the upper bound for lead seconds in frame_times; values up to here convert from unsigned to
// signed 64-bit without changing.
constexpr std::int64_t kMaxSequence = std::numeric_limits<std::int64_t>::max();

// S: the frame's "sequence" when it is a non-negative integer.
struct FrameSequence {
  std::optional<std::uint64_t> value;
  [[nodiscard]] bool positive() const noexcept {
    // Zero counts as not positive, so a sequence of 0 is treated like a missing one. The upper
    // bound lets verify_viewer_frame cast the value to std::int64_t before comparing it with the
    // request.
    return value && *value >= 1 && *value <= static_cast<std::uint64_t>(kMaxSequence);
  }
  // V is a non-negative integer equal to a positive S, or neither is.
  [[nodiscard]] bool met_by(const json::Value& v) const noexcept {
    // With S = 5, a V of 5 passes, while 6 or null fails. With S missing or 0, a null V passes but
    // a V of 0 fails, because V is then an integer while S is not positive.
    const auto n = v.as_u64();
    return n ? (positive() && *n == *value) : !positive();
  }
};

// Pads to two digits: 2 gives "d02" and 12 gives "d12".
std::string domain_text(std::uint32_t domain) { return fmt::format("d{:02}", domain); }

// Hands back a reference rather than a copy, so the value passed in has to outlive the result.
const json::Value& key(const json::Value& v, std::string_view name) { return v.at_or_null(name); }

// Has to run first: it establishes that "waiting" is a boolean, which verify_viewer_frame later
// dereferences without a test. A null run_id is accepted even when the request expects a certain
// run; a run_id that is present must match it.
Check frame_identity(const verb::SyncProcessedFrameV2& request, const json::Value& frame) {
  const auto domain = key(frame, "domain").as_u64();
  const json::Value& run_id = key(frame, "run_id");
  const bool ok =
      frame.as_object() != nullptr && is_text(key(frame, "schema"), "tessor.remote-processed-frame.v2") &&
      is_text(key(frame, "job_id"), request.job_id) && domain && *domain == request.domain &&
      key(frame, "waiting").as_bool() != nullptr && is_text(key(frame, "profile"), request.viewer.profile) &&
      (!request.viewer.expected_run_id || run_id.is_null() || is_text(run_id, *request.viewer.expected_run_id));
  if (!ok) return refusal("Native viewer reply belongs to another job, run, domain or profile.");
  return {};
}

// Sorted and without duplicates, so the order and repeats in the request do not matter: {"wind",
// "rain", "wind"} becomes ["rain", "wind"]. The frame's own list is compared as it stands and has
// to be in this form already.
json::Value requested_products(const std::vector<std::string>& products) {
  std::vector<std::string> sorted = products;
  std::sort(sorted.begin(), sorted.end());
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  json::Value::Array out;
  for (auto& p : sorted) out.emplace_back(std::move(p));
  return json::Value(std::move(out));
}

// Steps of the producer and commit records; `ready` frames need both.
Check producer_and_commit(const verb::SyncProcessedFrameV2& request, const json::Value& frame, bool waiting,
                          const FrameSequence& seq) {
  const json::Value& manifest_doc = key(frame, "run_manifest");
  // A waiting frame may lack the manifest, and then its commit is not looked at. Once a record is
  // present it is checked in full, waiting or not.
  if (manifest_doc.is_null()) {
    if (!waiting) return refusal("Ready viewer frame has no run manifest.");
    return {};
  }
  auto manifest = read_viewer_source_authority(manifest_doc);
  if (!manifest) return std::unexpected(manifest.error());
  // The folder returned here is what both run_dir and outputs_dir of the manifest must equal
  // below, so a run that writes its outputs elsewhere is refused.
  auto run_folder = check_producer_binding(frame, *manifest);
  if (!run_folder) return std::unexpected(run_folder.error());
  const json::Value folder(*run_folder);
  // Comparing the pid with the frame's remote_pid is not enough, as two nulls or two zeros would
  // be equal; it must also be an integer of at least 1.
  const auto pid = key(*manifest, "pid").as_u64();
  if (!is_text(key(*manifest, "schema"), "nimbra.run-manifest.v1") ||
      key(*manifest, "run_id") != key(frame, "run_id") || key(*manifest, "pid") != key(frame, "remote_pid") || !pid ||
      *pid < 1 || key(*manifest, "run_dir") != folder || key(*manifest, "outputs_dir") != folder) {
    return refusal("Viewer reply lost its original native producer.");
  }
  const json::Value& commit_doc = key(frame, "commit");
  if (commit_doc.is_null()) {
    if (!waiting) return refusal("Ready viewer frame has no source commit.");
    return {};
  }
  auto event = read_viewer_source_authority(commit_doc);
  if (!event) return std::unexpected(event.error());
  const auto event_domain = key(*event, "domain").as_u64();
  // The sequence is matched twice, in the event itself and in the commit record that wraps it.
  // Matching remote_path with the manifest's events_path ties the commit to the event log of this
  // same run.
  if (!is_text(key(*event, "schema_version"), "nimbra.run-plan.event.v1") ||
      !is_text(key(*event, "event"), "output_committed") || !event_domain || *event_domain != request.domain ||
      !seq.met_by(key(*event, "sequence")) || !seq.met_by(key(commit_doc, "sequence")) ||
      key(*event, "valid_time") != key(frame, "valid_time") ||
      key(*manifest, "events_path") != key(commit_doc, "remote_path")) {
    return refusal("Viewer reply lost its selected native frame commit.");
  }
  return {};
}

// The owned local path of `value`, required to equal `expected`.
Check owned_path_equals(const json::Value& value, const stdfs::path& expected, std::string_view refused) {
  // A path that cannot be accepted as an owned local one keeps its own error; `refused` is used
  // only when the path is valid but a different one.
  auto owned = owned_local_path(value);
  if (!owned) return std::unexpected(owned.error());
  if (*owned != expected) return refusal(refused);
  return {};
}

Check receipt_matches_frame(const verb::SyncProcessedFrameV2& request, const json::Value& frame,
                            const json::Value& receipt, const stdfs::path& lease) {
  constexpr std::string_view kChanged = "Local viewer result changed its source, native frame or reader lease.";
  // The receipt schema depends on the profile: "viewer-2d-v1" uses v2 and every other profile v1.
  const std::string_view schema =
      request.viewer.profile == "viewer-2d-v1" ? "tessor.wrf-process-result.v2" : "tessor.wrf-process-result.v1";
  const json::Value& rframe = key(receipt, "frame");
  const json::Value& identity = key(rframe, "identity");
  // The receipt's frame must equal the reply's "frame" as a whole, so the identity fields tested
  // after it hold for both documents. For domain 2 the receipt must say "d02" and the model
  // "wrf-d02".
  const bool ok =
      is_text(key(receipt, "schema"), schema) && is_text(key(receipt, "domain"), domain_text(request.domain)) &&
      rframe == key(frame, "frame") && is_text(key(rframe, "schema"), "tessor.companion-store-frame.v1") &&
      is_text(key(identity, "source"), "tessor") &&
      is_text(key(identity, "model"), "wrf-" + domain_text(request.domain)) && key(identity, "member").is_null() &&
      key(identity, "case_id") == key(frame, "run_id") && key(identity, "source_sha256") == key(frame, "source_sha256");
  if (!ok) return refusal(kChanged);
  if (auto same = owned_path_equals(key(rframe, "cache_lease_path"), lease, kChanged); !same) return same;
  const json::Value& source = key(receipt, "remote_source");
  // Compared one by one so that the error can name the field that differs.
  for (std::string_view name :
       {"job_id", "run_id", "domain", "sequence", "source_sha256", "run_manifest", "commit", "publication_sha256"}) {
    if (key(source, name) != key(frame, name)) {
      return std::unexpected(fmt::format("Local viewer result lost its {} authority.", name));
    }
  }
  return {};
}

Check frame_times(const json::Value& frame, const json::Value& identity) {
  const auto valid_unix = key(identity, "valid_unix").as_i64();
  if (!valid_unix) return refusal("Viewer frame has no exact valid UTC.");
  const auto lead = key(identity, "lead_seconds").as_u64();
  if (!lead) return refusal("Viewer frame has no exact lead seconds.");
  const std::string* valid_time = key(frame, "valid_time").as_string();
  if (valid_time == nullptr) return refusal("Viewer frame has no committed valid time.");
  // The parsed time is in milliseconds and valid_unix in seconds, so they are compared at
  // millisecond precision: 1700000000 must meet exactly 1700000000000, and a time half a second
  // later is refused.
  auto ms = local_progress::parse_native_timestamp(*valid_time);
  if (!ms) return std::unexpected(ms.error());
  constexpr std::string_view kChanged = "Viewer frame changed its exact UTC initialization, lead or valid time.";
  std::int64_t expected_ms = 0;
  // An overflowing product is refused like a mismatch, so no wrapped value is ever compared.
  if (__builtin_mul_overflow(*valid_unix, std::int64_t{1000}, &expected_ms) || *ms != expected_ms) {
    return refusal(kChanged);
  }
  const auto frame_lead = key(frame, "lead_seconds").as_u64();
  if (!frame_lead || *frame_lead != *lead) return refusal(kChanged);
  std::int64_t init = 0;
  const auto initialization = key(frame, "initialization_unix").as_i64();
  // The bound is tested first because the cast after it needs a lead that fits a signed value.
  // Initialization is valid time minus lead: 1700000000 with a lead of 21600 requires 1699978400.
  // A very negative valid time can still overflow the subtraction, which is refused too.
  if (*lead > static_cast<std::uint64_t>(kMaxSequence) ||
      __builtin_sub_overflow(*valid_unix, static_cast<std::int64_t>(*lead), &init) || !initialization ||
      *initialization != init) {
    return refusal(kChanged);
  }
  return {};
}

// Links three things for one member: the frame's description, the receipt's entry with the same
// key, and the file on disk. `seen` is shared across the calls for one frame and collects the keys
// met so far.
Check check_member(const json::Value& member, const json::Value& files, const json::Value& rframe,
                   const stdfs::path& store, std::set<std::string>& seen) {
  const std::string* name = key(member, "key").as_string();
  if (name == nullptr) return refusal("Viewer member key is missing.");
  if (!seen.insert(*name).second) return refusal("Viewer member key is duplicated.");
  if (auto ok = check_sha256_value(key(member, "sha256"), "viewer member"); !ok) return ok;
  const auto bytes = key(member, "bytes").as_u64();
  if (key(member, "grid_sha256") != key(rframe, "grid_sha256") || !bytes || *bytes < 1 ||
      *bytes > kViewerMemberMaxBytes) {
    return refusal("Viewer member has invalid size or moving-grid identity.");
  }
  const json::Value* entry = find_entry_by_key(files, *name);
  if (entry == nullptr) return refusal("Local viewer member is missing.");
  auto path = owned_local_path(key(*entry, "path"));
  if (!path) return std::unexpected(path.error());
  struct stat st {};
  if (::stat(path->c_str(), &st) != 0) {
    // Saved at once, since later calls may overwrite errno.
    const int e = errno;
    return std::unexpected(base::fs::os_error_text(e));
  }
  const std::uint64_t entry_bytes = key(*entry, "bytes").as_u64().value_or(0);
  // The path must lie below the store and not be the store itself. The length on disk is compared
  // with the receipt's entry here, before the whole file is read for its checksum.
  if (!path_is_within(*path, store) || *path == store || key(*entry, "relative_path") != key(member, "relative_path") ||
      static_cast<std::uint64_t>(st.st_size) != entry_bytes) {
    return refusal("Local viewer member escaped its store or changed length.");
  }
  // Metadata members may differ from the frame in size and checksum, so for them the file is held
  // only to the receipt's entry. For other kinds entry and frame must agree, which makes the
  // digest below vouch for the frame's checksum as well.
  if (!is_text(key(member, "kind"), "metadata") &&
      (key(*entry, "sha256") != key(member, "sha256") || key(*entry, "bytes") != key(member, "bytes"))) {
    return refusal("Native weather member changed during local transfer.");
  }
  auto digest = base::sha256::file_hex(*path, 65536);
  if (!digest) return std::unexpected(digest.error().text);
  if (!is_text(key(*entry, "sha256"), *digest)) return refusal("Local viewer member checksum changed.");
  return {};
}

}  // namespace

// Returns the first match as a pointer into `entries`, valid only while that array is left
// unchanged. Elements that are not objects are skipped, and a value that is not an array gives
// nullptr.
const json::Value* find_entry_by_key(const json::Value& entries, std::string_view name) noexcept {
  const auto* array = entries.as_array();
  if (array == nullptr) return nullptr;
  for (const auto& e : *array) {
    if (e.as_object() != nullptr && is_text(e.at_or_null("key"), name)) return &e;
  }
  return nullptr;
}

std::expected<void, std::string> verify_viewer_frame(const verb::SyncProcessedFrameV2& request,
                                                     const json::Value& frame, std::chrono::milliseconds lease_wait) {
  if (auto ok = frame_identity(request, frame); !ok) return ok;
  const FrameSequence seq{key(frame, "sequence").as_u64()};
  // positive() is tested before the cast and also before the dereference, as it is false for an
  // empty value. A request without a sequence accepts whichever one the frame carries.
  if (request.sequence && (!seq.positive() || static_cast<std::int64_t>(*seq.value) != *request.sequence)) {
    return refusal("Native viewer selected another committed time.");
  }
  const json::Value& processing = key(frame, "processing");
  if (!is_text(key(processing, "schema"), "tessor.native-store-queue.v2") ||
      !is_text(key(processing, "job_id"), request.job_id)) {
    return refusal("Native viewer progress belongs to another job or schema.");
  }
  // Products are compared only for this profile and only when the request names some; an empty
  // list leaves the choice open.
  if (request.viewer.profile == "viewer-2d-v1" && !request.viewer.products.empty() &&
      key(frame, "selection_products") != requested_products(request.viewer.products)) {
    return refusal("Native viewer products changed during the request.");
  }
  const bool waiting = *key(frame, "waiting").as_bool();
  if (auto ok = producer_and_commit(request, frame, waiting, seq); !ok) return ok;
  // A waiting frame ends here, before the cache is looked at, and must not name a local result.
  if (waiting) {
    if (!key(frame, "local_result_path").is_null())
      return refusal("Pending viewer frame supplied a ready local receipt.");
    return {};
  }

  // The publication.
  const std::string* publication = key(frame, "publication_sha256").as_string();
  if (publication == nullptr) return refusal("Viewer publication has no immutable identity.");
  // Checked before the string becomes a path component below; joining an absolute path with
  // operator/ would drop the root altogether.
  if (auto ok = check_sha256_value(key(frame, "publication_sha256"), "viewer publication"); !ok) return ok;
  if (auto ok = check_sha256_value(key(frame, "source_sha256"), "viewer source"); !ok) return ok;
  auto root = canonical_local_path(request.cache_dir);
  if (!root) return std::unexpected(root.error());
  const stdfs::path object_dir = *root / "objects" / *publication;
  constexpr std::string_view kEscaped = "Viewer publication escaped its bounded local cache.";
  // Tested on the joined path itself, before it is made canonical. The canonical form must then
  // equal the joined path, so the object folder has to sit directly at objects/<digest> under the
  // root.
  if (is_symbolic_link(object_dir)) return refusal(kEscaped);
  auto object_canonical = canonical_local_path(object_dir);
  if (!object_canonical) return std::unexpected(object_canonical.error());
  if (*object_canonical != object_dir) return refusal(kEscaped);
  if (auto ok = owned_path_equals(key(frame, "cache_root"), *root, kEscaped); !ok) return ok;
  if (auto ok = owned_path_equals(key(frame, "object_root"), object_dir, kEscaped); !ok) return ok;

  // The reader lease, held until this check returns.
  const stdfs::path lease = *root / "leases" / (*publication + ".lock");
  if (auto ok = owned_path_equals(key(frame, "cache_lease_path"), lease,
                                  "Viewer reader lease belongs to another cache object.");
      !ok) {
    return ok;
  }
  // Taken before the receipt is opened, so the receipt and the members are read under one lease. A
  // lock still held by another after lease_wait gets its own message, apart from the system errors
  // passed on below.
  auto held = base::lock::acquire_shared(lease, lease_wait);
  if (!held) {
    if (held.error().kind == base::lock::AcquireError::Locked) return refusal(kViewerLeaseBusy);
    return std::unexpected(held.error().io.text);
  }

  // The local receipt.
  const stdfs::path receipt_path = object_dir / "native-result.json";
  if (auto ok = owned_path_equals(key(frame, "local_result_path"), receipt_path,
                                  "Viewer result receipt escaped its object directory.");
      !ok) {
    return ok;
  }
  auto receipt = json::read_json_document(receipt_path, kViewerReceiptBytes);
  if (!receipt) return std::unexpected(receipt.error());
  if (auto ok = receipt_matches_frame(request, frame, *receipt, lease); !ok) return ok;
  const json::Value& rframe = key(*receipt, "frame");
  if (auto ok = frame_times(frame, key(rframe, "identity")); !ok) return ok;

  // The members.
  const auto* members = key(frame, "members").as_array();
  // Between 1 and kViewerMaxMembers entries; an empty catalog is refused rather than passed with
  // nothing checked.
  if (members == nullptr || members->empty() || members->size() > kViewerMaxMembers) {
    return refusal("Viewer member catalog is missing or excessive.");
  }
  const json::Value& files = key(*receipt, "files");
  // Equal counts, together with unique member keys that must each be found, pair the two lists one
  // to one. With 3 members and 3 files, an extra or repeated file entry would leave some member
  // without a match.
  if (files.as_array() == nullptr || files.as_array()->size() != members->size()) {
    return refusal("Local viewer member catalog changed.");
  }
  const stdfs::path store = object_dir / "store";
  std::set<std::string> seen;
  for (const auto& member : *members) {
    if (auto ok = check_member(member, files, rframe, store, seen); !ok) return ok;
  }
  // Each member's grid checksum was compared with this one in the loop, so checking its form once
  // covers them all.
  return check_sha256_value(key(rframe, "grid_sha256"), "viewer grid");
}

}  // namespace tessor_tui::remote
