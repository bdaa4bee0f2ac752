/*
 * Builds a run summary from a saved TOML configuration, a manifest, an event list and an optional
 * progress record, and checks the JSON or the error text. The fixture holds the inputs and its
 * summarize helper passes them on to summarize_saved_configuration. Tests that need another
 * manifest assign manifest_ before they call the helper, and it then stays in place for the
 * following calls. The cases cover a run without reports, refused configurations, and events that
 * are folded in order into clocks, phase and save times.
 */
#include "tessor_tui/local_progress/summary.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "json/value.hpp"
#include "json/writer.hpp"
#include "test_support/files.hpp"

namespace {

namespace lp = tessor_tui::local_progress;

// A three-hour forecast with hourly checkpoints and hourly output. The start is an unquoted TOML
// date-time here, while the failure cases use a quoted string; both forms are accepted.
constexpr std::string_view kConfig = R"(
[experiment]
start_time = 2024-05-01T00:00:00Z
run_seconds = 10800
restart_interval_s = 3600

[[domain]]
grid_id = 1
history_interval_s = 3600
)";

// Events and progress are kept as members because the input refers to them by address; they have
// to outlive the call that reads them.
class SavedSummary : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir_ / "run");
    // canonical fails on a path that does not exist, so the directory is created first.
    run_ = std::filesystem::canonical(dir_ / "run");
  }
  std::expected<json::Value, std::string> summarize(std::string_view config, std::vector<std::string> lines,
                                                    std::string_view progress = "") {
    // Without this, a second call in the same test would also see the events of the first.
    events_.clear();
    for (const auto& l : lines) events_.push_back(*lp::parse_progress_event(l));
    progress_ = progress.empty() ? json::Value() : *json::parse_value(progress);
    lp::SavedConfigurationInput in;
    in.configuration = config;
    in.configuration_sha256 = "c0ffee";
    in.manifest = &manifest_;
    // Fixed text, independent of manifest_: the expected manifest_sha256 is the SHA-256 of these
    // two characters, so it does not change when a test assigns another manifest.
    in.manifest_text = "{}";
    in.events = events_;
    // No progress text means a null pointer, not a pointer to a JSON null.
    in.progress = progress.empty() ? nullptr : &progress_;
    in.run_dir = run_;
    return lp::summarize_saved_configuration(in);
  }
  static std::string compact(const json::Value& v) { return json::to_text(v, json::Layout::Compact); }

  test_support::TempDir dir_{"tessor-summary"};
  std::filesystem::path run_;
  json::Value manifest_ = *json::parse_value(R"({"run_id": "r7"})");
  std::vector<lp::ProgressEvent> events_;
  json::Value progress_;
};

// Configured values such as intervals and run length are already filled in, but whatever depends
// on the model clock is null, including the next save and the next checkpoint.
TEST_F(SavedSummary, NothingReportedYet) {
  auto s = summarize(kConfig, {});
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(compact(*s),
            R"({"progress":{"checkpoint":{"in_seconds":null,"interval_seconds":3600.0,"last_saved_model_seconds":null,)"
            R"("next_model_seconds":null},"domains":[{"grid_id":1,"history_interval_s":3600.0,)"
            R"("last_save_model_seconds":null,"model_seconds":null,"next_save_in_seconds":null,)"
            R"("next_save_model_seconds":null}],"model_seconds":null,"outer_step":null,"phase":null,)"
            R"("run_seconds":10800.0,"schema":"tessor.forecast-progress.v1","source":{"event_sequence":null,)"
            R"("manifest_sha256":"44136fa355b3678a1146ad16f7e8649e94fb4fc21fe77e8310c060f61caaff8a",)"
            R"("run_id":"r7","snapshot_config_sha256":"c0ffee"},"speed_x":null,"step_ms":null,"updated_unix_ms":null,)"
            R"("valid_time":null,"wall_seconds":null}})");
}

TEST_F(SavedSummary, ConfigurationFailures) {
  // A header that passes the checks before the domains. Its restart interval of 0 is accepted,
  // while -1 in the table below is refused.
  const std::string exp =
      "[experiment]\nstart_time = \"2024-05-01T00:00:00Z\"\nrun_seconds = 60\nrestart_interval_s = 0\n";
  struct Case {
    std::string config, message;
  };
  // The last ID here is 1000, which is refused by itself as invalid, yet the expected message is
  // the one about domain timing. The number of domains is therefore checked before the IDs.
  std::string thousand = exp;
  for (int i = 1; i <= 1000; ++i) thousand += fmt::format("[[domain]]\ngrid_id = {}\nhistory_interval_s = 1\n", i);
  // The messages also fix the order of the checks: a configuration that lacks several things
  // reports the first, so the one with just run_seconds is told about its start time and not about
  // its missing domains.
  for (const Case& c : std::vector<Case>{
           {"\xff", "Saved configuration is not UTF-8"},
           {"a = ", "Saved configuration is not valid TOML"},
           {"x = 1", "Saved configuration has no experiment"},
           {"[experiment]\nrun_seconds = 1", "Saved configuration has no start time"},
           {"[experiment]\nstart_time = 5", "Invalid saved start time"},
           {"[experiment]\nstart_time = \"2024-05-01\"", "Native timestamp has no time"},
           {"[experiment]\nstart_time = \"2024-05-01T00:00:00Z\"\nrun_seconds = 0",
            "Saved configuration has no positive forecast duration"},
           {"[experiment]\nstart_time = \"2024-05-01T00:00:00Z\"\nrun_seconds = 1\nrestart_interval_s = -1",
            "Saved configuration has no checkpoint policy"},
           {exp, "Saved configuration has no domain timing"},
           {thousand, "Saved configuration has no domain timing"},
           {exp + "[[domain]]\ngrid_id = 0\nhistory_interval_s = 1\n", "Invalid saved domain ID"},
           {exp + "[[domain]]\ngrid_id = 1000\nhistory_interval_s = 1\n", "Invalid saved domain ID"},
           {exp + "[[domain]]\ngrid_id = 1\nhistory_interval_s = inf\n", "Invalid saved output interval"},
           {exp + "[[domain]]\ngrid_id = 2\nhistory_interval_s = 1\n[[domain]]\ngrid_id = 2\nhistory_interval_s = 1\n",
            "Duplicate saved domain ID"},
       }) {
    auto s = summarize(c.config, {});
    ASSERT_FALSE(s) << c.config;
    EXPECT_EQ(s.error(), c.message) << c.config;
  }
  // The derived-child form takes its start from the manifest and falls back to grid 1.
  manifest_ = *json::parse_value(R"({"route": "downscale", "start_time": "2024-05-01T00:00:00+02:00"})");
  auto child = summarize("[run]\nrun_seconds = 600\noutput_interval_s = 60\ngrid_id = 0\n", {});
  ASSERT_TRUE(child) << child.error();
  EXPECT_EQ(compact(*child->find("progress")->find("domains")),
            R"([{"grid_id":1,"history_interval_s":60.0,"last_save_model_seconds":null,"model_seconds":null,)"
            R"("next_save_in_seconds":null,"next_save_model_seconds":null}])");
  EXPECT_EQ(summarize("[run]\noutput_interval_s = 60\n", {}).error(),
            "Derived child configuration has no positive forecast duration");
  // The same route without a start time: the duration is valid now, so the error is about the
  // manifest.
  manifest_ = *json::parse_value(R"({"route": "downscale"})");
  EXPECT_EQ(summarize("[run]\nrun_seconds = 1\n", {}).error(), "Missing native start_time");
}

// Shows which event wins for each value. Phase goes by emission time: "spin" at 50 is kept against
// 40 and against an event without a time. A negative model clock is skipped and is not an error.
// The sequence, update time and step values come from the last event.
TEST_F(SavedSummary, EventsFoldIntoClockPhaseAndCheckpoint) {
  std::filesystem::create_directories(run_ / "rst");
  // The time in the file name is 00:30, which is 1800 s after the start and becomes the last saved
  // checkpoint.
  test_support::write_text(run_ / "rst/nimbrarst_d01_2024-05-01_00_30_00__extra.npz", "x");
  const std::string ckpt = (run_ / "rst/nimbrarst_d01_2024-05-01_00_30_00__extra.npz").string();
  // The last line goes through fmt::format, so its literal braces are doubled and the single pair
  // takes the checkpoint path.
  auto s = summarize(kConfig,
                     {
                         R"({"event": "stage_started", "stage": "forecast", "phase": "spin", "emitted_unix_ms": 50})",
                         R"({"event": "x", "phase": "older", "emitted_unix_ms": 40})",
                         R"({"event": "x", "phase": "untimed"})",
                         R"({"event": "model_progress", "model_seconds": -5})",
                         R"({"event": "model_progress", "model_seconds": 1800, "sequence": 3})",
                         R"({"event": "output_committed", "domain": 1, "valid_time": "2024-04-30T23:00:00Z"})",
                         R"({"event": "output_committed", "domain": 1, "valid_time": "2024-05-01T01:00:00Z"})",
                         R"({"event": "failed", "stage": "forecast", "message": "  disk\u00a0\n full  "})",
                         fmt::format(R"({{"event": "model_progress", "model_seconds": 3599.9999999, "sequence": 9,
             "emitted_unix_ms": 77, "outer_step": 12, "speed_x": 0, "step_ms": 2.5, "wall_seconds": 10,
             "last_checkpoint": "{}", "domains": [{{"domain": 1, "model_seconds": 3000}}],
             "summary": {{"render_summary": {{"schema": "nimbra.render-summary.v1", "n": 1}}}}}})",
                                     ckpt),
                     });
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(*s->find("phase"), json::Value("spin"));
  EXPECT_EQ(*s->find("stage"), json::Value("forecast"));
  // The message is trimmed, and the run of no-break space, line break and space shrinks to one
  // space.
  EXPECT_EQ(*s->find("error"), json::Value("disk full"));
  EXPECT_EQ(*s->find("valid_time"), json::Value("2024-05-01T01:00:00Z"));
  EXPECT_EQ(compact(*s->find("render_summary")), R"({"n":1,"schema":"nimbra.render-summary.v1"})");
  const json::Value& p = *s->find("progress");
  // The clock of 3599.9999999 counts as having reached 3600, so the next checkpoint is 7200 and
  // not 3600. The remaining time still uses the exact clock: 7200 - 3599.9999999.
  EXPECT_EQ(compact(*p.find("checkpoint")),
            R"({"in_seconds":3600.0000001,"interval_seconds":3600.0,"last_saved_model_seconds":1800.0,)"
            R"("next_model_seconds":7200.0})");
  // The domain has its own clock of 3000, behind the run's, and its next save is reckoned from
  // that: 3600 - 3000 leaves 600. The output at 01:00 gives the last save of 3600; the one at
  // 23:00 lies an hour before the start and does not show.
  EXPECT_EQ(compact(*p.find("domains")),
            R"([{"grid_id":1,"history_interval_s":3600.0,"last_save_model_seconds":3600.0,"model_seconds":3000.0,)"
            R"("next_save_in_seconds":600.0,"next_save_model_seconds":3600.0}])");
  EXPECT_EQ(*p.find("valid_time"), json::Value("2024-05-01T01:00:00Z"));
  EXPECT_EQ(*p.find("outer_step"), json::Value(std::uint64_t{12}));
  // A speed of 0 is shown as null, not as a number.
  EXPECT_EQ(*p.find("speed_x"), json::Value());
  EXPECT_EQ(*p.find("step_ms"), json::Value(2.5));
  EXPECT_EQ(*p.find("updated_unix_ms"), json::Value(std::int64_t{77}));
  EXPECT_EQ(*p.find("source")->find("event_sequence"), json::Value(std::uint64_t{9}));

  // A clock may not go back between two events, here from 120 to 100; the whole summary is
  // refused.
  EXPECT_EQ(summarize(kConfig, {R"({"event": "model_progress", "model_seconds": 120})",
                                R"({"event": "model_progress", "model_seconds": 100})"})
                .error(),
            "Native model clock moved backward");
  // The end of the run has a small tolerance for rounding: 0.000002 s beyond 10800 is too much,
  // while 0.0000001 s in the next check passes.
  EXPECT_EQ(summarize(kConfig, {R"({"event": "model_progress", "model_seconds": 10800.000002})"}).error(),
            "Native model clock exceeds this saved forecast duration");
  EXPECT_TRUE(summarize(kConfig, {R"({"event": "model_progress", "model_seconds": 10800.0000001})"}));
  // One domain follows the progress record's clock without any event.
  auto seeded = summarize(kConfig, {}, R"({"model_elapsed_seconds": 600, "status": "run",
                                         "updated_at_utc": "2024-05-01T00:10:00Z"})");
  ASSERT_TRUE(seeded) << seeded.error();
  EXPECT_EQ(*seeded->find("progress")->find("domains")->as_array()->at(0).find("model_seconds"), json::Value(600.0));
  // 00:10 UTC on that day, in milliseconds, taken from updated_at_utc.
  EXPECT_EQ(*seeded->find("phase_updated_unix_ms"), json::Value(std::int64_t{1714522200000}));
  // A record that gives a status must also give its update time, otherwise the summary fails.
  EXPECT_EQ(summarize(kConfig, {}, R"({"status": "run"})").error(), "Missing native updated_at_utc");
}

}  // namespace
