// The controller's side of the visual workspace: its own control session,
// opened on first need and closed when released; the test for requests
// still waiting in a control folder; a non-blocking look at the workspace
// process; the capture files of the runtime check; the pruning of closed
// run viewers; and the stop of a runtime child.
#pragma once

#include <concepts>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/fs.hpp"
#include "base/proc.hpp"
#include "tessor_tui/companion/session.hpp"
#include "tessor_tui/main/workspace/viewer_pruning.hpp"

namespace tessor_tui::main {

// One open control session. Releasing it writes its status once more with
// state "closed"; a read-only session's folder is then removed, while the
// controller's own folder stays and its ended read-only siblings are swept.
class CompanionControl {
 public:
  explicit CompanionControl(companion::CompanionSession session) : session_(std::move(session)) {}
  CompanionControl(CompanionControl&& o) noexcept : session_(std::exchange(o.session_, std::nullopt)) {}
  CompanionControl& operator=(CompanionControl&& o) noexcept;
  CompanionControl(const CompanionControl&) = delete;
  CompanionControl& operator=(const CompanionControl&) = delete;
  ~CompanionControl() { close_companion_control(); }

  companion::CompanionSession& session() noexcept { return *session_; }
  [[nodiscard]] const companion::CompanionSession& session() const noexcept { return *session_; }

 private:
  void close_companion_control() noexcept;
  std::optional<companion::CompanionSession> session_;
};

// Opens the controller's own (writable) session under the output root's
// `.tessor-tui` folder when none is held; an open session is never
// replaced. The opening's error text is passed on unchanged.
std::expected<void, std::string> ensure_companion_control(std::optional<CompanionControl>& control,
                                                          const std::filesystem::path& output_root);

// Whether the entry of the `requests` folder still waits: its name is
// "{id}.json" with a valid control id, and neither `responses` nor `claimed`
// of the control folder holds "{id}.json".
bool pending_companion_request(const std::filesystem::path& control_folder, const std::filesystem::path& entry);

// The first entry of the control folder's `requests` folder, in listing
// order, that is a plain file (not a folder or link) and still waits.
std::optional<std::filesystem::path> pending_request_file(const std::filesystem::path& control_folder);

inline constexpr std::string_view kWorkspaceNotStarted = "The visual workspace has not started.";

// The workspace's exit code once it has ended (the same code on every later
// call), none while it runs; an error when it was never started. Never
// blocks and never stops the process.
std::expected<std::optional<std::int32_t>, std::string> visual_workspace_exit_status(
    std::optional<base::proc::Child>& workspace);

// A file that receives a checked runtime's output: removed (errors
// ignored), then closed, when released.
class CaptureFile {
 public:
  CaptureFile(std::filesystem::path path, base::fs::Fd fd) : path_(std::move(path)), fd_(std::move(fd)) {}
  CaptureFile(CaptureFile&& o) noexcept : path_(std::exchange(o.path_, {})), fd_(std::move(o.fd_)) {}
  CaptureFile& operator=(CaptureFile&&) = delete;
  CaptureFile(const CaptureFile&) = delete;
  CaptureFile& operator=(const CaptureFile&) = delete;
  ~CaptureFile() { release_capture_file(); }

  [[nodiscard]] const std::filesystem::path& path() const noexcept { return path_; }
  [[nodiscard]] int fd() const noexcept { return fd_.get(); }

 private:
  void release_capture_file() noexcept;
  std::filesystem::path path_;
  base::fs::Fd fd_;
};

// Stops a runtime child at once: closes our end of its input, kills its
// whole process group and reaps it. SIGKILL cannot be caught, so the reap
// follows promptly.
base::proc::ExitStatus stop_runtime_child(base::proc::Child& child);

}  // namespace tessor_tui::main
