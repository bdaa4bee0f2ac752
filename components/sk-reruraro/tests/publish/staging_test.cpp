// The run staging publisher: creation, validation, publishing over an old
// run, rollbacks, end-of-life handling, the publish lock and source revisions.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>

#include "../support/publish_helpers.hpp"
#include "base/lock.hpp"
#include "sk_reruraro/publish/recovery.hpp"
#include "sk_reruraro/publish/source.hpp"
#include "sk_reruraro/publish/staging.hpp"

namespace fs = std::filesystem;
using namespace sk_reruraro;

namespace {

// The run name has to contain science_v1 as a whole token between underscores, or creating a
// publisher for it is refused.
constexpr const char* kModel = "wrf";
constexpr const char* kRun = "local_science_v1";

// Gives a publisher whose staging store already holds a complete run, ready to publish. The seed
// sets the contents and hours the number of files, f000.sks onwards.
RunStagingPublisher staged(const fs::path& root, int seed, int hours = 2) {
  auto p = RunStagingPublisher::create(root, kModel, kRun);
  EXPECT_TRUE(p) << p.error();
  EXPECT_TRUE(publish_test::stage_run(p->staging_store_root(), kModel, kRun, hours, seed));
  // The publisher is moved out of the expected, and the emptied one is destroyed on return.
  // Ownership of the transaction has to travel with the move, or that destructor would delete the
  // staging the caller is about to use.
  return std::move(*p);
}

std::string hour0(const fs::path& run) { return publish_test::read_text(run / "f000.sks"); }

// Stages the same two-hour run away from any publisher, to give the bytes expected at the final
// path. Comparing them shows which publication is visible there.
std::string hour0_of_seed(int seed) {
  publish_test::ScratchDir d;
  EXPECT_TRUE(publish_test::stage_run(d.path(), kModel, kRun, 2, seed));
  return hour0(d.path() / kModel / kRun);
}

// The staging root also holds the publish locks, which outlast a publication, so only names
// starting with "txn-" count. The root must exist, so call this after a publisher has been
// created.
bool staging_has_transactions(const fs::path& root) {
  for (const auto& e : fs::directory_iterator(root / ".sk-staging")) {
    if (e.path().filename().string().starts_with("txn-")) return true;
  }
  return false;
}

}  // namespace

TEST(RunStagingPublisher, CreationRefusals) {
  publish_test::ScratchDir d;
  // Model and run become directories below the store root, so a value with a separator or ".."
  // could lead outside it and is refused before anything is created.
  EXPECT_EQ(RunStagingPublisher::create(d.path(), "../wrf", kRun).error(),
            "import model '../wrf' must be exactly one normal path component");
  EXPECT_EQ(RunStagingPublisher::create(d.path(), kModel, "../science_v1").error(),
            "import run '../science_v1' must be exactly one normal path component");
  // This name contains science_v1 as a substring, but its neighbours "not" and "ish" join it into
  // longer words. The match is on whole tokens.
  EXPECT_EQ(RunStagingPublisher::create(d.path(), kModel, "local_notscience_v1ish").error(),
            "import run 'local_notscience_v1ish' does not include required science schema science_v1");
  for (const char* yes : {"science_v1", "local_science_v1", "era20c_science_v1_deadbeef"}) {
    EXPECT_TRUE(has_exact_science_schema_token(yes)) << yes;
  }
  // In the second name the token is science_v10, another schema that merely begins with the same
  // letters.
  for (const char* no : {"local_notscience_v1", "local_science_v10"}) EXPECT_FALSE(has_exact_science_schema_token(no));
  // Neither "new" nor "root" exists yet; creating the publisher also creates the store root.
  auto p = RunStagingPublisher::create(d.path() / "new" / "root", kModel, kRun);
  ASSERT_TRUE(p) << p.error();
  // The publisher reports its paths below the resolved root, so the expected path has to be
  // resolved as well before the two are compared.
  const auto root = fs::canonical(d.path() / "new" / "root");
  EXPECT_EQ(p->transaction_root().parent_path(), root / ".sk-staging");
  EXPECT_TRUE(p->transaction_root().filename().string().starts_with("txn-"));
  // The parts are "txn-", the process id, a dash, 32 characters, a dash and 16 characters. With
  // process id 4321 that makes 4 + 4 + 1 + 32 + 1 + 16 = 58.
  EXPECT_EQ(p->transaction_root().filename().string().size(), 4 + std::to_string(::getpid()).size() + 1 + 32 + 1 + 16);
  EXPECT_FALSE(fs::exists(p->transaction_root() / "run.json"));
  EXPECT_EQ(p->staging_store_root(), p->transaction_root() / "work");
}

TEST(RunStagingPublisher, AbandonedPublisherRemovesItsTransaction) {
  publish_test::ScratchDir d;
  fs::path txn;
  {
    auto p = staged(d.path(), 1);
    txn = p.transaction_root();
    // A file that belongs to no run. The destructor has to remove the whole tree and not just the
    // files it knows.
    publish_test::write_text(p.staged_run_dir() / "partial.tmp", "x");
  }
  EXPECT_FALSE(fs::exists(txn));
}

// A publisher holds its transaction's lock file from creation to its end, so
// a recovery pass of any target leaves the staging of a live import alone and
// removes that of one that was killed.
TEST(RunStagingPublisher, TheTransactionIsLockedWhileThePublisherLives) {
  publish_test::ScratchDir d;
  auto p = staged(d.path(), 1);
  const fs::path lock = p.transaction_root() / ".sk-lock";
  {
    // The attempt itself must succeed, as the file can be opened; that the lock is taken shows in
    // the second member. Both handles are in one process, so the lock has to exclude them from
    // each other and not just from other processes.
    auto tried = base::lock::FileLock::try_lock_existing(lock);
    ASSERT_TRUE(tried) << tried.error().text;
    EXPECT_EQ(tried->second, base::lock::TryResult::Busy);
  }
  auto other = RunStagingPublisher::create(d.path(), kModel, "other_science_v1");
  ASSERT_TRUE(other) << other.error();
  // Runs the pass as the second publisher would, with that one's transaction as the caller's own.
  // The first transaction has no journal yet, so its held lock is what protects it.
  ASSERT_TRUE(recover_publish_transactions_for_run(fs::canonical(d.path()), p.staging_root(), other->transaction_root(),
                                                   kModel, "other_science_v1"));
  EXPECT_TRUE(fs::exists(p.staged_run_dir() / "run.json"));
  ASSERT_TRUE(p.publish());
  EXPECT_TRUE(fs::exists(d.path() / kModel / kRun / "run.json"));
  // The first publisher is still alive here, so a successful publication removes its transaction
  // itself and does not leave that to the destructor.
  EXPECT_FALSE(fs::exists(p.transaction_root()));
}

TEST(RunStagingPublisher, PublishOverExistingRun) {
  publish_test::ScratchDir d;
  // The first run has three hours and the second two. The extra f002.sks shows whether the old
  // directory was replaced as a whole or the new files were copied over it.
  ASSERT_TRUE(staged(d.path(), 1, 3).publish());
  const auto final_run = d.path() / kModel / kRun;
  EXPECT_TRUE(fs::exists(final_run / "f002.sks"));
  // Staging leaves an advisory lock file in the run directory; it must not be carried into the
  // published run.
  EXPECT_FALSE(fs::exists(final_run / ".sk-lock"));
  auto r = staged(d.path(), 2, 2).publish();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, final_run);
  EXPECT_EQ(hour0(final_run), hour0_of_seed(2));
  EXPECT_FALSE(fs::exists(final_run / "f002.sks"));  // none of the old run's files
  EXPECT_FALSE(staging_has_transactions(d.path()));
  EXPECT_TRUE(validate_persisted_run(d.path(), final_run, kModel, kRun, "published run"));
}

TEST(RunStagingPublisher, SecondRenameFailureRestoresThePreviousRun) {
  publish_test::ScratchDir d;
  ASSERT_TRUE(staged(d.path(), 1).publish());
  auto p = staged(d.path(), 2);
  // Publishing over a run takes two renames, the old run into the backup and the new one to the
  // final path. Failing the second leaves the final path empty, so the old run has to be moved
  // back.
  p.inject_fault(PublishFault::SecondRename);
  const auto txn = p.transaction_root();
  auto r = p.publish();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "publish staged run to " + (d.path() / kModel / kRun).string() +
                           " failed: Input/output error (os error 5); previous run restored");
  EXPECT_EQ(hour0(d.path() / kModel / kRun), hour0_of_seed(1));
  EXPECT_FALSE(fs::exists(txn));
}

TEST(RunStagingPublisher, UncommittedInstallIsRolledBack) {
  publish_test::ScratchDir d;
  {
    auto p = staged(d.path(), 2);
    // The fault strikes once the new run is at the final path but not yet committed, so the
    // install has to be undone.
    p.inject_fault(PublishFault::AfterInstall);
    auto r = p.publish();
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().ends_with("; new run returned to staging and final path remains absent as before"))
        << r.error();
    // The publisher is still alive at this point, so the rollback was done by publish and not by
    // the destructor.
    EXPECT_FALSE(fs::exists(d.path() / kModel / kRun));
  }
  ASSERT_TRUE(staged(d.path(), 1).publish());
  // The same fault with an old run in the backup: the rollback now has two steps, the new run back
  // to staging and then the old one to the final path.
  auto p = staged(d.path(), 2);
  p.inject_fault(PublishFault::AfterInstall);
  auto r = p.publish();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().ends_with("; new run returned to staging and previous run restored")) << r.error();
  EXPECT_EQ(hour0(d.path() / kModel / kRun), hour0_of_seed(1));
  EXPECT_FALSE(staging_has_transactions(d.path()));
}

TEST(RunStagingPublisher, DeathAfterInstallIsRecoveredByTheNextPublisher) {
  publish_test::ScratchDir d;
  ASSERT_TRUE(staged(d.path(), 1).publish());
  fs::path txn;
  {
    auto p = staged(d.path(), 2);
    txn = p.transaction_root();
    // Stands in for a process that dies here. Although the publisher is destroyed at the end of
    // the block, both runs stay where they are for a later recovery to sort out.
    p.inject_fault(PublishFault::StopAfterInstall);
    EXPECT_THROW((void)p.publish(), std::runtime_error);
  }
  // Uncommitted: the new run sits at the final path, the old one in the backup.
  EXPECT_EQ(hour0(d.path() / kModel / kRun), hour0_of_seed(2));
  EXPECT_TRUE(fs::exists(txn / "previous-run"));
  auto p = staged(d.path(), 3);
  // This publication is made to fail on purpose. Had it succeeded, the final path would hold seed
  // 3 and say nothing of the recovery; with the failure, seed 1 can be there only if recovery
  // brought it back.
  p.inject_fault(PublishFault::SecondRename);
  auto r = p.publish();  // recovery restores the old run; the new publish then fails and restores it again
  ASSERT_FALSE(r);
  EXPECT_EQ(hour0(d.path() / kModel / kRun), hour0_of_seed(1));
  EXPECT_FALSE(fs::exists(txn));
}

TEST(RunStagingPublisher, ExceptionAfterBackupRestoresOnDestruction) {
  publish_test::ScratchDir d;
  ASSERT_TRUE(staged(d.path(), 1).publish());
  fs::path txn;
  {
    auto p = staged(d.path(), 2);
    txn = p.transaction_root();
    p.inject_fault(PublishFault::StopAfterBackup);
    EXPECT_THROW((void)p.publish(), std::runtime_error);
    // The exception leaves the final path empty while the publisher lives. The old run returns
    // when the destructor runs at the end of this block.
    EXPECT_FALSE(fs::exists(d.path() / kModel / kRun));
  }
  EXPECT_EQ(hour0(d.path() / kModel / kRun), hour0_of_seed(1));
  EXPECT_FALSE(fs::exists(txn));
}

TEST(RunStagingPublisher, FinalThatIsNotADirectory) {
  publish_test::ScratchDir d;
  fs::create_directories(d.path() / kModel);
  fs::create_directories(d.path() / "elsewhere");
  // The link points to a real directory, so a check that follows links would accept it. The
  // publication must neither write through the link nor replace it.
  fs::create_directory_symlink(d.path() / "elsewhere", d.path() / kModel / kRun);
  auto r = staged(d.path(), 1).publish();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "existing final run " + (d.path() / kModel / kRun).string() + " is not a real directory");
  EXPECT_TRUE(fs::is_symlink(d.path() / kModel / kRun));
}

TEST(RunStagingPublisher, StagedRunValidation) {
  publish_test::ScratchDir d;
  {
    // A manifest naming another identity is rewritten and accepted.
    auto p = staged(d.path(), 1);
    auto text = publish_test::read_text(p.staged_run_dir() / "run.json");
    const auto at = text.find("\"local_science_v1\"");
    ASSERT_NE(at, std::string::npos);
    // 18 is the length of the quoted name, 16 characters and two quotes. The new value brings its
    // own quotes, so the text stays valid JSON.
    text.replace(at, 18, "\"someone_else\"");
    publish_test::write_text(p.staged_run_dir() / "run.json", text);
    auto v = p.validate_staged_run();
    ASSERT_TRUE(v) << v.error();
    EXPECT_NE(publish_test::read_text(p.staged_run_dir() / "run.json").find("\"local_science_v1\""), std::string::npos);
    // Validation also takes the staged run's lock file away, which is why a published run has
    // none.
    EXPECT_FALSE(fs::exists(p.staged_run_dir() / ".sk-lock"));
  }
  {
    auto p = staged(d.path(), 1);
    fs::remove(p.staged_run_dir() / ".sk-lock");
    // A directory in place of the lock file is refused and not deleted, since validation removes a
    // regular file at most.
    fs::create_directory(p.staged_run_dir() / ".sk-lock");
    EXPECT_EQ(p.validate_staged_run().error(),
              "staged advisory lock " + (p.staged_run_dir() / ".sk-lock").string() + " is not a regular file");
  }
  {
    auto p = staged(d.path(), 1);
    auto text = publish_test::read_text(p.staged_run_dir() / "run.json");
    const auto at = text.find("\"f001.sks\"");
    ASSERT_NE(at, std::string::npos);
    // 10 covers the quoted name f001.sks, 8 characters and two quotes.
    text.replace(at, 10, "\"../../../../f001.sks\"");
    publish_test::write_text(d.path() / "f001.sks", "x");
    publish_test::write_text(p.staged_run_dir() / "run.json", text);
    // The store's own manifest rules refuse the name when it is rewritten.
    EXPECT_EQ(p.validate_staged_run().error(),
              "finalize staged manifest identity: invalid store metadata: manifest slot 1 file "
              "'../../../../f001.sks' must be exactly one normal path component");
  }
  {
    // An hour file that is a link leading outside the run.
    auto p = staged(d.path(), 1);
    // The name in the manifest is still a plain f001.sks, so the check on names passes. The
    // refusal comes from resolving the file, which is why the text shows the link's target.
    fs::rename(p.staged_run_dir() / "f001.sks", d.path() / "f001.sks");
    fs::create_symlink(d.path() / "f001.sks", p.staged_run_dir() / "f001.sks");
    EXPECT_EQ(p.validate_staged_run().error(), "staged hour F001 " + (d.path() / "f001.sks").string() +
                                                   " is not a strict descendant of " + p.staged_run_dir().string());
  }
  {
    auto p = staged(d.path(), 1);
    auto m = sk_store::SksRunManifest::load_bounded(p.staged_run_dir() / "run.json").value();
    // An empty hour list together with a foreign run name shows the order of the steps: the
    // identity is rewritten and saved first, and the hours are checked after that.
    m.hours.clear();
    m.run = "someone_else";
    ASSERT_TRUE(sk_store::save(m, p.staged_run_dir() / "run.json"));
    EXPECT_EQ(p.validate_staged_run().error(), "staged run contains no timesteps");
    // Rewritten with the publisher's identity before the refusal.
    EXPECT_EQ(sk_store::SksRunManifest::load_bounded(p.staged_run_dir() / "run.json").value().run, kRun);
  }
  {
    auto p = staged(d.path(), 1);
    fs::remove_all(p.staged_run_dir());
    EXPECT_TRUE(p.validate_staged_run().error().starts_with("inspect staged run "));
  }
}

// Each thread stages in a transaction of its own and they meet at the publish lock. All four must
// succeed, so waiting threads take their turn, and no thread's recovery may remove the staging of
// another.
TEST(RunStagingPublisher, PublishersOfOneRunSerialiseAsThreads) {
  publish_test::ScratchDir d;
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int i = 0; i < 4; ++i) {
    // The index is captured by value because the loop changes it while the threads run; the seeds
    // are 10 to 13.
    threads.emplace_back([&, i] {
      auto p = RunStagingPublisher::create(d.path(), kModel, kRun);
      if (!p || !publish_test::stage_run(p->staging_store_root(), kModel, kRun, 2, 10 + i)) return;
      if (p->publish()) ++ok;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 4);
  // Which thread publishes last is not fixed, so the test asks for a valid run and not for a
  // certain seed.
  EXPECT_TRUE(validate_persisted_run(d.path(), d.path() / kModel / kRun, kModel, kRun, "published run"));
  EXPECT_FALSE(staging_has_transactions(d.path()));
}

// A publisher waits PUBLISH_LOCK_TIMEOUT, 60 s, for the publish lock unless
// a test shortens the wait. A lock held through the whole wait fails the
// publication with the lock's text, and the published run stays as it was.
TEST(RunStagingPublisher, PublishLockWaitEndsInRefusal) {
  static_assert(PUBLISH_LOCK_TIMEOUT == std::chrono::seconds(60));
  publish_test::ScratchDir d;
  ASSERT_TRUE(staged(d.path(), 1).publish());
  auto p = staged(d.path(), 2);
  EXPECT_EQ(p.lock_timeout(), std::chrono::seconds(60));
  // The lock directory depends on model and run, so publications of different runs do not wait for
  // each other. It is built from the resolved root to name the same directory as the publisher
  // does.
  const auto lock_dir = publish_lock_dir(fs::canonical(d.path()) / ".sk-staging" / "publish-locks", kModel, kRun);
  // Nobody else holds the lock yet, so a wait of zero is enough. It stays held to the end of the
  // test, through the whole wait of the publisher.
  auto held = sk_store::RunLock::acquire(lock_dir, std::chrono::seconds(0));
  ASSERT_TRUE(held) << held.error().message();
  p.set_lock_timeout(std::chrono::milliseconds(300));
  // A steady clock cannot be set back, so the measured wait is reliable. Only a lower bound is
  // checked, as a busy machine may take longer.
  const auto start = std::chrono::steady_clock::now();
  auto r = p.publish();
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("acquire publish lock for wrf/local_science_v1: ")) << r.error();
  EXPECT_NE(r.error().find((lock_dir / ".sk-lock").string() + " held by another writer after waiting 0.3s ("),
            std::string::npos)
      << r.error();
  EXPECT_EQ(hour0(d.path() / kModel / kRun), hour0_of_seed(1));
}

TEST(SourceRevision, CaptureAndVerify) {
  publish_test::ScratchDir d;
  const fs::path a = d.path() / "wrfout_a", b = d.path() / "wrfout_b";
  publish_test::write_text(a, "alpha");
  publish_test::write_text(b, "bravo!");
  const std::vector<fs::path> paths{a, b};
  auto snap = capture_source_set_identity(paths);
  ASSERT_TRUE(snap) << snap.error();
  // hashlib: see source_identity.py in this folder.
  EXPECT_EQ(snap->identity, "eb646630e64efd27bb59c4cef7da1b147864783a42a9e18b0d283d9ca1db395f");
  EXPECT_TRUE(verify_source_set_unchanged(*snap));
  const std::vector<fs::path> reversed{b, a};
  // The order in which the paths are given does not change the identity.
  EXPECT_EQ(capture_source_set_identity(reversed)->identity, snap->identity);

  struct utimbuf t {
    1000, 1000
  };
  // Changes the modification time and leaves the bytes alone. That is enough for a refusal:
  // verification compares more than the contents.
  ASSERT_EQ(::utime(a.c_str(), &t), 0);
  EXPECT_EQ(verify_source_set_unchanged(*snap).error(),
            "source file '" + a.string() +
                "' changed after identity capture; refusing to publish a run under stale source provenance");
  EXPECT_EQ(inspect_source_file_revision(d.path()).error(),
            "source path '" + d.path().string() + "' is not a regular file");
  EXPECT_TRUE(inspect_source_file_revision(d.path() / "none")
                  .error()
                  .starts_with("cannot resolve source file '" + (d.path() / "none").string() + "': No such file"));
  // Re-pointing a link after capture.
  const fs::path link = d.path() / "link";
  fs::create_symlink(b, link);
  auto via = capture_source_set_identity(std::vector<fs::path>{link});
  ASSERT_TRUE(via);
  // The revision records the file behind the link. Pointing the link at another file is therefore
  // noticed although neither file was changed.
  EXPECT_EQ(via->files[0].revision.canonical_path, b);
  fs::remove(link);
  fs::create_symlink(a, link);
  EXPECT_FALSE(verify_source_set_unchanged(*via));
  // A copy renamed into place with the same bytes and times is another file.
  auto snap_b = capture_source_set_identity(std::vector<fs::path>{b}).value();
  fs::copy_file(b, d.path() / "copy");
  struct stat st {};
  ::stat(b.c_str(), &st);
  struct utimbuf same {
    st.st_atime, st.st_mtime
  };
  ::utime((d.path() / "copy").c_str(), &same);
  // The rename puts a different file under the old path. Path and size match the captured ones, so
  // the identity of the file itself has to be part of the comparison.
  fs::rename(d.path() / "copy", b);
  EXPECT_FALSE(verify_source_set_unchanged(snap_b));
}

TEST(RunStagingPublisher, SwappedDirectoriesAreRefused) {
  {
    // A staging root that is a link.
    publish_test::ScratchDir d;
    fs::create_directories(d.path() / "elsewhere");
    // The link is there before the first publisher. Accepting it would place transactions outside
    // the store, so creation refuses it.
    fs::create_directory_symlink(d.path() / "elsewhere", d.path() / ".sk-staging");
    EXPECT_EQ(RunStagingPublisher::create(d.path(), kModel, kRun).error(),
              "staging root " + (d.path() / ".sk-staging").string() + " is not a real directory");
  }
  {
    // A lock root swapped for a link: nothing is renamed.
    publish_test::ScratchDir d;
    ASSERT_TRUE(staged(d.path(), 1).publish());
    auto p = staged(d.path(), 2);
    // The swap happens after the publisher was created, so publish has to check the lock root
    // again. Through the link it would lock in another directory than other publishers and exclude
    // none of them.
    fs::remove_all(d.path() / ".sk-staging" / "publish-locks");
    fs::create_directories(d.path() / "locks-elsewhere");
    fs::create_directory_symlink(d.path() / "locks-elsewhere", d.path() / ".sk-staging" / "publish-locks");
    auto r = p.publish();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "publish locks root " + (d.path() / ".sk-staging" / "publish-locks").string() +
                             " is not a real directory");
    EXPECT_EQ(hour0(d.path() / kModel / kRun), hour0_of_seed(1));
  }
  {
    // A staged run swapped for a link after staging.
    publish_test::ScratchDir d;
    auto p = staged(d.path(), 1);
    fs::rename(p.staged_run_dir(), d.path() / "moved");
    // The run behind the link is complete and would pass as a run. It is refused for being a link,
    // since a rename would put the link itself at the final path.
    fs::create_directory_symlink(d.path() / "moved", p.staged_run_dir());
    EXPECT_EQ(p.publish().error(), "staged run " + p.staged_run_dir().string() + " is not a real directory");
    EXPECT_FALSE(fs::exists(d.path() / kModel / kRun));
  }
}
