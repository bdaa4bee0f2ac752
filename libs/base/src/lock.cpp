#include "base/lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <thread>

namespace base::lock {

std::expected<std::pair<FileLock, TryResult>, fs::SysError> FileLock::try_lock(const std::filesystem::path& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    int e = errno;
    return std::unexpected(
        fs::SysError{e, "cannot open lock file " + fs::display_path(path) + ": " + fs::os_error_text(e)});
  }
  fs::Fd owned(fd);
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return std::pair{FileLock(std::move(owned)), TryResult::Held};
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return std::pair{FileLock{}, TryResult::Busy};
    int e = errno;
    return std::unexpected(fs::SysError{e, "cannot lock " + fs::display_path(path) + ": " + fs::os_error_text(e)});
  }
}

std::expected<FileLock, AcquireFailure> acquire(const std::filesystem::path& path, std::chrono::milliseconds timeout,
                                                const std::string& locked_hint) {
  using clock = std::chrono::steady_clock;
  const auto deadline = clock::now() + timeout;
  for (;;) {
    auto r = FileLock::try_lock(path);
    if (!r) return std::unexpected(AcquireFailure{AcquireError::Io, r.error().text});
    if (r->second == TryResult::Held) return std::move(r->first);
    const auto now = clock::now();
    if (now >= deadline) break;
    std::this_thread::sleep_for(std::min<clock::duration>(deadline - now, std::chrono::milliseconds(100)));
  }
  char secs[64];
  std::snprintf(secs, sizeof secs, "%.1f", static_cast<double>(timeout.count()) / 1000.0);
  std::string text = fs::display_path(path) + " held by another writer after waiting " + secs + "s";
  if (!locked_hint.empty()) text += " " + locked_hint;
  return std::unexpected(AcquireFailure{AcquireError::Locked, std::move(text)});
}

}  // namespace base::lock
