/*
 * Takes advisory flock locks on files, either in one non-blocking attempt or by polling until a
 * timeout. The static FileLock attempts funnel into lock_once, which reports contention as a Busy
 * result and keeps errors for real failures. acquire and acquire_shared repeat such an attempt
 * through retry_until and then word the timeout message. create_held goes another way: it locks a
 * new file under a temporary name before giving it its final one.
 */
#include "base/lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <thread>

#include "base/result.hpp"

namespace base::lock {

namespace {

// ExclusiveCreate makes the file when it is missing. The other two need it to exist and, through
// O_NOFOLLOW, refuse a symbolic link as the last path component.
enum class LockMode { ExclusiveCreate, SharedExisting, ExclusiveExisting };

std::expected<std::pair<FileLock, TryResult>, fs::SysError> lock_once(const std::filesystem::path& path, LockMode mode,
                                                                      FileLock (*wrap)(fs::Fd)) {
  const bool shared = mode == LockMode::SharedExisting;
  const int flags =
      mode == LockMode::ExclusiveCreate ? (O_RDWR | O_CREAT | O_CLOEXEC) : (O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  int fd;
  do {
    fd = ::open(path.c_str(), flags, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    // Saved at once, because building the message may change errno.
    int e = errno;
    return std::unexpected(fs::os_failure(e, "cannot open lock file", path));
  }
  fs::Fd owned(fd);
  for (;;) {
    if (::flock(fd, (shared ? LOCK_SH : LOCK_EX) | LOCK_NB) == 0)
      return std::pair{wrap(std::move(owned)), TryResult::Held};
    if (errno == EINTR) continue;
    // Another holder is an expected outcome, so it is no error; retry_until keeps trying on Busy
    // but gives up on an error.
    if (errno == EWOULDBLOCK) return std::pair{FileLock{}, TryResult::Busy};
    int e = errno;
    return std::unexpected(fs::os_failure(e, "cannot lock", path));
  }
}

// Tries first and looks at the clock afterwards, so even a zero timeout gets one attempt. The last
// sleep is cut to end at the deadline and is followed by a final attempt: 250 ms gives tries at
// about 0, 100, 200 and 250 ms.
template <typename Try>
std::expected<FileLock, AcquireFailure> retry_until(const Try& attempt, std::chrono::milliseconds timeout) {
  using clock = std::chrono::steady_clock;
  const auto deadline = clock::now() + timeout;
  for (;;) {
    auto r = attempt();
    if (!r) return std::unexpected(AcquireFailure{AcquireError::Io, r.error().located(), r.error()});
    if (r->second == TryResult::Held) return std::move(r->first);
    const auto now = clock::now();
    if (now >= deadline) break;
    std::this_thread::sleep_for(std::min<clock::duration>(deadline - now, std::chrono::milliseconds(100)));
  }
  // The text stays empty here; the callers know the path and fill it in.
  return std::unexpected(AcquireFailure{AcquireError::Locked, {}});
}

// One decimal place: 1500 ms becomes "1.5".
std::string seconds_text(std::chrono::milliseconds timeout) {
  char secs[64];
  std::snprintf(secs, sizeof secs, "%.1f", static_cast<double>(timeout.count()) / 1000.0);
  return secs;
}

}  // namespace

std::expected<std::pair<FileLock, TryResult>, fs::SysError> FileLock::try_lock(const std::filesystem::path& path) {
  return lock_once(path, LockMode::ExclusiveCreate, [](fs::Fd fd) { return FileLock(std::move(fd)); });
}

std::expected<std::pair<FileLock, TryResult>, fs::SysError> FileLock::try_lock_shared(
    const std::filesystem::path& path) {
  return lock_once(path, LockMode::SharedExisting, [](fs::Fd fd) { return FileLock(std::move(fd)); });
}

std::expected<std::pair<FileLock, TryResult>, fs::SysError> FileLock::try_lock_existing(
    const std::filesystem::path& path) {
  return lock_once(path, LockMode::ExclusiveExisting, [](fs::Fd fd) { return FileLock(std::move(fd)); });
}

// The lock belongs to the open file and not to its name, so it survives the rename. Other
// processes therefore never see the new file at its final path without its lock.
std::expected<FileLock, fs::SysError> FileLock::create_held(const std::filesystem::path& path) {
  const std::filesystem::path temp = fs::temp_sibling(path);
  TESSOR_ASSIGN_OR_RETURN(auto created, fs::create_temporary(temp, 0644, fs::NewFileAccess::ReadWrite));
  fs::Fd fd = std::move(created.fd);
  const auto fail = [&](fs::SysError e) {
    ::unlink(temp.c_str());
    return std::unexpected(std::move(e));
  };
  // Nobody else can know the new file yet, so the lock is taken at once.
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    const int e = errno;
    return fail(fs::SysError{e, "cannot lock " + fs::display_path(temp) + ": " + fs::os_error_text(e)});
  }
  if (auto r = fs::rename_noreplace(temp, path); !r) return fail(r.error());
  return FileLock(std::move(fd));
}

std::expected<FileLock, AcquireFailure> acquire(const std::filesystem::path& path, std::chrono::milliseconds timeout,
                                                const std::string& locked_hint) {
  auto held = retry_until([&] { return FileLock::try_lock(path); }, timeout);
  // Success and I/O failures pass through unchanged; only a timeout gets its message written
  // below.
  if (held || held.error().kind != AcquireError::Locked) return held;
  std::string text = fs::display_path(path) + " held by another writer after waiting " + seconds_text(timeout) + "s";
  if (!locked_hint.empty()) text += " " + locked_hint;
  return std::unexpected(AcquireFailure{AcquireError::Locked, std::move(text)});
}

std::expected<FileLock, AcquireFailure> acquire_shared(const std::filesystem::path& path,
                                                       std::chrono::milliseconds timeout) {
  auto held = retry_until([&] { return FileLock::try_lock_shared(path); }, timeout);
  if (held || held.error().kind != AcquireError::Locked) return held;
  return std::unexpected(AcquireFailure{
      AcquireError::Locked,
      fs::display_path(path) + " held exclusively by another process after waiting " + seconds_text(timeout) + "s"});
}

}  // namespace base::lock
