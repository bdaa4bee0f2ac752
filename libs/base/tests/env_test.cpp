/*
 * Tests reading a count from environment variables. A rule decides which texts are usable numbers,
 * and a list of names is tried in order until one is present. The lookup can be replaced, so
 * precedence is tested on a map first and on the real process environment last.
 */
#include "base/env.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace base::env {
namespace {

TEST(EnvCount, ValueByRule) {
  struct Case {
    std::string_view text;
    CountRule rule;
    std::optional<std::uint64_t> want;
  };
  // The default rule neither trims nor accepts zero.
  const CountRule plain{};
  const CountRule trimmed{.trim = true};
  const CountRule zero{.zero_valid = true};
  // The whole text must be the number: one leading '+' is allowed, but a sign alone, trailing
  // letters or a value past 64 bits gives no count.
  const Case cases[] = {
      {"4", plain, 4},
      {"+4", plain, 4},
      {"+4 ", plain, std::nullopt},
      {" 8 ", plain, std::nullopt},
      {" 8 ", trimmed, 8},
      {"\t+3\n", trimmed, 3},
      {"0", plain, std::nullopt},
      {"0", trimmed, std::nullopt},
      {"0", zero, 0},
      {"+0", zero, 0},
      {"-2", plain, std::nullopt},
      {"four", trimmed, std::nullopt},
      {"4x", trimmed, std::nullopt},
      {"", zero, std::nullopt},
      {"+", plain, std::nullopt},
      {"18446744073709551615", plain, 18446744073709551615ull},
      {"18446744073709551616", plain, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(count_value(c.text, c.rule), c.want) << "'" << c.text << "'";
}

TEST(EnvCount, FirstPresentDecides) {
  std::map<std::string, std::string> env;
  // The map is captured by reference, so each later change to env is seen by the next call of
  // chain.
  const Lookup lookup = [&](const char* name) -> std::optional<std::string> {
    auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
  };
  const auto chain = [&] { return first_count({"A_THREADS", "B_THREADS"}, {}, lookup); };
  EXPECT_EQ(chain(), std::nullopt);
  env["B_THREADS"] = "6";
  EXPECT_EQ(chain(), 6u);
  env["A_THREADS"] = "3";
  EXPECT_EQ(chain(), 3u);
  // A present but unusable first value decides too: the second is not read.
  env["A_THREADS"] = "0";
  EXPECT_EQ(chain(), std::nullopt);
  env["A_THREADS"] = "many";
  EXPECT_EQ(chain(), std::nullopt);
}

TEST(EnvCount, ProcessEnvironment) {
  ::setenv("TESSOR_ENV_COUNT_TEST_A", " 5 ", 1);
  ::setenv("TESSOR_ENV_COUNT_TEST_B", "7", 1);
  EXPECT_EQ(first_count({"TESSOR_ENV_COUNT_TEST_A", "TESSOR_ENV_COUNT_TEST_B"}, {.trim = true}), 5u);
  // Untrimmed, " 5 " is unusable, yet it is present and so decides: the 7 in the second variable
  // is not used.
  EXPECT_EQ(first_count({"TESSOR_ENV_COUNT_TEST_A", "TESSOR_ENV_COUNT_TEST_B"}, {}), std::nullopt);
  // An unset name, by contrast, is passed over.
  EXPECT_EQ(first_count({"TESSOR_ENV_COUNT_TEST_UNSET", "TESSOR_ENV_COUNT_TEST_B"}, {}), 7u);
  // Not valid UTF-8: not present for a count; set all the same.
  ::setenv("TESSOR_ENV_COUNT_TEST_A", "\xff", 1);
  EXPECT_EQ(first_count({"TESSOR_ENV_COUNT_TEST_A", "TESSOR_ENV_COUNT_TEST_B"}, {}), 7u);
  EXPECT_TRUE(is_set("TESSOR_ENV_COUNT_TEST_A"));
  EXPECT_FALSE(is_set("TESSOR_ENV_COUNT_TEST_UNSET"));
  ::unsetenv("TESSOR_ENV_COUNT_TEST_A");
  ::unsetenv("TESSOR_ENV_COUNT_TEST_B");
}

}  // namespace
}  // namespace base::env
