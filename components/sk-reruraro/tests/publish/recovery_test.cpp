// Recovery of interrupted publications: the decision table and the actions
// on hand-made leftover transactions.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "../support/publish_helpers.hpp"
#include "base/lock.hpp"
#include "sk_reruraro/publish/recovery.hpp"
#include "sk_reruraro/publish/staging.hpp"

namespace fs = std::filesystem;
using namespace sk_reruraro;

// The action depends on the phase and three existence flags alone, so the table can list all 8
// flag combinations under each of the three phases, 24 cells, without touching a disk.
TEST(PublishRecovery, DecisionTable) {
  using A = PublishRecoveryAction;
  // This refusal stands in one cell: Prepared with all three runs present. No order of renames
  // explains that state, as the staged run would have had to be both moved and still there.
  const std::string a = "prepared publish has simultaneous final, backup, and staged runs";
  const std::string c = "final-installed publish has no final, backup, or staged run";
  // Builds the BackupMoved refusal. The flags in the text follow the order final, backup, staged,
  // the same as the columns of the rows below.
  const auto b = [](const char* flags) {
    return std::string("backup-moved publish has unrecoverable final/backup/staged state ") + flags;
  };
  struct Row {
    bool final_exists, backup, staged;
    std::string prepared, backup_moved, final_installed;  // action name or refusal text
  };
  // The phase decides what equal files mean. With final alone, (true, false, false), Prepared
  // reads the run as installed but uncommitted and rolls it back, BackupMoved refuses because the
  // backup it promises is missing, and FinalInstalled keeps the run as committed.
  const Row rows[] = {
      {true, false, true, "KeepFinal", "KeepFinal", "KeepFinal"},
      {true, false, false, "RollbackInstalled", b("(true, false, false)"), "KeepFinal"},
      {true, true, false, "RollbackInstalled", "RollbackInstalled", "KeepFinal"},
      {true, true, true, a, b("(true, true, true)"), "KeepFinal"},
      {false, true, true, "RestoreBackup", "RestoreBackup", "RestoreBackup"},
      {false, true, false, "RestoreBackup", "RestoreBackup", "RestoreBackup"},
      {false, false, true, "RemoveAbandoned", b("(false, false, true)"), "RemoveAbandoned"},
      {false, false, false, "RemoveAbandoned", b("(false, false, false)"), c},
  };
  for (const auto& r : rows) {
    // The pointers refer to strings inside the current row, so the pairs are valid for this
    // iteration and copy no text.
    const std::pair<PublishPhase, const std::string*> cols[] = {{PublishPhase::Prepared, &r.prepared},
                                                                {PublishPhase::BackupMoved, &r.backup_moved},
                                                                {PublishPhase::FinalInstalled, &r.final_installed}};
    for (const auto& [phase, want] : cols) {
      auto got = publish_recovery_action(phase, r.final_exists, r.backup, r.staged);
      // A decision and a refusal are both turned into text, so one comparison covers both kinds of
      // cell. An action returned where a refusal is wanted shows up as an ordinary string
      // mismatch.
      const std::string text = got ? std::string(publish_recovery_action_name(*got)) : got.error();
      EXPECT_EQ(text, *want) << publish_phase_name(phase) << " " << r.final_exists << r.backup << r.staged;
    }
  }
  (void)A::KeepFinal;
}

namespace {

constexpr const char* kRecoveryModel = "wrf";
constexpr const char* kRecoveryRun = "r_science_v1";

// A store root with its staging root and one hand-made leftover transaction.
struct Leftover {
  // Members are initialised in the order they are declared, and each path below is built from ones
  // above it, so this order must stay. The scratch directory comes first and is therefore
  // destroyed last.
  publish_test::ScratchDir scratch;
  fs::path root = scratch.path();
  fs::path staging = root / ".sk-staging";
  // The number after "txn-" is the owner's process id. Process 1 is running on any Unix system, so
  // without a journal this directory counts as the staging of a live owner and is kept.
  fs::path txn = staging / "txn-1-00000000000000000000000000000001-0000000000000000";
  // Stands for the transaction of the publisher that runs the recovery. It is passed to the pass
  // as the caller's own and has to survive it.
  fs::path own = staging / "txn-2-00000000000000000000000000000002-0000000000000000";
  fs::path final_run = root / kRecoveryModel / kRecoveryRun;
  fs::path backup = txn / "previous-run";
  fs::path staged = txn / "work" / kRecoveryModel / kRecoveryRun;

  // Creates the parents but none of the final, backup or staged runs. Each test adds the ones its
  // case needs, so the three flags start as (false, false, false).
  Leftover() {
    fs::create_directories(txn / "work" / kRecoveryModel);
    fs::create_directories(own);
  }
  // Stages a complete run in a scratch directory of its own and renames it to the target, so the
  // same helper can fill the final, backup and staged places. The target must not hold a run
  // already, since a rename onto a directory with entries fails.
  static void run_at(const fs::path& dir, int seed) {
    publish_test::ScratchDir tmp;
    EXPECT_TRUE(publish_test::stage_run(tmp.path(), kRecoveryModel, kRecoveryRun, 2, seed));
    fs::create_directories(dir.parent_path());
    fs::rename(tmp.path() / kRecoveryModel / kRecoveryRun, dir);
  }
  // Each phase has a journal file of its own, so calls for later phases add to the earlier ones as
  // a real publication would. The assertion returns from this helper alone: a failed write marks
  // the test as failed but the test body goes on.
  void journal(PublishPhase p) const { ASSERT_TRUE(write_publish_journal(txn, kRecoveryModel, kRecoveryRun, p)); }
  [[nodiscard]] std::expected<void, std::string> recover() const {
    return recover_publish_transactions_for_run(root, staging, own, kRecoveryModel, kRecoveryRun);
  }
  static std::string grid_of(const fs::path& run) { return publish_test::read_text(run / "run.json"); }
};

// The id of a process that has ended (and been reaped).
pid_t ended_process() {
  // The child leaves through _exit, so it runs none of the exit handlers or stream flushes it
  // inherited from the test program.
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  // Waiting matters beyond the exit: until it is reaped, an ended child keeps its process id, and
  // a check for a running owner would still find it.
  int status = 0;
  ::waitpid(child, &status, 0);
  return child;
}

// Both number fields keep their width: n % 10 is one digit and 1000 + n has four digits up to n =
// 8999. Names that share the first field differ in the last, for example n = 3 ends in 1003 and n
// = 13 in 1013.
std::string transaction_name(pid_t pid, int n) {
  return "txn-" + std::to_string(pid) + "-0000000000000000000000000000000" + std::to_string(n % 10) + "-000000000000" +
         std::to_string(1000 + n);
}

// Returns the bytes of the first hour file, f000.sks, of a run staged with this seed. Tests
// compare them with the file at the final path to tell which run is there, which relies on equal
// seeds giving equal bytes.
std::string manifest_of(int seed) {
  publish_test::ScratchDir tmp;
  EXPECT_TRUE(publish_test::stage_run(tmp.path(), kRecoveryModel, kRecoveryRun, 2, seed));
  return publish_test::read_text(tmp.path() / kRecoveryModel / kRecoveryRun / "f000.sks");
}

}  // namespace

// The old run is already in the backup while the journal still says Prepared, as when a publisher
// stops between the rename and the next journal. The table row is (false, true, true),
// RestoreBackup.
TEST(PublishRecovery, PreparedWithBackupRestoresThePreviousRun) {
  Leftover l;
  l.journal(PublishPhase::Prepared);
  Leftover::run_at(l.backup, 1);
  Leftover::run_at(l.staged, 2);
  ASSERT_TRUE(l.recover());
  // Seed 1 is the backup and seed 2 the staged run, so these bytes show that the old run came back
  // and the new one went away with its transaction.
  EXPECT_EQ(publish_test::read_text(l.final_run / "f000.sks"), manifest_of(1));
  EXPECT_FALSE(fs::exists(l.txn));
  EXPECT_TRUE(fs::exists(l.own));
}

TEST(PublishRecovery, InvalidBackupIsKept) {
  Leftover l;
  l.journal(PublishPhase::Prepared);
  Leftover::run_at(l.backup, 1);
  Leftover::run_at(l.staged, 2);
  // Breaks the manifest of the only copy of the old run. Recovery has to validate a backup before
  // it moves it, so nothing appears at the final path and the transaction stays for a person to
  // look at.
  publish_test::write_text(l.backup / "run.json", "{not json");
  auto r = l.recover();
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("validate recovery backup run manifest"), std::string::npos) << r.error();
  EXPECT_FALSE(fs::exists(l.final_run));
  EXPECT_TRUE(fs::exists(l.backup));
  EXPECT_TRUE(fs::exists(l.txn));
}

// The new run is installed but not committed, the row (true, true, false) under BackupMoved: it
// leaves the final path and the backup takes its place.
TEST(PublishRecovery, BackupMovedWithNewFinalRollsBack) {
  Leftover l;
  l.journal(PublishPhase::Prepared);
  l.journal(PublishPhase::BackupMoved);
  Leftover::run_at(l.backup, 1);
  Leftover::run_at(l.final_run, 2);
  ASSERT_TRUE(l.recover());
  EXPECT_EQ(publish_test::read_text(l.final_run / "f000.sks"), manifest_of(1));
  EXPECT_FALSE(fs::exists(l.txn));
}

TEST(PublishRecovery, FinalInstalledKeepsTheNewRun) {
  Leftover l;
  l.journal(PublishPhase::Prepared);
  l.journal(PublishPhase::BackupMoved);
  // The files are laid out exactly as in the test before; this one journal turns the result round.
  // It also shows that the furthest phase counts, since the Prepared and BackupMoved journals
  // beside it would each ask for a rollback.
  l.journal(PublishPhase::FinalInstalled);
  Leftover::run_at(l.backup, 1);
  Leftover::run_at(l.final_run, 2);
  ASSERT_TRUE(l.recover());
  EXPECT_EQ(publish_test::read_text(l.final_run / "f000.sks"), manifest_of(2));
  EXPECT_FALSE(fs::exists(l.txn));
}

TEST(PublishRecovery, PreparedWithoutPreviousRun) {
  {
    Leftover l;
    l.journal(PublishPhase::Prepared);
    // Nothing was moved yet, the row (false, false, true): the staged run is removed and the final
    // path stays absent.
    Leftover::run_at(l.staged, 2);
    ASSERT_TRUE(l.recover());
    EXPECT_FALSE(fs::exists(l.final_run));
    EXPECT_FALSE(fs::exists(l.txn));
  }
  {
    Leftover l;
    l.journal(PublishPhase::Prepared);
    // The staged run has reached the final path, the row (true, false, false). With no backup the
    // run there must be the new one, so rolling back leaves the path empty, as it was before the
    // publication.
    Leftover::run_at(l.final_run, 2);
    ASSERT_TRUE(l.recover());
    EXPECT_FALSE(fs::exists(l.final_run));
    EXPECT_FALSE(fs::exists(l.txn));
  }
}

TEST(PublishRecovery, RefusalsLeaveEverythingInPlace) {
  Leftover l;
  l.journal(PublishPhase::Prepared);
  l.journal(PublishPhase::BackupMoved);
  // BackupMoved says that an old run was set aside, but neither it nor a final run exists.
  // Removing the transaction here would hide the loss of the old run, so the pass refuses and
  // touches nothing.
  Leftover::run_at(l.staged, 2);
  auto r = l.recover();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "cannot recover interrupted publication for wrf/r_science_v1 in " + l.txn.string() +
                           ": backup-moved publish has unrecoverable final/backup/staged state (false, false, true)");
  EXPECT_TRUE(fs::exists(l.staged));
  // FinalInstalled with only a staged run: the staged data goes, never published.
  l.journal(PublishPhase::FinalInstalled);
  // The same files with one more journal are no longer refused: under FinalInstalled the row
  // (false, false, true) is RemoveAbandoned.
  ASSERT_TRUE(l.recover());
  EXPECT_FALSE(fs::exists(l.final_run));
  EXPECT_FALSE(fs::exists(l.txn));
}

TEST(PublishRecovery, FinalInstalledWithNothingIsRefused) {
  // Only the directories of the fixture exist here, so all three flags are false. That is the one
  // row that FinalInstalled refuses.
  Leftover l;
  l.journal(PublishPhase::FinalInstalled);
  auto r = l.recover();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().ends_with(": final-installed publish has no final, backup, or staged run"));
}

TEST(PublishRecovery, OrphanTemporaryAndOtherTargets) {
  Leftover l;
  // A journal temporary with no finished journal is left when a publisher stops while writing its
  // first one. It still marks the transaction as this target's, so the directory goes although its
  // name carries the id of a running process.
  publish_test::write_text(publish_journal_temporary_path(l.txn, kRecoveryModel, kRecoveryRun, PublishPhase::Prepared),
                           "junk");
  // Another target's transaction stays untouched.
  const fs::path other = l.staging / "txn-3-00000000000000000000000000000003-0000000000000000";
  fs::create_directories(other);
  ASSERT_TRUE(write_publish_journal(other, kRecoveryModel, "other_science_v1", PublishPhase::Prepared));
  ASSERT_TRUE(l.recover());
  EXPECT_FALSE(fs::exists(l.txn));
  EXPECT_TRUE(fs::exists(other));
  // The fixture makes no model directory below the store root, so this one comes from the calls
  // above. The run inside it must still be absent.
  EXPECT_TRUE(fs::exists(l.root / kRecoveryModel));
  EXPECT_FALSE(fs::exists(l.final_run));
}

// A journal temporary of any phase counts whatever its random part, and so
// does one under the fixed name temporaries once had.
TEST(PublishRecovery, OrphanTemporariesOfEveryNamingAreFound) {
  // Journal file names carry a key made from model and run. That is how one target's files are
  // told from another's without reading them.
  const std::string key = publish_target_key(kRecoveryModel, kRecoveryRun);
  for (const std::string& name :
       {".publish-" + key + "-final-installed-0123456789abcdef.tmp", ".publish-" + key + "-prepared.tmp"}) {
    SCOPED_TRACE(name);
    Leftover l;
    publish_test::write_text(l.txn / name, "junk");
    auto found = has_target_publish_journal_temporary(l.txn, kRecoveryModel, kRecoveryRun);
    // The result holds a bool inside an expected: this line checks that the directory could be
    // read, and the next one checks the answer.
    ASSERT_TRUE(found) << found.error();
    EXPECT_TRUE(*found);
    EXPECT_FALSE(*has_target_publish_journal_temporary(l.txn, kRecoveryModel, "other_science_v1"));
  }
}

// Each block starts from a new fixture, because a single bad entry makes the whole pass fail and
// would hide the cases after it.
TEST(PublishRecovery, HostileStagingEntries) {
  {
    Leftover l;
    publish_test::write_text(l.staging / "txn-file", "x");
    EXPECT_EQ(l.recover().error(),
              "recovery transaction " + (l.staging / "txn-file").string() + " is not a real directory");
  }
  {
    Leftover l;
    // The link leads back to the store root. Following it would let the pass treat the published
    // runs as the contents of a transaction, so a link is refused like a plain file.
    fs::create_directory_symlink(l.root, l.staging / "txn-link");
    EXPECT_EQ(l.recover().error(),
              "recovery transaction " + (l.staging / "txn-link").string() + " is not a real directory");
  }
  {
    Leftover l;
    // The byte 0xff cannot occur in UTF-8. The entry is refused although its name lacks the "txn-"
    // prefix, so the name check covers entries that are no transactions.
    publish_test::write_text(l.staging / "bad\xff", "x");
    EXPECT_EQ(l.recover().error(), "staging entry has a non-UTF-8 name");
  }
  {
    Leftover l;
    l.journal(PublishPhase::Prepared);
    l.journal(PublishPhase::BackupMoved);
    // The journal of the last phase is cut off. Recovery reports it and does not fall back to
    // BackupMoved, which with a backup alone would restore the old run while the new one may have
    // been committed.
    publish_test::write_text(publish_journal_path(l.txn, kRecoveryModel, kRecoveryRun, PublishPhase::FinalInstalled),
                             "{\"schema\":");
    Leftover::run_at(l.backup, 1);
    auto r = l.recover();
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("parse publish journal ")) << r.error();
    EXPECT_TRUE(fs::exists(l.backup));
  }
  {
    Leftover l;
    l.journal(PublishPhase::FinalInstalled);
    Leftover::run_at(l.final_run, 1);
    // Under FinalInstalled a final run alone gives KeepFinal, but the run is inspected before the
    // transaction is dropped. With its grid file missing the transaction stays in place.
    fs::remove(l.final_run / "grid.skg");
    auto r = l.recover();
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("inspect recovered final run grid " + (l.final_run / "grid.skg").string()))
        << r.error();
    EXPECT_TRUE(fs::exists(l.txn));
  }
}

TEST(PublishRecovery, EntryBound) {
  Leftover l;  // its own transaction is one entry
  // These names lack the "txn-" prefix, so the pass does not remove them as abandoned staging, yet
  // they count towards the bound. The caller's own transaction counts too: 255 + 1 = 256, which is
  // still accepted.
  for (int i = 0; i < 255; ++i) fs::create_directory(l.staging / ("d" + std::to_string(i)));
  fs::remove_all(l.txn);  // 256 entries in all
  EXPECT_TRUE(l.recover());
  // Entry 257 is the first one over the bound.
  fs::create_directory(l.staging / "one-more");
  auto r = l.recover();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "staging recovery found more than 256 entries in " + l.staging.string() + "; refusing an unbounded scan");
}

// A transaction that holds no publish journal is the staging of an import
// that has not published yet. It is removed when its owner is gone: its lock
// file (".sk-lock", held by the publisher for the transaction's whole life)
// can be taken, or, without a lock file, no process of the id in its name
// runs. A held lock, a running owner, a name without an id, or a journal of
// any other target keeps it as it is.
TEST(PublishRecovery, AbandonedStagingIsRemoved) {
  const pid_t gone = ended_process();
  enum class Lock { None, Free, Held };
  struct Case {
    const char* what;
    std::string name;
    Lock lock;
    bool other_journal;
    bool removed;
  };
  // The lock outranks the process id: a free lock means removal even when the id is this running
  // process, and a held lock means keeping even when that process is gone. The id decides in the
  // two cases that have one but no lock file.
  const Case cases[] = {
      {"owner gone, no lock file", transaction_name(gone, 1), Lock::None, false, true},
      {"lock free", transaction_name(gone, 2), Lock::Free, false, true},
      {"lock free, the id is this process's", transaction_name(::getpid(), 3), Lock::Free, false, true},
      {"lock held", transaction_name(gone, 4), Lock::Held, false, false},
      {"lock held, the id is this process's", transaction_name(::getpid(), 5), Lock::Held, false, false},
      {"owner running, no lock file", transaction_name(::getpid(), 6), Lock::None, false, false},
      {"no id in the name", "txn-staging", Lock::None, false, false},
      {"another target's journal", transaction_name(gone, 7), Lock::Free, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Leftover l;
    const fs::path txn = l.staging / c.name;
    // A whole run is staged so that the kept cases can show that its contents, and not just the
    // directory, survived.
    Leftover::run_at(txn / "work" / kRecoveryModel / kRecoveryRun, 1);
    // Declared after the fixture and so destroyed before it: the lock is released before the
    // scratch directory goes.
    std::optional<base::lock::FileLock> held;
    if (c.lock != Lock::None) {
      // Creates the lock file and holds it. Unless it is moved out below, the lock is released
      // when this block ends and the file remains, which is the state a killed owner leaves.
      auto made = base::lock::FileLock::create_held(txn / ".sk-lock");
      ASSERT_TRUE(made) << made.error().text;
      if (c.lock == Lock::Held) held.emplace(std::move(*made));
    }
    if (c.other_journal) {
      ASSERT_TRUE(write_publish_journal(txn, kRecoveryModel, "other_science_v1", PublishPhase::Prepared));
    }
    auto r = l.recover();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(fs::exists(txn), !c.removed);
    if (!c.removed) {
      EXPECT_TRUE(fs::exists(txn / "work" / kRecoveryModel / kRecoveryRun / "run.json"));
    }
    // Removal first renames a transaction to this prefixed name. Finding it here would mean that
    // the deletion after the rename did not finish.
    EXPECT_FALSE(fs::exists(l.staging / (std::string(DISCARDED_TRANSACTION_PREFIX) + c.name)));
    EXPECT_TRUE(fs::exists(l.own));
  }
}

// Abandoned staging is removed without counting against the bound of 256
// entries a pass examines: a staging root that 300 killed imports left
// behind lets the next import through, and leaves none of them.
TEST(PublishRecovery, AbandonedStagingDoesNotCountAgainstTheEntryBound) {
  Leftover l;
  const pid_t gone = ended_process();
  // The last field of the name runs from 1000 to 1299, so all 300 names differ. They have no lock
  // file and no journal, which leaves the ended process id to mark them as abandoned.
  for (int i = 0; i < 300; ++i) fs::create_directories(l.staging / transaction_name(gone, i) / "work");
  ASSERT_TRUE(l.recover());
  std::size_t left = 0;
  // Adds 1 for each name that starts with "txn-", since the bool converts to a number.
  for (const auto& e : fs::directory_iterator(l.staging)) left += e.path().filename().native().starts_with("txn-");
  EXPECT_EQ(left, 2u);  // the caller's own and the hand-made one of a running owner
}

TEST(PublishRecovery, InterruptedDiscardNeverRollsBackARestoredRun) {
  // A cleanup that died half-way: the staged run is gone but a Prepared
  // journal is left. Read as a live transaction it would send the restored
  // run at the final path back to staging; as a discarded one it is ignored.
  Leftover l;
  l.journal(PublishPhase::Prepared);
  Leftover::run_at(l.final_run, 1);
  // The prefix goes in front of the full old name, so the result no longer starts with "txn-" and
  // is not read as a transaction.
  const fs::path trash = l.staging / (std::string(DISCARDED_TRANSACTION_PREFIX) + l.txn.filename().string());
  fs::rename(l.txn, trash);
  // The journal inside would ask for RollbackInstalled, as only the final run exists. The pass
  // deletes the directory without acting on that journal.
  ASSERT_TRUE(l.recover());
  EXPECT_EQ(publish_test::read_text(l.final_run / "f000.sks"), manifest_of(1));
  EXPECT_FALSE(fs::exists(trash));
  // discard_transaction takes the transaction out of the "txn-" names first.
  fs::create_directories(l.txn / "work");
  l.journal(PublishPhase::Prepared);
  // Both names must be gone afterwards: the transaction's by the rename, and the discarded one by
  // the deletion that follows it.
  ASSERT_TRUE(discard_transaction(l.staging, l.txn));
  EXPECT_FALSE(fs::exists(l.txn));
  EXPECT_FALSE(fs::exists(trash));
}
