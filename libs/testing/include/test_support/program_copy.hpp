// Tests of searches that look beside and above the running program: the
// build tree keeps its own assets (build/assets) above every program it
// builds, test programs included, so such a test runs again in a copy of its
// test program placed in a fresh temporary folder, where nothing lies above
// it but the system's folders.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "test_support/files.hpp"

namespace test_support {

// Set (to 1) in the environment of the copy.
inline constexpr const char* program_copy_variable = "TESSOR_TEST_IN_PROGRAM_COPY";

// In the copy: true, and the test goes on. In the original: runs the current
// test alone in a copy of this program, records a failure with the copy's
// output unless the copy ran it and it passed, and returns false (the test
// returns at once).
inline bool in_program_copy() {
  if (const char* v = std::getenv(program_copy_variable); v != nullptr && std::string_view(v) == "1") return true;
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) {
    ADD_FAILURE() << "the test program's path is unknown: " << ec.message();
    return false;
  }
  TempDir dir("tessor-program-copy");
  const auto copy = dir / self.filename().string();
  std::filesystem::copy_file(self, copy, ec);
  if (ec) {
    ADD_FAILURE() << "cannot copy " << self << " to " << copy << ": " << ec.message();
    return false;
  }
  const std::string filter = std::string(info->test_suite_name()) + "." + info->name();
  const auto run = run_command(std::string(program_copy_variable) + "=1 '" + copy.string() +
                               "' '--gtest_filter=" + filter + "' 2>&1");
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("[  PASSED  ] 1 test."), std::string::npos) << run.out;
  return false;
}

}  // namespace test_support
