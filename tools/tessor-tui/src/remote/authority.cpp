/*
 * Establishes that producer documents carried in a node reply are intact and all describe one run.
 * Such a document holds its text and the SHA-256 of that text; it is parsed only after length and
 * hash have passed. check_producer_binding builds on this to connect a job's output root, its
 * parent run and the stamped run below it, and returns the folder that callers compare with the
 * manifest. The path and digest helpers support the checks on local files, and remote_frame_status
 * turns a frame object into a line for the user. Nothing is kept between calls, and failures come
 * back as texts.
 */
#include "tessor_tui/remote/authority.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "base/fs.hpp"
#include "base/hash/sha256.hpp"
#include "base/text/utf8.hpp"
#include "tessor_tui/remote/node_request.hpp"

namespace tessor_tui::remote {

namespace {

// One wording per point where read_authority can fail, so that one routine serves three kinds of
// document.
struct AuthorityMessages {
  std::string_view no_bytes;
  std::string_view too_long;
  std::string_view changed;
  std::string_view not_json;
};

// An overlong document has no wording of its own here: it is reported as a changed hash. The
// converted set does the same, while the viewer set groups it with missing bytes.
constexpr AuthorityMessages kNativeAuthority{
    "Native producer authority has no exact bytes.", "Native producer authority hash changed.",
    "Native producer authority hash changed.", "Native producer authority is not valid JSON."};
constexpr AuthorityMessages kConvertedAuthority{
    "Converted fields have no exact native authority bytes.", "Converted-field native authority checksum changed.",
    "Converted-field native authority checksum changed.", "Converted-field authority is not JSON."};
constexpr AuthorityMessages kViewerAuthority{
    "Viewer authority is missing or excessive.", "Viewer authority is missing or excessive.",
    "Viewer source authority checksum changed.", "Viewer source authority is not JSON."};

// The length limit comes before the hash and the parse, so both work on at most
// kAuthorityMaxBytes. A text of exactly that size passes.
std::expected<json::Value, std::string> read_authority(const json::Value& document, const AuthorityMessages& m) {
  const std::string* bytes = document.at_or_null("utf8").as_string();
  if (document.as_object() == nullptr || bytes == nullptr) return std::unexpected(std::string(m.no_bytes));
  if (bytes->size() > kAuthorityMaxBytes) return std::unexpected(std::string(m.too_long));
  const std::string* digest = document.at_or_null("sha256").as_string();
  // The digest is compared as text without folding case, so one written in upper case counts as
  // changed.
  if (digest == nullptr || *digest != base::sha256::hex(std::string_view(*bytes))) {
    return std::unexpected(std::string(m.changed));
  }
  auto value = json::parse_value(*bytes);
  if (!value) return std::unexpected(std::string(m.not_json));
  return std::move(*value);
}

// Shared by all tests in binding_conditions_hold, so the message does not tell which of them
// failed.
constexpr std::string_view kBindingMismatch =
    "Native producer does not match this job's parent manifest, pointer and configuration receipts.";

// raw is the pointer file's exact text and pointer the trimmed name inside it. For "run-7" plus a
// newline, the name tests see run-7 while the hash covers the newline too.
bool names_one_stamped_run(const json::Value& chain, std::string_view raw, std::string_view pointer) {
  if (raw.size() > 256 || pointer.size() < 4 || !pointer.starts_with("run-")) return false;
  // The name becomes a single component of the stamped path. Without separators or "..", the
  // result stays directly below the chain folder.
  if (pointer.find('/') != std::string_view::npos || pointer.find('\\') != std::string_view::npos ||
      pointer.find("..") != std::string_view::npos || base::utf8::has_control_character(pointer)) {
    return false;
  }
  const std::string* digest = chain.at_or_null("sha256").as_string();
  return digest != nullptr && *digest == base::sha256::hex(raw);
}

const json::Value& remote_path_of(const json::Value& v) { return v.at_or_null("remote_path"); }

// Compares the documents with each other after each has passed its own hash. The parent event must
// have a config_source string, since it is dereferenced here; check_producer_binding tests that
// first.
bool binding_conditions_hold(const json::Value& reply, const json::Value& binding, const json::Value& manifest,
                             const json::Value& parent_manifest, const json::Value& parent_event,
                             const json::Value& producer_event, const std::string& root, const std::string& stamped) {
  // Wrapped as JSON values so that a member that is missing or not a string simply compares
  // unequal.
  const json::Value root_text(root);
  const json::Value stamped_text(stamped);
  if (parent_manifest.at_or_null("schema") != json::Value("nimbra.run-manifest.v1") ||
      parent_manifest.at_or_null("route") != json::Value("prepared")) {
    return false;
  }
  if (parent_manifest.at_or_null("run_dir") != root_text || parent_manifest.at_or_null("outputs_dir") != root_text) {
    return false;
  }
  // Parent and producer must share one process id yet have different run ids. Equal run ids would
  // mean that the parent's manifest was passed off as the stamped run's own.
  if (parent_manifest.at_or_null("pid") != manifest.at_or_null("pid") ||
      parent_manifest.at_or_null("run_id") == manifest.at_or_null("run_id")) {
    return false;
  }
  // With root /out/a and pointer run-7, the parent manifest must come from
  // /out/a/run-manifest.json, the pointer from /out/a/chain/latest-run.txt and the reply's own
  // manifest from /out/a/chain/run-7/run-manifest.json.
  if (remote_path_of(binding.at_or_null("parent_manifest")) != json::Value(root + "/run-manifest.json") ||
      remote_path_of(binding.at_or_null("chain_pointer")) != json::Value(root + "/chain/latest-run.txt")) {
    return false;
  }
  if (remote_path_of(reply.at_or_null("run_manifest")) != json::Value(stamped + "/run-manifest.json")) return false;
  const std::string* config_source = parent_event.at_or_null("config_source").as_string();
  // The producer must have been started from the configuration the parent resolved: for
  // config_source case.toml, plan_source has to read "nimbra go case.toml".
  if (manifest.at_or_null("outputs_dir") != stamped_text ||
      manifest.at_or_null("plan_source") != json::Value("nimbra go " + *config_source)) {
    return false;
  }
  for (const json::Value* event : {&parent_event, &producer_event}) {
    if (event->at_or_null("schema_version") != json::Value("nimbra.run-plan.event.v1") ||
        event->at_or_null("event") != json::Value("resolved_plan")) {
      return false;
    }
  }
  if (parent_event.at_or_null("config_source") != producer_event.at_or_null("config_source") ||
      parent_event.at_or_null("config_sha256") != producer_event.at_or_null("config_sha256")) {
    return false;
  }
  // The sequence on the surrounding object lies outside the hashed text, so it is held against the
  // one inside.
  if (parent_event.at_or_null("sequence") != binding.at_or_null("parent_resolved").at_or_null("sequence") ||
      producer_event.at_or_null("sequence") != binding.at_or_null("producer_resolved").at_or_null("sequence")) {
    return false;
  }
  // Each event must come from the log that its own manifest names: the parent's from the parent's
  // log, the producer's from the stamped run's.
  return parent_manifest.at_or_null("events_path") == remote_path_of(binding.at_or_null("parent_resolved")) &&
         manifest.at_or_null("events_path") == remote_path_of(binding.at_or_null("producer_resolved"));
}

}  // namespace

std::expected<json::Value, std::string> read_native_authority(const json::Value& document) {
  return read_authority(document, kNativeAuthority);
}

std::expected<json::Value, std::string> read_converted_authority(const json::Value& document) {
  return read_authority(document, kConvertedAuthority);
}

std::expected<json::Value, std::string> read_viewer_source_authority(const json::Value& document) {
  return read_authority(document, kViewerAuthority);
}

// Returns the folder the producer must have written to: the output root itself without a binding,
// or root/chain/run-7 with a binding whose pointer is run-7. Callers compare it with the
// manifest's run_dir.
std::expected<std::string, std::string> check_producer_binding(const json::Value& reply_object,
                                                               const json::Value& manifest) {
  const std::string* root = reply_object.at_or_null("remote_output_root").as_string();
  if (root == nullptr) return std::unexpected(std::string("Remote artifact has no job output root."));
  const json::Value* binding = reply_object.find("producer_binding");
  // Only an absent binding means a run directly in the root. One that is present has to pass
  // everything below, with no falling back to the root.
  if (binding == nullptr) return *root;
  if (binding->at_or_null("schema") != json::Value("nimbra.remote-producer-binding.v1")) {
    return std::unexpected(std::string("Unknown native producer binding."));
  }
  auto parent_manifest = read_native_authority(binding->at_or_null("parent_manifest"));
  if (!parent_manifest) return std::unexpected(parent_manifest.error());
  auto parent_event = read_native_authority(binding->at_or_null("parent_resolved"));
  if (!parent_event) return std::unexpected(parent_event.error());
  auto producer_event = read_native_authority(binding->at_or_null("producer_resolved"));
  if (!producer_event) return std::unexpected(producer_event.error());

  const json::Value& chain = binding->at_or_null("chain_pointer");
  const std::string* raw = chain.at_or_null("utf8").as_string();
  if (raw == nullptr) return std::unexpected(std::string("Native chain pointer has no exact bytes."));
  // The trimmed view points into the reply's own string, so the reply must outlive its use. The
  // untrimmed text is passed along as well, because the hash covers it.
  const std::string_view pointer = base::utf8::trim_view(*raw);
  if (!names_one_stamped_run(chain, *raw, pointer)) {
    return std::unexpected(std::string("Native chain pointer does not name one owned stamped run."));
  }
  std::string stamped = *root + "/chain/" + std::string(pointer);

  // Must be settled before binding_conditions_hold, which dereferences the same member.
  const std::string* config_source = parent_event->at_or_null("config_source").as_string();
  if (config_source == nullptr) return std::unexpected(std::string("Native resolved receipt has no config source."));
  const std::string* config_sha = parent_event->at_or_null("config_sha256").as_string();
  if (auto bad = check_sha256_binding(config_sha != nullptr ? *config_sha : std::string_view(),
                                      "native producer configuration")) {
    return std::unexpected(std::move(*bad));
  }
  if (!binding_conditions_hold(reply_object, *binding, manifest, *parent_manifest, *parent_event, *producer_event,
                               *root, stamped)) {
    return std::unexpected(std::string(kBindingMismatch));
  }
  return stamped;
}

// Exact match, including case. A value that is not a string is false, not an error.
bool is_text(const json::Value& value, std::string_view text) noexcept {
  const std::string* s = value.as_string();
  return s != nullptr && *s == text;
}

// check_sha256_binding returns a message when it objects, so a filled result is the failure here.
// A value that is not a string is passed on as empty text.
std::expected<void, std::string> check_sha256_value(const json::Value& value, std::string_view label) {
  const std::string* text = value.as_string();
  if (auto bad = check_sha256_binding(text != nullptr ? std::string_view(*text) : std::string_view(), label)) {
    return std::unexpected(std::move(*bad));
  }
  return {};
}

// Uses lstat, which does not follow the last component. A path that cannot be examined gives
// false; for a missing file, the callers' canonical_local_path then reports the error.
bool is_symbolic_link(const std::filesystem::path& path) noexcept {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// realpath needs every component to exist, so a missing file fails here with the system's text.
// Called with a null buffer it allocates the result, which has to be released with free.
std::expected<std::filesystem::path, std::string> canonical_local_path(const std::filesystem::path& path) {
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) {
    const int e = errno;
    return std::unexpected(base::fs::os_error_text(e));
  }
  return std::filesystem::path(resolved.get());
}

// Compares whole components, so /cache/ab is not within /cache/a, as a string prefix test would
// have it. A path is within itself. Nothing is resolved, so ".." or links must be gone beforehand.
bool path_is_within(const std::filesystem::path& child, const std::filesystem::path& parent) {
  auto c = child.begin();
  for (auto p = parent.begin(); p != parent.end(); ++p, ++c) {
    if (p->empty() && std::next(p) == parent.end()) break;  // a trailing separator
    if (c == child.end() || *c != *p) return false;
  }
  return true;
}

// The tests run on the text as given, since resolving would hide a final link. The result is not
// compared with any directory; its location is left to the caller.
std::expected<std::filesystem::path, std::string> owned_local_path(const json::Value& value) {
  const std::string* text = value.as_string();
  if (text == nullptr) return std::unexpected(std::string("Viewer local file has no path."));
  const std::filesystem::path path(*text);
  if (!text->starts_with('/') || text->find('\0') != std::string::npos || is_symbolic_link(path)) {
    return std::unexpected(std::string("Viewer local path is not an owned absolute file."));
  }
  return canonical_local_path(path);
}

// Returns the id only if the response also has a nonempty state. The state's wording is not
// judged.
std::expected<std::string, std::string> node_response_job_id(const json::Value& job) {
  const std::string* id = job.at_or_null("id").as_string();
  if (id == nullptr) return std::unexpected(std::string("Node response has no job ID."));
  if (auto bad = validate_job_id(*id)) return std::unexpected(std::move(*bad));
  const std::string* state = job.at_or_null("state").as_string();
  if (state == nullptr || state->empty()) return std::unexpected(std::string("Node response has no job state."));
  return *id;
}

// The leading flag is true only for a failed derivation or conversion; waiting and backpressure
// are ordinary progress. The two schemas keep their state in different places: version 2 on the
// frame itself, others in its processing object.
RemoteFrameStatus remote_frame_status(const json::Value& frame) {
  const std::string* error = frame.at_or_null("error").as_string();
  const std::string* state = frame.at_or_null("state").as_string();
  // Anything but a JSON true, including a missing member, reads as not waiting.
  const bool waiting = frame.at_or_null("waiting") == json::Value(true);
  if (frame.at_or_null("schema") == json::Value("tessor.remote-processed-frame.v2")) {
    const std::string_view st = state != nullptr ? std::string_view(*state) : std::string_view();
    // Failure and backpressure are looked at before the waiting flag, so neither can be reported
    // as ready fields when waiting is false.
    if (state != nullptr && st == "failed") {
      return {true, fmt::format("Viewer derivation failed: {}",
                                error != nullptr ? *error : "the native processor reported a failure")};
    }
    if (state != nullptr && st == "backpressure") {
      return {false, error != nullptr ? *error : "Viewer derivation is waiting for cache space."};
    }
    if (!waiting) return {false, "Selected native viewer fields are ready."};
    if (st == "evicted") return {false, "Rebuilding the selected fields from retained WRF history."};
    if (st == "waiting_for_output") return {false, "Waiting for a committed forecast frame."};
    if (st == "deriving") return {false, "Deriving the selected viewer fields on the node CPU."};
    // Catches every other waiting state, including a missing one, so an unknown word reads as
    // queued.
    return {false, "The selected viewer fields are queued on the node CPU."};
  }
  const json::Value& processing = frame.at_or_null("processing");
  // Tested before waiting, so a failed conversion is shown as such even if the reply is still
  // marked waiting.
  if (processing.as_object() != nullptr && processing.at_or_null("state") == json::Value("failed")) {
    const std::string* why = processing.at_or_null("error").as_string();
    return {true, fmt::format("Native field conversion could not finish: {}",
                              why != nullptr ? *why : "the node reported a conversion failure")};
  }
  if (waiting) {
    // Progress is shown only when both counts are present: ready 3 and committed 8 read as "3 of 8
    // frames ready". Otherwise the general waiting text is used.
    const auto ready = processing.at_or_null("ready").as_u64();
    const auto committed = processing.at_or_null("committed").as_u64();
    if (processing.as_object() != nullptr && ready && committed) {
      return {false,
              fmt::format("Converting saved weather fields on the node: {} of {} frames ready.", *ready, *committed)};
    }
    return {false, "Waiting for the selected native weather fields to finish converting on the node."};
  }
  return {false, "Converted native weather fields are ready."};
}

}  // namespace tessor_tui::remote
