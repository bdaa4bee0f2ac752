/*
 * Picks up request files from a session's folder and makes sure that each is taken by one
 * controller only. A pass lists the folder, creates a claim file for each new id, reads and
 * validates the request, and then either returns it or writes a refusal. The claim comes before
 * the read, so a request that proves unusable is still answered by the pass that claimed it. Two
 * caches supplied by the caller shorten later passes: the set of settled ids, and the stamp of a
 * folder listing that left nothing to do.
 */
#include "tessor_tui/companion/request_claim.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <limits>
#include <system_error>

#include <fmt/format.h>

#include "base/fs.hpp"
#include "json/writer.hpp"
#include "tessor_tui/companion/requests.hpp"

namespace tessor_tui::companion {

namespace {

// Whether a name exists as far as its metadata can be read (links are not
// followed).
bool name_exists(const std::filesystem::path& path) noexcept {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// The request id of a file name "{id}.json", or empty.
std::string_view request_id_of(std::string_view name) noexcept {
  constexpr std::string_view kSuffix = ".json";
  // A bare ".json" has no id and is turned away by the size test.
  if (name.size() <= kSuffix.size() || !name.ends_with(kSuffix)) return {};
  const std::string_view stem = name.substr(0, name.size() - kSuffix.size());
  return is_request_token(stem) ? stem : std::string_view{};
}

std::string read_failure(const std::filesystem::path& path, int code) {
  return "Cannot read " + base::fs::display_path(path) + ": " + base::fs::os_error_text(code);
}

// One request's three files carry the same name in three sibling folders, so the state of a
// request can be told from which of them exist.
struct ClaimPaths {
  std::filesystem::path request;
  std::filesystem::path claim;
  std::filesystem::path response;
};

ClaimPaths claim_paths(const CompanionSession& session, std::string_view id) {
  const std::string file = std::string(id) + ".json";
  return {session.control_folder / "requests" / file, session.control_folder / "claimed" / file,
          session.control_folder / "responses" / file};
}

// Writes the claim document into the new claim file and flushes it.
std::expected<void, std::string> record_claim(const base::fs::Fd& fd, std::uint64_t now_ms, std::string_view id,
                                              const json::Value* request) {
  const std::string text = claim_document_text(now_ms, id, request);
  const auto bytes = std::as_bytes(std::span(text.data(), text.size()));
  if (auto w = base::fs::write_all(fd.get(), bytes); !w)
    return std::unexpected(base::fs::os_error_text(w.error().code));
  // The claim is flushed before the request is acted on, so that a crash afterwards does not lose
  // the record of what was taken.
  if (auto s = base::fs::fsync_file(fd.get()); !s) return std::unexpected(base::fs::os_error_text(s.error().code));
  return {};
}

// A refusal that cannot be written is only logged: the request stays
// claimed and unanswered (the claim recovery of a later controller deals
// with it).
void answer_refusal(const CompanionSession& session, const ClaimPassContext& context, std::string_view id,
                    std::string action, std::string message) {
  // No job exists for a refused request, so the job members of the response are null.
  auto written = answer_companion_request(session, id, action, ResponseOutcome{false, message}, std::nullopt);
  if (written) return;
  if (context.log)
    context.log(fmt::format("Could not answer companion request {} ({}): {}", id, action, written.error()));
}

// The first is how long the folder must have been unchanged before its listing may be remembered,
// the second how long a remembered listing is used before the folder is read again regardless.
constexpr std::int64_t kListingQuietMs = 2000;
constexpr std::uint64_t kListingRenewMs = 10'000;

std::uint64_t wall_clock_ms() noexcept {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return ts.tv_sec < 0
             ? 0
             : static_cast<std::uint64_t>(ts.tv_sec) * 1000 + static_cast<std::uint64_t>(ts.tv_nsec) / 1'000'000;
}

// Device and inode show that it is still the same folder, not one recreated under the same path;
// the modification time shows that no name was added or removed.
bool same_listing(const ClaimListing& listing, const struct stat& st) noexcept {
  return listing.device == static_cast<std::uint64_t>(st.st_dev) &&
         listing.inode == static_cast<std::uint64_t>(st.st_ino) &&
         listing.mtime_sec == static_cast<std::int64_t>(st.st_mtim.tv_sec) &&
         listing.mtime_nsec == static_cast<std::int64_t>(st.st_mtim.tv_nsec);
}

}  // namespace

// Returns the whole content, or an error once the file proves larger than `cap`. The size is
// judged by the bytes actually read and not by the file's metadata, so a file that grows meanwhile
// is still bounded.
std::expected<std::string, std::string> read_document_bytes(const std::filesystem::path& path, std::uint64_t cap,
                                                            LinkRule links) {
  // O_NONBLOCK keeps the open from hanging on a FIFO without a writer; the regular-file test after
  // fstat then refuses it. O_NOFOLLOW makes the open fail if the last path component is a link.
  const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | (links == LinkRule::Refuse ? O_NOFOLLOW : 0);
  int fd = -1;
  do {
    fd = ::open(path.c_str(), flags);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(read_failure(path, errno));
  const base::fs::Fd owned(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(read_failure(path, errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(read_failure(path, EINVAL));
  // Reading one byte beyond the cap tells a full file from an oversized one: with a cap of 100, a
  // 100-byte file passes and the 101st byte refuses. At the largest value, adding one would wrap
  // to 0 and nothing would be read.
  const std::uint64_t want = cap == std::numeric_limits<std::uint64_t>::max() ? cap : cap + 1;
  std::string bytes;
  char buffer[16384];
  while (bytes.size() < want) {
    const std::uint64_t room = want - bytes.size();
    const std::size_t chunk = room < sizeof buffer ? static_cast<std::size_t>(room) : sizeof buffer;
    const ssize_t n = ::read(fd, buffer, chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(read_failure(path, errno));
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  if (bytes.size() > cap) return std::unexpected(std::string("JSON document is too large."));
  return bytes;
}

// Links are refused here. The parser's own error is replaced by one fixed sentence, and that text
// reaches the requester as the refusal.
std::expected<json::Value, std::string> read_request_document(const std::filesystem::path& path, std::uint64_t cap) {
  auto bytes = read_document_bytes(path, cap, LinkRule::Refuse);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  auto value = json::parse_value(*bytes);
  if (!value) return std::unexpected(std::string("Invalid JSON document."));
  return std::move(*value);
}

std::string claim_document_text(std::uint64_t claimed_unix_ms, std::string_view request_id,
                                const json::Value* request) {
  json::Value::Object claim;
  claim["claimed_unix_ms"] = claimed_unix_ms;
  claim["id"] = request_id;
  // A null request means that the file could not be read or parsed; the claim is still written,
  // with a JSON null in its place.
  claim["request"] = request != nullptr ? *request : json::Value();
  return json::to_text(json::Value(std::move(claim)), json::Layout::Compact);
}

std::expected<void, std::string> answer_companion_request(const CompanionSession& session, std::string_view request_id,
                                                          std::string_view action, const ResponseOutcome& outcome,
                                                          const std::optional<std::filesystem::path>& job_folder) {
  json::Value::Object details;
  // A path that is not UTF-8 is written with U+FFFD in place of its bad bytes.
  const json::Value folder = job_folder ? json::Value(base::fs::display_path(*job_folder)) : json::Value();
  // Both members carry the same folder text, or null without a job.
  details["job_id"] = folder;
  details["job_dir"] = folder;
  return write_companion_response(session.control_folder, session.session_id, request_id, action, outcome,
                                  json::Value(std::move(details)));
}

// Returns only requests that were claimed, recorded and validated, at most kClaimAcceptLimit per
// pass. An empty result can mean that nothing is new, that the folder cannot be opened, or that
// every new request was refused or left for later.
std::vector<CompanionRequest> claim_companion_request(const CompanionSession& session,
                                                      const ClaimPassContext& context) {
  std::vector<CompanionRequest> accepted;
  const std::filesystem::path folder = session.control_folder / "requests";
  // The folder's time is read before it is listed: a change made during the
  // listing gives it a later time.
  struct stat folder_st {};
  const bool stamped = context.listing != nullptr && ::stat(folder.c_str(), &folder_st) == 0;
  const std::uint64_t stamped_ms = stamped ? wall_clock_ms() : 0;
  // The folder is skipped only if it is unchanged and its listing is under ten seconds old. If the
  // clock was set back, the unsigned difference wraps to a huge number and the folder is listed
  // again.
  if (stamped && context.listing->complete && same_listing(*context.listing, folder_st) &&
      stamped_ms - context.listing->listed_unix_ms < kListingRenewMs && stamped_ms >= context.listing->listed_unix_ms)
    return accepted;
  // Cleared before the work starts, so an early return or an unfinished pass cannot leave an old
  // stamp in force.
  if (context.listing != nullptr) context.listing->complete = false;
  DIR* listing = ::opendir(folder.c_str());
  if (listing == nullptr) return accepted;
  bool listed_all = true;
  std::vector<std::string> candidates;
  std::string key;
  for (;;) {
    // readdir returns null both at the end and on an error, and only errno tells them apart, so it
    // must be zero before each call.
    errno = 0;
    const dirent* entry = ::readdir(listing);
    if (entry == nullptr) break;
    const std::string_view id = request_id_of(entry->d_name);
    if (id.empty()) continue;
    // `id` points into the directory entry, which the next readdir may overwrite; the copy in
    // `key` is what is kept.
    key.assign(id);
    if (context.settled != nullptr && context.settled->contains(key)) continue;
    // The listing's own file type where the file system gives one.
    bool regular = entry->d_type == DT_REG;
    // Some file systems give no type in the listing, so it is looked up then, without following
    // links.
    if (entry->d_type == DT_UNKNOWN) {
      struct stat st {};
      regular = ::fstatat(::dirfd(listing), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
    }
    if (!regular) continue;
    const ClaimPaths paths = claim_paths(session, id);
    // Either file means that the request was already taken. Remembering the id spares later passes
    // these two lookups.
    if (name_exists(paths.response) || name_exists(paths.claim)) {
      if (context.settled != nullptr) context.settled->insert(key);
      continue;
    }
    candidates.push_back(key);
    // The remaining names wait for a later pass, so this listing must not be remembered as
    // complete.
    if (candidates.size() >= kClaimCandidateLimit) {
      listed_all = false;
      break;
    }
  }
  if (errno != 0) listed_all = false;
  ::closedir(listing);
  // readdir gives names in no particular order. Sorting makes the collected ids run in byte order,
  // which also decides who comes first under the accept limit.
  std::sort(candidates.begin(), candidates.end());

  std::size_t handled = 0;
  for (const std::string& id : candidates) {
    if (accepted.size() >= kClaimAcceptLimit) break;
    // Counted only after the accept limit has let the id through. If the limit stops the loop
    // after 3 of 5 candidates, 3 does not equal 5 and the listing is not remembered.
    ++handled;
    const ClaimPaths paths = claim_paths(session, id);
    // A response may have appeared since the folder was listed.
    if (name_exists(paths.response)) continue;
    // Creating the claim file is the lock between controllers: only one can create the name, and
    // the others see EEXIST and move on.
    auto claim = base::fs::create_new(paths.claim);
    // The id is settled whether this pass or another one holds the claim. Other errors, such as a
    // full disk, leave it open for a new attempt.
    if (context.settled != nullptr && (claim || claim.error().code == EEXIST)) context.settled->emplace(id);
    if (!claim) {
      if (claim.error().code != EEXIST) listed_all = false;  // tried again on the next pass
      continue;
    }
    auto document = read_request_document(paths.request, kRequestDocumentCap);
    const json::Value* request = document ? &*document : nullptr;
    const auto recorded = record_claim(*claim, context.now_unix_ms, id, request);
    // Closes the claim file before validating and answering; the file itself stays as the mark
    // that the request was taken.
    claim = base::fs::Fd();
    // Taken before the checks because each refusal below names the action, including those where
    // `request` is null.
    std::string action = request_action_token(request);
    if (!recorded) {
      answer_refusal(session, context, id, std::move(action),
                     "The control center could not record its claim on this request: " + recorded.error());
      continue;
    }
    if (!document) {
      answer_refusal(session, context, id, std::move(action), std::move(document.error()));
      continue;
    }
    auto checked = validate_companion_request(*document, id, session.session_id, context.viewer_check);
    if (!checked) {
      answer_refusal(session, context, id, std::move(action), std::move(checked.error()));
      continue;
    }
    accepted.push_back(std::move(*checked));
  }
  // Remembered only when nothing was left for a later pass and the folder
  // had been quiet long enough before it was listed.
  if (stamped && listed_all && handled == candidates.size() && context.settled != nullptr) {
    const std::int64_t mtime_ms = static_cast<std::int64_t>(folder_st.st_mtim.tv_sec) * 1000 +
                                  static_cast<std::int64_t>(folder_st.st_mtim.tv_nsec) / 1'000'000;
    // File times can be coarse, so a name added just after the listing might leave the folder's
    // time unchanged. With a folder time of 10000 ms, a stamp of 11500 is too early and one of
    // 12000 is accepted.
    if (mtime_ms + kListingQuietMs <= static_cast<std::int64_t>(stamped_ms)) {
      // `stamped` is true only with a non-null listing, so this dereference needs no check of its
      // own.
      ClaimListing& l = *context.listing;
      l.complete = true;
      l.device = static_cast<std::uint64_t>(folder_st.st_dev);
      l.inode = static_cast<std::uint64_t>(folder_st.st_ino);
      l.mtime_sec = static_cast<std::int64_t>(folder_st.st_mtim.tv_sec);
      l.mtime_nsec = static_cast<std::int64_t>(folder_st.st_mtim.tv_nsec);
      // Keeps the time taken before the listing, so the renewal period counts from the moment the
      // folder was examined and not from the end of the pass.
      l.listed_unix_ms = stamped_ms;
    }
  }
  return accepted;
}

}  // namespace tessor_tui::companion
