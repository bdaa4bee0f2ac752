// Advisory cross-process file locks on flock(2). A lock belongs to the open
// file description, so a second open in the same process is refused too.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <utility>

#include "base/fs.hpp"

namespace base::lock {

enum class TryResult { Held, Busy };

class FileLock {
 public:
  FileLock() = default;
  FileLock(FileLock&&) noexcept = default;
  FileLock& operator=(FileLock&&) noexcept = default;
  // Closing the file releases the lock; the lock file itself is never deleted.
  ~FileLock() = default;

  // Opens (creating, never truncating) path and tries an exclusive lock once.
  static std::expected<std::pair<FileLock, TryResult>, fs::SysError> try_lock(const std::filesystem::path& path);
  // Opens an existing file for reading and writing (never creating it, and
  // refusing a symbolic link with ELOOP) and tries a shared lock once: other
  // shared holders are fine, an exclusive holder makes it Busy.
  static std::expected<std::pair<FileLock, TryResult>, fs::SysError> try_lock_shared(const std::filesystem::path& path);
  // Opens an existing file as try_lock_shared does (never creating it,
  // refusing a symbolic link) and tries an exclusive lock once: Busy while
  // anyone holds it.
  static std::expected<std::pair<FileLock, TryResult>, fs::SysError> try_lock_existing(
      const std::filesystem::path& path);
  // A new lock file at path that is held before it takes that name: made
  // under a temporary sibling name (fs::create_new), locked, then renamed to
  // path without replacing anything (EEXIST when path exists). Whoever finds
  // the file at path finds it held for as long as the returned lock lives,
  // so a free one means its holder is gone.
  static std::expected<FileLock, fs::SysError> create_held(const std::filesystem::path& path);
  [[nodiscard]] bool held() const noexcept { return fd_.valid(); }

 private:
  explicit FileLock(fs::Fd fd) : fd_(std::move(fd)) {}
  fs::Fd fd_;
};

enum class AcquireError { Locked, Io };
struct AcquireFailure {
  AcquireError kind;
  // Io: the whole sentence ("cannot open lock file /x: ..."); Locked: as below.
  std::string text;
  // Io: the failed call, whose text is the system's alone.
  fs::SysError io{};
};

// Retries try_lock on the monotonic clock, sleeping min(remaining, 100 ms),
// with a last try at the deadline. `Locked` carries "{path} held by another
// writer after waiting {timeout}s" followed by `locked_hint` when given.
std::expected<FileLock, AcquireFailure> acquire(const std::filesystem::path& path, std::chrono::milliseconds timeout,
                                                const std::string& locked_hint = {});

// Retries try_lock_shared the same way. `Locked` carries "{path} held
// exclusively by another process after waiting {timeout}s"; a timeout of 0
// tries exactly once.
std::expected<FileLock, AcquireFailure> acquire_shared(const std::filesystem::path& path,
                                                       std::chrono::milliseconds timeout);

}  // namespace base::lock
