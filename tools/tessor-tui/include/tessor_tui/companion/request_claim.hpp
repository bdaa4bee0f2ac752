// Claiming the visual workspace's request files: one bounded pass over the
// `requests` folder of a control session that records an exclusive claim on
// each new request, checks it, answers refusals at once and hands accepted
// requests to the caller; and the answer of one request.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "tessor_tui/companion/request_document.hpp"
#include "tessor_tui/companion/response.hpp"
#include "tessor_tui/companion/session.hpp"

namespace tessor_tui::companion {

// A pass lists at most this many new request files ...
inline constexpr std::size_t kClaimCandidateLimit = 4096;
// ... and hands at most this many accepted requests to its caller.
inline constexpr std::size_t kClaimAcceptLimit = 8;

// What the last complete listing of a `requests` folder saw: its identity
// and modification time, and when it was listed (milliseconds since 1970).
// A later pass over the same, unchanged folder finds nothing new without
// listing it again. Only a folder last modified at least two seconds before
// it was listed counts (a coarse file system clock cannot then give a later
// change the same time), and the folder is listed again at least every ten
// seconds whatever its time says.
struct ClaimListing {
  bool complete = false;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t mtime_sec = 0;
  std::int64_t mtime_nsec = 0;
  std::uint64_t listed_unix_ms = 0;
};

// What a pass needs besides the session.
struct ClaimPassContext {
  // Milliseconds since 1970 for the claim documents.
  std::uint64_t now_unix_ms = 0;
  // Checks the viewer members of frame requests (see validate_companion_request).
  ViewerRequestCheck viewer_check;
  // Receives one line for each refusal whose response could not be written
  // (the controller log); such a request stays claimed and unanswered. May
  // be empty.
  std::function<void(std::string_view)> log;
  // Ids of the session's requests already seen claimed or answered, carried
  // from pass to pass by the caller: a claim or a response is never removed
  // while the session lives, so these names are not looked up again. May be
  // null (every pass then looks every name up).
  std::unordered_set<std::string>* settled = nullptr;
  // The last complete listing, carried by the caller; may be null (every
  // pass lists the folder).
  ClaimListing* listing = nullptr;
};

// One claim pass: new request files ("{request id}.json", regular files
// only) without a response or a claim, at most 4096 of them listed, sorted
// by name; each is claimed by creating claimed/{id}.json exclusively (a
// failed creation skips it silently), read (at most 65,536 bytes, never
// through a link), recorded in the claim document and checked. Refusals are
// answered with a failure response; accepted requests are returned in order,
// at most 8 per pass. Never fails: a folder that cannot be listed gives no
// requests.
std::vector<CompanionRequest> claim_companion_request(const CompanionSession& session, const ClaimPassContext& context);

// The compact claim document: {"claimed_unix_ms":..,"id":..,"request":..}
// with the request document or null.
std::string claim_document_text(std::uint64_t claimed_unix_ms, std::string_view request_id, const json::Value* request);

// Writes the response of one request with the outcome and the details
// "job_id" and "job_dir", both the job folder's path text or both null.
std::expected<void, std::string> answer_companion_request(const CompanionSession& session, std::string_view request_id,
                                                          std::string_view action, const ResponseOutcome& outcome,
                                                          const std::optional<std::filesystem::path>& job_folder);

// Whether a bounded document read follows a link in the last component.
enum class LinkRule : std::uint8_t { Refuse, Follow };

// The bytes of a regular file of at most `cap` bytes, read once: "Cannot
// read {path}: {system error}" when it cannot be opened or read, is a link
// (with LinkRule::Refuse) or is no regular file; "JSON document is too
// large." when more than `cap` bytes are there.
std::expected<std::string, std::string> read_document_bytes(const std::filesystem::path& path, std::uint64_t cap,
                                                            LinkRule links);

// Reads a request file as JSON (at most `cap` bytes, never through a link):
// the read texts above, and "Invalid JSON document." for bad JSON.
std::expected<json::Value, std::string> read_request_document(const std::filesystem::path& path, std::uint64_t cap);

}  // namespace tessor_tui::companion
