// Report rows, labels and keyed lookups.
#include <bit>
#include <gtest/gtest.h>

#include "json/writer.hpp"
#include "mapped_engine/assemble/record_sets.hpp"
#include "mapped_engine/frames/report_rows.hpp"
#include "../support/test_support.hpp"

namespace mapped_engine {
namespace {

// The byte count comes from the file on disk and the sha256 from the digest list. The file that
// was never written therefore still yields a row, with bytes 0 and its digest intact. The digest
// row carries no size, so it needs no file.
TEST(ReportRows, InputRows) {
  TempDir dir;
  const auto big = dir.write("a.bin", std::string(1048576, 'x')).string();
  const auto gone = (dir.path() / "gone.bin").string();
  const InputDigests digests = {{big, std::string(64, 'a')}, {gone, std::string(64, 'b')}};
  EXPECT_EQ(json::to_text(input_evidence_row(big, digests)),
            R"({"bytes":1048576,"path":")" + big + R"(","sha256":")" + std::string(64, 'a') + "\"}");
  EXPECT_EQ(json::to_text(input_evidence_row(gone, digests)),
            R"({"bytes":0,"path":")" + gone + R"(","sha256":")" + std::string(64, 'b') + "\"}");
  EXPECT_EQ(json::to_text(input_digest_row(big, digests)),
            R"({"path":")" + big + R"(","sha256":")" + std::string(64, 'a') + "\"}");
}

TEST(ReportRows, Labels) {
  std::string observed;
  for (const std::int64_t v : {7, 98}) observed += (observed.empty() ? "" : "/") + observed_value_text(v);
  EXPECT_EQ(observed, "7/98");
  EXPECT_EQ(observed_value_text(-1), "-1");
  const std::string standard = "air_temperature";
  EXPECT_EQ(netcdf_variable_label("T", &standard), "T (standard_name=air_temperature)");
  EXPECT_EQ(netcdf_variable_label("T", nullptr), "T");
  // The names go in unsorted and must come out sorted, so the label does not depend on the order
  // in which users were found.
  const std::vector<std::string> users = {"k", "b", "c", "a", "h", "g", "f"};
  EXPECT_EQ(grid_mapping_usage_label("crs", users), "'crs' (used by a, b, c, f, g, h)");
  EXPECT_EQ(grid_mapping_usage_label("crs", {}), "'crs'");
  // JSON values are rendered the way Python's repr writes them: 1e-5 gains a two-digit exponent,
  // and a string switches to double quotes when it contains an apostrophe.
  const std::pair<std::string, std::string> members[] = {
      {"null", "k=None"}, {"true", "k=True"},  {"false", "k=False"},       {"3", "k=3"},
      {"2.5", "k=2.5"},   {"1e-5", "k=1e-05"}, {"\"it's\"", "k=\"it's\""}, {"\"m\"", "k='m'"},
  };
  for (const auto& [json_text, want] : members)
    EXPECT_EQ(selector_member_text("k", *parse_json_document(json_text)), want) << json_text;
  // 1714543200 is 06:00:00 UTC on 2024-05-01. Neither the 5 in the instant's second field nor the
  // member "1" reaches the text.
  EXPECT_EQ(valid_time_text(ValidTimeKey{base::time::Instant{1714543200, 5}, "1"}), "2024-05-01T06:00:00");
  const json::Value::Object object{{"b", 1}, {"a", json::Value::Array{true, nullptr}}};
  EXPECT_EQ(canonical_member_text("a", object), R"("a":[true,null])");
  EXPECT_EQ(canonical_member_text("b", object), R"("b":1)");
}

TEST(ReportRows, KeyedLookups) {
  std::vector<DecodedField> records(2);
  records[0].values = {1, 2};
  records[1].values = {3, 4};
  records[1].row_coordinates = {10};
  records[1].column_coordinates = {20, 21};
  // Levels are keyed by the bit pattern of the double, so a lookup needs the exact value. Here 500
  // leads to record 1 and 850 to record 0.
  const auto level = [](double v) { return std::bit_cast<std::uint64_t>(v); };
  const std::map<std::uint64_t, std::size_t> levels = {{level(500), 1}, {level(850), 0}};
  const auto upper = stack_vertical_level_arrays(level(500), levels, records);
  EXPECT_EQ(upper.shape, (std::vector<std::size_t>{1, 2}));
  // Since the view points into the record's own values, records must outlive it and must not be
  // resized while it is in use.
  EXPECT_EQ(upper.data.data(), records[1].values.data());  // borrowed, not copied
  EXPECT_EQ(std::vector<double>(upper.data.begin(), upper.data.end()), (std::vector<double>{3, 4}));
  const auto layer = stack_soil_layer_arrays(1, {{0, 1}, {1, 0}}, records);
  EXPECT_EQ(layer.shape, (std::vector<std::size_t>{2}));  // no grid coordinates: a flat array
  EXPECT_EQ(std::vector<double>(layer.data.begin(), layer.data.end()), (std::vector<double>{1, 2}));
  const base::time::Instant t{1714521600, 0};
  const std::map<ValidTimeKey, base::time::Instant> map = {
      {ValidTimeKey{t, std::nullopt}, base::time::Instant{1, 0}},
      {ValidTimeKey{t, std::string("a")}, base::time::Instant{2, 0}},
      {ValidTimeKey{t, std::string("b")}, base::time::Instant{3, 0}}};
  // Replacing the member makes the three keys equal, so one entry survives. An absent member sorts
  // before "a" and "a" before "b", which makes 3 the last value written.
  const auto rebuilt = rebuild_time_map_for_member(map, "m");
  ASSERT_EQ(rebuilt.size(), 1u);
  EXPECT_EQ(rebuilt.begin()->first.member, std::optional<std::string>("m"));
  EXPECT_EQ(rebuilt.begin()->second.unix_s, 3);  // the last old text wins
  std::map<std::size_t, FrameField> results;
  results[4].field.name = "t";
  const auto [name, field] = planned_field_ref(PlannedInput{"t", 4}, results);
  EXPECT_EQ(name, "t");
  // The returned pointer refers to the element inside results, so it is valid only as long as that
  // entry exists.
  EXPECT_EQ(field, &results.at(4));
}

}  // namespace
}  // namespace mapped_engine
