/*
 * Checks how a forecast run's source files are planned into storage slots, and which inputs are
 * refused. A helper builds time axes from leads in seconds, and the planner turns one or more of
 * them into records with slots. Slots are forecast hours when the leads are whole hours from a
 * known reference; otherwise they are positions in time order, with the exact lead kept beside
 * them. Refusals are compared by full text, so the wording is part of the contract.
 */
#include <gtest/gtest.h>

#include "sk_reruraro/import/local_import.hpp"

namespace sk = sk_reruraro;

namespace {
// 2023-11-14 22:13:20Z, the time spelled out in the run name and errors below. It is not on a
// clock hour, so whole hours can only be found from leads.
constexpr std::int64_t kOrigin = 1'700'000'000;

// Leads count from kOrigin even when another reference is passed, so changing the reference leaves
// the valid times alone.
sk::SourceTimeAxis axis(std::vector<std::int64_t> leads, std::optional<std::int64_t> reference = kOrigin) {
  sk::SourceTimeAxis a;
  for (std::size_t i = 0; i < leads.size(); ++i)
    a.records.push_back({i, kOrigin + leads[i], sk::format_valid_unix(kOrigin + leads[i])});
  a.reference_unix = reference;
  return a;
}
}  // namespace

TEST(wrf_import_timeline, WholeHourRun) {
  // 10,800 s and 32,400 s are hours 3 and 9, so slots leave gaps and differ from record positions.
  auto t = sk::ForecastHourTimeline::plan_all({{"a.nc", axis({0, 10'800, 32'400})}});
  ASSERT_TRUE(t) << t.error();
  EXPECT_FALSE(t->exact_time_axis);
  EXPECT_EQ(t->origin_unix, kOrigin);
  const auto* r = t->records_for_source(0);
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(r->size(), 3u);
  EXPECT_EQ((*r)[1].storage_slot, 3);
  EXPECT_EQ((*r)[2].storage_slot, 9);
  EXPECT_FALSE((*r)[2].exact_time);
  EXPECT_EQ((*r)[2].display_key(), "f009");
  EXPECT_EQ(t->records_for_source(1), nullptr);
  EXPECT_EQ(t->run_name("0123456789abcdef", "light"), "local_20231114221320_0123456789abcdef_light_science_v1");
  EXPECT_NE(t->run_name("0123456789abcdee", "light"), t->run_name("0123456789abcdef", "light"));
  EXPECT_NE(t->run_name("0123456789abcdef", "full_deadbeef"), t->run_name("0123456789abcdef", "light"));
}

TEST(wrf_import_timeline, ExactTimeRuns) {
  // 8 h 48 min and 8 h 49 min are not whole hours, so slots become 0 and 1.
  auto t = sk::ForecastHourTimeline::plan_all({{"a.nc", axis({31'680, 31'740})}});
  ASSERT_TRUE(t);
  EXPECT_TRUE(t->exact_time_axis);
  const auto& r = *t->records_for_source(0);
  EXPECT_EQ(r[0].storage_slot, 0);
  EXPECT_EQ(r[1].storage_slot, 1);
  EXPECT_EQ(r[0].exact_time->lead_seconds, 31'680u);
  EXPECT_EQ(r[0].display_key(), "+008:48:00 \u00b7 " + r[0].label);
  EXPECT_EQ(r[1].display_key(), "+008:49:00 \u00b7 " + r[1].label);
  // Without a reference even an hourly cadence is stored with exact times.
  auto n = sk::ForecastHourTimeline::plan_all({{"a.nc", axis({0, 3600}, std::nullopt)}});
  ASSERT_TRUE(n);
  EXPECT_TRUE(n->exact_time_axis);
  // With no reference, the lead is counted from the first valid time.
  EXPECT_EQ(n->records[0][1].exact_time->lead_seconds, 3600u);
  EXPECT_EQ(sk::format_lead_duration(3'600'000), "1000:00:00");
}

TEST(wrf_import_timeline, SlotsIndependentOfSourceOrder) {
  for (bool late_first : {true, false}) {
    std::vector<std::pair<std::filesystem::path, sk::SourceTimeAxis>> src{{"aaa-late.nc", axis({31'740})},
                                                                          {"zzz-early.nc", axis({31'680})}};
    if (!late_first) std::swap(src[0], src[1]);
    auto t = sk::ForecastHourTimeline::plan_all(src);
    ASSERT_TRUE(t);
    for (std::size_t i = 0; i < 2; ++i) {
      // Records follow the order in which sources were passed, while slots follow valid time; the
      // late file gets 1 either way.
      const bool late = src[i].first == "aaa-late.nc";
      EXPECT_EQ(t->records[i][0].storage_slot, late ? 1 : 0);
    }
  }
}

TEST(wrf_import_timeline, Refusals) {
  using Src = std::vector<std::pair<std::filesystem::path, sk::SourceTimeAxis>>;
  EXPECT_EQ(sk::ForecastHourTimeline::plan_all({}).error(), "forecast timeline has no sources");
  EXPECT_EQ(sk::ForecastHourTimeline::plan_all(Src{{"a.nc", axis({0})}, {"b.nc", axis({0})}}).error(),
            "duplicate forecast valid time 2023-11-14 22:13:20Z appears in a.nc record 0 and b.nc record 0; "
            "refusing to overwrite a timestep");
  EXPECT_EQ(sk::ForecastHourTimeline::plan_all(Src{{"a.nc", axis({0})}, {"b.nc", axis({3600}, kOrigin + 60)}}).error(),
            "b.nc belongs to a different forecast run: reference time 2023-11-14 22:14:20Z does not match "
            "2023-11-14 22:13:20Z from a.nc");
  // The file without a reference takes the other's, so the origin is not its own first time,
  // kOrigin + 3600.
  auto mixed = sk::ForecastHourTimeline::plan_all(Src{{"a.nc", axis({3600}, std::nullopt)}, {"b.nc", axis({7200})}});
  ASSERT_TRUE(mixed);
  EXPECT_EQ(mixed->origin_unix, kOrigin);
  EXPECT_EQ(sk::ForecastHourTimeline::plan_all(Src{{"a.nc", axis({-60})}}).error(),
            "a.nc time 2023-11-14 22:12:20Z precedes run origin 2023-11-14 22:13:20Z");
  // Sources may come in any order, but records within one source must ascend.
  EXPECT_EQ(sk::ForecastHourTimeline::plan_all(Src{{"a.nc", axis({3600, 0})}}).error(),
            "a.nc has a non-increasing or duplicate time axis at records 0 (2023-11-14 23:13:20Z) and 1 "
            "(2023-11-14 22:13:20Z)");
  EXPECT_EQ(sk::ForecastHourTimeline::plan_all(Src{{"a.nc", axis({0, 0})}}).error(),
            "a.nc has a non-increasing or duplicate time axis at records 0 (2023-11-14 22:13:20Z) and 1 "
            "(2023-11-14 22:13:20Z)");
  EXPECT_EQ(sk::ForecastHourTimeline::plan_all(Src{{"a.nc", sk::SourceTimeAxis{}}}).error(),
            "a.nc has an empty time axis");
}

TEST(wrf_import_timeline, SlotLimits) {
  auto edge = sk::ForecastHourTimeline::plan_all({{"a.nc", axis({0, 65'535LL * 3600})}});
  ASSERT_TRUE(edge);
  EXPECT_EQ(edge->records[0][1].storage_slot, 65'535);
  EXPECT_EQ(sk::ForecastHourTimeline::plan_all({{"a.nc", axis({0, 65'536LL * 3600})}}).error(),
            "time 2031-05-07 14:13:20Z is forecast hour 65536, beyond sk-store's u16 hour range");
  // 65,536 records fit, one more does not, whatever else is wrong.
  std::vector<std::int64_t> leads(65'536);
  // One-minute steps force exact times, so the last slot is a position, 65,535, not an hour.
  for (std::size_t i = 0; i < leads.size(); ++i) leads[i] = static_cast<std::int64_t>(i) * 60;
  auto full = sk::ForecastHourTimeline::plan_all({{"a.nc", axis(leads)}});
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(full->records[0].back().storage_slot, 65'535);
  // The added 0 also breaks the time order, yet the count is what gets reported.
  leads.push_back(0);
  EXPECT_EQ(sk::ForecastHourTimeline::plan_all({{"a.nc", axis(leads)}}).error(),
            "forecast timeline contains 65537 records; sk-store supports at most 65536 timesteps per run");
}
