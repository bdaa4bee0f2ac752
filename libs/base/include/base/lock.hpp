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
  [[nodiscard]] bool held() const noexcept { return fd_.valid(); }

 private:
  explicit FileLock(fs::Fd fd) : fd_(std::move(fd)) {}
  fs::Fd fd_;
};

enum class AcquireError { Locked, Io };
struct AcquireFailure {
  AcquireError kind;
  std::string text;
};

// Retries try_lock on the monotonic clock, sleeping min(remaining, 100 ms),
// with a last try at the deadline. `Locked` carries "{path} held by another
// writer after waiting {timeout}s" followed by `locked_hint` when given.
std::expected<FileLock, AcquireFailure> acquire(const std::filesystem::path& path, std::chrono::milliseconds timeout,
                                                const std::string& locked_hint = {});

}  // namespace base::lock
