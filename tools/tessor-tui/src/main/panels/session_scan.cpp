// The test for a controller session another instance is still setting up.
#include "tessor_tui/main/panels/session_scan.hpp"

#include <sys/stat.h>

#include "tessor_tui/companion/session.hpp"

namespace tessor_tui::main {

namespace {

constexpr std::int64_t kFreshSessionMs = 30'000;

}  // namespace

SessionScan fresh_companion_session(const std::filesystem::directory_entry* entry, std::int64_t now_unix_ms,
                                    std::size_t& remaining) {
  if (remaining > 0) --remaining;
  bool fresh = false;
  if (entry != nullptr) {
    const std::string name = entry->path().filename().string();
    std::error_code ec;
    struct stat folder {};
    struct stat status_file {};
    // A link is not a session folder, whatever it points to.
    if (companion::is_session_folder_name(name) && entry->is_directory(ec) && !ec && !entry->is_symlink(ec) && !ec &&
        ::lstat((entry->path() / "status.json").c_str(), &status_file) != 0 &&
        ::stat(entry->path().c_str(), &folder) == 0 && folder.st_mtim.tv_sec >= 0) {
      const std::int64_t modified_ms =
          static_cast<std::int64_t>(folder.st_mtim.tv_sec) * 1000 + folder.st_mtim.tv_nsec / 1'000'000;
      const std::int64_t age = modified_ms > now_unix_ms ? 0 : now_unix_ms - modified_ms;
      fresh = age < kFreshSessionMs;
    }
  }
  if (fresh) return SessionScan::Found;
  return remaining == 0 ? SessionScan::Stop : SessionScan::NotFound;
}

}  // namespace tessor_tui::main
