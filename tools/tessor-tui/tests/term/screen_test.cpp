// The diff renderer against two terminal emulators: the screen harness draws
// random frame sequences and compares what pyte and tmux show with the last
// in-memory frame, cell by cell.
#include <gtest/gtest.h>

#include <string>

#include "test_support/files.hpp"

namespace {

std::string harness(const char* script) {
  return std::string(TESSOR_SOURCE_DIR) + "/tools/tessor-tui/tests/harness/" + script;
}

}  // namespace

TEST(DiffRenderer, PyteAndTmuxShowTheLastFrameExactly) {
  const auto r = test_support::run_command("/usr/bin/python3 -P " + harness("diff_check.py") + " " +
                                           TESSOR_TUI_FRAMES_PROGRAM + " 2>&1");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("0 of 24 runs differ"), std::string::npos) << r.out;
}
