/*
 * Exercises a cache bounded by both an entry count and a byte total. An insert drops entries from
 * the least recently used end until both limits hold, and find() itself counts as a use.
 */
#include "base/lru_cache.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(LruCache, EvictsTheLeastRecentlyUsedByCountAndBytes) {
  base::LruCache<int, std::string> c(3, 100);
  EXPECT_TRUE(c.insert(1, "a", 10));
  EXPECT_TRUE(c.insert(2, "b", 10));
  EXPECT_TRUE(c.insert(3, "c", 10));
  ASSERT_NE(c.find(1), nullptr);  // 1 is now the most recent; 2 is the oldest
  EXPECT_TRUE(c.insert(4, "d", 10));
  EXPECT_EQ(c.find(2), nullptr);
  EXPECT_EQ(*c.find(1), "a");
  EXPECT_EQ(c.size(), 3u);
  // The byte budget evicts as many as it needs.
  EXPECT_TRUE(c.insert(5, "e", 95));
  // 95 bytes leave only 5 of the 100, so all three 10-byte entries had to go.
  EXPECT_EQ(c.size(), 1u);
  EXPECT_EQ(c.bytes(), 95u);
  EXPECT_EQ(*c.find(5), "e");
}

TEST(LruCache, ReplacesAndRefusesWhatCannotFit) {
  base::LruCache<int, int> c(2, 50);
  EXPECT_TRUE(c.insert(1, 1, 20));
  EXPECT_TRUE(c.insert(1, 2, 30));
  EXPECT_EQ(c.size(), 1u);
  EXPECT_EQ(c.bytes(), 30u);
  EXPECT_EQ(*c.find(1), 2);
  // 51 exceeds the whole budget of 50, so entry 1 is not sacrificed for it.
  EXPECT_FALSE(c.insert(2, 9, 51));
  EXPECT_EQ(c.find(2), nullptr);
  EXPECT_EQ(c.size(), 1u);
  c.erase(1);
  c.erase(7);  // absent: nothing happens
  EXPECT_EQ(c.find(1), nullptr);
  EXPECT_EQ(c.size(), 0u);
  EXPECT_EQ(c.bytes(), 0u);
  base::LruCache<int, int> none(0, 50);
  EXPECT_FALSE(none.insert(1, 1, 1));
  EXPECT_EQ(none.size(), 0u);
}

}  // namespace
