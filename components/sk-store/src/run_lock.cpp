/*
 * Guards a run directory with a lock file and replaces files in it atomically. RunLock::acquire
 * polls try_lock_run_file until it gets the lock or the timeout passes, and the RunLock destructor
 * gives the lock up. Errors of the base helpers are turned into the store's I/O error.
 */
#include "sk_store/run_lock.hpp"

#include "base/num.hpp"
#include "base/result.hpp"
#include <thread>

namespace sk_store {

std::expected<std::optional<RunLock>, SkStoreError> try_lock_run_file(const std::filesystem::path& dir) {
  std::filesystem::path p = dir / std::string(LOCK_FILE_NAME);
  auto r = base::lock::FileLock::try_lock(p);
  if (!r) return std::unexpected(SkStoreError::io(r.error()));
  // A busy lock is an empty optional inside a successful result, so acquire can tell "try again"
  // from a real failure, which ends its loop at once.
  if (r->second == base::lock::TryResult::Busy) return std::optional<RunLock>{};
  return std::optional<RunLock>{RunLock(std::move(p), std::move(r->first))};
}

RunLock::~RunLock() { release_run_lock(*this); }

// Assigning an empty FileLock drops the held one, so the destructor has nothing left to drop after
// an early release.
void release_run_lock(RunLock& lock) noexcept { lock.lock_ = base::lock::FileLock{}; }

std::expected<RunLock, SkStoreError> RunLock::acquire(const std::filesystem::path& dir,
                                                      std::chrono::nanoseconds timeout) {
  using clock = std::chrono::steady_clock;
  const auto start = clock::now();
  for (;;) {
    TESSOR_ASSIGN_OR_RETURN(auto r, try_lock_run_file(dir));
    if (r.has_value()) return std::move(*r);
    const auto waited = clock::now() - start;
    // Tested after an attempt, so a zero timeout still tries once. With 250 ms the sleeps are
    // about 100, 100 and 50 ms, followed by a last try.
    if (waited >= timeout) break;
    std::this_thread::sleep_for(std::min<clock::duration>(timeout - waited, std::chrono::milliseconds(100)));
  }
  const std::filesystem::path p = dir / std::string(LOCK_FILE_NAME);
  return std::unexpected(SkStoreError::locked(
      base::fs::display_path(p) + " held by another writer after waiting " + format_lock_wait(timeout) +
      "s (a competing hour encode finishing is the normal case; check for another sk-store writer on this run dir)"));
}

std::string format_lock_wait(std::chrono::nanoseconds timeout) {
  return base::num::fixed(std::chrono::duration<double>(timeout).count(), 1);
}

std::filesystem::path temp_sibling_path(const std::filesystem::path& target) { return base::fs::temp_sibling(target); }

std::expected<void, SkStoreError> atomic_write_bytes(const std::filesystem::path& target,
                                                     std::span<const std::byte> bytes) {
  auto r = base::fs::atomic_write_bytes(target, bytes, base::fs::Parents::Create);
  if (!r) return std::unexpected(SkStoreError::io(r.error()));
  return {};
}

}  // namespace sk_store
