// The run staging publisher: a complete import is written into a private
// transaction below "<store>/.sk-staging" and installed with at most two
// directory renames, announced by durable phase journals, under the
// target's publish lock. The FinalInstalled journal is the commit point.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/lock.hpp"
#include "sk_reruraro/publish/fs.hpp"
#include "sk_reruraro/publish/journal.hpp"
#include "sk_store/run_lock.hpp"
#include "sk_reruraro/shared/science_schema.hpp"

namespace sk_reruraro {

inline constexpr std::string_view STAGING_DIR_NAME = ".sk-staging";
inline constexpr std::string_view STAGING_WORK_DIR_NAME = "work";
inline constexpr std::string_view STAGING_BACKUP_DIR_NAME = "previous-run";
inline constexpr std::string_view PUBLISH_LOCKS_DIR_NAME = "publish-locks";
inline constexpr int MAX_TRANSACTION_NAME_ATTEMPTS = 128;
inline constexpr std::chrono::seconds PUBLISH_LOCK_TIMEOUT{60};

// Process-wide counter of transaction names.
extern std::atomic<std::uint64_t> STAGING_TRANSACTION_COUNTER;

// Whether "science_v1" occurs in the run name as a whole "_"-separated token.
bool has_exact_science_schema_token(std::string_view run) noexcept;

// Test seams: the fault, if any, that the next protocol step of this
// publisher meets. Production code never sets them.
enum class PublishFault : std::uint8_t {
  None,
  SecondRename,      // the second rename fails
  AfterInstall,      // the durability step after the second rename fails
  StopAfterInstall,  // publish throws after the second rename (process death)
  StopAfterBackup,   // publish throws after the first rename
};

class RunStagingPublisher {
 public:
  static std::expected<RunStagingPublisher, std::string> create(const std::filesystem::path& store_root,
                                                                std::string_view model, std::string_view run);
  RunStagingPublisher(RunStagingPublisher&& o) noexcept;
  RunStagingPublisher& operator=(RunStagingPublisher&&) = delete;
  RunStagingPublisher(const RunStagingPublisher&) = delete;
  RunStagingPublisher& operator=(const RunStagingPublisher&) = delete;
  ~RunStagingPublisher();

  // The store root the store writer is given.
  [[nodiscard]] const std::filesystem::path& staging_store_root() const noexcept { return staging_store_root_; }
  [[nodiscard]] const std::filesystem::path& transaction_root() const noexcept { return transaction_root_; }
  [[nodiscard]] const std::filesystem::path& staged_run_dir() const noexcept { return staged_run_dir_; }
  [[nodiscard]] const std::filesystem::path& final_run_dir() const noexcept { return final_run_dir_; }
  [[nodiscard]] const std::filesystem::path& backup_run_dir() const noexcept { return backup_run_dir_; }
  [[nodiscard]] const std::filesystem::path& staging_root() const noexcept { return staging_root_; }

  // Validates and installs the staged run; the final run path, or the text.
  // The publisher is spent afterwards (call at most once).
  std::expected<std::filesystem::path, std::string> publish();

  // Checks, rewrites and reloads the staged run's manifest, opens its grid
  // and hours, and drops the staged advisory lock file.
  PublishResult validate_staged_run();

  // Moves the new run back into staging and restores any backup (the step
  // taken when the install was not durably committed).
  PublishResult rollback_uncommitted_install();

  void inject_fault(PublishFault f) noexcept { fault_ = f; }
  // Called once the publish lock is held, before recovery (tests hold the
  // lock open through it).
  void set_after_lock_hook(std::function<void()> hook) { after_lock_hook_ = std::move(hook); }
  // How long publish() waits for the publish lock: PUBLISH_LOCK_TIMEOUT
  // unless a test shortens it.
  void set_lock_timeout(std::chrono::nanoseconds timeout) noexcept { lock_timeout_ = timeout; }
  [[nodiscard]] std::chrono::nanoseconds lock_timeout() const noexcept { return lock_timeout_; }

 private:
  RunStagingPublisher() = default;
  PublishResult publish_prevalidated_with();
  PublishResult write_publish_phase(PublishPhase phase);
  PublishResult rollback_backup();
  PublishResult persist_final_install(const std::filesystem::path& final_model_dir,
                                      const std::filesystem::path& staged_model_dir);
  void finish_committed_cleanup();
  void release_lock() noexcept { publish_lock_.reset(); }
  void on_destroy() noexcept;

  std::filesystem::path store_root_;
  std::filesystem::path staging_root_;
  std::filesystem::path transaction_root_;
  std::filesystem::path staging_store_root_;
  std::filesystem::path staged_run_dir_;
  std::filesystem::path final_run_dir_;
  std::filesystem::path backup_run_dir_;
  std::string model_;
  std::string run_;
  std::optional<sk_store::RunLock> publish_lock_;
  // The transaction's ".sk-lock", held from creation to the end of the
  // publisher: recovery takes a free one for the sign that the import that
  // staged there was killed.
  base::lock::FileLock transaction_lock_;
  bool backup_active_ = false;
  bool published_ = false;
  bool cleanup_complete_ = false;
  bool moved_from_ = false;
  PublishFault fault_ = PublishFault::None;
  std::function<void()> after_lock_hook_;
  std::chrono::nanoseconds lock_timeout_ = PUBLISH_LOCK_TIMEOUT;
};

}  // namespace sk_reruraro
