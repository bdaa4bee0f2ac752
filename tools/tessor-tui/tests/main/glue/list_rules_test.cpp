// The checked list reader (all or nothing) and the small list rules.
#include "tessor_tui/main/lists/checked_list.hpp"

#include <gtest/gtest.h>

#include "tessor_tui/main/text/summary.hpp"
#include "tessor_tui/toml/parse.hpp"

namespace tessor_tui::main {
namespace {

// The parse result is dereferenced unchecked, so the text must be valid JSON. Returning by value
// lets the caller keep the document alive while it uses as_array().
json::Value parse(std::string_view text) { return *json::parse_value(text); }

TEST(CheckedList, AllOrNothingWithTheFirstFailure) {
  const json::Value ok = parse(R"(["a", "", "b"])");
  EXPECT_EQ(read_checked_list(*ok.as_array(), legacy_import_record), (std::vector<std::string>{"a", "", "b"}));

  // Counting the calls proves the early stop: "a" passes, 3 fails as the second element, and the
  // null that would come later never reaches the check.
  int looked_at = 0;
  const json::Value bad = parse(R"(["a", 3, "b", null])");
  const auto failed = read_checked_list(*bad.as_array(), [&](const json::Value& v) {
    ++looked_at;
    return legacy_import_record(v);
  });
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), kInvalidLegacyImport);
  EXPECT_EQ(looked_at, 2);  // the elements after the failure are not looked at

  // An empty input succeeds with an empty list, which callers can tell apart from a failed read.
  EXPECT_EQ(read_checked_list(json::Value::Array{}, legacy_import_record), std::vector<std::string>{});

  // A check without a failure text gives an absent list.
  const std::vector<int> numbers = {1, 2, -3, 4};
  // This check returns an optional instead of an expected, and the reader's result follows suit.
  // The single -3 makes the whole list absent, although 1, 2 and 4 pass.
  const auto positive = [](int n) { return n > 0 ? std::optional<int>(n) : std::nullopt; };
  EXPECT_FALSE(read_checked_list(numbers, positive).has_value());
  EXPECT_EQ(read_checked_list(std::vector<int>{1, 2}, positive), (std::vector<int>{1, 2}));
}

TEST(ListRules, EventsSince) {
  // Only the events that should survive a cutoff of 1000 carry "n". 1500.0 and 1e4 lie above the
  // cutoff but are written as floating-point numbers, so they are dropped, as is
  // 9223372036854775808, one past the signed 64-bit maximum.
  json::Value events = parse(
      R"([{"emitted_unix_ms": 1000, "n": 1}, {"emitted_unix_ms": 999}, {"emitted_unix_ms": 1500.0},
          {"emitted_unix_ms": "2000"}, {"other": 1}, {"emitted_unix_ms": 2000, "n": 2}, 5,
          {"emitted_unix_ms": 9223372036854775808}, {"emitted_unix_ms": 1e4}, {"emitted_unix_ms": null},
          {"emitted_unix_ms": 9223372036854775807, "n": 3}])");
  std::vector<json::Value> list = *events.as_array();
  // The list is filtered in place and the cutoff is inclusive: 1000 stays and 999 goes. Survivors
  // keep their order.
  events_since(list, 1000);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].find("n")->as_i64(), 1);
  EXPECT_EQ(list[1].find("n")->as_i64(), 2);
  EXPECT_EQ(list[2].find("n")->as_i64(), 3);

  std::vector<json::Value> negative = *parse(R"([{"emitted_unix_ms": -5}, {"emitted_unix_ms": -7}])").as_array();
  events_since(negative, -6);
  EXPECT_EQ(negative.size(), 1u);
}

TEST(ListRules, EntryTextOrUnknown) {
  auto doc = toml::parse("grid_id = 3\nname = \"d01\"  # the outer grid\nratio = 0x10\n[sub]\na = 1\n");
  ASSERT_TRUE(doc.has_value());
  const toml::Table& root = doc->root();
  // Values are shown as written in the configuration: the string keeps its quotes but loses the
  // trailing comment, and 0x10 is not turned into 16. A missing key gives "?", while a table gives
  // the text of its entries.
  EXPECT_EQ(config_value_or_question(root, "grid_id"), "3");
  EXPECT_EQ(config_value_or_question(root, "name"), "\"d01\"");
  EXPECT_EQ(config_value_or_question(root, "ratio"), "0x10");
  EXPECT_EQ(config_value_or_question(root, "nx"), "?");
  EXPECT_EQ(config_value_or_question(root, "sub"), "a = 1");
}

TEST(ListRules, ForgetRetainedAnswers) {
  const RetainedSetupKey a{1, "x", std::nullopt};
  const RetainedSetupKey a_with_second{1, "x", "y"};
  const RetainedSetupKey other_kind{2, "x", std::nullopt};
  std::vector<RetainedSetup> kept = {{a, {{"q", "1"}}}, {a_with_second, {}}, {other_kind, {}}, {a, {{"q", "2"}}}};
  // The whole key must match, so a differing second text or kind protects an entry. Both entries
  // stored under this key go, whatever their answers, taking the list from four to two.
  forget_retained_answers(kept, a);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].key, a_with_second);
  EXPECT_EQ(kept[1].key, other_kind);
  forget_retained_answers(kept, RetainedSetupKey{3, std::nullopt, std::nullopt});
  EXPECT_EQ(kept.size(), 2u);
}

}  // namespace
}  // namespace tessor_tui::main
