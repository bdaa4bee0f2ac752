// sk_nexrad decode run as its callers may run it: with a standard stream
// closed, under a file-size limit, or ended by a signal at any point of
// writing its sweep pack.
#include <gtest/gtest.h>

#include <string>

#include "test_support/ending_table.hpp"
#include "test_support/files.hpp"

namespace nexrad_ending {
namespace {

test_support::WritingRun decode_run() {
  test_support::WritingRun w;
  w.name = "sk_nexrad decode";
  w.program = SK_NEXRAD_EXE;
  w.args = {"decode", "--volume", test_support::data_path("ktlx_small.ar2v").string(), "--out", "v.pack"};
  w.max_points = 4;
  return w;
}

}  // namespace

TEST(NexradEnding, RunsWithAStandardStreamClosed) {
  test_support::expect_plain_run(decode_run());
  test_support::expect_closed_streams(decode_run());
}

TEST(NexradEnding, WritesPastTheFileSizeLimitFailWithTheSystemsError) {
  test_support::expect_file_size_limit(decode_run(), 1024);
}

TEST(NexradEnding, SignalsLeaveNoTemporaryFile) {
  EXPECT_GE(test_support::expect_signal_points(decode_run(), SIGNAL_AT_LIBRARY), 3);
}

}  // namespace nexrad_ending
