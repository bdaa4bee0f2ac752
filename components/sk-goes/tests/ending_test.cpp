// sk_goes cwp and cloud-top run as their callers may run them: with a
// standard stream closed, under a file-size limit, or ended by a signal at
// any point of writing their pack.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "test_support/ending_table.hpp"

namespace goes_ending {
namespace {

std::string granule(const std::string& product) {
  return (std::filesystem::path(TESSOR_SOURCE_DIR) / "components/sk-sat/tests/data" /
          ("OR_ABI-L2-" + product + "-M6_G19_s20262161801171_e20262161803544_c20262161804337.nc"))
      .string();
}

std::vector<test_support::WritingRun> runs() {
  test_support::WritingRun cwp;
  cwp.name = "sk_goes cwp";
  cwp.program = SK_GOES_EXE;
  cwp.args = {"cwp",    "--cod",          granule("CODC"), "--cps",       granule("CPSC"),
              "--actp", granule("ACTPC"), "--out",         "cwp.goespack"};
  cwp.max_points = 4;
  test_support::WritingRun top = cwp;
  top.name = "sk_goes cloud-top";
  top.args = {"cloud-top", "--acha", granule("ACHAC"), "--ctp", granule("CTPC"), "--out", "ct.goespack"};
  return {cwp, top};
}

}  // namespace

TEST(GoesEnding, RunsWithAStandardStreamClosed) {
  for (const auto& w : runs()) {
    test_support::expect_plain_run(w);
    test_support::expect_closed_streams(w);
  }
}

TEST(GoesEnding, WritesPastTheFileSizeLimitFailWithTheSystemsError) {
  for (const auto& w : runs()) test_support::expect_file_size_limit(w, 1024);
}

TEST(GoesEnding, SignalsLeaveNoTemporaryFile) {
  for (const auto& w : runs()) EXPECT_GE(test_support::expect_signal_points(w, SIGNAL_AT_LIBRARY), 3) << w.name;
}

}  // namespace goes_ending
