// sk_odim pack run as its callers may run it: with a standard stream closed,
// under a file-size limit, or ended by a signal at any point of writing its
// sweep pack.
#include <gtest/gtest.h>

#include <string>

#include "test_support/ending_table.hpp"
#include "test_support/files.hpp"

namespace odim_ending {
namespace {

test_support::WritingRun pack_run() {
  test_support::WritingRun w;
  w.name = "sk_odim pack";
  w.program = SK_ODIM_PROGRAM;
  w.args = {"pack", "--file", test_support::data_path("pvol.h5").string(), "--out", "v.pack"};
  w.max_points = 4;
  return w;
}

}  // namespace

TEST(OdimEnding, RunsWithAStandardStreamClosed) {
  test_support::expect_plain_run(pack_run());
  test_support::expect_closed_streams(pack_run());
}

TEST(OdimEnding, WritesPastTheFileSizeLimitFailWithTheSystemsError) {
  test_support::expect_file_size_limit(pack_run(), 1024);
}

TEST(OdimEnding, SignalsLeaveNoTemporaryFile) {
  EXPECT_GE(test_support::expect_signal_points(pack_run(), SIGNAL_AT_LIBRARY), 3);
}

}  // namespace odim_ending
