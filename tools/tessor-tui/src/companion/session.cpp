/*
 * Manages the control folders through which sessions claim and answer requests.
 * open_companion_session creates a uniquely named folder with its subfolders,
 * write_companion_status refreshes status.json as a heartbeat, and close_companion_session marks
 * the session closed. Opening also visits other sessions' folders: old claims in stale ones get a
 * failure answer, and a session that is not read-only sweeps away abandoned read-only folders.
 * That sweep repeats at close and, at least 30 seconds apart, as status is written.
 * CompanionSession carries the last status and the times that pace this.
 */
#include "tessor_tui/companion/session.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <optional>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "base/fs.hpp"
#include "base/time.hpp"
#include "base/text/utf8.hpp"
#include "tessor_tui/companion/files.hpp"
#include "tessor_tui/companion/requests.hpp"
#include "tessor_tui/companion/response.hpp"
#include "tessor_tui/main/panels/session_scan.hpp"

namespace tessor_tui::companion {

namespace {

namespace sfs = std::filesystem;

// Clamped to zero for a clock set before 1970, so the cast cannot wrap to a huge number.
std::uint64_t session_wall_nanos() {
  const auto ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return ns > 0 ? static_cast<std::uint64_t>(ns) : 0;
}

// The age in ms of a file or folder from its modification time; none when
// its metadata cannot be read. A time before 1970 ages it by `now_ms`.
std::optional<std::uint64_t> path_age_ms(const sfs::path& p, std::uint64_t now_ms) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return std::nullopt;
  if (st.st_mtim.tv_sec < 0) return now_ms;
  // For 12 s and 345678901 ns this gives 12345 ms; the rest of the last millisecond is dropped.
  const std::uint64_t mtime_ms = static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000u +
                                 static_cast<std::uint64_t>(st.st_mtim.tv_nsec) / 1'000'000u;
  return age_ms(now_ms, mtime_ms);
}

bool is_fresh_age(std::uint64_t age) { return age < kFreshHeartbeatMs; }

const std::string* string_member(const json::Value& object, std::string_view key) {
  const json::Value* v = object.find(key);
  return v != nullptr ? v->as_string() : nullptr;
}

std::optional<std::uint64_t> u64_member(const json::Value& object, std::string_view key) {
  const json::Value* v = object.find(key);
  return v != nullptr ? v->as_u64() : std::nullopt;
}

bool is_closed(const json::Value& status) {
  const std::string* state = string_member(status, "state");
  return state != nullptr && *state == "closed";
}

// A directory entry that is a real folder (links are not followed).
bool is_real_directory(const sfs::directory_entry& entry) {
  std::error_code ec;
  const auto st = entry.symlink_status(ec);
  return !ec && sfs::is_directory(st);
}

// Calls `visit(entry)` for at most kControlScanLimit entries of `folder`;
// false when the folder cannot be listed.
template <typename Visit>
bool scan_folder(const sfs::path& folder, Visit&& visit) {
  std::error_code ec;
  sfs::directory_iterator it(folder, ec);
  if (ec) return false;
  // The limit counts entries examined, not entries the visitor accepts, so unrelated files use it
  // up too.
  std::size_t examined = 0;
  for (; it != sfs::directory_iterator() && examined < kControlScanLimit; it.increment(ec)) {
    if (ec) break;
    ++examined;
    visit(*it);
  }
  return true;
}

// A closed session is stale at once, an open one when its heartbeat is old or absent. Without a
// readable status the folder's modification time decides; if even that cannot be read, undecidable
// is set and the caller leaves the folder alone.
bool session_is_stale(const sfs::path& folder, std::uint64_t now_ms, bool& undecidable) {
  undecidable = false;
  auto status = json::read_json_document(folder / "status.json", kStatusDocumentCap);
  if (!status) {
    const auto age = path_age_ms(folder, now_ms);
    if (!age) {
      undecidable = true;
      return false;
    }
    return !is_fresh_age(*age);
  }
  if (is_closed(*status)) return true;
  const auto heartbeat = u64_member(*status, "heartbeat_unix_ms");
  return !heartbeat || !is_fresh_age(age_ms(now_ms, *heartbeat));
}

// Gives old, unanswered claims a failure response in the name of the session that is gone. The
// claim files stay; a later pass skips them because the response now exists.
void answer_abandoned_claims(const sfs::path& folder, std::string_view dead_session_id, std::uint64_t now_ms) {
  scan_folder(folder / "claimed", [&](const sfs::directory_entry& entry) {
    const sfs::path& claim_path = entry.path();
    const std::string stem = claim_path.stem().native();
    // The stem is used as the request ID and as a file name, so it must be a token: "req-7.json"
    // gives "req-7".
    if (!base::utf8::is_valid(stem) || !is_request_token(stem)) return;
    if (claim_path.extension().native() != ".json") return;
    std::error_code ec;
    if (sfs::exists(sfs::symlink_status(folder / "responses" / (stem + ".json"), ec))) return;

    json::Value request;  // null: the claim names no request
    bool have_request = false;
    auto claim = json::read_json_document(claim_path, kClaimRecordCap);
    // The time recorded in the claim is preferred. If the record is unreadable or lacks it, the
    // file's own age is used, and a file whose age is unknown counts as old.
    const auto claimed_ms = claim ? u64_member(*claim, "claimed_unix_ms") : std::nullopt;
    if (claimed_ms) {
      if (is_fresh_age(age_ms(now_ms, *claimed_ms))) return;
    } else {
      const auto age = path_age_ms(claim_path, now_ms);
      if (age && is_fresh_age(*age)) return;
    }
    if (claim) {
      // A claim without a request member leaves request null, which request_action_token turns
      // into "unknown", the same as for an unreadable claim.
      if (const json::Value* r = claim->find("request")) request = *r;
      have_request = true;
    }
    const std::string action = request_action_token(have_request ? &request : nullptr);
    (void)write_companion_response(folder, dead_session_id, stem, action,
                                   ResponseOutcome{false, std::string(kAbandonedClaimMessage)}, json::Value());
  });
}

// The process id before the first "-" of a session id: unsigned 32-bit
// decimal, one leading "+" allowed.
std::optional<std::uint32_t> session_pid(std::string_view session_id) {
  const auto dash = session_id.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  std::string_view digits = session_id.substr(0, dash);
  // from_chars takes no plus sign, so it is removed first: "+12-5" gives 12. The checks after
  // parsing refuse "12x-5" for the leftover letter and "4294967296-5" for overflow.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint32_t pid = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return pid;
}

// An unreadable folder counts as not empty, which keeps sweep_one from removing it.
bool is_empty_folder(const sfs::path& folder) {
  std::error_code ec;
  sfs::directory_iterator it(folder, ec);
  if (ec) return false;
  return it == sfs::directory_iterator();
}

// Deletes a folder only if it shows itself to be abandoned. With a readable status that takes a
// matching schema and ID, read_only set, and then either a closed state or a dead process with no
// fresh heartbeat. Without one, the folder must be empty and old, and its ID must name a process
// that is gone or is this one.
void sweep_one(const sfs::path& folder, std::string_view session_id, std::uint64_t now_ms) {
  auto status = json::read_json_document(folder / "status.json", kStatusDocumentCap);
  if (status) {
    const std::string* schema = string_member(*status, "schema");
    const std::string* sid = string_member(*status, "session_id");
    const json::Value* ro = status->find("read_only");
    const bool read_only = ro != nullptr && ro->as_bool() && *ro->as_bool();
    if (schema == nullptr || *schema != kCompanionStatusSchema || sid == nullptr || *sid != session_id || !read_only) {
      return;
    }
    if (is_closed(*status)) {
      (void)remove_companion_folder(folder, *status);
      return;
    }
    const auto heartbeat = u64_member(*status, "heartbeat_unix_ms");
    const bool fresh = heartbeat && is_fresh_age(age_ms(now_ms, *heartbeat));
    const auto pid = u64_member(*status, "tui_pid");
    // A missing or too large process ID leaves the question open, so the folder stays; the test
    // also makes the narrowing cast below exact.
    if (!pid || *pid > 0xFFFF'FFFFu) return;
    if (!process_may_be_alive(static_cast<std::uint32_t>(*pid)) && !fresh) {
      (void)remove_companion_folder(folder, *status);
    }
    return;
  }
  const auto pid = session_pid(session_id);
  if (!pid) return;
  // The sweep skips its own folder by name, so an ID with this process's number belongs to another
  // session, and that number being alive proves nothing about it.
  if (*pid != static_cast<std::uint32_t>(::getpid()) && process_may_be_alive(*pid)) return;
  if (!is_empty_folder(folder)) return;
  const auto age = path_age_ms(folder, now_ms);
  if (!age || is_fresh_age(*age)) return;
  (void)remove_companion_folder(folder, json::Value());
}

// Removes every entry of a session folder but its status; true when one
// could not be removed.
bool remove_entries_but_status(const sfs::path& folder, const sfs::path& status_path) {
  bool remains = false;
  std::error_code ec;
  sfs::directory_iterator it(folder, ec);
  if (ec) return false;
  for (; it != sfs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const sfs::path& p = it->path();
    if (p == status_path) continue;
    std::error_code rc;
    // Links are not followed, so a link to a folder takes the second branch, which deletes the
    // link and not its target.
    if (is_real_directory(*it)) {
      sfs::remove_all(p, rc);
    } else {
      sfs::remove(p, rc);
    }
    std::error_code sc;
    if (rc && sfs::exists(sfs::symlink_status(p, sc))) remains = true;
  }
  return remains;
}

// Empty text means success. An existing folder is an error here, unlike with create_directories,
// so open_companion_session cannot end up sharing one.
std::string mkdir_error(const sfs::path& p) {
  if (::mkdir(p.c_str(), 0755) == 0) return {};
  return base::fs::os_error_text(errno);
}

}  // namespace

sfs::path controller_folder(const sfs::path& output_root) { return output_root / kControllerFolderName; }

// The prefix must be present because callers cut it off to get the session ID. That ID goes into
// JSON answers, hence the UTF-8 test.
bool is_session_folder_name(std::string_view name) noexcept {
  return name.size() >= 10 && name.starts_with(kSessionFolderPrefix) && base::utf8::is_valid(name);
}

std::expected<CompanionSession, std::string> open_companion_session(const sfs::path& output_root, bool read_only) {
  CompanionSession session;
  session.session_id = fmt::format("{}-{}", ::getpid(), session_wall_nanos());
  const sfs::path root = controller_folder(output_root);
  std::error_code ec;
  sfs::create_directories(root, ec);
  if (ec) return std::unexpected(base::fs::os_error_text(ec.value()));
  const std::string folder_name = std::string(kSessionFolderPrefix) + session.session_id;
  const sfs::path folder = root / folder_name;
  if (auto err = mkdir_error(folder); !err.empty()) return std::unexpected(err);
  session.control_folder = sfs::canonical(folder, ec);
  if (ec) return std::unexpected(base::fs::os_error_text(ec.value()));
  for (const char* sub : {"requests", "responses", "claimed"}) {
    if (auto err = mkdir_error(session.control_folder / sub); !err.empty()) return std::unexpected(err);
  }
  const std::uint64_t now_ms = base::time::now_unix_ms();
  // Claims are recovered for read-only sessions too; only the deleting sweep is left out for them.
  recover_stale_claims(root, folder_name, now_ms);
  if (!read_only) sweep_stale_companion_folders_at(root, session.session_id, now_ms);
  const auto now = std::chrono::steady_clock::now();
  session.handoff_path = session.control_folder / "handoff.json";
  session.last_sweep = now;
  // Set one second back so that the first status passes the 500 ms limit without force.
  session.last_status_write = now - std::chrono::seconds(1);
  session.read_only = read_only;
  return session;
}

std::expected<void, std::string> write_companion_status(CompanionSession& session, json::Value::Object status,
                                                        bool force) {
  const auto now = std::chrono::steady_clock::now();
  if (!force && now - session.last_status_write < std::chrono::milliseconds(500)) return {};
  status["schema"] = kCompanionStatusSchema;
  status["session_id"] = session.session_id;
  status["tui_pid"] = static_cast<std::uint64_t>(::getpid());
  status["tui_version"] = kTuiVersion;
  status["heartbeat_unix_ms"] = base::time::now_unix_ms();
  if (session.read_only) status["read_only"] = true;
  json::Value doc(std::move(status));
  if (auto w = write_json_atomic(session.control_folder / "status.json", doc); !w) {
    return std::unexpected(base::fs::os_error_text(w.error().code));
  }
  // Recorded only after a successful write, so a failed one does not start the 500 ms wait and the
  // next call tries again.
  session.last_status = std::move(doc);
  session.last_status_write = now;
  if (!session.read_only && now - session.last_sweep >= std::chrono::seconds(30)) {
    session.last_sweep = now;
    const sfs::path parent = session.control_folder.parent_path();
    if (!parent.empty() && parent != session.control_folder) {
      sweep_stale_companion_folders(parent, session.session_id);
    }
  }
  return {};
}

void close_companion_session(CompanionSession& session) {
  if (const json::Value::Object* last = session.last_status.as_object()) {
    // A copy is needed because write_companion_status replaces session.last_status. A session that
    // never wrote a status has nothing to mark.
    json::Value::Object closed = *last;
    closed["state"] = "closed";
    (void)write_companion_status(session, std::move(closed), true);
  }
  const sfs::path parent = session.control_folder.parent_path();
  // A read-only session removes its own folder. Another kind leaves its folder in place and only
  // sweeps the others.
  if (session.read_only) {
    (void)remove_companion_folder(session.control_folder, session.last_status);
  } else if (!parent.empty() && parent != session.control_folder) {
    sweep_stale_companion_folders(parent, session.session_id);
  }
}

void recover_stale_claims(const sfs::path& root, std::string_view own_folder_name, std::uint64_t now_ms) {
  scan_folder(root, [&](const sfs::directory_entry& entry) {
    const std::string name = entry.path().filename().native();
    if (!is_session_folder_name(name) || name == own_folder_name || !is_real_directory(entry)) return;
    bool undecidable = false;
    if (!session_is_stale(entry.path(), now_ms, undecidable) || undecidable) return;
    answer_abandoned_claims(entry.path(), std::string_view(name).substr(kSessionFolderPrefix.size()), now_ms);
  });
}

void sweep_stale_companion_folders(const sfs::path& root, std::string_view own_session_id) {
  sweep_stale_companion_folders_at(root, own_session_id, base::time::now_unix_ms());
}

void sweep_stale_companion_folders_at(const sfs::path& root, std::string_view own_session_id, std::uint64_t now_ms) {
  const std::string own_name = std::string(kSessionFolderPrefix) + std::string(own_session_id);
  scan_folder(root, [&](const sfs::directory_entry& entry) {
    const std::string name = entry.path().filename().native();
    if (name == own_name || !is_session_folder_name(name) || !is_real_directory(entry)) return;
    sweep_one(entry.path(), std::string_view(name).substr(kSessionFolderPrefix.size()), now_ms);
  });
}

bool has_starting_session(const sfs::path& root, std::uint64_t now_ms) {
  std::error_code ec;
  sfs::directory_iterator it(root, ec);
  if (ec) return false;
  // Capped before the cast, so a value above the signed range becomes the maximum and not a
  // negative time.
  const auto now = static_cast<std::int64_t>(std::min<std::uint64_t>(now_ms, INT64_MAX));
  std::size_t remaining = main::kSessionScanEntries;
  for (; !ec && it != sfs::directory_iterator(); it.increment(ec)) {
    const main::SessionScan scan = main::fresh_companion_session(&*it, now, remaining);
    if (scan == main::SessionScan::Found) return true;
    if (scan == main::SessionScan::Stop) return false;
  }
  return false;
}

// Returns true once the folder is gone, including when something else removed it first.
// status.json goes last, as sweep_one recognises a folder by it.
bool remove_companion_folder(const sfs::path& folder, const json::Value& last_status) {
  const sfs::path status_path = folder / "status.json";
  // A workspace may still be writing a request while the folder goes: what
  // it adds meanwhile is removed on the next pass, a few passes at most.
  for (int pass = 0; pass < 3; ++pass) {
    if (remove_entries_but_status(folder, status_path)) continue;
    std::error_code rc;
    sfs::remove(status_path, rc);
    if (::rmdir(folder.c_str()) == 0 || errno == ENOENT) return true;
    // These two errors mean that new entries appeared, which earns another pass; any other error
    // ends the attempts.
    if (errno != ENOTEMPTY && errno != EEXIST) break;
  }
  // The removal did not succeed, so the status is put back if missing. Without it a later sweep
  // would keep the folder for as long as it had entries in it.
  if (last_status.as_object() != nullptr) {
    std::error_code rc;
    sfs::create_directories(folder, rc);
    if (!sfs::exists(sfs::symlink_status(status_path, rc))) (void)write_json_atomic(status_path, last_status);
  }
  return false;
}

}  // namespace tessor_tui::companion
