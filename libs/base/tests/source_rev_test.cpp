/*
 * Checks that the source revision marker is a 25-character prefix and 40 more characters, and that
 * the revision is 40 lower-case hex digits.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/source_rev.hpp"

TEST(SourceRev, MarkerForm) {
  base::keep_source_rev();
  const std::string marker = base::source_rev_marker();
  ASSERT_EQ(marker.size(), 65u);
  EXPECT_EQ(marker.rfind("NIMBRA_BRIDGE_SOURCE_REV=", 0), 0u);
  const std::string hex = base::source_rev_hex();
  ASSERT_EQ(hex.size(), 40u);
  for (char c : hex) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
  EXPECT_EQ(base::source_rev_marker(), base::source_rev_marker());
}
