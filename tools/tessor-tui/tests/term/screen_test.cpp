// Checks through the screen harness (tests/harness): the diff renderer
// against two terminal emulators, and the demo program in tmux.
#include <gtest/gtest.h>

#include <string>

#include "test_support/files.hpp"

namespace {

std::string harness(const char* script) {
  return std::string(TESSOR_SOURCE_DIR) + "/tools/tessor-tui/tests/harness/" + script;
}

}  // namespace

// Random frame sequences: pyte and tmux show exactly the cells of the last
// in-memory frame.
TEST(DiffRenderer, PyteAndTmuxShowTheLastFrameExactly) {
  const auto r = test_support::run_command("/usr/bin/python3 -P " + harness("diff_check.py") + " " +
                                           TESSOR_TUI_FRAMES_PROGRAM + " 2>&1");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("0 of 24 runs differ"), std::string::npos) << r.out;
}

// The demo in tmux: draws, follows resizes, reads keys, mouse and paste, and
// leaves the terminal modes as it found them after q, SIGTERM and crashes.
TEST(Demo, DrawsResizesQuitsAndRestoresTheTerminalInTmux) {
  const auto r = test_support::run_command("/usr/bin/python3 -P " + harness("demo_check.py") + " " +
                                           TESSOR_TUI_DEMO_PROGRAM + " 2>&1");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("0 failures"), std::string::npos) << r.out;
}
