// Recovery of interrupted publications: every leftover transaction of one
// model and run is brought to the previous run, the committed new run, or
// no run, before a new publication of that target goes ahead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/lock.hpp"
#include "sk_reruraro/publish/fs.hpp"
#include "sk_reruraro/publish/journal.hpp"

namespace sk_reruraro {

inline constexpr std::size_t MAX_STAGING_RECOVERY_ENTRIES = 256;

enum class PublishRecoveryAction : std::uint8_t { KeepFinal, RestoreBackup, RollbackInstalled, RemoveAbandoned };

std::string_view publish_recovery_action_name(PublishRecoveryAction a) noexcept;

// The action for a journal phase and the presence of the final, backup and
// staged runs, or the reason why no action is safe.
std::expected<PublishRecoveryAction, std::string> publish_recovery_action(PublishPhase phase, bool final_exists,
                                                                          bool backup_exists, bool staged_exists);

// The journal of the latest phase present (probed final-installed,
// backup-moved, prepared), none, or the read failure of that journal.
std::expected<std::optional<PublishJournal>, std::string> latest_publish_journal(
    const std::filesystem::path& transaction, std::string_view model, std::string_view run);

// Whether any journal temporary of the target exists in the transaction: a
// name ".publish-{key}-...tmp" (publish_journal_temporary_path's, whatever
// its phase and random part).
std::expected<bool, std::string> has_target_publish_journal_temporary(const std::filesystem::path& transaction,
                                                                      std::string_view model, std::string_view run);

// Manifest, grid and every listed hour of a run directory below root agree;
// messages start from the label.
PublishResult validate_persisted_run(const std::filesystem::path& root, const std::filesystem::path& run_dir,
                                     std::string_view model, std::string_view run, std::string_view label);

// Whether the transaction holds a publish journal, or a journal temporary,
// of any target (names "publish-..." and ".publish-..."); true as well when
// it cannot be listed or holds more than 64 entries, which no publisher
// makes.
bool transaction_holds_publish_journals(const std::filesystem::path& transaction);

// The lock of a transaction named `name` that holds no publish journal and
// whose owner is gone, held so that no other pass takes it too; none while
// its owner may still be staging in it. The owner is gone when the
// transaction's lock file (".sk-lock", held by its publisher from creation
// to the end) can be taken; a transaction without a lock file is its
// owner's while a process of the id in its name ("txn-{pid}-...") runs, or
// while that id is this process's or the name carries none.
std::optional<base::lock::FileLock> take_abandoned_transaction(const std::filesystem::path& transaction,
                                                               std::string_view name);

// Reconciles every other transaction of the target in the staging root, and
// removes abandoned staging of any target. The caller holds the target's
// publish lock. Entries the pass removes do not count against
// MAX_STAGING_RECOVERY_ENTRIES.
PublishResult recover_publish_transactions_for_run(const std::filesystem::path& store_root,
                                                   const std::filesystem::path& staging_root,
                                                   const std::filesystem::path& current_transaction,
                                                   std::string_view model, std::string_view run);

// Prefix of a transaction that is being discarded; recovery never reads it.
inline constexpr std::string_view DISCARDED_TRANSACTION_PREFIX = ".discard-";

// Removes a transaction as one step: it is renamed out of the "txn-" names
// (and the staging root flushed) before its tree is removed, so that an
// interrupted removal never leaves a transaction whose remaining journals
// and directories describe another state than the one it ended in.
PublishResult discard_transaction(const std::filesystem::path& staging_root, const std::filesystem::path& transaction);

// "F007": the slot zero-padded to at least three digits.
std::string padded_slot(std::uint16_t slot);

}  // namespace sk_reruraro
