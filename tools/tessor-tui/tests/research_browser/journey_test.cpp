// A new user browses the research workspaces under tmux, sets one up
// through the guide and saves plot sets (tests/harness/research_journey_check.py).
#include <gtest/gtest.h>

#include "test_support/files.hpp"

namespace {

TEST(ResearchJourney, BrowseSetUpAndSavePlotSetsInTmux) {
  const auto r = test_support::run_command(
      "/usr/bin/python3 -P " +
      test_support::source_path("tools/tessor-tui/tests/harness/research_journey_check.py").string() + " " +
      TESSOR_TUI_PROGRAM + " " + test_support::source_path("tools/tessor-tui/tests/stubs").string() + " 2>&1");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("0 failures"), std::string::npos) << r.out;
}

}  // namespace
