// The cross-process run lock and the temporary-sibling publication every
// store writer uses.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "base/lock.hpp"
#include "sk_store/error.hpp"

namespace sk_store {

// An exclusive flock on "<dir>/.sk-lock", held for the object's lifetime.
// Movable, not copyable. A second open of the lock file, in this process or
// another, is refused while it is held.
class RunLock {
 public:
  RunLock(RunLock&&) noexcept = default;
  RunLock& operator=(RunLock&&) noexcept = default;
  RunLock(const RunLock&) = delete;
  RunLock& operator=(const RunLock&) = delete;
  ~RunLock();  // release_run_lock

  // Retries every 100 ms (the last sleep cut to the remaining time) until
  // the timeout has passed; Locked after that, Io at once on a file error.
  static std::expected<RunLock, SkStoreError> acquire(const std::filesystem::path& dir,
                                                      std::chrono::nanoseconds timeout);

  [[nodiscard]] const std::filesystem::path& path() const noexcept { return path_; }

 private:
  friend std::expected<std::optional<RunLock>, SkStoreError> try_lock_run_file(const std::filesystem::path& dir);
  friend void release_run_lock(RunLock& lock) noexcept;
  RunLock(std::filesystem::path p, base::lock::FileLock l) : path_(std::move(p)), lock_(std::move(l)) {}
  std::filesystem::path path_;
  base::lock::FileLock lock_;
};

// Unlocks by closing the lock file (the file stays in place); a lock already
// released, or moved from, is left as it is. Cannot fail. Runs when a lock
// ends.
void release_run_lock(RunLock& lock) noexcept;

// One attempt: a held lock, nullopt when another holder has it, or Io.
std::expected<std::optional<RunLock>, SkStoreError> try_lock_run_file(const std::filesystem::path& dir);

// The default wait of store writers.
inline constexpr std::chrono::seconds RUN_LOCK_TIMEOUT{60};

// The wait of the Locked message: seconds with one decimal ("60.0").
std::string format_lock_wait(std::chrono::nanoseconds timeout);

// base::fs::temp_sibling: "." + name + ".tmp-" + pid + "-" + counter + "-" +
// 16 random hexadecimal digits beside target.
std::filesystem::path temp_sibling_path(const std::filesystem::path& target);

// Publishes bytes at target through a flushed temporary sibling, a rename
// and a directory flush; the target is unchanged on failure.
std::expected<void, SkStoreError> atomic_write_bytes(const std::filesystem::path& target,
                                                     std::span<const std::byte> bytes);

}  // namespace sk_store
