// The source calendar's keys, year entry, mouse and paste on a given reply,
// and its query child against the runtime stand-in: replies, refusals,
// failures, the time limit and the child's end.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/fs.hpp"
#include "json/value.hpp"
#include "calendar_support.hpp"
#include "tessor_tui/calendar/calendar.hpp"
#include "test_support/files.hpp"
#include "test_support/processes.hpp"

namespace cal = tessor_tui::calendar;
namespace term = tessor_tui::term;
using term::Key;
using term::KeyCode;
using namespace std::chrono_literals;

namespace {

constexpr std::uint8_t kCtrl = term::key_mod::kControl;

// `text` has to be valid JSON, as the parse result is dereferenced without a check.
json::Value reply_of(std::string_view text) { return *json::parse_value(text); }

// Both bounds fall on a listed cycle hour, so a case can stand exactly on a bound or one six-hour
// cycle beyond it.
constexpr std::string_view kSixHourly =
    R"({"schema":"nimbra.source-availability.v1","cycle_grid":true,"cycle_hours":[0,6,12,18],)"
    R"("earliest":"1940-01-01T00","latest_candidate":"2030-01-01T00"})";

std::optional<std::string> press(cal::SourceCalendar& c, Key k) { return cal::calendar_action(c, k); }

TEST(SourceCalendarKeysTest, EnterChecksThePeriodAgainstTheReply) {
  auto none = calendar_test::calendar_on({2024, 5, 1}, 6, std::nullopt);
  EXPECT_FALSE(press(none, Key::of(KeyCode::Enter)));
  EXPECT_EQ(none.message, "Wait for the source schedule, or return to the guide for manual date entry.");

  struct Case {
    cal::Date date;
    std::uint8_t hour;
    std::string_view outcome;  // the period returned, or the message
  };
  // Hour 3 is not in the cycle list. 1939-12-31T18 is one cycle before the earliest period and
  // 2030-01-01T06 one cycle after the latest, while 2030-01-01T00 equals the latest and is
  // accepted: the upper bound is inclusive.
  const Case cases[] = {
      {{2024, 5, 1}, 6, "2024-05-01T06"},
      {{2024, 5, 1}, 3, "Choose one of the UTC cycles that covers the requested duration."},
      {{1939, 12, 31},
       18,
       "This acquisition layout begins 1940-01-01T00 UTC. Earlier history needs another input route."},
      {{2030, 1, 1}, 6, "This period is later than the expected publication boundary: 2030-01-01T00 UTC."},
      {{2030, 1, 1}, 0, "2030-01-01T00"},
  };
  for (const Case& k : cases) {
    auto c = calendar_test::calendar_on(k.date, k.hour, kSixHourly);
    const auto r = press(c, Key::of(KeyCode::Enter));
    // Enter gives either a period or a message, so one comparison serves both. A period returned
    // where a refusal is expected fails, because the period is compared in place of the message.
    EXPECT_EQ(r ? *r : c.message, k.outcome);
  }
}

TEST(SourceCalendarKeysTest, NavigationAndCycleHours) {
  struct Case {
    cal::Date date;
    std::uint8_t hour;
    Key key;
    std::string_view expected;
  };
  // Tab goes from 3 up to the next cycle, 6, and wraps from 18 to 0 without changing the day;
  // BackTab and Shift+Tab wrap the other way. Moves stop at years 1 and 9999. A month or year step
  // shortens the day to fit: March 31 becomes February 29, and February 29 becomes February 28 in
  // 2023. Down adds seven days, so March 31 gives April 7. The reply's bounds do not limit these
  // moves; Enter checks them.
  const Case cases[] = {
      {{2024, 5, 1}, 3, Key::of(KeyCode::Tab), "2024-05-01T06"},
      {{2024, 5, 1}, 18, Key::of(KeyCode::Tab), "2024-05-01T00"},
      {{2024, 5, 1}, 0, Key::of(KeyCode::BackTab), "2024-05-01T18"},
      {{2024, 5, 1}, 0, Key::of(KeyCode::Tab, term::key_mod::kShift), "2024-05-01T18"},
      {{1, 1, 1}, 0, Key::of(KeyCode::Left), "0001-01-01T00"},
      {{1, 1, 1}, 0, Key::of(KeyCode::Up), "0001-01-01T00"},
      {{9999, 12, 31}, 0, Key::of(KeyCode::Right), "9999-12-31T00"},
      {{9999, 12, 31}, 0, Key::of(KeyCode::PageDown, kCtrl), "9999-12-31T00"},
      {{2024, 2, 29}, 0, Key::of(KeyCode::PageUp, kCtrl), "2023-02-28T00"},
      {{2024, 3, 31}, 0, Key::of(KeyCode::PageUp), "2024-02-29T00"},
      {{2024, 3, 31}, 0, Key::of(KeyCode::Down), "2024-04-07T00"},
  };
  for (const Case& k : cases) {
    auto c = calendar_test::calendar_on(k.date, k.hour, kSixHourly);
    press(c, k.key);
    EXPECT_EQ(c.date_text, k.expected) << term::describe(k.key);
    // The flag is set even when the date cannot move, as with Left on 0001-01-01. It matters
    // because a schedule reply may move a selection that is still untouched.
    EXPECT_TRUE(c.touched);
    EXPECT_FALSE(c.typing);
  }
  // Without a reply Tab changes nothing.
  auto bare = calendar_test::calendar_on({2024, 5, 1}, 3, std::nullopt);
  press(bare, Key::of(KeyCode::Tab));
  EXPECT_EQ(bare.hour, 3);
}

TEST(SourceCalendarKeysTest, TypingTheDate) {
  auto c = calendar_test::calendar_on({2024, 5, 1}, 6, kSixHourly);
  // The first character starts a new text instead of extending the shown "2024-05-01T06", so the
  // result is exactly what was typed.
  for (char32_t ch : std::u32string_view(U"2025-07-04T12")) press(c, Key::character(ch));
  EXPECT_TRUE(c.typing);
  EXPECT_EQ(c.date_text, "2025-07-04T12");
  // While typing, the arrows do nothing and letters are ordinary characters.
  press(c, Key::of(KeyCode::Left));
  press(c, Key::character('L'));
  press(c, Key::character('y'));
  EXPECT_EQ(c.date_text, "2025-07-04T12Ly");
  // Taken as a command, the letter would have started a latest check, as `l` does outside text
  // entry.
  EXPECT_FALSE(c.query);
  press(c, Key::of(KeyCode::Backspace));
  press(c, Key::of(KeyCode::Backspace));
  EXPECT_EQ(c.year, 2024);  // the selection follows only on Tab or Enter
  EXPECT_EQ(press(c, Key::of(KeyCode::Enter)), "2025-07-04T12");
  // Enter has left text entry open. Otherwise this Tab would step from hour 12 to the next cycle,
  // 18, instead of taking over the typed date.
  press(c, Key::of(KeyCode::Tab));
  EXPECT_EQ(c.date(), (cal::Date{2025, 7, 4}));
  EXPECT_EQ(c.hour, 12);
  EXPECT_FALSE(c.typing);

  // An unparsable text is replaced by the selection on Tab; Ctrl+U clears.
  press(c, Key::character('E', kCtrl));  // Ctrl+E is E: edit the kept text
  EXPECT_TRUE(c.typing);
  press(c, Key::character('u', kCtrl));
  EXPECT_EQ(c.date_text, "");
  press(c, Key::character('x'));
  EXPECT_FALSE(press(c, Key::of(KeyCode::Enter)));
  EXPECT_EQ(c.message, "Enter a real date as YYYY-MM-DD or YYYY-MM-DDTHH (UTC).");
  press(c, Key::of(KeyCode::Tab));
  EXPECT_EQ(c.date_text, "2025-07-04T12");

  // Pasting replaces the whole text and trims the blanks and line break around it. The trailing Z
  // stays in the text but is accepted by Enter and left out of the returned period.
  cal::paste_into_calendar(c, "  2026-01-02T18Z \n");
  EXPECT_EQ(c.date_text, "2026-01-02T18Z");
  EXPECT_EQ(press(c, Key::of(KeyCode::Enter)), "2026-01-02T18");
}

TEST(SourceCalendarKeysTest, YearEntry) {
  // The reply has no latest period, which is why the range message below ends in "undeclared". The
  // leap day is chosen for the jump to 2023 at the end.
  auto c = calendar_test::calendar_on({2024, 2, 29}, 0,
                                      R"({"schema":"nimbra.source-availability.v1","earliest":"1940-01-01T00"})");
  press(c, Key::character('Y'));
  ASSERT_TRUE(c.year_text);
  EXPECT_EQ(c.message, "Type a year and press Enter to jump directly. The source's available years still apply.");
  // Six digits are typed but the entry stops at four, leaving 1939. That is one year before the
  // earliest, so Enter refuses it and keeps the text for correction.
  for (char32_t ch : std::u32string_view(U"193912")) press(c, Key::character(ch));
  EXPECT_EQ(*c.year_text, "1939");
  press(c, Key::of(KeyCode::Enter));
  EXPECT_EQ(c.message, "This source's expected years are 1940 through undeclared. Choose a year in that range.");
  EXPECT_EQ(*c.year_text, "1939");

  const std::string_view bad_years[] = {"", "0", "-5", "+"};
  for (std::string_view y : bad_years) {
    // Set directly instead of typed, so the check made by Enter is tested whatever characters the
    // keys let in.
    c.year_text = std::string(y);
    press(c, Key::of(KeyCode::Enter));
    EXPECT_EQ(c.message, "Enter a year from 0001 through 9999, then press Enter.") << y;
  }
  // Clearing leaves an empty text with year entry still open. A successful jump removes the
  // optional itself, so the two states must not be confused.
  press(c, Key::character('u', kCtrl));
  EXPECT_EQ(*c.year_text, "");
  cal::paste_into_calendar(c, " 2023 ");
  press(c, Key::of(KeyCode::Enter));
  EXPECT_FALSE(c.year_text);
  // The jump keeps month and hour and shortens the day, as 2023 has no February 29.
  EXPECT_EQ(c.date_text, "2023-02-28T00");
  EXPECT_EQ(c.message, "Jumped to 2023. Choose the month, day and UTC hour, then Use date.");
}

TEST(SourceCalendarKeysTest, LatestRefusedWhenNotDeclared) {
  auto c = calendar_test::calendar_on({2024, 5, 1}, 0,
                                      R"({"schema":"nimbra.source-availability.v1","latest_supported":false})");
  // With a program that cannot start, an attempted query would replace the expected refusal with a
  // start error.
  c.program = "/nonexistent/python";
  press(c, Key::function(4));
  EXPECT_EQ(c.message,
            "Latest is not declared for this source and period. Choose an explicit date or adjust the duration.");
  EXPECT_FALSE(c.query);
}

TEST(SourceCalendarKeysTest, MouseSelection) {
  auto c = calendar_test::calendar_on({2024, 2, 10}, 6, kSixHourly);
  // Values past the end are brought back to the last possible one: day 31 to 29 in February 2024,
  // hour 40 to 23. Hour 23 is no cycle of this reply, so picking an hour does not round to one.
  cal::select_day(c, 31);
  EXPECT_EQ(c.date_text, "2024-02-29T06");
  cal::select_hour(c, 40);
  EXPECT_EQ(c.date_text, "2024-02-29T23");
  cal::paste_into_calendar(c, "2024-03-05");
  // The pasted date is taken over before the hour is set. Without that the result would be
  // 2024-02-29T12.
  cal::select_hour(c, 12);
  EXPECT_EQ(c.date_text, "2024-03-05T12");
}

// The query child against the runtime stand-in.
class SourceCalendarQueryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("PYTHONPATH", test_support::source_path("tools/tessor-tui/tests/stubs").c_str(), 1);
    ::setenv("TESSOR_NIMBRA_RECORD", (dir / "record.jsonl").c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("TESSOR_NIMBRA_SCENARIO");
    ::unsetenv("TESSOR_NIMBRA_RECORD");
  }
  // `section` goes into the file as it stands and must be valid JSON. Call this before starting
  // the query it is meant for; a later call overwrites the same file.
  void scenario(std::string_view section) {
    ::setenv("TESSOR_NIMBRA_SCENARIO",
             dir.write("scenario.json", "{\"source_availability\": " + std::string(section) + "}").c_str(), 1);
  }
  // The query starts at once. An answer holding a period gives a touched selection, while an empty
  // one starts at the given day, 2024-06-15, at hour 0.
  cal::SourceCalendar open(std::string_view answer) {
    return cal::open_source_calendar("/usr/bin/python3", dir.path(), {"--source", "era5", "--hours", "24"}, answer,
                                     cal::Date{2024, 6, 15});
  }
  // Polls once per simulated turn until the query is over.
  static void settle(cal::SourceCalendar& c) {
    // The query advances by being polled, so waiting alone would not end it. The limit turns a
    // stuck query into a failure; the assertion below then leaves this function but not the
    // calling test.
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (c.query && std::chrono::steady_clock::now() < end) {
      cal::apply_source_availability(c);
      std::this_thread::sleep_for(5ms);
    }
    ASSERT_FALSE(c.query);
  }
  test_support::TempDir dir{"tessor-calendar"};
};

// The schedule's candidate, 2026-12-01T18, differs from the cycle picked by the latest check,
// 2026-11-30T12, so the date shows which reply moved the selection.
constexpr std::string_view kEra5Reply =
    R"({"reply": {"schema": "nimbra.source-availability.v1", "display_name": "ERA5", "hours": 24,
       "earliest": "1940-01-01T00", "latest_candidate": "2026-12-01T18", "cycle_hours": [0, 6, 12, 18],
       "probeable": true},
       "latest": {"reply": {"schema": "nimbra.source-availability.v1", "selected_cycle": "2026-11-30T12",
                            "resolution": {"basis": "provider_object_probe"}}}})";

// A query whose program cannot be started says so with the system error.
TEST_F(SourceCalendarQueryTest, AProgramThatCannotStartGivesTheSystemError) {
  auto c =
      cal::open_source_calendar("/nonexistent/python", dir.path(), {"--source", "era5"}, "", cal::Date{2024, 6, 15});
  EXPECT_FALSE(c.query);
  EXPECT_EQ(c.message, "Could not query source dates: " + base::fs::os_error_text(ENOENT));
}

TEST_F(SourceCalendarQueryTest, ScheduleReplyMovesAnUntouchedSelectionAndLatestPicksTheCycle) {
  scenario(kEra5Reply);
  auto c = open("latest");
  EXPECT_FALSE(c.touched);
  EXPECT_EQ(c.message, "Loading source dates…");
  settle(c);
  EXPECT_EQ(c.date_text, "2026-12-01T18");
  // A move made by the reply does not count as the user's own choice.
  EXPECT_FALSE(c.touched);
  EXPECT_EQ(c.message,
            "Choose an expected UTC cycle, or use Latest to check required final-hour objects. Acquisition still "
            "checks the complete input set.");

  press(c, Key::character('l'));
  ASSERT_TRUE(c.query);
  EXPECT_TRUE(c.latest_check);
  // Enter is refused but leaves the check running, so `settle` below still receives its reply.
  EXPECT_FALSE(press(c, Key::of(KeyCode::Enter)));
  EXPECT_EQ(c.message, "The latest-period check is still running; Esc cancels it.");
  settle(c);
  EXPECT_EQ(c.date_text, "2026-11-30T12");
  EXPECT_EQ(c.message,
            "Latest complete: 2026-11-30T12 UTC. Required final-hour objects passed the provider probe. Use date "
            "keeps this exact cycle.");

  // The child's arguments, folder and environment.
  std::vector<json::Value> calls;
  std::istringstream lines(test_support::read_text(dir / "record.jsonl"));
  for (std::string line; std::getline(lines, line);) calls.push_back(reply_of(line));
  // One line per child, in starting order: the schedule query, then the latest check, which adds
  // its flag after the same arguments.
  ASSERT_EQ(calls.size(), 2u);
  const json::Value schedule_args = reply_of(R"(["--source","era5","--hours","24"])");
  const json::Value latest_args = reply_of(R"(["--source","era5","--hours","24","--resolve-latest"])");
  EXPECT_EQ(*calls[0].find("argv"), schedule_args);
  EXPECT_EQ(*calls[1].find("argv"), latest_args);
  EXPECT_EQ(*calls[0].find("env"), reply_of(R"({"NIMBRA_NO_LOCAL_GPU":"1","PYTHONDONTWRITEBYTECODE":"1"})"));
  // The temporary folder's path may contain symbolic links, while a process reports its working
  // folder with links resolved.
  EXPECT_EQ(*calls[0].find("cwd")->as_string(), std::filesystem::canonical(dir.path()).string());
}

TEST_F(SourceCalendarQueryTest, ATouchedSelectionStaysAndBadRepliesKeepThePreviousOne) {
  scenario(kEra5Reply);
  auto c = open("2024-05-01T06");
  EXPECT_TRUE(c.touched);
  settle(c);
  EXPECT_EQ(c.date_text, "2024-05-01T06");
  ASSERT_TRUE(c.reply);
  // A copy, since every failing query below runs on the same calendar and must leave this reply in
  // place.
  const json::Value kept = *c.reply;

  struct Case {
    std::string_view section;
    std::string_view message;  // exact, or a prefix when it ends with "…"
  };
  // The doubled backslash puts a JSON escape into the scenario, as a bare line break is not
  // allowed inside a JSON string.
  const std::string noisy_stderr = std::string(8000, 'a') + "\\n" + std::string(5000, 'b') + " tail\\n";
  const std::string failing = R"({"exit_code": 3, "stderr": ")" + noisy_stderr + R"("})";
  // An unknown schema version and a reply that is no object get the same message. 1048577 bytes is
  // one over the limit. Of a longer traceback the last line that is not blank is shown, here the
  // KeyError, and a child that wrote nothing is reported by its exit status.
  const Case cases[] = {
      {R"({"reply": {"schema": "nimbra.source-availability.v2"}})",
       "This Python installation returned an unsupported source-date schema. Enter a date in the guide."},
      {R"({"reply": [1, 2]})",
       "This Python installation returned an unsupported source-date schema. Enter a date in the guide."},
      {R"({"stdout": "{\"schema\": "})", "The source date query returned invalid data: …"},
      {R"({"oversize_bytes": 1048577})",
       "The source date query returned invalid data: the reply is larger than 1048576 bytes"},
      {R"({"exit_code": 2, "stderr": "  Traceback: no module named cdsapi\n"})",
       "Date check failed: Traceback: no module named cdsapi"},
      {R"({"exit_code": 1, "stderr": "Traceback (most recent call last):\n  File \"x.py\", line 3\nKeyError: 'gfs'\n\n"})",
       "Date check failed: KeyError: 'gfs'"},
      {R"({"exit_code": 4})", "Date check failed: exited with status 4 and wrote no error output."},
  };
  for (const Case& k : cases) {
    scenario(k.section);
    cal::start_availability_query(c, false);
    settle(c);
    if (k.message.ends_with("…")) {
      // The closing "…" takes three bytes in UTF-8, hence the 3.
      EXPECT_TRUE(c.message.starts_with(k.message.substr(0, k.message.size() - 3))) << c.message;
    } else {
      EXPECT_EQ(c.message, k.message);
    }
    EXPECT_EQ(*c.reply, kept) << k.section;
  }

  // Only the last 4 KiB of a long error stream is shown.
  scenario(failing);
  cal::start_availability_query(c, false);
  settle(c);
  // The final " tail" and its line break take 6 of the 4096 bytes kept, which leaves 4090 of the
  // 5000 b's. The line break is then trimmed from the message.
  EXPECT_EQ(c.message, "Date check failed: " + std::string(4090, 'b') + " tail");

  // A reply with an impossible date moves nothing.
  scenario(R"({"reply": {"schema": "nimbra.source-availability.v1", "latest_candidate": "2024-02-30T00"}})");
  auto fresh = open("");
  settle(fresh);
  // February 30 does not exist, so even this untouched selection stays on its starting day.
  EXPECT_EQ(fresh.date_text, "2024-06-15T00");
}

TEST_F(SourceCalendarQueryTest, AStalledChildIsKilledAtTheLimitAndNothingIsLeft) {
  scenario(kEra5Reply);
  auto c = open("");
  settle(c);
  const json::Value kept = *c.reply;

  scenario(R"({"hang": true, "latest": {"hang": true}})");
  for (const bool latest : {false, true}) {
    // Both limits are shortened before the start, so either kind of query runs out long before
    // `settle` gives up.
    c.schedule_limit = 200ms;
    c.latest_limit = 200ms;
    cal::start_availability_query(c, latest);
    ASSERT_TRUE(c.query);
    // Read now, because the query and its child are gone once `settle` returns.
    const long pid = c.query->child.pid();
    settle(c);
    EXPECT_EQ(c.message,
              "The availability check timed out. Pick an explicit date or retry Latest; no date was changed.");
    EXPECT_EQ(*c.reply, kept);
    // A killed child that has not been waited for keeps its process entry, so this checks that it
    // was reaped as well. The group check covers processes it may have started.
    EXPECT_FALSE(test_support::proc_stat(pid)) << "child left behind";
    EXPECT_TRUE(test_support::group_members(pid).empty());
  }

  // Closing the calendar while a query runs ends the child too, and so does
  // cancelling a latest check.
  cal::start_availability_query(c, true);
  const long latest_pid = c.query->child.pid();
  // Moving the selection cancels a running latest check. The child must be gone when the key press
  // returns, as nothing polls in between.
  press(c, Key::of(KeyCode::Right));
  EXPECT_FALSE(c.query);
  EXPECT_EQ(c.message, "Latest check canceled. Choose the intended date and hour.");
  EXPECT_FALSE(test_support::proc_stat(latest_pid));
  long pid = 0;
  {
    // The scenario still hangs, so this child cannot finish by itself. Leaving the block destroys
    // the calendar, which has to end and reap the child before the check that follows.
    auto other = open("");
    pid = other.query->child.pid();
  }
  EXPECT_FALSE(test_support::proc_stat(pid));
}

}  // namespace
