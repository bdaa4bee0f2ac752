// Companion control session lifetime and workspace process state.
#include "tessor_tui/main/workspace/companion_control.hpp"

#include <sys/stat.h>

#include "base/text/utf8.hpp"
#include "tessor_tui/main/checks/id_checks.hpp"

namespace tessor_tui::main {

namespace {

// A file counts as existing when its metadata can be read.
bool metadata_readable(const std::filesystem::path& p) {
  struct stat st {};
  // stat follows links, so a link that points nowhere counts as absent.
  return ::stat(p.c_str(), &st) == 0;
}

}  // namespace

// The old session is closed before the new one is taken, and the self check keeps an object from
// closing its own. exchange empties the source, since a moved-from optional would still hold a
// value and be closed a second time.
CompanionControl& CompanionControl::operator=(CompanionControl&& o) noexcept {
  if (this != &o) {
    close_companion_control();
    session_ = std::exchange(o.session_, std::nullopt);
  }
  return *this;
}

// Does nothing without a session. The reset follows even a failed close, so a second call has
// nothing to close.
void CompanionControl::close_companion_control() noexcept {
  if (!session_) return;
  try {
    companion::close_companion_session(*session_);
  } catch (...) {
    // Released while records go away: every failure is dropped.
  }
  session_.reset();
}

// An open control is kept, whatever output_root says. After a failed open, control stays empty, so
// a later call can try again.
std::expected<void, std::string> ensure_companion_control(std::optional<CompanionControl>& control,
                                                          const std::filesystem::path& output_root) {
  if (control) return {};
  auto opened = companion::open_companion_session(output_root, false);
  if (!opened) return std::unexpected(std::move(opened.error()));
  control.emplace(std::move(*opened));
  return {};
}

bool pending_companion_request(const std::filesystem::path& control_folder, const std::filesystem::path& entry) {
  const std::string name = entry.filename().string();
  const std::size_t dot = name.rfind('.');
  // dot == 0 refuses ".json", which has no stem; "a.json" gives the stem "a".
  if (name.empty() || dot == std::string::npos || dot == 0 || name.substr(dot + 1) != "json") return false;
  const std::string stem = name.substr(0, dot);
  if (!base::utf8::is_valid(stem) || !valid_control_id(stem)) return false;
  const std::string answer = stem + ".json";
  return !metadata_readable(control_folder / "responses" / answer) &&
         !metadata_readable(control_folder / "claimed" / answer);
}

std::optional<std::filesystem::path> pending_request_file(const std::filesystem::path& control_folder) {
  std::error_code ec;
  std::filesystem::directory_iterator it(control_folder / "requests", ec);
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    // A separate code, so an entry whose status cannot be read is only skipped, while an error of
    // the walk in ec ends it.
    std::error_code kind_ec;
    const std::filesystem::file_status st = it->symlink_status(kind_ec);
    if (kind_ec || std::filesystem::is_symlink(st) || std::filesystem::is_directory(st)) continue;
    if (pending_companion_request(control_folder, it->path())) return it->path();
  }
  return std::nullopt;
}

std::expected<std::optional<std::int32_t>, std::string> visual_workspace_exit_status(
    std::optional<base::proc::Child>& workspace) {
  if (!workspace) return std::unexpected(std::string(kWorkspaceNotStarted));
  // The reaped status is kept by the child record, so a later call gives
  // the same code.
  if (const std::optional<base::proc::ExitStatus> status = workspace->try_wait()) return status->code;
  // Started but not finished: a success without a code, distinct from the error for a workspace
  // never started.
  return std::optional<std::int32_t>();
}

void CaptureFile::release_capture_file() noexcept {
  if (!path_.empty()) {
    // The overload with an error code keeps remove from throwing in a noexcept function; a failure
    // is ignored.
    std::error_code ec;
    std::filesystem::remove(path_, ec);
  }
  fd_ = base::fs::Fd();
}

// The inner scope ends the taken input before kill is called.
base::proc::ExitStatus stop_runtime_child(base::proc::Child& child) {
  { base::fs::Fd input = child.take_stdin(); }
  return child.kill();
}

}  // namespace tessor_tui::main
