// File and process utilities of the companion bridge: the atomic JSON
// writer, the search for a live control session of another controller, the
// cautious process liveness probe and path equality.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/fs.hpp"
#include "json/value.hpp"

namespace tessor_tui::companion {

// "." + file name + "-" + our pid + "-" + wall-clock nanoseconds + "-" + 16
// random hexadecimal digits (base::fs::unguessable_token) + ".tmp", beside
// the target: a name no other process knows beforehand. A name that is not
// UTF-8 is shown with U+FFFD.
std::filesystem::path json_temp_path(const std::filesystem::path& target, std::uint64_t unix_nanos);

// The document as the controller writes every JSON file: two spaces per
// level, members in ascending byte order, one final line feed.
std::string json_document_text(const json::Value& value);

// Writes the document to a new temporary file beside the target (never an
// existing one, never through a link), fsyncs it, renames it over the target
// and fsyncs the folder. The folder is not created: a missing folder fails
// at the creation of the temporary. On any failure the temporary file is
// removed and the system's error is returned.
std::expected<void, base::fs::SysError> write_json_atomic(const std::filesystem::path& target,
                                                          const json::Value& value);

// A control session of another controller that is alive.
struct LiveSession {
  std::string session_id;
  std::filesystem::path folder;
  json::Value status;
};

// A heartbeat younger than this many milliseconds is fresh.
inline constexpr std::uint64_t kFreshHeartbeatMs = 30'000;

// The age of a stored time: now minus it, 0 for a time in the future.
std::uint64_t age_ms(std::uint64_t now_ms, std::uint64_t stored_ms) noexcept;

// Looks through at most 4096 entries "companion-*" of the controller folder
// (`.tessor-tui` of an output root) for a session whose status.json (at most
// 1 MiB) is a "tessor.companion-status.v1" object naming that session, not
// read-only, not "closed", with a heartbeat younger than 30 s. The freshest
// wins; of equal heartbeats, the first one listed.
std::optional<LiveSession> find_live_companion_session(const std::filesystem::path& root, std::uint64_t now_ms);

// False only when the process certainly does not exist: kill(pid, 0) fails
// with ESRCH. Process id 0 and every uncertain answer (EPERM, ids beyond the
// pid range) count as possibly alive.
bool process_may_be_alive(std::uint32_t pid) noexcept;

// Whether two path texts name the same folder: equal texts; equal after
// dropping trailing "/"; or both canonicalise (links resolved) to one path.
// Letter case is significant. Never fails.
bool same_path_text(std::string_view a, std::string_view b);

}  // namespace tessor_tui::companion
