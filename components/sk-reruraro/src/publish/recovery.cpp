// Recovery of interrupted publications of one target.
#include "sk_reruraro/publish/recovery.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <vector>

#include <fmt/format.h>

#include "base/fs.hpp"
#include "base/num.hpp"
#include "base/result.hpp"
#include "base/text/utf8.hpp"
#include "sk_store/grid_file.hpp"
#include "sk_store/hour_reader.hpp"
#include "sk_store/error.hpp"
#include "sk_store/manifest.hpp"

namespace sk_reruraro {

namespace fs = std::filesystem;

// Three is a minimum width: slot 7 gives F007, and slot 1234 gives F1234, uncut.
std::string padded_slot(std::uint16_t slot) { return fmt::format("F{:03}", slot); }

std::string_view publish_recovery_action_name(PublishRecoveryAction a) noexcept {
  switch (a) {
    case PublishRecoveryAction::KeepFinal:
      return "KeepFinal";
    case PublishRecoveryAction::RestoreBackup:
      return "RestoreBackup";
    case PublishRecoveryAction::RollbackInstalled:
      return "RollbackInstalled";
    case PublishRecoveryAction::RemoveAbandoned:
      return "RemoveAbandoned";
  }
  return "RemoveAbandoned";
}

// Decides from the last recorded phase and from which of the three run directories exist, without
// touching the disk. A journal may lag behind the renames it describes, so the directories show
// how far the publication really got; combinations that fit no known step are refused rather than
// guessed at.
std::expected<PublishRecoveryAction, std::string> publish_recovery_action(PublishPhase phase, bool final_exists,
                                                                          bool backup_exists, bool staged_exists) {
  using A = PublishRecoveryAction;
  const auto flag = [](bool b) { return b ? "true" : "false"; };
  const std::string backup_moved_refusal =
      fmt::format("backup-moved publish has unrecoverable final/backup/staged state ({}, {}, {})", flag(final_exists),
                  flag(backup_exists), flag(staged_exists));
  // Once this phase is recorded the installed run is committed, so an existing final is kept even
  // if a backup is still there. The backup is used only when the final is missing, and a staged
  // run alone leads to mere cleanup.
  if (phase == PublishPhase::FinalInstalled) {
    if (final_exists) return A::KeepFinal;
    if (backup_exists) return A::RestoreBackup;
    if (staged_exists) return A::RemoveAbandoned;
    return std::unexpected(std::string("final-installed publish has no final, backup, or staged run"));
  }
  const bool prepared = phase == PublishPhase::Prepared;
  if (final_exists) {
    // The staged run has not moved and there is no backup, so the final is the run that stood
    // there before. For Prepared this is the state (true, false, true), in which only the
    // transaction has to go.
    if (!backup_exists && staged_exists) return A::KeepFinal;
    // The staged run is gone and a final stands beside the backup: the new run was moved into
    // place, but its commit was not recorded. It is taken out again and the backup put back.
    if (backup_exists && !staged_exists) return A::RollbackInstalled;
    if (!backup_exists && !staged_exists) {
      // With no previous run there is nothing to back up, so a lone final under Prepared is the
      // new, uncommitted run. Under BackupMoved the missing backup cannot be explained that way,
      // and that state is refused.
      if (prepared) return A::RollbackInstalled;
      return std::unexpected(backup_moved_refusal);
    }
    if (prepared)
      return std::unexpected(std::string("prepared publish has simultaneous final, backup, and staged runs"));
    return std::unexpected(backup_moved_refusal);
  }
  // The previous run was moved aside and nothing has taken its place. It goes back whether or not
  // a staged run exists.
  if (backup_exists) return A::RestoreBackup;
  // Neither a final nor a backup exists, so dropping the transaction loses no published run.
  if (prepared) return A::RemoveAbandoned;
  return std::unexpected(backup_moved_refusal);
}

namespace {

// lstat: 0, or errno.
int inspect_no_follow(const fs::path& p, struct stat& st) {
  if (::lstat(p.c_str(), &st) != 0) return errno;
  return 0;
}

std::string sys(int code) { return base::fs::os_error_text(code); }

bool exists_no_follow(const fs::path& p) {
  struct stat st {};
  // Any error other than ENOENT counts as existing, so an entry that cannot be inspected is still
  // counted in the scan. exists_following_links leans the other way.
  return inspect_no_follow(p, st) != ENOENT;
}

// The process id at the head of a transaction's name ("txn-{pid}-..."), or
// none when the name carries none.
std::optional<pid_t> transaction_owner(std::string_view name) {
  // The caller must have checked that the name starts with "txn-", since four characters are
  // dropped without looking. "txn-4711-x" becomes "4711-x", whose part before the dash gives 4711.
  name.remove_prefix(4);
  const std::size_t dash = name.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  auto pid = base::num::parse_u32(name.substr(0, dash));
  // Zero and values beyond pid_t are refused because kill gives zero and negative ids a different
  // meaning: they address process groups, so the answer would not be about one owner.
  if (!pid || *pid == 0 || *pid > static_cast<std::uint32_t>(std::numeric_limits<pid_t>::max())) return std::nullopt;
  return static_cast<pid_t>(*pid);
}

}  // namespace

// Returns the transaction's lock, held, once its owner is known to be gone, and nothing in every
// doubtful case. The caller keeps the returned lock for as long as it works on the directory.
std::optional<base::lock::FileLock> take_abandoned_transaction(const fs::path& transaction, std::string_view name) {
  // A journal of any target, finished or temporary, rules the transaction out here. It may hold
  // another run's only backup, and must wait for a recovery pass for that run.
  if (transaction_holds_publish_journals(transaction)) return std::nullopt;
  const fs::path lock = transaction / std::string(sk_store::LOCK_FILE_NAME);
  struct stat st {};
  if (int e = inspect_no_follow(lock, st); e != ENOENT) {
    // The lock the publisher holds for the transaction's life decides.
    if (e != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    auto tried = base::lock::FileLock::try_lock_existing(lock);
    if (!tried || tried->second != base::lock::TryResult::Held) return std::nullopt;
    return std::move(tried->first);
  }
  // No lock file (a transaction of an older build, or one whose owner died
  // between making it and locking it): its owner's id decides. This process
  // is not taken for a dead owner, nor is an id the system does not refuse.
  const auto owner = transaction_owner(name);
  if (!owner || *owner == ::getpid()) return std::nullopt;
  // Signal 0 delivers nothing and only asks whether the process exists. Success and EPERM both
  // mean that it does; only ESRCH shows it is gone. If the id has since been reused by another
  // process, the transaction is merely kept.
  if (::kill(*owner, 0) == 0 || errno != ESRCH) return std::nullopt;
  // Taken here as the owner would have: a concurrent pass finds it held.
  auto made = base::lock::FileLock::create_held(lock);
  if (!made) return std::nullopt;
  return std::move(*made);
}

bool transaction_holds_publish_journals(const fs::path& transaction) {
  DIR* d = ::opendir(transaction.c_str());
  // True is the cautious answer, because it makes take_abandoned_transaction leave the directory
  // alone. A directory that cannot be opened, a failed read and too many entries all give it.
  if (d == nullptr) return true;
  const struct Closer {
    DIR* d;
    ~Closer() { ::closedir(d); }
  } closer{d};
  // A transaction holds its work folder, a backup, its lock and journals;
  // one of many more entries is not one the publisher made, and is kept.
  std::size_t entries = 0;
  for (;;) {
    // readdir returns null both at the end and on failure, and only errno tells them apart, so it
    // is cleared before each call.
    errno = 0;
    dirent* ent = ::readdir(d);
    if (ent == nullptr) return errno != 0;
    const std::string_view n = ent->d_name;
    if (n == "." || n == "..") continue;
    if (++entries > 64 || n.starts_with("publish-") || n.starts_with(".publish-")) return true;
  }
}

std::expected<std::optional<PublishJournal>, std::string> latest_publish_journal(const fs::path& transaction,
                                                                                 std::string_view model,
                                                                                 std::string_view run) {
  // Newest phase first: with prepared and final-installed journals both present, the
  // final-installed one is returned. The reverse order would roll back a committed run. An empty
  // result means that this target has no installed journal here.
  for (PublishPhase phase : {PublishPhase::FinalInstalled, PublishPhase::BackupMoved, PublishPhase::Prepared}) {
    const fs::path p = publish_journal_path(transaction, model, run, phase);
    struct stat st {};
    if (int e = inspect_no_follow(p, st); e != 0) {
      // Only a missing journal leads on to an older phase. One that exists but cannot be inspected
      // or read ends the search with an error, since falling back would act on an outdated phase.
      if (e == ENOENT) continue;
      return std::unexpected(fmt::format("inspect publish journal {}: {}", shown(p), sys(e)));
    }
    TESSOR_ASSIGN_OR_RETURN(auto j, read_publish_journal(p, model, run, phase));
    return std::optional<PublishJournal>(j);
  }
  return std::optional<PublishJournal>{};
}

std::expected<bool, std::string> has_target_publish_journal_temporary(const fs::path& transaction,
                                                                      std::string_view model, std::string_view run) {
  // Follows the naming of publish_journal_temporary_path, with the dash after the key included, so
  // temporaries of other targets do not match.
  const std::string head = ".publish-" + publish_target_key(model, run) + "-";
  std::error_code ec;
  fs::directory_iterator it(transaction, ec);
  // A failed increment sets ec and ends the loop, so the error is looked at after it. Without that
  // check a listing that broke off would read as "no temporary found".
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().native();
    // The 4 is the length of ".tmp". Requiring more than head and ending together means that
    // something must stand between them.
    if (name.size() > head.size() + 4 && name.starts_with(head) && name.ends_with(".tmp")) return true;
  }
  if (ec)
    return std::unexpected(
        fmt::format("inspect temporary publish journals in {}: {}", shown(transaction), sys(ec.value())));
  return false;
}

// Checks a run from its files on disk: manifest, grid and every hour the manifest lists must open
// and agree with each other. It stops at the first mismatch and changes nothing, so it can run
// both before and after a move.
PublishResult validate_persisted_run(const fs::path& root, const fs::path& run_dir, std::string_view model,
                                     std::string_view run, std::string_view label) {
  TESSOR_ASSIGN_OR_RETURN(auto dir, checked_real_directory(root, run_dir, label));
  TESSOR_ASSIGN_OR_RETURN(auto manifest_path,
                          checked_regular_file_descendant(dir, dir / "run.json", fmt::format("{} manifest", label)));
  auto manifest = sk_store::SksRunManifest::load_for_run(manifest_path, model, run);
  if (!manifest) return std::unexpected(fmt::format("validate {} manifest: {}", label, manifest.error().message()));
  // Without this test a manifest with no hours would pass, as the loop below would have nothing to
  // check.
  if (manifest->hours.empty()) return std::unexpected(fmt::format("{} contains no timesteps", label));
  TESSOR_ASSIGN_OR_RETURN(auto grid_path,
                          checked_regular_file_descendant(dir, dir / "grid.skg", fmt::format("{} grid", label)));
  auto grid = sk_store::GridFile::open(grid_path);
  if (!grid) {
    return std::unexpected(fmt::format("open {} grid {}: {}", label, shown(grid_path), grid.error().message()));
  }
  if (auto g = sk_store::validate_grid(*manifest, grid->hash, grid->nx, grid->ny); !g) {
    return std::unexpected(fmt::format("{} grid does not match manifest: {}", label, g.error().message()));
  }
  // The file name comes from the manifest, so it is held to the run's own resolved directory: an
  // entry such as "../x" resolves outside it and is refused before the hour is opened.
  for (const auto& [slot, entry] : manifest->hours) {
    TESSOR_ASSIGN_OR_RETURN(
        auto hour_path,
        checked_regular_file_descendant(dir, dir / entry.file, fmt::format("{} hour {}", label, padded_slot(slot))));
    auto reader = sk_store::HourReader::open(hour_path);
    if (!reader) {
      return std::unexpected(fmt::format("open {} hour {}: {}", label, padded_slot(slot), reader.error().message()));
    }
    if (auto v = sk_store::validate_hour_meta(*manifest, slot, reader->meta()); !v) {
      return std::unexpected(fmt::format("{} storage slot {} metadata mismatch: {}", label, slot, v.error().message()));
    }
  }
  return {};
}

// Renames the transaction out of the txn- names first and deletes it afterwards. Deleting in place
// could be interrupted after a journal or a run directory was gone, and the next pass would then
// decide from a half-removed state.
PublishResult discard_transaction(const fs::path& staging_root, const fs::path& transaction) {
  struct stat st {};
  // A transaction that is already gone counts as discarded, so the step can be repeated.
  if (::lstat(transaction.c_str(), &st) != 0 && errno == ENOENT) return {};
  const fs::path trash = staging_root / (std::string(DISCARDED_TRANSACTION_PREFIX) + transaction.filename().string());
  TESSOR_TRY(checked_rename(staging_root, transaction, staging_root, trash, "discard transaction"));
  // The new name is made durable before deletion starts; otherwise a crash could bring the old
  // name back with part of its contents missing. Should the deletion be interrupted, a later scan
  // recognises the prefix and tries again.
  if (auto s = sync_directory(staging_root); !s) {
    return std::unexpected(fmt::format("sync staging root after discarding {}: {}", shown(transaction), s.error()));
  }
  auto removed = safe_remove_tree(staging_root, trash);
  // Another pass may have removed the discarded tree at the same time.
  if (!removed && ::lstat(trash.c_str(), &st) != 0 && errno == ENOENT) return {};
  return removed;
}

namespace {

// Holds references and views into the arguments of recover_publish_transactions_for_run, so it
// must not outlive that call. Only final_run is a path of its own, because it is put together
// there.
struct RecoveryTarget {
  const fs::path& store_root;
  const fs::path& staging_root;
  fs::path final_run;
  std::string_view model;
  std::string_view run;
};

PublishResult sync_step(const fs::path& dir, std::string_view what) {
  if (auto s = sync_directory(dir); !s) return std::unexpected(fmt::format("{}: {}", what, s.error()));
  return {};
}

PublishResult restore_backup(const RecoveryTarget& t, const fs::path& txn, const fs::path& backup) {
  // The backup is checked while still inside the transaction, so a damaged one is not moved into
  // the final place. It is checked again after the move, and the transaction is discarded only if
  // that succeeds.
  TESSOR_TRY(validate_persisted_run(txn, backup, t.model, t.run, "recovery backup run"));
  TESSOR_TRY(checked_rename(txn, backup, t.store_root, t.final_run, "restore interrupted publish backup"));
  TESSOR_TRY(validate_persisted_run(t.store_root, t.final_run, t.model, t.run, "restored previous run"));
  const fs::path parent = t.final_run.parent_path();
  if (parent.empty()) return std::unexpected(std::string("restored run has no parent"));
  return sync_step(parent, "sync restored run parent");
}

// Undoes an installation in two moves, final back to staging and then backup back to final. An
// interruption leaves a state that the next pass can decide: after the first move with a backup it
// sees (false, true, true) and restores the backup; after the second it sees (true, false, true)
// and keeps the final.
PublishResult rollback_installed(const RecoveryTarget& t, const fs::path& txn, const fs::path& backup,
                                 const fs::path& staged, bool backup_exists) {
  if (backup_exists) {
    // Comes before the final is touched, so that a broken backup stops the rollback while a run
    // still stands in the final place.
    TESSOR_TRY(validate_persisted_run(txn, backup, t.model, t.run, "pre-commit rollback backup run"));
  }
  const fs::path staged_parent = staged.parent_path();
  if (staged_parent.empty()) return std::unexpected(std::string("rollback staged run has no parent"));
  if (auto r =
          checked_rename(t.store_root, t.final_run, txn, staged, "return interrupted uncommitted final to staging");
      !r) {
    return r;
  }
  const fs::path final_parent = t.final_run.parent_path();
  if (final_parent.empty()) return std::unexpected(std::string("rollback final run has no parent"));
  // A rename between directories changes both of them, so each is flushed, and this happens before
  // the backup takes the freed name.
  TESSOR_TRY(sync_step(final_parent, "sync final parent during commit rollback"));
  TESSOR_TRY(sync_step(staged_parent, "sync staged parent during commit rollback"));
  // Without a backup there was no previous run to put back, so the final place stays empty, as it
  // was before the publication.
  if (!backup_exists) return {};
  TESSOR_TRY(checked_rename(txn, backup, t.store_root, t.final_run, "restore pre-commit publish backup"));
  TESSOR_TRY(validate_persisted_run(t.store_root, t.final_run, t.model, t.run, "pre-commit restored previous run"));
  TESSOR_TRY(sync_step(final_parent, "sync restored pre-commit run parent"));
  return sync_step(txn, "sync consumed rollback backup");
}

// One transaction of the target: decide, act, discard.
PublishResult recover_transaction(const RecoveryTarget& t, const fs::path& txn, PublishPhase phase) {
  const fs::path backup = txn / "previous-run";
  // The staged run sits at work/{model}/{run} inside the transaction, beside the backup. All three
  // run directories are probed before any decision, and an error on one of them ends the recovery
  // with nothing moved.
  const fs::path staged = txn / "work" / std::string(t.model) / std::string(t.run);
  TESSOR_ASSIGN_OR_RETURN(auto final_exists, existing_real_directory(t.final_run, "recovery final run"));
  TESSOR_ASSIGN_OR_RETURN(auto backup_exists, existing_real_directory(backup, "recovery backup run"));
  TESSOR_ASSIGN_OR_RETURN(auto staged_exists, existing_real_directory(staged, "recovery staged run"));
  auto action = publish_recovery_action(phase, final_exists, backup_exists, staged_exists);
  if (!action) {
    return std::unexpected(fmt::format("cannot recover interrupted publication for {}/{} in {}: {}", t.model, t.run,
                                       shown(txn), action.error()));
  }
  switch (*action) {
    case PublishRecoveryAction::KeepFinal:
      // The final is checked before the transaction is dropped, because a backup in there may be
      // the only other copy of the run.
      TESSOR_TRY(validate_persisted_run(t.store_root, t.final_run, t.model, t.run, "recovered final run"));
      break;
    case PublishRecoveryAction::RestoreBackup:
      TESSOR_TRY(restore_backup(t, txn, backup));
      break;
    case PublishRecoveryAction::RollbackInstalled:
      TESSOR_TRY(rollback_installed(t, txn, backup, staged, backup_exists));
      break;
    case PublishRecoveryAction::RemoveAbandoned:
      break;
  }
  // Reached only after the chosen action succeeded. Every earlier failure returns with the
  // transaction still in place, so its journal and whatever runs it holds are there for another
  // attempt.
  TESSOR_TRY(discard_transaction(t.staging_root, txn));
  return sync_step(t.staging_root, "sync staging recovery cleanup");
}

}  // namespace

// Walks the staging root once and settles what earlier publications of this model and run left
// there. Each transaction is tried in a fixed order: installed journal, then temporary journal,
// then vanished owner. Other targets' journals are left alone, and most errors end the scan at
// once, so a later entry may remain for the next call.
PublishResult recover_publish_transactions_for_run(const fs::path& store_root, const fs::path& staging_root,
                                                   const fs::path& current_transaction, std::string_view model,
                                                   std::string_view run) {
  const fs::path model_dir = store_root / std::string(model);
  {
    std::error_code ec;
    // A first publication has no model directory yet, and the check below needs one that exists.
    // An existing directory is not an error for this call.
    fs::create_directories(model_dir, ec);
    if (ec) {
      return std::unexpected(
          fmt::format("create recovery model directory {}: {}", shown(model_dir), base::fs::os_error_text(ec.value())));
    }
  }
  TESSOR_ASSIGN_OR_RETURN(auto cmodel, checked_real_directory(store_root, model_dir, "recovery model directory"));
  // The run name is appended to the resolved model directory instead of being resolved itself,
  // since the final run may well be missing during recovery.
  const RecoveryTarget target{store_root, staging_root, cmodel / std::string(run), model, run};

  DIR* d = ::opendir(staging_root.c_str());
  if (d == nullptr) {
    return std::unexpected(fmt::format("scan staging root {}: {}", shown(staging_root), sys(errno)));
  }
  const struct Closer {
    DIR* d;
    ~Closer() { ::closedir(d); }
  } closer{d};
  // Entries this pass removes (what an interrupted discard left, abandoned
  // staging, the target's own leftovers) do not count against the bound;
  // every other entry does, before it is looked at further.
  std::size_t counted = 0;
  const auto count = [&]() -> PublishResult {
    // Counts first and compares afterwards, so exactly the limit is accepted and one more entry
    // ends the scan.
    if (++counted > MAX_STAGING_RECOVERY_ENTRIES) {
      return std::unexpected(
          fmt::format("staging recovery found more than {} entries in {}; refusing an unbounded scan",
                      MAX_STAGING_RECOVERY_ENTRIES, shown(staging_root)));
    }
    return {};
  };
  for (;;) {
    errno = 0;
    dirent* ent = ::readdir(d);
    if (ent == nullptr) {
      if (errno != 0)
        return std::unexpected(fmt::format("read staging entry in {}: {}", shown(staging_root), sys(errno)));
      break;
    }
    const std::string name = ent->d_name;
    if (name == "." || name == "..") continue;
    if (!base::utf8::is_valid(name)) {
      TESSOR_TRY(count());
      return std::unexpected(std::string("staging entry has a non-UTF-8 name"));
    }
    const fs::path entry = staging_root / name;
    if (name.starts_with(DISCARDED_TRANSACTION_PREFIX)) {
      // What an interrupted discard left behind; its removal is best effort.
      (void)safe_remove_tree(staging_root, entry);
      // The outcome of the removal is ignored, but a leftover still on disk takes up room in the
      // bound like any other entry.
      if (exists_no_follow(entry)) TESSOR_TRY(count());
      continue;
    }
    // The comparison is by path text: the entry is built as staging_root / name, so
    // current_transaction must be spelled with the same staging root to be recognised. Otherwise
    // the caller's own transaction would go on to the recovery steps below.
    if (!name.starts_with("txn-") || entry == current_transaction) {
      TESSOR_TRY(count());
      continue;
    }
    struct stat st {};
    if (int e = inspect_no_follow(entry, st); e != 0) {
      // The entry vanished between the listing and this check, as happens when another pass
      // discards it, so there is nothing left to do for it.
      if (e == ENOENT) continue;
      TESSOR_TRY(count());
      return std::unexpected(fmt::format("inspect recovery transaction {}: {}", shown(entry), sys(e)));
    }
    if (!S_ISDIR(st.st_mode)) {
      TESSOR_TRY(count());
      return std::unexpected(fmt::format("recovery transaction {} is not a real directory", shown(entry)));
    }
    auto txn = checked_real_directory(staging_root, entry, "recovery transaction");
    if (!txn) {
      // The same race, one step later: if the entry is gone by now, the failed check is no error;
      // if it still exists, the failure is real and is reported.
      if (!exists_following_links(entry)) continue;
      TESSOR_TRY(count());
      return std::unexpected(txn.error());
    }
    TESSOR_ASSIGN_OR_RETURN(auto journal, latest_publish_journal(*txn, model, run));
    if (journal.has_value()) {
      // The phase alone is passed on, because the journal's model and run were already matched
      // against the target when it was read.
      TESSOR_TRY(recover_transaction(target, *txn, journal->phase));
      continue;
    }
    TESSOR_ASSIGN_OR_RETURN(auto tmp, has_target_publish_journal_temporary(*txn, model, run));
    // No journal of this target has been installed here, only a temporary one, so the write
    // stopped before its rename. No recorded phase calls for moving a run, and the whole
    // transaction can be dropped.
    if (tmp) {
      TESSOR_TRY(discard_transaction(staging_root, *txn));
      TESSOR_TRY(sync_step(staging_root, "sync orphan journal cleanup"));
      continue;
    }
    // Staging without a journal: removed once its owner is gone.
    if (auto owner_gone = take_abandoned_transaction(*txn, name)) {
      // The lock in owner_gone is held until the end of this block, which keeps a concurrent pass
      // from taking the same directory meanwhile. A failure does not end the recovery: the entry
      // is just counted if it still exists under its old name.
      if (discard_transaction(staging_root, *txn) && sync_step(staging_root, "sync abandoned staging cleanup"))
        continue;
      if (exists_no_follow(*txn)) TESSOR_TRY(count());
      continue;
    }
    // What arrives here is kept: transactions whose owner may still be alive, and those holding
    // journals of other targets. They count, so a staging root crowded with them reaches the
    // limit.
    TESSOR_TRY(count());
  }
  return {};
}

}  // namespace sk_reruraro
