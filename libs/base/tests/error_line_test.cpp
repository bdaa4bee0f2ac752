/*
 * Tests how a child process's error output is reduced to one line for a message, with the exit
 * status standing in when there is no text.
 */
#include "base/error_line.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(ErrorLine, TheLastLineThatIsNotBlank) {
  struct Case {
    std::string text;
    std::string line;
  };
  // A lone '\r' ends a line just as '\n' and "\r\n" do, and a line of only spaces or tabs counts
  // as blank.
  const std::vector<Case> cases = {
      {"Traceback (most recent call last):\n  File \"<string>\", line 1, in <module>\n"
       "ModuleNotFoundError: No module named 'nimbra'\n",
       "ModuleNotFoundError: No module named 'nimbra'"},
      {"one line", "one line"},
      {"  padded  \n\n \t\n", "padded"},
      {"first\r\nsecond\r\n", "second"},
      {"old mac\rline", "line"},
      {"", ""},
      {"\n \n\t\n", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(base::last_error_line(c.text), c.line) << c.text;
}

TEST(ErrorLine, AChildThatFailedSilentlyIsNamedByItsStatus) {
  // With usable text the status is left out.
  EXPECT_EQ(base::child_failure_line("Traceback\nValueError: bad\n", 1), "ValueError: bad");
  EXPECT_EQ(base::child_failure_line("", 1), "exited with status 1 and wrote no error output.");
  EXPECT_EQ(base::child_failure_line(" \n\t\n", 137), "exited with status 137 and wrote no error output.");
}

}  // namespace
