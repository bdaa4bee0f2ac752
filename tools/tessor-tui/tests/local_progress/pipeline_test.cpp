/*
 * Feeds hand-written event lines and a run summary to read_local_progress_at and checks the JSON
 * view that comes back. The clock is passed in as plain millisecond values, so no test depends on
 * the real time. The tests go from an empty event list, through stage names and stage timing, to
 * the acquisition and preparation parts that events add. Where both are present, a phase reported
 * by such a part takes the place of the one in the summary.
 */
#include "tessor_tui/local_progress/pipeline.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/value.hpp"
#include "json/writer.hpp"

namespace {

namespace lp = tessor_tui::local_progress;

// The lines have to be valid JSON, because each result is dereferenced straight away; malformed
// input belongs in the parser's own tests.
std::vector<lp::ProgressEvent> pipeline_events(std::initializer_list<std::string_view> lines) {
  std::vector<lp::ProgressEvent> out;
  for (std::string_view line : lines) out.push_back(*lp::parse_progress_event(line));
  return out;
}

// The expected texts list keys in alphabetical order, not in the order in which the events give
// them, so a new key has to go into its sorted place.
std::string compact(const json::Value& v) { return json::to_text(v, json::Layout::Compact); }

// Milliseconds. Event times in the JSON below are absolute, so 1001000 there means one second
// after this start.
constexpr std::int64_t kStart = 1'000'000;

// With no stage in the summary, stage and phase both read "starting", and the update time falls
// back to the run start. Wall time is the given clock minus the start: 2500 ms gives 2.5.
TEST(PipelineProgress, NoEventsCountsFromTheRunStart) {
  const json::Value summary = *json::parse_value(R"({"progress": {}})");
  const json::Value view = lp::read_local_progress_at({}, summary, kStart, false, 0, kStart + 2500);
  EXPECT_EQ(
      compact(view),
      R"({"phase":"starting","schema":"tessor.pipeline-progress.v1","stage":"starting","started_unix_ms":1000000,)"
      R"("state":null,"updated_unix_ms":1000000,"wall_seconds":2.5})");
  // A job that ended stops its clock at the end; a clock before the start reads 0.
  EXPECT_EQ(
      *lp::read_local_progress_at({}, summary, kStart, true, kStart + 1000, kStart + 3'600'000).find("wall_seconds"),
      json::Value(1.0));
  // Five milliseconds before the start would be -0.005 s, and the view shows 0.0 instead.
  EXPECT_EQ(*lp::read_local_progress_at({}, summary, kStart, false, 0, kStart - 5).find("wall_seconds"),
            json::Value(0.0));
}

// The colon decides: "preparing:" with or without text after it becomes "prepare", while a bare
// "preparing" is kept as it is. A stage that is not a string counts as missing. The phase follows
// the resulting stage name unless the summary has its own.
TEST(PipelineProgress, StageNamesFromTheSummary) {
  struct Case {
    std::string_view summary, stage, phase;
  };
  for (const Case& c : std::initializer_list<Case>{
           {R"({"stage": "preparing:"})", "prepare", "prepare"},
           {R"({"stage": "preparing: wps", "phase": "geogrid"})", "prepare", "geogrid"},
           {R"({"stage": "preparing"})", "preparing", "preparing"},
           {R"({"stage": 4, "phase": "x"})", "starting", "x"},
       }) {
    const json::Value view = lp::read_local_progress_at({}, *json::parse_value(c.summary), kStart, false, 0, kStart);
    EXPECT_EQ(*view.find("stage"), json::Value(c.stage)) << c.summary;
    EXPECT_EQ(*view.find("phase"), json::Value(c.phase)) << c.summary;
  }
}

// Three event lists share one summary, to show when the reported wall time is used and when the
// clock runs on from the stage start.
TEST(PipelineProgress, FinishedStageKeepsItsWallTime) {
  const json::Value summary = *json::parse_value(R"({"stage": "run"})");
  const auto finished = pipeline_events({
      R"({"event": "stage_started", "emitted_unix_ms": 1001000})",
      R"({"event": "stage_finished", "emitted_unix_ms": 1002000, "wall_seconds": 12.5})",
      R"({"event": "other", "emitted_unix_ms": 1.5e6})",
  });
  // The clock stands 98 s after the stage start and the two events are 1 s apart, yet the reported
  // 12.5 is what counts once the stage has finished.
  const json::Value a = lp::read_local_progress_at(finished, summary, kStart, false, 0, kStart + 99'000);
  EXPECT_EQ(*a.find("wall_seconds"), json::Value(12.5));
  EXPECT_EQ(*a.find("started_unix_ms"), json::Value(std::int64_t{1'001'000}));
  EXPECT_EQ(*a.find("updated_unix_ms"), json::Value(std::int64_t{1'002'000}));  // a float time is skipped

  // A negative wall time is not accepted, so the time is counted from the stage start instead:
  // 1011000 - 1001000 ms is 10 s.
  const auto negative = pipeline_events({
      R"({"event": "stage_started", "emitted_unix_ms": 1001000})",
      R"({"event": "stage_finished", "emitted_unix_ms": 1002000, "wall_seconds": -1})",
  });
  EXPECT_EQ(*lp::read_local_progress_at(negative, summary, kStart, false, 0, kStart + 11'000).find("wall_seconds"),
            json::Value(10.0));
  // Order matters here: a start that comes after a finish drops the 12.5 and counts afresh,
  // 1005000 - 1004000 ms being 1 s.
  const auto restarted = pipeline_events({
      R"({"event": "stage_finished", "emitted_unix_ms": 1002000, "wall_seconds": 12.5})",
      R"({"event": "stage_started", "emitted_unix_ms": 1004000})",
  });
  EXPECT_EQ(*lp::read_local_progress_at(restarted, summary, kStart, false, 0, kStart + 5'000).find("wall_seconds"),
            json::Value(1.0));
}

// Totals are built per file name, so repeated events for one file update its entry and do not add
// to it.
TEST(PipelineProgress, AcquisitionFilesAndTotals) {
  const json::Value summary = *json::parse_value(R"({"stage": "fetch", "phase": "summary phase"})");
  // File a ends at 100 of 100 bytes, and b at 7 of 9, hence 107 and 109. Completion needs an
  // explicit "failed": false, so b adds bytes but does not count as completed. Of the acquisition
  // reports, the negative request count, the 161-character provider and the report with another
  // schema leave no trace, and "aws" stays. The line joined with + is a temporary string that is
  // gone once this statement ends, while the events are used after it.
  const auto events = pipeline_events({
      R"({"event": "fetch_progress", "emitted_unix_ms": 1000001, "file": "a.grib2", "bytes": 50, "expected_bytes": 100})",
      R"({"event": "fetch_started", "emitted_unix_ms": 1000002, "file": "a.grib2", "expected_bytes": 100})",
      R"({"event": "fetch_progress", "emitted_unix_ms": 1000003, "file": "a.grib2", "bytes": 100})",
      R"({"event": "fetch_completed", "emitted_unix_ms": 1000004, "file": "a.grib2", "failed": false})",
      R"({"event": "fetch_completed", "emitted_unix_ms": 1000005, "file": "b.grib2", "bytes": 7, "expected_bytes": 9})",
      R"({"event": "x", "emitted_unix_ms": 1000006, "acquisition": {"schema": "tessor.acquisition-progress.v1",
          "provider": "aws", "phase": "downloading", "files_total": 2, "reused": true, "requests_total": -1}})",
      R"({"event": "x", "emitted_unix_ms": 1000007, "acquisition": {"schema": "tessor.acquisition-progress.v1",
          "provider": ")" +
          std::string(161, 'p') + R"("}})",
      R"({"event": "x", "emitted_unix_ms": 1000008, "acquisition": {"schema": "other", "provider": "gcs"}})",
  });
  const json::Value view = lp::read_local_progress_at(events, summary, kStart, false, 0, kStart);
  EXPECT_EQ(compact(*view.find("acquisition")),
            R"({"expected_bytes":109,"files_completed":1,"files_total":2,"phase":"downloading",)"
            R"("provider":"aws","reused":true,"transferred_bytes":107})");
  EXPECT_EQ(*view.find("phase"), json::Value("downloading"));

  // Reported counters win; files_total that disagrees with the files seen gives a null expected size.
  const auto reported = pipeline_events({
      R"({"event": "fetch_completed", "emitted_unix_ms": 1000001, "file": "a", "bytes": 5, "expected_bytes": 5, "failed": false})",
      R"({"event": "x", "emitted_unix_ms": 1000002, "acquisition": {"schema": "tessor.acquisition-progress.v1",
          "transferred_bytes": 900, "files_completed": 0, "files_total": 3}})",
  });
  // Counting the single file would give 5 bytes and 1 completed, but the reported 900 and 0 are
  // shown. Provider and phase were not reported, so their keys are left out and not written as
  // null.
  EXPECT_EQ(compact(*lp::read_local_progress_at(reported, summary, kStart, false, 0, kStart).find("acquisition")),
            R"({"expected_bytes":null,"files_completed":0,"files_total":3,"transferred_bytes":900})");
}

// A later report with a known schema replaces the whole earlier one: label and index from the
// first do not survive beside the count of the second. A report with an unknown schema changes
// nothing.
TEST(PipelineProgress, PreparationReportsReplaceEachOther) {
  const json::Value summary = *json::parse_value(R"({"stage": "prepare", "phase": "p"})");
  const auto events = pipeline_events({
      R"({"emitted_unix_ms": 1000001, "code": "preparation_progress", "preparation":
          {"schema": "nimbra.prepare-progress/v1", "label": "Geogrid", "index": 1, "backend": true}})",
      R"({"emitted_unix_ms": 1000002, "code": "preparation_progress", "preparation":
          {"schema": "nimbra.prep-stage.v1", "phase": "metgrid", "count": 4}})",
      R"({"emitted_unix_ms": 1000003, "code": "preparation_progress", "preparation":
          {"schema": "unknown", "label": "ignored"}})",
  });
  const json::Value view = lp::read_local_progress_at(events, summary, kStart, false, 0, kStart);
  EXPECT_EQ(compact(*view.find("preparation")), R"({"count":4,"phase":"metgrid","schema":"nimbra.prep-stage.v1"})");
  EXPECT_EQ(*view.find("phase"), json::Value("metgrid"));
  // Cutting the list to one event shows the first report before it is replaced. Its boolean
  // "backend" is dropped, and with no phase of its own the label serves as the phase.
  const json::Value first = lp::read_local_progress_at(std::span(events).first(1), summary, kStart, false, 0, kStart);
  EXPECT_EQ(compact(*first.find("preparation")),
            R"({"index":1,"label":"Geogrid","schema":"nimbra.prepare-progress/v1"})");
  EXPECT_EQ(*first.find("phase"), json::Value("Geogrid"));
}

}  // namespace
