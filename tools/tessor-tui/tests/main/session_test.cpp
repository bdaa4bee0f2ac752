// The controller in a real terminal: tmux and pyte against snapshots, keys,
// quitting, crashes (through tests/harness/controller_check.py).
#include <gtest/gtest.h>

#include "test_support/files.hpp"

namespace {

// The check's caller may have left the runtime stand-ins on PYTHONPATH (a
// whole test program run in one process does): the screens are the same.
TEST(ControllerSession, ScreensKeysQuitAndCrashesInTmux) {
  const auto r = test_support::run_command(
      "PYTHONPATH=" + test_support::source_path("tools/tessor-tui/tests/stubs").string() + " /usr/bin/python3 -P " +
      test_support::source_path("tools/tessor-tui/tests/harness/controller_check.py").string() + " " +
      TESSOR_TUI_PROGRAM + " " + TESSOR_TUI_FAKE_PROGRAM + " 2>&1");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("0 failures"), std::string::npos) << r.out;
}

// A new user's path (open, edit, save, F5 check through the runtime stand-in,
// Logs, stop, quit), clicks, the wheel, pastes, a dropped path and the
// clipboard, a nest added and removed through the Domains forms (through
// tests/harness/journey_check.py).
TEST(ControllerSession, NewUsersPathAndPointerInputInTmux) {
  const auto r = test_support::run_command(
      "/usr/bin/python3 -P " + test_support::source_path("tools/tessor-tui/tests/harness/journey_check.py").string() +
      " " + TESSOR_TUI_PROGRAM + " " + test_support::source_path("tools/tessor-tui/tests/stubs").string() + " 2>&1");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("0 failures"), std::string::npos) << r.out;
}

}  // namespace
