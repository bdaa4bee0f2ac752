/*
 * Checks how errors cross a C boundary: an exception thrown inside a guarded call becomes a return
 * code plus a stored message, which is then copied into a caller's buffer.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "base/c_seam.hpp"

TEST(CSeam, ThreadLastErrorIsPerThreadAndCopiesWithoutNul) {
  base::c_seam::ThreadLastError err;
  err.set("boom");
  char buf[8] = {'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x'};
  // The result is the full message length, 4, though only "bo" fits; buf[2] keeps its 'x'.
  EXPECT_EQ(err.copy_out(buf, 2), 4u);
  EXPECT_EQ(std::string(buf, 3), "box");
  std::thread([&] { EXPECT_EQ(err.get(), ""); }).join();
}

TEST(CSeam, GuardTurnsExceptionsIntoMessages) {
  base::c_seam::ThreadLastError err;
  int r = base::c_seam::guard(err, "panic in the ncsink seam: ", -1, [&]() -> int { throw std::runtime_error("bad"); });
  EXPECT_EQ(r, -1);
  EXPECT_EQ(err.get(), "panic in the ncsink seam: bad");
  r = base::c_seam::guard(err, "panic in the ncsink seam: ", -1, [&]() -> int { throw 5; });
  EXPECT_EQ(err.get(), "panic in the ncsink seam: unknown panic payload");
  base::c_seam::SharedLastError shared;
  shared.set("abcdef");
  char buf[4];
  // Here the result stops at the buffer's 4 bytes, although the message has 6.
  EXPECT_EQ(shared.copy_out(buf, 4), 4u);
}
