// History save schedule, evidence folders and the list element checks.
#include "tessor_tui/main/lists/node_lists.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tessor_tui/main/lists/checked_list.hpp"

namespace tessor_tui::main {
namespace {

// The failure text, or empty for a value.
template <class T>
std::string failure_of(const std::expected<T, std::string>& r) {
  // An error with an empty text would look like success here, so this helper only suits checks
  // whose failure text is not empty.
  return r ? std::string() : r.error();
}

// A missing key fails the test, while a key holding null just gives nullopt. That keeps "field
// left out" apart from "field present without a value".
std::optional<double> number(const json::Value& row, std::string_view key) {
  const json::Value* v = row.find(key);
  EXPECT_NE(v, nullptr) << key;
  return v ? v->as_f64() : std::nullopt;
}

TEST(HistorySchedule, NextSaves) {
  struct Case {
    double interval, model, end;
    std::optional<double> next;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // The next save is the first multiple of the interval after the model time: 7200 gives 10800,
  // and 0 gives 3600, not 0. A time a hair below 7200 counts as having reached it, so that save is
  // not announced again. The run end is inclusive: 10800 still allows the save, 10799 does not.
  const std::vector<Case> cases = {
      {3600, 7200, 21600, 10800},      {3600, 7199.9999999999, 21600, 10800}, {3600, 7200, 10799, std::nullopt},
      {3600, 7200, 10800, 10800},      {3600, 21600, 21600, std::nullopt},    {0, 100, 21600, std::nullopt},
      {-60, 100, 21600, std::nullopt}, {inf, 100, 21600, std::nullopt},       {std::nan(""), 100, 21600, std::nullopt},
      {3600, 0, 21600, 3600},
  };
  for (const Case& c : cases) {
    HistoryScheduleInputs in;
    in.intervals = {{1, c.interval}};
    in.model_seconds = {{1, c.model}};
    in.run_end = c.end;
    const auto rows = history_save_schedule(in);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(number(rows[0], "next_save_model_seconds"), c.next) << c.interval << " " << c.model << " " << c.end;
    // The wait is measured from the model time as given, not from a rounded one, so
    // 7199.9999999999 leaves slightly more than 3600 seconds.
    const std::optional<double> in_s = c.next ? std::optional<double>(*c.next - c.model) : std::nullopt;
    EXPECT_EQ(number(rows[0], "next_save_in_seconds"), in_s);
    // Infinity and NaN are reported as null, but 0 and -60 are still shown as the interval even
    // though they yield no next save.
    EXPECT_EQ(number(rows[0], "history_interval_s"),
              std::isfinite(c.interval) ? std::optional<double>(c.interval) : std::nullopt);
    // The row has the same six fields in every case; values that are not known are null rather
    // than left out.
    EXPECT_EQ(rows[0].as_object()->size(), 6u);
  }
}

TEST(HistorySchedule, RunModelTimeOnlyForASingleDomain) {
  HistoryScheduleInputs in;
  in.intervals = {{1, 3600}};
  // No model time is given for the domain itself, so the run's time stands in for it: 3600 plus
  // one interval gives 7200.
  in.run_model_seconds = 3600;
  in.last_saves = {{1, 3600}};
  in.run_end = 10800;
  auto rows = history_save_schedule(in);
  EXPECT_EQ(number(rows[0], "model_seconds"), 3600);
  EXPECT_EQ(number(rows[0], "next_save_model_seconds"), 7200);
  EXPECT_EQ(number(rows[0], "last_save_model_seconds"), 3600);

  // The run's model time is still set, but with two domains it can't be assigned to either, so
  // domain 1 has no time and no next save. Domain 3 uses its own 1200 and gets 1800. Rows come
  // back ordered by grid id, not in the order given.
  in.intervals = {{3, 600}, {1, 3600}};
  in.model_seconds = {{3, 1200}};
  rows = history_save_schedule(in);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].find("grid_id")->as_u64(), 1u);
  EXPECT_TRUE(rows[0].find("model_seconds")->is_null());
  EXPECT_TRUE(rows[0].find("next_save_model_seconds")->is_null());
  EXPECT_EQ(rows[1].find("grid_id")->as_u64(), 3u);
  EXPECT_EQ(number(rows[1], "next_save_model_seconds"), 1800);
  EXPECT_TRUE(rows[1].find("last_save_model_seconds")->is_null());
}

TEST(EvidenceFolders, FiveOrNone) {
  // The entry already in the list shows that folders are appended, never replacing what the caller
  // collected. Without a run folder nothing is added. The test creates none of these paths, so
  // they are listed without a check that they exist.
  std::vector<std::filesystem::path> out = {"first"};
  run_evidence_folders(std::nullopt, out);
  EXPECT_EQ(out.size(), 1u);
  run_evidence_folders(std::filesystem::path("/runs/r1"), out);
  EXPECT_EQ(out, (std::vector<std::filesystem::path>{"first", "/runs/r1", "/runs/r1/run", "/runs/r1/evidence",
                                                     "/runs/r1/chain/run", "/runs/r1/chain/run/evidence"}));
}

TEST(ElementChecks, SlugsArgumentsAndSequences) {
  auto v = [](std::string_view text) { return *json::parse_value(text); };
  EXPECT_EQ(viewer_product_slug(v(R"("srh_0_1km")")), "srh_0_1km");
  EXPECT_EQ(viewer_product_slug(v("\"" + std::string(96, 'a') + "\"")).value_or(""), std::string(96, 'a'));
  for (std::string_view bad : {R"("SRH_0_1KM")", R"("")", R"("a b")", "5", "null", R"("a.b")"}) {
    EXPECT_EQ(failure_of(viewer_product_slug(v(bad))), kInvalidViewerProductSlug) << bad;
  }
  // The limit is 96 characters: that length passes above and one more is refused.
  EXPECT_FALSE(viewer_product_slug(v("\"" + std::string(97, 'a') + "\"")).has_value());

  // Unlike a slug, a saved argument may be empty; it only has to be a string.
  EXPECT_EQ(saved_command_argument(v(R"("")")), "");
  EXPECT_EQ(failure_of(saved_command_argument(v("1"))), kNonStringSavedArgument);

  EXPECT_EQ(prefetch_sequence(v("5")), 5);
  EXPECT_EQ(prefetch_sequence(v("9223372036854775807")), std::numeric_limits<std::int64_t>::max());
  // The sequence must be a positive integer in integer notation. 5.0 and 5e0 are refused despite
  // their whole value, and 9223372036854775808 is one past the accepted maximum.
  for (std::string_view bad : {"0", "-3", "5.0", "5e0", R"("5")", "9223372036854775808", "-0", "null"}) {
    EXPECT_EQ(failure_of(prefetch_sequence(v(bad))), kInvalidPrefetchSequence) << bad;
  }

  // Through the checked list reader.
  const json::Value seqs = v("[3, 0, 4]");
  // The element's own failure text passes through the reader unchanged, and the valid 3 before it
  // is discarded.
  EXPECT_EQ(failure_of(read_checked_list(*seqs.as_array(), prefetch_sequence)), kInvalidPrefetchSequence);
  EXPECT_EQ(read_checked_list(json::Value::Array{}, viewer_product_slug), std::vector<std::string>{});
}

}  // namespace
}  // namespace tessor_tui::main
