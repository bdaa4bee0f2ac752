/*
 * Checks shared_fixture through fills that leave a trace. counting_fill writes the fixture's
 * content and adds a line to a log kept outside the cache, so the tests tell a reused folder from
 * a refilled one by counting lines. The cases cover repeated and differing inputs, a failing fill
 * followed by a good one, and six forked processes asking at once.
 */
#include "test_support/shared_fixture.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "test_support/files.hpp"

namespace fs = std::filesystem;
namespace ts = test_support;

namespace {

// A fill that writes `text` into data.txt and appends a line to `log` (a
// file outside the fixture) each time it runs.
ts::FixtureFill counting_fill(const fs::path& log, const std::string& text) {
  // Captured by copy, since the returned lambda outlives both reference parameters.
  return [log, text](const fs::path& dir) -> std::expected<void, std::string> {
    fs::create_directories(dir);
    std::ofstream(dir / "data.txt") << text;
    std::ofstream(log, std::ios::app) << "filled\n";
    return {};
  };
}

std::size_t lines_of(const fs::path& p) {
  std::ifstream in(p);
  std::size_t n = 0;
  for (std::string line; std::getline(in, line);) ++n;
  return n;
}

std::string text_of(const fs::path& p) {
  std::ifstream in(p);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

TEST(SharedFixture, FilledOnceThenReusedPerInputs) {
  ts::TempDir tmp;
  const fs::path cache = tmp.path() / "cache";
  const fs::path log = tmp.path() / "fills.log";
  auto a = ts::shared_fixture(cache, "fx-", "input a", counting_fill(log, "A"));
  ASSERT_TRUE(a) << a.error();
  // This fill would write "changed", so finding "A" and a single log line below shows that it did
  // not run.
  auto again = ts::shared_fixture(cache, "fx-", "input a", counting_fill(log, "changed"));
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, *a);
  EXPECT_EQ(text_of(*a / "data.txt"), "A");
  EXPECT_EQ(lines_of(log), 1u);
  // Other inputs: a folder of their own, the first one kept.
  auto b = ts::shared_fixture(cache, "fx-", "input b", counting_fill(log, "B"));
  ASSERT_TRUE(b) << b.error();
  EXPECT_NE(*b, *a);
  EXPECT_EQ(text_of(*b / "data.txt"), "B");
  EXPECT_EQ(text_of(*a / "data.txt"), "A");
  EXPECT_EQ(lines_of(log), 2u);
}

TEST(SharedFixture, FailedFillReportsItsErrorAndLeavesNothing) {
  ts::TempDir tmp;
  const fs::path cache = tmp.path() / "cache";
  auto failed = ts::shared_fixture(cache, "fx-", "x", [](const fs::path& dir) -> std::expected<void, std::string> {
    fs::create_directories(dir);
    std::ofstream(dir / "half.txt") << "partial";
    return std::unexpected("import failed");
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "import failed");
  std::vector<std::string> left;
  // Only folders count as leftovers; a plain file in the cache passes. The iterator throws if the
  // cache folder itself is absent.
  for (const auto& e : fs::directory_iterator(cache))
    if (e.is_directory()) left.push_back(e.path().filename().string());
  // front() is evaluated only when the check fails, so never on an empty list.
  EXPECT_TRUE(left.empty()) << left.front();
  // A later call fills it properly.
  const fs::path log = tmp.path() / "fills.log";
  auto ok = ts::shared_fixture(cache, "fx-", "x", counting_fill(log, "X"));
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(text_of(*ok / "data.txt"), "X");
}

TEST(SharedFixture, ProcessesStartingTogetherShareOneFill) {
  ts::TempDir tmp;
  const fs::path cache = tmp.path() / "cache";
  const fs::path log = tmp.path() / "fills.log";
  constexpr int kProcesses = 6;
  std::vector<pid_t> children;
  for (int i = 0; i < kProcesses; ++i) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // _exit skips destructors and test reporting, so the child's copy of tmp is not destroyed
      // while its siblings use the folder, and its verdict travels as the exit status, 0 or 1.
      auto dir = ts::shared_fixture(cache, "fx-", "together", counting_fill(log, "T"));
      ::_exit(dir && text_of(*dir / "data.txt") == "T" ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_EQ(lines_of(log), 1u);
}

}  // namespace
