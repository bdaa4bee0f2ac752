// The run staging publisher: creation of the transaction, the locked
// publication protocol, rollback, cleanup and end-of-life handling.
#include "sk_reruraro/publish/staging.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <system_error>

#include <fmt/format.h>

#include "base/fs.hpp"
#include "base/result.hpp"
#include "sk_reruraro/publish/recovery.hpp"
#include "sk_store/error.hpp"

namespace sk_reruraro {

namespace fs = std::filesystem;

// Installs a staged run in the store by directory renames that can be undone. create() makes a
// locked transaction directory with a work area for the new run; publish() validates that run,
// takes a lock for its model and run, moves an existing run into the transaction as a backup and
// renames the new one into place. Journal phases written between these steps record the progress
// for recovery. Failures before the final phase is recorded are rolled back where possible, later
// ones only produce warnings. on_destroy() closes both used and abandoned publishers, guided by
// backup_active_, published_ and cleanup_complete_.
std::atomic<std::uint64_t> STAGING_TRANSACTION_COUNTER{0};

namespace {

std::string sys(const std::error_code& ec) { return base::fs::os_error_text(ec.value()); }

void warn(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

// Builds a name from process id, clock and counter, and lets mkdir decide whether it is free. With
// pid 42 and counter 3 the name is txn-42-, 32 hex digits of time, then -0000000000000003.
std::expected<fs::path, std::string> create_unique_transaction_dir(const fs::path& staging_root) {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
  // The clock's 64-bit nanosecond count is the low half of the 128-bit
  // stamp; the high half is zero until the count itself overflows.
  const std::uint64_t hi = 0;
  // A clock set before the epoch gives a negative count, which is clamped to zero instead of
  // wrapping to a huge stamp.
  const std::uint64_t lo = ns < 0 ? 0 : static_cast<std::uint64_t>(ns);
  for (int attempt = 0; attempt < MAX_TRANSACTION_NAME_ATTEMPTS; ++attempt) {
    // fetch_add hands each attempt in this process its own number, so a retry changes the name
    // even though the time stamp stays the same.
    const std::uint64_t counter = STAGING_TRANSACTION_COUNTER.fetch_add(1);
    const std::string name = fmt::format("txn-{}-{:016x}{:016x}-{:016x}", ::getpid(), hi, lo, counter);
    if (auto v = sk_store::validate_store_component("staging transaction", name); !v) {
      return std::unexpected(v.error().text);
    }
    const fs::path dir = staging_root / name;
    // mkdir tests and creates in one step, so two processes cannot both claim a name. EEXIST moves
    // on to the next counter value, while other errors end the search.
    if (::mkdir(dir.c_str(), 0755) != 0) {
      if (errno == EEXIST) continue;
      return std::unexpected(
          fmt::format("create staging transaction {}: {}", shown(dir), base::fs::os_error_text(errno)));
    }
    auto checked = checked_real_directory(staging_root, dir, "transaction");
    if (!checked) {
      (void)safe_remove_tree(staging_root, dir);
      return std::unexpected(checked.error());
    }
    return *checked;
  }
  return std::unexpected(std::string("could not allocate a unique staging transaction directory"));
}

}  // namespace

// Accepts the token only as a whole underscore-separated part of the run name. Writing T for the
// token, "a_T" and "T_b" match, "aT_b" does not.
bool has_exact_science_schema_token(std::string_view run) noexcept {
  const std::string_view token = IMPORT_SCIENCE_SCHEMA_VERSION;
  // The search resumes one character after a rejected hit, so a bad first occurrence does not hide
  // a good later one: "xT_T" fails at the first T and succeeds at the second.
  for (std::size_t pos = run.find(token); pos != std::string_view::npos; pos = run.find(token, pos + 1)) {
    const bool starts = pos == 0 || run[pos - 1] == '_';
    const std::size_t end = pos + token.size();
    const bool ends = end == run.size() || run[end] == '_';
    if (starts && ends) return true;
  }
  return false;
}

// Checks the names before touching the disk, then builds the transaction from the outside in:
// store root, staging root, transaction directory, lock, work directory. Once the transaction
// directory exists, each later failure tries to remove it before returning the error. The caller
// gets an empty work area and has to fill the staged run directory before publish().
std::expected<RunStagingPublisher, std::string> RunStagingPublisher::create(const fs::path& store_root,
                                                                            std::string_view model,
                                                                            std::string_view run) {
  if (auto v = sk_store::validate_store_component("import model", model); !v) return std::unexpected(v.error().text);
  if (auto v = sk_store::validate_store_component("import run", run); !v) return std::unexpected(v.error().text);
  if (!has_exact_science_schema_token(run)) {
    return std::unexpected(
        fmt::format("import run '{}' does not include required science schema {}", run, IMPORT_SCIENCE_SCHEMA_VERSION));
  }
  std::error_code ec;
  fs::create_directories(store_root, ec);
  if (ec) return std::unexpected(fmt::format("create store root {}: {}", shown(store_root), sys(ec)));
  // Later paths are built on the resolved root, so they no longer depend on the current directory
  // or on links within store_root.
  const fs::path root = fs::canonical(store_root, ec);
  if (ec) return std::unexpected(fmt::format("resolve store root {}: {}", shown(store_root), sys(ec)));
  const fs::path staging = root / std::string(STAGING_DIR_NAME);
  fs::create_directories(staging, ec);
  if (ec) return std::unexpected(fmt::format("create staging root {}: {}", shown(staging), sys(ec)));
  TESSOR_ASSIGN_OR_RETURN(auto staging_root, checked_real_directory(root, staging, "staging root"));
  TESSOR_ASSIGN_OR_RETURN(auto txn, create_unique_transaction_dir(staging_root));
  const fs::path lock_path = txn / std::string(sk_store::LOCK_FILE_NAME);
  // The lock is taken before the work directory is made and moves into the publisher, which holds
  // it until on_destroy().
  auto transaction_lock = base::lock::FileLock::create_held(lock_path);
  if (!transaction_lock) {
    (void)safe_remove_tree(staging_root, txn);
    return std::unexpected(fmt::format("lock staging transaction {}: {}", shown(lock_path),
                                       base::fs::os_error_text(transaction_lock.error().code)));
  }
  const fs::path work = txn / std::string(STAGING_WORK_DIR_NAME);
  if (::mkdir(work.c_str(), 0755) != 0) {
    // errno is saved first because the removal below makes system calls that can overwrite it.
    const int e = errno;
    (void)safe_remove_tree(staging_root, txn);
    return std::unexpected(
        fmt::format("create staging work directory {}: {}", shown(work), base::fs::os_error_text(e)));
  }
  auto cwork = checked_real_directory(txn, work, "staging work directory");
  if (!cwork) {
    (void)safe_remove_tree(staging_root, txn);
    return std::unexpected(cwork.error());
  }
  RunStagingPublisher p;
  p.store_root_ = root;
  p.staging_root_ = staging_root;
  p.transaction_root_ = txn;
  p.staging_store_root_ = *cwork;
  p.model_ = std::string(model);
  p.run_ = std::string(run);
  // The work area mirrors the store layout. For model m and run r, the staged run is m/r below the
  // work directory and the final run is m/r below the store root. The backup sits directly in the
  // transaction, without a model level.
  p.staged_run_dir_ = *cwork / p.model_ / p.run_;
  p.final_run_dir_ = root / p.model_ / p.run_;
  p.backup_run_dir_ = txn / std::string(STAGING_BACKUP_DIR_NAME);
  p.transaction_lock_ = std::move(*transaction_lock);
  return p;
}

// Transfers responsibility for the transaction. The state flags travel along, so a backup that is
// still active is handled by the new object.
RunStagingPublisher::RunStagingPublisher(RunStagingPublisher&& o) noexcept
    : store_root_(std::move(o.store_root_)),
      staging_root_(std::move(o.staging_root_)),
      transaction_root_(std::move(o.transaction_root_)),
      staging_store_root_(std::move(o.staging_store_root_)),
      staged_run_dir_(std::move(o.staged_run_dir_)),
      final_run_dir_(std::move(o.final_run_dir_)),
      backup_run_dir_(std::move(o.backup_run_dir_)),
      model_(std::move(o.model_)),
      run_(std::move(o.run_)),
      publish_lock_(std::move(o.publish_lock_)),
      transaction_lock_(std::move(o.transaction_lock_)),
      backup_active_(o.backup_active_),
      published_(o.published_),
      cleanup_complete_(o.cleanup_complete_),
      moved_from_(o.moved_from_),
      fault_(o.fault_),
      after_lock_hook_(std::move(o.after_lock_hook_)),
      lock_timeout_(o.lock_timeout_) {
  // Moving from an optional leaves it engaged, so it is reset explicitly. With moved_from_ set,
  // the source's destructor leaves the transaction alone and its publish() returns an error.
  o.publish_lock_.reset();
  o.moved_from_ = true;
}

RunStagingPublisher::~RunStagingPublisher() { on_destroy(); }

// Works once per object, whether it succeeds or fails. The result starts as the final path and is
// replaced by the first error. If a step throws instead, the destructor performs the end-of-life
// handling.
std::expected<fs::path, std::string> RunStagingPublisher::publish() {
  if (moved_from_) return std::unexpected(std::string("run publisher was already used"));
  std::expected<fs::path, std::string> result = final_run_dir_;
  if (auto v = validate_staged_run(); !v) {
    result = std::unexpected(v.error());
  } else if (auto p = publish_prevalidated_with(); !p) {
    result = std::unexpected(p.error());
  }
  // The publisher is spent: run its end-of-life handling now.
  on_destroy();
  return result;
}

PublishResult RunStagingPublisher::write_publish_phase(PublishPhase phase) {
  return write_publish_journal(transaction_root_, model_, run_, phase);
}

// Runs the protocol in a fixed order: check destinations, lock, recover, journal Prepared, back
// up, install, sync, journal FinalInstalled, clean up. The early error returns do no rollback
// themselves; they leave backup_active_ and the lock as they are, and on_destroy() restores the
// old run if the final path is vacant. Failures from the install rename onwards are rolled back
// here so that the message can tell what became of the previous run.
PublishResult RunStagingPublisher::publish_prevalidated_with() {
  const fs::path model_dir = final_run_dir_.parent_path();
  if (model_dir.empty()) return std::unexpected(std::string("final run has no model directory"));
  std::error_code ec;
  fs::create_directories(model_dir, ec);
  if (ec) return std::unexpected(fmt::format("create final model directory {}: {}", shown(model_dir), sys(ec)));
  TESSOR_ASSIGN_OR_RETURN(auto final_model_dir,
                          checked_real_directory(store_root_, model_dir, "final model directory"));
  TESSOR_TRY(checked_destination_location(store_root_, final_run_dir_, "final run destination"));
  TESSOR_TRY(checked_destination(transaction_root_, backup_run_dir_, "run backup destination"));

  // The lock directories live beside the transactions, not inside one, so separate publishers of
  // the same model and run meet at the same lock.
  const fs::path locks = staging_root_ / std::string(PUBLISH_LOCKS_DIR_NAME);
  fs::create_directories(locks, ec);
  if (ec) return std::unexpected(fmt::format("create publish locks root {}: {}", shown(locks), sys(ec)));
  TESSOR_ASSIGN_OR_RETURN(auto lock_root, checked_real_directory(staging_root_, locks, "publish locks root"));
  const fs::path lock_dir = publish_lock_dir(lock_root, model_, run_);
  // EEXIST is the usual case after the first publication, since the lock directory is shared and
  // is not removed here.
  if (::mkdir(lock_dir.c_str(), 0755) != 0 && errno != EEXIST) {
    return std::unexpected(
        fmt::format("create publish lock directory {}: {}", shown(lock_dir), base::fs::os_error_text(errno)));
  }
  TESSOR_ASSIGN_OR_RETURN(auto checked_lock_dir, checked_real_directory(lock_root, lock_dir, "publish lock"));
  auto lock = sk_store::RunLock::acquire(checked_lock_dir, lock_timeout_);
  if (!lock) {
    return std::unexpected(fmt::format("acquire publish lock for {}/{}: {}", model_, run_, lock.error().message()));
  }
  // Storing the lock in the member keeps it held across early returns and exceptions until
  // on_destroy() releases it.
  publish_lock_.emplace(std::move(*lock));
  if (after_lock_hook_) after_lock_hook_();

  // Recovery runs under the lock and before the final path is examined, because settling an
  // earlier transaction can change what is found there.
  TESSOR_TRY(recover_publish_transactions_for_run(store_root_, staging_root_, transaction_root_, model_, run_));
  // Prepared must be on record before the first rename. on_destroy() takes its absence as proof
  // that nothing was moved.
  TESSOR_TRY(write_publish_phase(PublishPhase::Prepared));

  if (exists_following_links(final_run_dir_)) {
    struct stat st {};
    // The existence test follows links but lstat does not. A link to a directory therefore passes
    // the first test and is refused here, instead of being moved away as if it were the run.
    if (::lstat(final_run_dir_.c_str(), &st) != 0) {
      return std::unexpected(
          fmt::format("inspect existing run {}: {}", shown(final_run_dir_), base::fs::os_error_text(errno)));
    }
    if (!S_ISDIR(st.st_mode)) {
      return std::unexpected(fmt::format("existing final run {} is not a real directory", shown(final_run_dir_)));
    }
    TESSOR_TRY(checked_rename(store_root_, final_run_dir_, transaction_root_, backup_run_dir_, "backup existing run"));
    // Set directly after the rename, before the steps that can fail, so that an error in a sync or
    // journal write still leads on_destroy() to restore the old run.
    backup_active_ = true;
    // The exception leaves the final path empty and the backup active, the state in which
    // on_destroy() moves the old run back.
    if (fault_ == PublishFault::StopAfterBackup) throw std::runtime_error("publish stopped after the backup rename");
    // The rename changed two parent directories, so both are synced before the journal claims that
    // the backup has moved.
    if (auto s = sync_directory(final_model_dir); !s) {
      return std::unexpected(fmt::format("sync final model directory after backup: {}", s.error()));
    }
    if (auto s = sync_directory(transaction_root_); !s) {
      return std::unexpected(fmt::format("sync transaction directory after backup: {}", s.error()));
    }
    TESSOR_TRY(write_publish_phase(PublishPhase::BackupMoved));
  }

  TESSOR_ASSIGN_OR_RETURN(auto staged,
                          checked_real_directory(transaction_root_, staged_run_dir_, "staged run before publish"));
  const fs::path staged_model_dir = staged.parent_path();
  if (staged_model_dir.empty()) return std::unexpected(std::string("staged run has no model directory"));

  // Collects an injected fault, a failed rename and a failed check afterwards in one place, so
  // that the three share the rollback below.
  std::optional<std::string> publish_error;
  if (fault_ == PublishFault::SecondRename) {
    publish_error = base::fs::os_error_text(EIO);
  } else if (auto r = base::fs::rename_noreplace(staged, final_run_dir_); !r) {
    publish_error = base::fs::os_error_text(r.error().code);
  } else {
    struct stat st {};
    // Success of the call alone is not trusted: the staged path must be gone and the final path
    // must be a directory.
    const bool moved =
        !exists_following_links(staged) && ::stat(final_run_dir_.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    if (!moved) {
      publish_error = "publish rename returned success without moving the staged directory";
    } else if (auto again = checked_real_directory(store_root_, final_run_dir_, "published final run"); !again) {
      publish_error = again.error();
    }
  }
  if (publish_error) {
    // Remembered beforehand because a successful rollback clears backup_active_, and the message
    // still has to tell whether there was a previous run.
    const bool had_backup = backup_active_;
    // Without a backup this returns success at once. If it fails, the lock stays held until
    // on_destroy(), and the message names where the old run is kept.
    if (auto rb = rollback_backup(); !rb) {
      return std::unexpected(
          fmt::format("publish staged run to {} failed: {}; rollback also failed: {}; backup preserved at {}",
                      shown(final_run_dir_), *publish_error, rb.error(), shown(backup_run_dir_)));
    }
    release_lock();
    return std::unexpected(fmt::format("publish staged run to {} failed: {}; {}", shown(final_run_dir_), *publish_error,
                                       had_backup ? "previous run restored" : "final path remains absent as before"));
  }
  // At this point the new run is in place but not recorded as final. on_destroy() then keeps the
  // transaction for recovery, with or without a backup.
  if (fault_ == PublishFault::StopAfterInstall) throw std::runtime_error("publish stopped after the install rename");

  if (auto commit = persist_final_install(final_model_dir, staged_model_dir); !commit) {
    const bool had_backup = backup_active_;
    // The new run has to leave the final path before the old one can return, which is why this
    // path does not call rollback_backup() directly.
    if (auto rb = rollback_uncommitted_install(); !rb) {
      return std::unexpected(fmt::format(
          "publish staged run to {} was not durably committed: {}; rollback also failed: {}; recovery transaction "
          "preserved at {}",
          shown(final_run_dir_), commit.error(), rb.error(), shown(transaction_root_)));
    }
    release_lock();
    return std::unexpected(
        fmt::format("publish staged run to {} was not durably committed: {}; new run returned to staging and {}",
                    shown(final_run_dir_), commit.error(),
                    had_backup ? "previous run restored" : "final path remains absent as before"));
  }
  // This is the commit point: FinalInstalled has been written, so the result is success from here
  // on and cleanup trouble is only reported as a warning.
  published_ = true;
  finish_committed_cleanup();
  release_lock();
  return {};
}

// Makes the install durable. Both parents touched by the rename are synced before the phase is
// written, so the journal does not claim an install that a crash could still lose. Any error makes
// the caller undo the install.
PublishResult RunStagingPublisher::persist_final_install(const fs::path& final_model_dir,
                                                         const fs::path& staged_model_dir) {
  if (fault_ == PublishFault::AfterInstall) {
    return std::unexpected(fmt::format("sync final model directory after publish: {}", base::fs::os_error_text(EIO)));
  }
  if (auto s = sync_directory(final_model_dir); !s) {
    return std::unexpected(fmt::format("sync final model directory after publish: {}", s.error()));
  }
  if (auto s = sync_directory(staged_model_dir); !s) {
    return std::unexpected(fmt::format("sync staged model directory after publish: {}", s.error()));
  }
  return write_publish_phase(PublishPhase::FinalInstalled);
}

// Moves the previous run back to the final path, which must be vacant. It does nothing when no
// backup is active, so callers need not check first.
PublishResult RunStagingPublisher::rollback_backup() {
  if (!backup_active_) return {};
  if (exists_following_links(final_run_dir_)) {
    return std::unexpected(
        fmt::format("cannot restore backup because final path {} already exists", shown(final_run_dir_)));
  }
  TESSOR_TRY(checked_rename(transaction_root_, backup_run_dir_, store_root_, final_run_dir_, "restore previous run"));
  // The flag follows the rename, not the syncs. If a sync below fails, the caller sees an error
  // although the old run is already back, and a second call will not try to move it again.
  backup_active_ = false;
  const fs::path parent = final_run_dir_.parent_path();
  if (parent.empty()) return std::unexpected(std::string("restored final run has no parent"));
  if (auto s = sync_directory(parent); !s)
    return std::unexpected(fmt::format("sync restored final run parent: {}", s.error()));
  if (auto s = sync_directory(transaction_root_); !s) {
    return std::unexpected(fmt::format("sync transaction after rollback: {}", s.error()));
  }
  return {};
}

// Undoes an install in reverse order: new run back to staging, then old run back to the final
// path. It requires the final path to be occupied and the staged path to be free, and changes
// nothing otherwise.
PublishResult RunStagingPublisher::rollback_uncommitted_install() {
  if (!exists_following_links(final_run_dir_)) {
    return std::unexpected(
        fmt::format("cannot roll back uncommitted install because final path {} is absent", shown(final_run_dir_)));
  }
  if (exists_following_links(staged_run_dir_)) {
    return std::unexpected(fmt::format("cannot roll back uncommitted install because staged path {} already exists",
                                       shown(staged_run_dir_)));
  }
  const fs::path final_parent = final_run_dir_.parent_path();
  if (final_parent.empty()) return std::unexpected(std::string("uncommitted final run has no model directory"));
  const fs::path staged_parent = staged_run_dir_.parent_path();
  if (staged_parent.empty()) return std::unexpected(std::string("uncommitted staged run has no model directory"));
  TESSOR_TRY(checked_rename(store_root_, final_run_dir_, transaction_root_, staged_run_dir_,
                            "return uncommitted final run to staging"));
  // Both parents are synced before the backup is touched, so the return of the new run is settled
  // before the old one moves. An error here leaves the backup active.
  if (auto s = sync_directory(final_parent); !s) {
    return std::unexpected(fmt::format("sync final model directory after commit rollback: {}", s.error()));
  }
  if (auto s = sync_directory(staged_parent); !s) {
    return std::unexpected(fmt::format("sync staged model directory after commit rollback: {}", s.error()));
  }
  // The rename above has vacated the final path, which rollback_backup() demands. For a target
  // without a previous run this is a plain success.
  return rollback_backup();
}

// Removes the old run first and the transaction second. Failures leave files behind but do not
// affect the published run.
void RunStagingPublisher::finish_committed_cleanup() {
  if (backup_active_) {
    if (auto r = safe_remove_tree(transaction_root_, backup_run_dir_); r) {
      backup_active_ = false;
      if (auto s = sync_directory(transaction_root_); !s) {
        warn(fmt::format("published run {}/{}; transaction sync after backup cleanup deferred: {}", model_, run_,
                         s.error()));
      }
    } else {
      warn(fmt::format("published run {}/{}; backup cleanup deferred in {}: {}", model_, run_, shown(transaction_root_),
                       r.error()));
    }
  }
  // While the backup could not be removed, the transaction around it is kept as well. The flag was
  // cleared above if the removal worked, so both steps normally run in one call.
  if (!backup_active_) {
    if (auto r = discard_transaction(staging_root_, transaction_root_); r) {
      cleanup_complete_ = true;
      if (auto s = sync_directory(staging_root_); !s) {
        warn(fmt::format("published run {}/{}; staging-root sync after cleanup deferred: {}", model_, run_, s.error()));
      }
    } else {
      warn(fmt::format("published run {}/{}; transaction cleanup deferred at {}: {}", model_, run_,
                       shown(transaction_root_), r.error()));
    }
  }
}

void RunStagingPublisher::on_destroy() noexcept {
  if (moved_from_) return;
  // Setting the flag first makes the handling run once: publish() calls it at its end, and the
  // destructor then returns immediately.
  moved_from_ = true;
  try {
    // The lambda lets each case return early while the lock releases at the end still run.
    [&] {
      if (cleanup_complete_) return;
      if (backup_active_) {
        // With a backup active, the final path decides. If it is vacant the old run goes back; if
        // it holds a published run the backup is obsolete; if it holds an unpublished one, both
        // are left for recovery.
        if (!exists_following_links(final_run_dir_)) {
          if (auto r = rollback_backup(); !r) {
            warn(fmt::format("run publisher could not restore {} on drop: {}; preserving {}", shown(final_run_dir_),
                             r.error(), shown(backup_run_dir_)));
          }
          // Tests the flag and not the result, because a rollback can fail in a sync after the old
          // run is already restored. Only a backup still inside the transaction prevents its
          // removal.
          if (backup_active_) return;
        } else if (published_) {
          if (!safe_remove_tree(transaction_root_, backup_run_dir_)) return;
          backup_active_ = false;
        } else {
          return;
        }
      }
      // The uncommitted window of a target without a previous run: the new
      // run stays for recovery. Without a Prepared journal nothing was ever
      // renamed, so the transaction is only leftover staging and goes.
      if (!published_ && exists_following_links(final_run_dir_) && !exists_following_links(staged_run_dir_) &&
          exists_following_links(publish_journal_path(transaction_root_, model_, run_, PublishPhase::Prepared))) {
        return;
      }
      (void)discard_transaction(staging_root_, transaction_root_);
      cleanup_complete_ = true;
    }();
  } catch (...) {
    // End-of-life handling reports nothing; what is left is for recovery.
  }
  // Reached on the preserving paths and after a caught exception too. The transaction lock goes
  // last, so it is held while the transaction is being discarded.
  release_lock();
  transaction_lock_ = base::lock::FileLock{};
}

}  // namespace sk_reruraro
