// The batch run by a user of its own under a per-user process limit or an
// address-space limit, at several widths: it renders, or fails with its own
// lines (a pool that cannot be built, memory that cannot be had), and never
// ends by a signal or an uncaught exception, never hangs, and leaves no
// temporary file.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <vector>

#include "test_support/files.hpp"
#include "test_support/program_run.hpp"
#include "test_support/threadless_child.hpp"

namespace {

namespace fs = std::filesystem;

TEST(BatchLimits, EndsInOrderUnderThreadAndMemoryLimits) {
  test_support::TempDir dir("sk-reruraro-limits");
  fs::permissions(dir.path(), fs::perms::all);
  const fs::path sample = fs::path(TESSOR_SOURCE_DIR) / "samples" / "wrfout_d01_small.nc";
  struct Case {
    const char* threads;
    const char* what;
    test_support::ProgramLimit limit;
  };
  const Case cases[] = {
      {"6", "6 processes", {RLIMIT_NPROC, 6}},
      {"6", "14 processes", {RLIMIT_NPROC, 14}},
      {"64", "36 processes", {RLIMIT_NPROC, 36}},
      {"6", "300 MB of address space", {RLIMIT_AS, 300'000'000}},
      {"6", "350 MB of address space", {RLIMIT_AS, 350'000'000}},
      {"6", "450 MB of address space", {RLIMIT_AS, 450'000'000}},
  };
  int run = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.threads) + " render threads under " + c.what);
    const fs::path store = dir / ("store" + std::to_string(run));
    const fs::path out = dir / ("maps" + std::to_string(run++));
    test_support::ProgramSetup setup;
    setup.env = {std::string("SKARVEL_BATCH_RENDER_THREADS=") + c.threads};
    setup.cwd = dir.path();
    setup.limit = c.limit;
    const auto ran = test_support::run_program(SK_RERURARO_EXE,
                                               {"--store-root", store.string(), "--out-dir", out.string(), "--width",
                                                "400", "--height", "300", "--products", "derived", sample.string()},
                                               setup);
    ASSERT_TRUE(test_support::ended_in_order(ran));
    if (!ran.limited) GTEST_SKIP() << "a run here cannot drop to a user of its own or lower its limit";
    EXPECT_LE(WEXITSTATUS(ran.status), 1) << ran.err;
    if (WEXITSTATUS(ran.status) == 0) {
      EXPECT_NE(ran.out.find("\nFINISHED rendered="), std::string::npos);
    }
    EXPECT_EQ(test_support::temporaries_in(dir.path()), std::vector<std::string>{});
  }
}

}  // namespace
