/*
 * Checks the event line parser against the generic JSON reader, which acts as the reference, so
 * the expected results are not written out by hand. Each line goes through both; they must fail
 * with the same message or agree on the kept members. An accepted line is then also turned into a
 * record from its generic value, and the two records must match. A second test covers the mapping
 * between fields and their JSON names.
 */
#include "tessor_tui/local_progress/progress_event.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/value.hpp"

namespace {

namespace lp = tessor_tui::local_progress;

// A depth of 2 gives "[[]]". Inside an object the total nesting is one more, so 126 and 127 lists
// make 127 and 128 levels.
std::string event_nested_lists(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Every line is accepted or refused as the generic reader does it (the same
// error at the same place), and the kept members are the generic object's.
TEST(ProgressEventRecord, ReadsLinesAsTheGenericReader) {
  // The table does not say which lines are refused; the generic reader decides that. It mixes
  // repeated keys, wrong value types, cut-off text, lone surrogates, bad UTF-8 and deep nesting,
  // since a reader that skips unknown members could easily treat these differently.
  const std::vector<std::string> lines = {
      R"({"sequence": 3, "schema_version": "nimbra.run-plan.event.v1", "event": "log", "message": "x"})",
      R"({"event": "a", "event": "b", "sequence": 1, "sequence": 2.5})",
      R"({"unknown": {"deep": [1, {"k": null}]}, "phase": "run", "unknown": 7})",
      R"({"summary": {"render_summary": {"schema": "s"}}, "domains": [{"domain": 1}], "failed": false})",
      R"({"bytes": 18446744073709551615, "expected_bytes": -1, "wall_seconds": 1e3, "speed_x": -0})",
      R"({"emitted_unix_ms": 1, "emitted_unix_ms": null})",
      R"({})",
      R"(  {"code": "c"}  )",
      R"([{"sequence": 1}])",
      R"("text")",
      R"(12)",
      R"({"event": "a",})",
      R"({"event": "a" "stage": "b"})",
      R"({"event": "a"} {"event": "b"})",
      R"({"event": "\ud800"})",
      R"({"unknown": tru})",
      R"({"message": "x)",
      R"({"sequence": 01})",
      R"({"event": "a", "event": )",
      R"({"a": 1, "a": 2, "message": "last"})",
      R"({"schema_version": "nimbra.run-plan.event.v1", "schema_version": "other"})",
      R"({"schema_version": "other", "schema_version": "nimbra.run-plan.event.v1"})",
      R"({"schema_version": "nimbra.run-plan.event.v1", "schema_version": 1})",
      R"({"schema_version": "nimbra.run-plan.event.v\u0031"})",
      R"({"schema_version": ["nimbra.run-plan.event.v1"]})",
      R"({"schema_version": "nimbra.run-plan.event.v1)",
      R"({"schema_version": "\ud800"})",
      "{\"message\": \"\xff\"}",
      "{\"\xc3\xa9\": 1, \"stage\": \"s\"}",
      "{\"unknown\": " + event_nested_lists(126) + ", \"event\": \"e\"}",
      "{\"unknown\": " + event_nested_lists(127) + ", \"event\": \"e\"}",
      "{\"summary\": " + event_nested_lists(127) + "}",
      "",
      "\n",
  };
  for (const std::string& line : lines) {
    const auto generic = json::parse_value(line);
    const auto record = lp::parse_progress_event(line);
    // Has to be an ASSERT, because the code below reads either the error or the value of both
    // results.
    ASSERT_EQ(record.has_value(), generic.has_value()) << line;
    if (!generic) {
      EXPECT_EQ(record.error().message(), generic.error().message()) << line;
      continue;
    }
    // Holds even for the line with "sequence": 3: parsing leaves this member at 0 and does not
    // fill it from the JSON.
    EXPECT_EQ(record->sequence, 0U);
    const json::Value* schema = generic->find("schema_version");
    EXPECT_EQ(record->native_schema, schema != nullptr && *schema == json::Value(lp::kNativeEventSchema)) << line;
    for (std::size_t i = 0; i < lp::kEventFieldCount; ++i) {
      // The cast relies on the enumerators running from 0 to kEventFieldCount - 1 without gaps.
      const auto field = static_cast<lp::EventField>(i);
      const json::Value* want = generic->find(lp::event_field_name(field));
      const json::Value* got = record->find(field);
      // Compares presence, not value: a member that holds JSON null still has a pointer, whereas a
      // missing one gives nullptr.
      ASSERT_EQ(got != nullptr, want != nullptr) << line << " " << lp::event_field_name(field);
      if (want != nullptr) {
        EXPECT_EQ(*got, *want) << line << " " << lp::event_field_name(field);
      }
    }
    // A record made from the generic value holds the same members.
    const lp::ProgressEvent copy = lp::progress_event_from_value(*generic);
    EXPECT_EQ(copy.native_schema, record->native_schema) << line;
    for (std::size_t i = 0; i < lp::kEventFieldCount; ++i) {
      const auto field = static_cast<lp::EventField>(i);
      ASSERT_EQ(copy.find(field) != nullptr, record->find(field) != nullptr) << line;
      if (copy.find(field) != nullptr) {
        EXPECT_EQ(*copy.find(field), *record->find(field)) << line;
      }
    }
  }
}

// The round trip also shows that no two fields share a name, since the lookup could return just
// one of them.
TEST(ProgressEventRecord, FieldNames) {
  for (std::size_t i = 0; i < lp::kEventFieldCount; ++i) {
    const auto field = static_cast<lp::EventField>(i);
    EXPECT_EQ(lp::event_field(lp::event_field_name(field)), field);
  }
  // Fixed spellings are needed as well, because the round trip would still pass if both directions
  // agreed on a wrong name.
  EXPECT_EQ(lp::event_field_name(lp::EventField::EmittedUnixMs), "emitted_unix_ms");
  EXPECT_EQ(lp::event_field_name(lp::EventField::WallSeconds), "wall_seconds");
  // Near misses: other case, a trailing space, a longer word, and a mere prefix of
  // "emitted_unix_ms". The lookup has to match the whole name.
  for (std::string_view other : {"", "Event", "event ", "aaa", "zzz", "sequences", "emitted_unix"}) {
    EXPECT_EQ(lp::event_field(other), std::nullopt) << other;
  }
}

}  // namespace
