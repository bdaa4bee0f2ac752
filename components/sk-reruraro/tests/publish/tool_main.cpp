// A small program for the publication crash and lock tests: stages a run
// with the store writer and publishes it (optionally pausing while it holds
// the publish lock, or waiting less than the usual time for that lock), runs recovery alone, or checks a
// published run. Failures print their text on stderr and exit with 1.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "base/exit.hpp"
#include "../support/publish_helpers.hpp"
#include "sk_reruraro/publish/recovery.hpp"
#include "sk_reruraro/publish/source.hpp"
#include "sk_reruraro/publish/staging.hpp"
#include "sk_store/run_lock.hpp"

namespace fs = std::filesystem;
using namespace sk_reruraro;

namespace {

// Callers pass the text without a newline. The value returned here travels back through main as
// the exit status.
int fail(const std::string& text) { return base::exit_with(1, text + "\n"); }

int stage_publish(const fs::path& store, const std::string& model, const std::string& run, int seed, int hours,
                  double pause_s, double lock_timeout_s) {
  // The publisher has to exist first, because it names the staging store root that stage_run
  // fills. The timeout and the hook are set before publish, which runs last on what was staged.
  auto p = RunStagingPublisher::create(store, model, run);
  if (!p) return fail(p.error());
  // Zero or less keeps the publisher's own timeout, which is also the case when main got no such
  // argument. The cast is explicit because a double count does not convert to whole nanoseconds by
  // itself: 0.25 becomes 250000000 ns.
  if (lock_timeout_s > 0)
    p->set_lock_timeout(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(lock_timeout_s)));
  if (auto s = publish_test::stage_run(p->staging_store_root(), model, run, hours, seed); !s) return fail(s.error());
  if (pause_s > 0) {
    p->set_after_lock_hook([pause_s] {
      std::printf("locked\n");
      // Piped stdout is normally buffered in full, so without the flush a parent process waiting
      // for "locked" would not see it until after the pause.
      std::fflush(stdout);
      std::this_thread::sleep_for(std::chrono::duration<double>(pause_s));
    });
  }
  auto r = p->publish();
  if (!r) return fail(r.error());
  std::printf("published %s\n", r->c_str());
  return 0;
}

// A reference tree: the run the store writer makes for the seed, as a
// publication leaves it (without the writer's lock file).
int stage_reference(const fs::path& root, const std::string& model, const std::string& run, int seed, int hours) {
  if (auto s = publish_test::stage_run(root, model, run, hours, seed); !s) return fail(s.error());
  std::error_code ec;
  // The error code is ignored on purpose: a lock file that is already absent leaves the tree as
  // wanted.
  fs::remove(root / model / run / ".sk-lock", ec);
  return 0;
}

int recover_only(const fs::path& store, const std::string& model, const std::string& run) {
  std::error_code ec;
  const fs::path root = fs::canonical(store, ec);
  if (ec) return fail("resolve store root: " + ec.message());
  const fs::path staging = root / std::string(STAGING_DIR_NAME);
  // Without a staging directory there is nothing to recover, so this succeeds before any lock
  // directory is created.
  if (!fs::exists(staging)) return 0;
  const fs::path lock_dir = publish_lock_dir(staging / std::string(PUBLISH_LOCKS_DIR_NAME), model, run);
  fs::create_directories(lock_dir, ec);
  if (ec) return fail("create lock directory: " + ec.message());
  // The lock object stays in scope until the function returns, so it outlives the recovery call
  // below.
  auto lock = sk_store::RunLock::acquire(lock_dir, PUBLISH_LOCK_TIMEOUT);
  if (!lock) return fail(lock.error().message());
  auto r = recover_publish_transactions_for_run(root, fs::canonical(staging), staging / "txn-none", model, run);
  if (!r) return fail(r.error());
  return 0;
}

int check(const fs::path& store, const std::string& model, const std::string& run) {
  std::error_code ec;
  const fs::path root = fs::canonical(store, ec);
  if (ec) return fail("resolve store root: " + ec.message());
  if (auto v = validate_persisted_run(root, root / model / run, model, run, "published run"); !v)
    return fail(v.error());
  return 0;
}

int identity(int argc, char** argv) {
  // Skips the program name and the command. Main lets this run only with argc of at least 3, so
  // the range holds one path or more.
  std::vector<fs::path> paths(argv + 2, argv + argc);
  auto snap = capture_source_set_identity(paths);
  if (!snap) return fail(snap.error());
  std::printf("%s\n", snap->identity.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string cmd = argc > 1 ? argv[1] : "";
  // argc counts the program name and the command too, so 7 means five operands. The two optional
  // seconds are read for stage-publish alone.
  if ((cmd == "stage-publish" || cmd == "stage") && argc >= 7) {
    const int seed = std::atoi(argv[5]);
    const int hours = std::atoi(argv[6]);
    if (cmd == "stage") return stage_reference(argv[2], argv[3], argv[4], seed, hours);
    const double pause = argc >= 8 ? std::atof(argv[7]) : 0.0;
    const double lock_timeout = argc >= 9 ? std::atof(argv[8]) : 0.0;
    return stage_publish(argv[2], argv[3], argv[4], seed, hours, pause, lock_timeout);
  }
  // HOURS stands before the seeds here, unlike in stage, because the seeds run to the end of the
  // line. With no seed the loop does nothing and the result is 0.
  if (cmd == "stage-refs" && argc >= 6) {
    // Many reference trees in one run: ROOT/ref-SEED for each seed.
    const int hours = std::atoi(argv[5]);
    for (int i = 6; i < argc; ++i) {
      const int seed = std::atoi(argv[i]);
      // The first failure ends the loop and its code is returned; trees made for earlier seeds
      // stay on disk.
      if (int rc = stage_reference(fs::path(argv[2]) / ("ref-" + std::to_string(seed)), argv[3], argv[4], seed, hours);
          rc != 0)
        return rc;
    }
    return 0;
  }
  if (cmd == "identity" && argc >= 3) return identity(argc, argv);
  if (cmd == "recover" && argc == 5) return recover_only(argv[2], argv[3], argv[4]);
  if (cmd == "check" && argc == 5) return check(argv[2], argv[3], argv[4]);
  // Reached by an unknown command and also by a known one with the wrong number of operands.
  return fail(
      "usage: publish_tool stage-publish STORE MODEL RUN SEED HOURS [PAUSE_S [LOCK_TIMEOUT_S]] | stage STORE MODEL RUN "
      "SEED HOURS | stage-refs ROOT MODEL RUN HOURS SEED... | "
      "recover STORE MODEL RUN | check STORE MODEL RUN | identity FILE...");
}
