#include "sk_store/error.hpp"

#include <gtest/gtest.h>

#include "base/error.hpp"

namespace sk_store {
namespace {

static_assert(base::ErrorRecord<SkStoreError>);

TEST(StoreComponent, AcceptsOrdinaryNames) {
  for (const char* name :
       {"gfs", "auxiliary", "COM0", "LPT0", "com10", ".con", "gfs 0p25", "run.2024", "Müller", "a.b.c", "-x"}) {
    EXPECT_TRUE(validate_store_component("model", name)) << name;
  }
}

TEST(StoreComponent, RefusesUnsafeNames) {
  for (const char* name : {"",     ".",      "..",       "a/b",       "a/",        "/a",          "a\\b",   "x.",
                           "x ",   "a:b",    "C:",       "a\"b",      "a*b",       "a<b",         "a>b",    "a?b",
                           "a|b",  "con",    "CON.txt",  "lpt3.json", "aux .json", "AUX.json",    "aux",    "Nul",
                           "COM1", "conin$", "CLOCK$.x", "tab\there", "del\x7f",   "nel\xC2\x85", "bad\xFF"}) {
    auto r = validate_store_component("run", name);
    EXPECT_FALSE(r) << name;
  }
  std::string with_nul("a\0b", 3);
  EXPECT_FALSE(validate_store_component("run", with_nul));
  auto r = validate_store_component("run", "x.");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, SkStoreErrorKind::Meta);
  EXPECT_EQ(r.error().message(), "invalid store metadata: run 'x.' must be exactly one normal path component");
}

TEST(StoreError, DisplayTexts) {
  struct Case {
    SkStoreError e;
    const char* text;
  };
  const Case cases[] = {
      {SkStoreError::io(2, "cannot open /x: No such file or directory (os error 2)"),
       "i/o error: cannot open /x: No such file or directory (os error 2)"},
      {SkStoreError::format("bad"), "malformed store file: bad"},
      {SkStoreError::unsupported_version(2), "unsupported store version 2 (supported: [1])"},
      {SkStoreError::meta("m"), "invalid store metadata: m"},
      {SkStoreError::unknown_variable("t2m"), "unknown variable 't2m'"},
      {SkStoreError::chunk("c"), "invalid chunk: c"},
      {SkStoreError::grid("g"), "grid mismatch: g"},
      {SkStoreError::locked("l"), "run directory locked: l"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.e.message(), c.text);
  SkStoreError two = SkStoreError::unsupported_version(7);
  two.supported = {1, 2};
  EXPECT_EQ(two.message(), "unsupported store version 7 (supported: [1, 2])");
  EXPECT_EQ(sk_store_error_kind_name(SkStoreErrorKind::UnsupportedVersion), "UnsupportedVersion");
}

}  // namespace
}  // namespace sk_store
