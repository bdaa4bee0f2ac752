/*
 * Holds the file and process helpers that companion sessions share: replacing JSON files
 * atomically, finding the session whose controller is still beating, and comparing processes and
 * paths. Sessions are recognised by their folder name and the status.json inside, which must agree
 * with each other. Times are passed in as Unix milliseconds, so a caller decides what "now" means
 * for a whole lookup.
 */
#include "tessor_tui/companion/files.hpp"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <system_error>

#include <fmt/format.h>

#include "base/text/utf8.hpp"
#include "json/writer.hpp"
#include "tessor_tui/companion/requests.hpp"

namespace tessor_tui::companion {

namespace {

// A clock set before 1970 gives 0, because a negative count would turn into a huge unsigned
// number.
std::uint64_t wall_clock_nanos() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  return ns > 0 ? static_cast<std::uint64_t>(ns) : 0;
}

std::string_view trim_trailing_slashes(std::string_view s) {
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return s;
}

}  // namespace

// The temporary file sits in the target's own folder, so the final rename stays on one file
// system. Process id, time and random token keep writers of the same target apart, and the leading
// dot marks the name as hidden.
std::filesystem::path json_temp_path(const std::filesystem::path& target, std::uint64_t unix_nanos) {
  const std::string name = base::utf8::lossy(target.filename().native());
  return target.parent_path() /
         fmt::format(".{}-{}-{}-{}.tmp", name, ::getpid(), unix_nanos, base::fs::unguessable_token());
}

std::string json_document_text(const json::Value& value) {
  return json::to_text(value, json::Layout::Pretty, json::FloatForm::JsonPlus, true);
}

std::expected<void, base::fs::SysError> write_json_atomic(const std::filesystem::path& target,
                                                          const json::Value& value) {
  const std::string text = json_document_text(value);
  // The parent must exist already: a request or session folder that vanished
  // is not recreated by an answer.
  auto writer = base::fs::AtomicFileWriter::open_with_temp(target, json_temp_path(target, wall_clock_nanos()));
  // On failure the target keeps its earlier content, since only commit() puts the new text in its
  // place.
  if (!writer) return std::unexpected(writer.error());
  if (auto w = writer->write(text); !w) return w;
  return writer->commit();
}

// A stored time ahead of now counts as age 0 and does not wrap: now 5000 and stored 7000 give 0. A
// heartbeat slightly in the future is therefore fresh.
std::uint64_t age_ms(std::uint64_t now_ms, std::uint64_t stored_ms) noexcept {
  return now_ms > stored_ms ? now_ms - stored_ms : 0;
}

// Returns the session with the newest fresh heartbeat. An entry that fails a check is skipped
// without an error, and a root that cannot be opened gives the same nullopt as one without live
// sessions.
std::optional<LiveSession> find_live_companion_session(const std::filesystem::path& root, std::uint64_t now_ms) {
  std::error_code ec;
  std::filesystem::directory_iterator it(root, ec);
  if (ec) return std::nullopt;
  std::optional<LiveSession> best;
  std::uint64_t best_heartbeat = 0;
  constexpr std::string_view kPrefix = "companion-";
  std::size_t examined = 0;
  // At most 4096 entries are looked at, counting those that are not sessions, so a crowded folder
  // cannot hold the caller up.
  for (; it != std::filesystem::directory_iterator() && examined < 4096; it.increment(ec)) {
    if (ec) break;
    ++examined;
    const std::string name = it->path().filename().native();
    if (!base::utf8::is_valid(name) || !name.starts_with(kPrefix)) continue;
    auto status = json::read_json_document(it->path() / "status.json", kStatusDocumentCap);
    if (!status || status->as_object() == nullptr) continue;
    const std::string_view session_id = std::string_view(name).substr(kPrefix.size());
    const json::Value* schema = status->find("schema");
    if (schema == nullptr || schema->as_string() == nullptr || *schema->as_string() != "tessor.companion-status.v1") {
      continue;
    }
    const json::Value* sid = status->find("session_id");
    // The id inside the document must match the folder name, so a status file copied into another
    // folder is not taken for that session.
    if (sid == nullptr || sid->as_string() == nullptr || *sid->as_string() != session_id) continue;
    if (const json::Value* ro = status->find("read_only"); ro != nullptr && ro->as_bool() && *ro->as_bool()) continue;
    if (const json::Value* st = status->find("state");
        st != nullptr && st->as_string() && *st->as_string() == "closed") {
      continue;
    }
    const json::Value* hb = status->find("heartbeat_unix_ms");
    const auto heartbeat = hb != nullptr ? hb->as_u64() : std::nullopt;
    if (!heartbeat || age_ms(now_ms, *heartbeat) >= kFreshHeartbeatMs) continue;
    // On equal heartbeats the session found first stays.
    if (best && *heartbeat <= best_heartbeat) continue;
    best_heartbeat = *heartbeat;
    best = LiveSession{std::string(session_id), it->path(), std::move(*status)};
  }
  return best;
}

// Errs towards true: only a definite "no such process" gives false. Signal 0 delivers nothing and
// merely checks, and EPERM means the process exists but belongs to someone else.
bool process_may_be_alive(std::uint32_t pid) noexcept {
  if (pid == 0) return true;
  // A larger value would become negative in pid_t, and kill() treats negative numbers as process
  // groups; 0 likewise means the caller's own group.
  if (pid > static_cast<std::uint32_t>(INT_MAX)) return true;
  if (::kill(static_cast<pid_t>(pid), 0) == 0) return true;
  return errno != ESRCH;
}

// Tries the cheap text comparisons first, so "/a/b/" equals "/a/b" even if neither exists. Only
// then are links resolved on disk, where a path that cannot be resolved makes the answer false.
bool same_path_text(std::string_view a, std::string_view b) {
  if (a == b) return true;
  if (trim_trailing_slashes(a) == trim_trailing_slashes(b)) return true;
  std::error_code ea;
  std::error_code eb;
  const auto ca = std::filesystem::canonical(std::filesystem::path(a), ea);
  if (ea) return false;
  const auto cb = std::filesystem::canonical(std::filesystem::path(b), eb);
  if (eb) return false;
  return ca == cb;
}

}  // namespace tessor_tui::companion
