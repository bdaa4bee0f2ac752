// Progress lines of job snapshots, durations and the one-decimal numbers,
// checked against Python's decimal module and str.upper().
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "json/value.hpp"
#include "tessor_tui/node_ui/progress_lines.hpp"
#include "test_support/files.hpp"

namespace tessor_tui::node_ui {
namespace {

// A broken literal is reported with its text, and the caller gets a default value instead of a
// dereferenced error. ASSERT can't be used here, since it returns without a value and this
// function has to return one.
json::Value parse(std::string_view text) {
  auto v = json::parse_value(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : json::Value();
}

TEST(DurationText, Table) {
  // The input is JSON text and not a double, so the table can also hold strings, null and
  // booleans, and keeps -0.0 as written.
  struct Case {
    const char* json;
    const char* text;
  };
  // Seconds are rounded half up before they are split: 59.4 gives 59s, while 59.5 becomes 60 and
  // so 1m00s. Whole minutes of an hour drop the seconds, as in 1h00m, and hours don't turn into
  // days: 90061 is 25h01m01s. Negative numbers and other types give a dash. The last row is 2^64 -
  // 1 seconds, as 5124095576030431 * 3600 + 15 = 18446744073709551615.
  const Case cases[] = {
      {"0", "0s"},
      {"42", "42s"},
      {"59.4", "59s"},
      {"59.5", "1m00s"},
      {"61", "1m01s"},
      {"120", "2m00s"},
      {"3600", "1h00m"},
      {"3661", "1h01m01s"},
      {"90061", "25h01m01s"},
      {"-0.0", "0s"},
      {"0.5", "1s"},
      {"-1", "\xE2\x80\x94"},
      {"\"60\"", "\xE2\x80\x94"},
      {"null", "\xE2\x80\x94"},
      {"true", "\xE2\x80\x94"},
      {"1e300", "5124095576030431h00m15s"},  // beyond 64 bits: the largest count
  };
  for (const Case& c : cases) EXPECT_EQ(duration_text(parse(c.json)), c.text) << c.json;
  // A null pointer gives the same dash as a value of the wrong type, so a caller can pass on the
  // result of a failed lookup.
  EXPECT_EQ(duration_text(nullptr), "\xE2\x80\x94");
  // NaN and infinity are built directly because JSON text has no way to write them.
  EXPECT_EQ(duration_text(json::Value(std::numeric_limits<double>::quiet_NaN())), "\xE2\x80\x94");
  EXPECT_EQ(duration_text(json::Value(std::numeric_limits<double>::infinity())), "\xE2\x80\x94");
}

TEST(DomainSaveText, Table) {
  // The next save wins when it is usable: 1500 s is 25m00s. A negative one is passed over for the
  // last save, and with neither the domain is pending. Ids are padded to two digits.
  EXPECT_EQ(domain_save_text(parse(R"({"grid_id":1,"next_save_in_seconds":1500})")), "d01 in 25m00s");
  EXPECT_EQ(domain_save_text(parse(R"({"grid_id":3})")), "d03 pending");
  EXPECT_EQ(domain_save_text(parse(R"({"grid_id":12,"next_save_in_seconds":-1,"last_save_model_seconds":3600})")),
            "d12 saved 1h00m");
  // The id must be a non-negative integer. 2.0 is stored as a float and is refused although its
  // value is whole; a refused domain gives no text at all instead of a made-up number.
  EXPECT_EQ(domain_save_text(parse(R"({"grid_id":2.0})")), std::nullopt);
  EXPECT_EQ(domain_save_text(parse(R"({"grid_id":-2})")), std::nullopt);
  EXPECT_EQ(domain_save_text(parse("[]")), std::nullopt);
}

struct LinesCase {
  const char* name;
  const char* snapshot;
  bool compact;
  const char* text;
};

// The ending when a snapshot has neither usable forecast progress nor a preparation view.
constexpr const char* kWaiting =
    "Detailed timing is waiting for the next forecast progress report.\n"
    "G shows raw logs; Y copies them and O opens a text file.";
// The ending of the preparation view, before there are any steps to show.
constexpr const char* kPrepEnd = "Simulation steps and speed appear when integration starts.";

TEST(NodeProgressLines, Table) {
  // A std::string is needed on one side of the additions below, since two character pointers can't
  // be added.
  const std::string waiting = kWaiting;
  const std::string prep_end = kPrepEnd;
  // A fragment without outer braces, so that the full and the compact call can wrap it alike. The
  // entry with grid_id 2.0 sits between two good ones to show that a bad domain is skipped and the
  // next one still appears.
  const std::string forecast =
      R"("progress":{"schema":"tessor.forecast-progress.v1","model_seconds":1800,"run_seconds":3600,)"
      R"("outer_step":120,"wall_seconds":1000,"speed_x":1.8,"valid_time":"2025-06-01T12:00:00Z",)"
      R"("domains":[{"grid_id":1,"history_interval_s":3600,"next_save_in_seconds":1500,"last_save_model_seconds":0},)"
      R"({"grid_id":2.0},{"grid_id":2,"history_interval_s":900}],"checkpoint":{"interval_seconds":3600,"in_seconds":1800}})";
  // The header joins the state in capitals with a description of the stage or phase. A missing
  // state reads REFRESHING, and so does a snapshot that isn't an object. A completed state wins
  // over the phase "render". The "preparing" prefix is matched with its case, so "Preparing:
  // geogrid" isn't recognised. One sharp s becomes two letters, which a conversion letter by
  // letter would miss.
  const std::vector<LinesCase> cases = {
      {"not an object", "[1,2]", false, "REFRESHING \xC2\xB7 Waiting for forecast progress\n"},
      {"empty", "{}", false, "REFRESHING \xC2\xB7 Waiting for forecast progress\n"},
      {"completed render", R"({"state":"completed","phase":"render"})", false, "COMPLETED \xC2\xB7 Finished\n"},
      {"running forecast", R"({"state":"running","stage":"forecast"})", false,
       "RUNNING \xC2\xB7 Integrating forecast\n"},
      {"preparing phase", R"({"state":"running","phase":"preparing: geogrid"})", false,
       "RUNNING \xC2\xB7 Preparing forecast inputs\n"},
      {"capital preparing", R"({"state":"running","phase":"Preparing: geogrid"})", false,
       "RUNNING \xC2\xB7 Waiting for forecast progress\n"},
      {"sharp s state", R"({"state":"stra\u00dfe"})", false, "STRASSE \xC2\xB7 Waiting for forecast progress\n"},
      {"elapsed only", R"({"state":"running","model_elapsed_seconds":90})", false,
       "RUNNING \xC2\xB7 Waiting for forecast progress\nSimulated time: 1m30s\n"},
  };
  for (const LinesCase& c : cases)
    EXPECT_EQ(node_progress_lines(parse(c.snapshot), c.compact), c.text + waiting) << c.name;

  // Byte counts are in MiB: 1572864 / 1048576 = 1.5. A count of zero prints no "Received" line.
  // phase_index and phases_total are preferred to index and count: the "ready" case has
  // phase_index 1 beside index 7 and prints 1 / 4, while the case before it has just index and
  // count and prints 2 / 5. An unknown phase is shown as sent, without its control character, and
  // without a phase the pipeline's stage takes its place.
  const std::vector<LinesCase> views = {
      {"fetch without pipeline", R"({"state":"running","stage":"fetch","progress":{"model_seconds":0}})", false,
       "RUNNING \xC2\xB7 Acquiring weather inputs\n"
       "Waiting for detailed input-preparation progress from the node.\n"},
      {"fetch phase from stage",
       R"({"state":"running","pipeline_progress":{"schema":"tessor.pipeline-progress.v1","stage":"fetch"}})", false,
       "RUNNING \xC2\xB7 Waiting for forecast progress\nfetch\nStage elapsed: \xE2\x80\x94\n"},
      {"requesting without bytes",
       R"({"state":"running","stage":"fetch","pipeline_progress":{"schema":"tessor.pipeline-progress.v1",)"
       R"("phase":"requesting","wall_seconds":75,"acquisition":{"requests_completed":1,"requests_total":4,)"
       R"("files_completed":0,"files_total":9,"transferred_bytes":0,"forcing_times_total":9,"forcing_hours":48},)"
       R"("preparation":{"index":2,"count":5}}})",
       false,
       "RUNNING \xC2\xB7 Acquiring weather inputs\nRequesting ERA5 inputs\n"
       "CDS prepares each response before its download begins; this can take several minutes.\n"
       "Stage elapsed: 1m15s\nERA5 requests: 1 / 4 complete\n"
       "Boundary weather: 9 requested times over 48 hours\nPreparation operation: 2 / 5\n"},
      {"ready with bytes",
       R"({"stage":"prepare","pipeline_progress":{"schema":"tessor.pipeline-progress.v1","phase":"ready",)"
       R"("acquisition":{"files_completed":3,"files_total":9,"transferred_bytes":1572864,"forcing_times_total":2},)"
       R"("preparation":{"phase_index":1,"index":7,"phases_total":4}}})",
       false,
       "REFRESHING \xC2\xB7 Preparing forecast inputs\nWeather inputs are ready\nStage elapsed: \xE2\x80\x94\n"
       "Input files: 3 / 9 complete\nReceived 1.5 MiB\n"
       "Boundary weather: 2 requested times over the requested hours\nPreparation operation: 1 / 4\n"},
      {"zero bytes ready, reused",
       R"({"stage":"initialize","pipeline_progress":{"schema":"tessor.pipeline-progress.v1","phase":"cds_queued\u0007",)"
       R"("acquisition":{"transferred_bytes":0,"reused":true}}})",
       false,
       "REFRESHING \xC2\xB7 Initializing domains\ncds_queued\nStage elapsed: \xE2\x80\x94\n"
       "Using previously verified input files\n"},
  };
  for (const LinesCase& c : views)
    EXPECT_EQ(node_progress_lines(parse(c.snapshot), c.compact), c.text + prep_end) << c.name;

  // 1800 of 3600 seconds is 50.0%, which fills 12 of the 24 cells. 1000 s of wall time is 16m40s.
  // Each valid domain has a line of its own, and d02 has no next save, so it says that none is
  // scheduled.
  EXPECT_EQ(node_progress_lines(parse("{\"state\":\"running\"," + forecast + "}"), false),
            "RUNNING \xC2\xB7 Waiting for forecast progress\n"
            "Steps 120 \xC2\xB7 Sim time 30m00s / 1h00m\n"
            "Wall time 16m40s \xC2\xB7 Speed 1.8\xC3\x97 realtime\n"
            "Simulation [############------------] 50.0%\n"
            "d01 output every 1h00m \xC2\xB7 next in 25m00s \xC2\xB7 last saved 0s\n"
            "d02 output every 15m00s \xC2\xB7 no further save scheduled \xC2\xB7 last saved \xE2\x80\x94\n"
            "Next checkpoint in 30m00s simulation time\n"
            "Forecast time: 2025-06-01 12:00:00 UTC");
  // The same snapshot in compact form: the bar has 12 cells with 6 filled, and the domains share
  // one line built from domain_save_text, where d02 reads "pending".
  EXPECT_EQ(node_progress_lines(parse("{\"state\":\"running\"," + forecast + "}"), true),
            "RUNNING \xC2\xB7 Waiting for forecast progress\n"
            "Steps 120 \xC2\xB7 Sim time 30m00s / 1h00m\n"
            "Wall time 16m40s \xC2\xB7 Speed 1.8\xC3\x97 realtime\n"
            "Simulation [######------] 50.0%\n"
            "Output: d01 in 25m00s; d02 pending\n"
            "Next checkpoint in 30m00s simulation time\n"
            "Forecast time: 2025-06-01 12:00:00 UTC");
}

// Edge values of the forecast view. 4000 of 3600 seconds would be about 111%, so the bar is held
// at 100.0% while the simulated time is printed as sent. A speed of zero or less reads
// "measuring". An interval of 0 turns checkpoints off even when a next time is given.
TEST(NodeProgressLines, ForecastDetails) {
  // The extra members go before "progress", so a non-empty extra has to end with its own comma or
  // the JSON is broken.
  const auto lines = [](const std::string& progress, const std::string& extra = "") {
    return node_progress_lines(parse(R"({"state":"running",)" + extra +
                                     R"("progress":{"schema":"tessor.forecast-progress.v1",)" + progress + "}}"),
                               true);
  };
  // Finished simulation, full bar, measuring speed, no checkpoint, empty domains.
  EXPECT_EQ(lines(R"("model_seconds":4000,"run_seconds":3600,"speed_x":0,"domains":[])"),
            "RUNNING \xC2\xB7 Waiting for forecast progress\n"
            "Steps \xE2\x80\x94 \xC2\xB7 Sim time 1h06m40s / 1h00m\nWall time \xE2\x80\x94 \xC2\xB7 Speed measuring\n"
            "Simulation [############] 100.0%\nOutput: \nCheckpoint timing unavailable\n"
            "Simulation finished. Images are still being produced.");
  // No bar without a positive run time; checkpoints off wins over in_seconds.
  EXPECT_EQ(
      lines(R"("model_seconds":10,"run_seconds":0,"speed_x":-2,"checkpoint":{"interval_seconds":0.0,"in_seconds":5})"),
      "RUNNING \xC2\xB7 Waiting for forecast progress\n"
      "Steps \xE2\x80\x94 \xC2\xB7 Sim time 10s / 0s\nWall time \xE2\x80\x94 \xC2\xB7 Speed measuring\n"
      "Checkpoints: disabled for this run\nSimulation finished. Images are still being produced.");
  // 10 of 100 seconds is 10%, and 12 * 0.1 = 1.2 cells fill one. With no time for the next
  // checkpoint, the last saved one is shown instead. Both trailing Z letters of the time are
  // removed, and the T becomes a space.
  EXPECT_EQ(
      lines(
          R"("model_seconds":10,"run_seconds":100,"checkpoint":{"last_saved_model_seconds":7200},"valid_time":"2025-06-01T00:00:00ZZ")"),
      "RUNNING \xC2\xB7 Waiting for forecast progress\n"
      "Steps \xE2\x80\x94 \xC2\xB7 Sim time 10s / 1m40s\nWall time \xE2\x80\x94 \xC2\xB7 Speed measuring\n"
      "Simulation [#-----------] 10.0%\nCheckpoint saved at 2h00m simulated\n"
      "Forecast time: 2025-06-01 00:00:00 UTC");
  // A positive model time keeps the forecast view even while fetching.
  EXPECT_TRUE(lines(R"("model_seconds":12)", R"("stage":"fetch",)")
                  .starts_with("RUNNING \xC2\xB7 Acquiring weather inputs\nSteps \xE2\x80\x94 \xC2\xB7 Sim time 12s"));
}

TEST(NodeProgressLines, BackgroundFramesAndError) {
  // 12 of 48 map frames are ready, so the line says that work goes on; failures get a line of
  // their own. The native frames are complete and have no such note. In the error text the control
  // character goes but the line break stays, so a long error keeps its layout.
  EXPECT_EQ(node_progress_lines(
                parse(R"({"state":"running","background_maps":{"ready":12,"committed":48,"failed":2},)"
                      R"("native_plots":{"ready":3,"committed":3,"done":true},"error":"disk\u0001 full\nretry"})"),
                false),
            "RUNNING \xC2\xB7 Waiting for forecast progress\n"
            "Map frames: 12 / 48 ready \xC2\xB7 working in background\nMap frames: 2 need attention\n"
            "Native plot frames: 3 / 3 ready\nNeeds attention: disk full\nretry\n" +
                std::string(kWaiting));
  // No committed frames: neither line, even with failures; an empty error still shows.
  EXPECT_EQ(node_progress_lines(parse(R"({"background_maps":{"ready":1,"committed":0,"failed":4},)"
                                      R"("native_plots":{"ready":1,"committed":2.0},"error":""})"),
                                false),
            "REFRESHING \xC2\xB7 Waiting for forecast progress\nNeeds attention: \n" + std::string(kWaiting));
}

// Snapshots a node may send: NaN and infinities (as floats), huge counts,
// members of the wrong type, deep nesting. None may fail or crash.
TEST(NodeProgressLines, BadSnapshots) {
  // Built member by member because NaN and infinity can't come from JSON text.
  json::Value::Object progress;
  progress.emplace("schema", "tessor.forecast-progress.v1");
  progress.emplace("model_seconds", std::numeric_limits<double>::quiet_NaN());
  progress.emplace("run_seconds", std::numeric_limits<double>::infinity());
  progress.emplace("speed_x", std::numeric_limits<double>::quiet_NaN());
  // The largest 64-bit count must be printed digit for digit; passing it through a double would
  // round it to 18446744073709551616.
  progress.emplace("outer_step", std::numeric_limits<std::uint64_t>::max());
  json::Value::Object snapshot;
  snapshot.emplace("progress", json::Value(std::move(progress)));
  // A state that is a number counts as missing, so the header reads REFRESHING.
  snapshot.emplace("state", 7);
  // The schema alone selects the forecast view. Times that aren't finite become dashes, and the
  // simulation bar is left out, as no share can be worked out from them.
  EXPECT_EQ(node_progress_lines(json::Value(snapshot), false),
            "REFRESHING \xC2\xB7 Waiting for forecast progress\n"
            "Steps 18446744073709551615 \xC2\xB7 Sim time \xE2\x80\x94 / \xE2\x80\x94\n"
            "Wall time \xE2\x80\x94 \xC2\xB7 Speed measuring\nCheckpoint timing unavailable");

  const auto huge = node_progress_lines(
      parse(
          R"({"stage":"fetch","pipeline_progress":{"schema":"tessor.pipeline-progress.v1","phase":"ready",)"
          R"("wall_seconds":1e308,"acquisition":{"transferred_bytes":18446744073709551615,"requests_completed":18446744073709551615,)"
          R"("requests_total":1}}})"),
      false);
  // 2^64 - 1 bytes is just under 17592186044416 MiB and rounds up to it at one decimal. The counts
  // are printed as sent, even when more requests are complete than exist. Searching for parts of
  // the text keeps the test independent of the other lines.
  EXPECT_NE(huge.find("Received 17592186044416.0 MiB"), std::string::npos) << huge;
  EXPECT_NE(huge.find("ERA5 requests: 18446744073709551615 / 1 complete"), std::string::npos) << huge;

  // Fifty nested arrays stand where the progress object belongs, and the other members have wrong
  // types too. Each is treated as absent, so the result is the text of an empty snapshot.
  std::string deep = "{\"progress\":";
  for (int i = 0; i < 50; ++i) deep += "[";
  for (int i = 0; i < 50; ++i) deep += "]";
  deep += ",\"domains\":{},\"background_maps\":[],\"pipeline_progress\":7}";
  EXPECT_EQ(node_progress_lines(parse(deep), true),
            "REFRESHING \xC2\xB7 Waiting for forecast progress\n" + std::string(kWaiting));
}

// One decimal: the exact binary value rounded half up, as Python's decimal
// module does, on the 10,000 values of the reference script.
TEST(OneDecimalText, MatchesPythonDecimalHalfUp) {
  // The script prints pairs of a number and its expected text. -P keeps the script's own folder
  // off Python's module path, so a file lying there can't replace a standard module.
  const auto r = test_support::run_command("/usr/bin/python3 -P " +
                                           test_support::data_path("node_ui/one_decimal_reference.py").string());
  ASSERT_EQ(r.status, 0);
  std::istringstream in(r.out);
  std::string hex, expected;
  int count = 0;
  while (in >> hex >> expected) {
    // strtod reads hexadecimal floating-point text as well as decimal. Hexadecimal carries the
    // exact bits, so both languages round the same binary value and not two readings of a decimal.
    const double v = std::strtod(hex.c_str(), nullptr);
    ASSERT_EQ(one_decimal_text(v), expected) << hex;
    ++count;
  }
  // Without the count, a script that printed nothing or stopped early would pass with few or no
  // comparisons.
  EXPECT_EQ(count, 10000);
}

// The header's state goes through full Unicode upper-casing, as str.upper().
TEST(NodeProgressLines, HeaderUpperCaseMatchesPython) {
  const char* code =
      "import json\n"
      "for s in ['stra\\u00dfe', 'running', '\\ufb01nished', '\\u0131stanbul', 'caf\\u00e9', "
      "'\\u1f80\\u03b1', '\\u01c6x', 'sigma \\u03c2\\u03c3', '\\u0149', '\\u4e2d']:\n"
      "    print(json.dumps({'state': s}), json.dumps(s.upper()), sep='\\t')\n";
  const auto r = test_support::run_command(std::string("/usr/bin/python3 -P -c \"") + code + "\"");
  ASSERT_EQ(r.status, 0);
  std::istringstream in(r.out);
  std::string line;
  int count = 0;
  while (std::getline(in, line)) {
    // json.dumps writes a tab inside a string as an escape, so the first real tab is the one
    // between the two columns.
    const auto tab = line.find('\t');
    ASSERT_NE(tab, std::string::npos);
    const auto upper = json::parse_value(line.substr(tab + 1));
    ASSERT_TRUE(upper && upper->as_string());
    const std::string text = node_progress_lines(parse(line.substr(0, tab)), false);
    // The state ends at the first middle dot with its spaces. Comparing just this part leaves the
    // rest of the header to the tables above.
    EXPECT_EQ(text.substr(0, text.find(" \xC2\xB7 ")), *upper->as_string()) << line;
    ++count;
  }
  // One line for each of the ten words; a lower count would mean that output was lost.
  EXPECT_EQ(count, 10);
}

}  // namespace
}  // namespace tessor_tui::node_ui
