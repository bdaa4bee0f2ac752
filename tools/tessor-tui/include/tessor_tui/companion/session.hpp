// The control folder of the visual workspace: opening a session folder under
// `.tessor-tui` of the output root (with recovery of requests a dead
// controller left claimed), the status heartbeat, the sweep of abandoned
// read-only session folders and the removal of one session folder.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "json/value.hpp"

namespace tessor_tui::companion {

inline constexpr std::string_view kControllerFolderName = ".tessor-tui";
inline constexpr std::string_view kSessionFolderPrefix = "companion-";
inline constexpr std::string_view kCompanionStatusSchema = "tessor.companion-status.v1";
// Each scan of the controller folder or of a `claimed` folder stops after
// this many readable entries.
inline constexpr std::size_t kControlScanLimit = 4096;

// The failure answer written for a request whose claiming session died.
inline constexpr std::string_view kAbandonedClaimMessage =
    "This request was claimed by a previous control center session that did not respond. Retry it in the "
    "current session.";

// One open session of this controller.
struct CompanionSession {
  // "{pid}-{unix nanoseconds}".
  std::string session_id;
  // The session folder, absolute and canonical.
  std::filesystem::path control_folder;
  // handoff.json in the session folder.
  std::filesystem::path handoff_path;
  std::chrono::steady_clock::time_point last_sweep{};
  std::chrono::steady_clock::time_point last_status_write{};
  // The last status written; null before the first write.
  json::Value last_status;
  bool read_only = false;
};

// The controller folder of an output root.
std::filesystem::path controller_folder(const std::filesystem::path& output_root);

// Whether a file name names a session folder: valid UTF-8, at least 10
// bytes, beginning with "companion-".
bool is_session_folder_name(std::string_view name) noexcept;

// Creates the controller folder (with parents), a new session folder in it
// (failing when it exists) and its `requests`, `responses` and `claimed`
// folders, then answers the stale claims of other sessions; a writable
// session also sweeps. A failed creation or resolution returns the system's
// error text; what was created stays.
std::expected<CompanionSession, std::string> open_companion_session(const std::filesystem::path& output_root,
                                                                    bool read_only);

// Sets schema, session_id, tui_pid, tui_version, heartbeat_unix_ms (and
// read_only for a read-only session) in the caller's object and writes it to
// status.json. Without `force` a call within 0.5 s of the last write is
// dropped and succeeds. A failed write returns the system's error text and
// leaves the last status and its time alone. A writable session sweeps the
// controller folder at most once per 30 s from here.
std::expected<void, std::string> write_companion_status(CompanionSession& session, json::Value::Object status,
                                                        bool force);

// Writes the last status again with state "closed" (forced). A read-only
// session's folder is then removed; a writable one sweeps instead, so its
// folder stays for later recovery of its claims.
void close_companion_session(CompanionSession& session);

// Answers, with a failure response, every claim older than 30 s in each
// other session of the controller folder that is stale (status closed, no
// usable heartbeat, heartbeat 30 s old, or no readable status and a folder
// 30 s old) and whose request has no response yet. Failures are skipped.
void recover_stale_claims(const std::filesystem::path& controller_folder, std::string_view own_folder_name,
                          std::uint64_t now_ms);

// Removes the read-only session folders of other controllers that have
// ended (closed, or a dead `tui_pid` and a heartbeat 30 s old) and orphan
// empty session folders of a dead or own process whose status is unreadable
// and which are 30 s old. Writable sessions' folders always stay. Reports
// nothing.
void sweep_stale_companion_folders(const std::filesystem::path& controller_folder, std::string_view own_session_id);
void sweep_stale_companion_folders_at(const std::filesystem::path& controller_folder, std::string_view own_session_id,
                                      std::uint64_t now_ms);

// Whether the first 4096 readable entries of the controller folder hold a
// session folder (a real folder, not a link) without status.json that was
// modified less than 30 s ago: a controller that is still starting.
bool has_starting_session(const std::filesystem::path& controller_folder, std::uint64_t now_ms);

// Empties and removes a session folder, its status.json last. True when the
// folder is gone. When something stays and `last_status` is an object, the
// folder keeps (or gets back) a status.json so that a later sweep still
// recognises it.
bool remove_companion_folder(const std::filesystem::path& folder, const json::Value& last_status);

}  // namespace tessor_tui::companion
