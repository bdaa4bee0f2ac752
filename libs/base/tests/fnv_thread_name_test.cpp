/*
 * Covers the 64-bit FNV hash with its fixed-width hex form, and thread names, kept in full per
 * thread and shortened for the operating system.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "base/hash/fnv.hpp"
#include "base/threads/thread_name.hpp"

TEST(Fnv, KnownVectors) {
  EXPECT_EQ(base::fnv::hash64(""), 0xcbf29ce484222325ULL);
  EXPECT_EQ(base::fnv::hash64("a"), 0xaf63dc4c8601ec8cULL);
  EXPECT_EQ(base::fnv::hash64("foobar"), 0x85944171f73967e8ULL);
  // Hashing can be continued piece by piece with the same result as in one go.
  EXPECT_EQ(base::fnv::update64(base::fnv::hash64("foo"), "bar"), base::fnv::hash64("foobar"));
  EXPECT_EQ(base::fnv::hex16(0x034b92454d67c6aaULL), "034b92454d67c6aa");
  EXPECT_EQ(base::fnv::hex16(0), "0000000000000000");
}

// Names are cut to 15 bytes, but a final dash and number survive so that pool threads stay
// distinct: "postproc-severe-12" keeps 12 bytes of its head plus "-12".
TEST(ThreadName, OsNameKeepsIndexSuffix) {
  struct Case {
    const char* full;
    const char* os;
  } cases[] = {
      {"short", "short"},
      {"exactly-15-byte", "exactly-15-byte"},
      {"sk-ui-wrf-process", "sk-ui-wrf-proce"},
      {"postproc-severe-3", "postproc-seve-3"},
      {"postproc-severe-12", "postproc-sev-12"},
      {"skarvel-derived-render-3", "skarvel-deriv-3"},
      {"mapped-engine-10", "mapped-engin-10"},
      {"name-with-trailing-dash-", "name-with-trail"},
  };
  for (const auto& c : cases) EXPECT_EQ(base::thread_name::os_name(c.full), c.os) << c.full;
}

TEST(ThreadName, RegistryIsPerThread) {
  std::string seen;
  std::thread t([&] {
    base::thread_name::set_current("postproc-severe-12");
    seen = base::thread_name::current();
  });
  t.join();
  // The registry returns the full 18 bytes, not the shortened name.
  EXPECT_EQ(seen, "postproc-severe-12");
  EXPECT_NE(base::thread_name::current(), "postproc-severe-12");
}
