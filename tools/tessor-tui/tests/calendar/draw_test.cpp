// Drawing of the source calendar: header forms by height, day placement,
// the hours band by width, the input line and the buttons.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tessor_tui/calendar/draw.hpp"
#include "../support/buffer_rows.hpp"
#include "calendar_support.hpp"
#include "tessor_tui/term/buffer.hpp"

namespace cal = tessor_tui::calendar;
namespace term = tessor_tui::term;
namespace main_ui = tessor_tui::main;

namespace {

// What one drawing leaves behind: the text of each buffer row, and the click targets registered
// along the way.
struct Drawn {
  std::vector<std::string> rows;
  std::vector<main_ui::ClickTarget> targets;
};

// The body takes rows 0 to height - 1 and the buttons the row below, so the buttons are found at
// rows[height], for example rows[14] for a height of 14.
Drawn draw(const cal::SourceCalendar& c, std::uint16_t width, std::uint16_t height) {
  // The sum height + 1 is an int, and brace initialization refuses to narrow it to 16 bits without
  // the cast.
  term::Buffer buf(term::Rect{0, 0, width, static_cast<std::uint16_t>(height + 1)});
  Drawn d;
  cal::draw_source_calendar(c, buf, d.targets, term::Rect{0, 0, width, height}, term::Rect{0, height, width, 1});
  d.rows = tessor_tui_test::buffer_rows(buf);
  return d;
}

// A full availability reply offering the hours 0 to 23. Its transports are uneven on purpose of
// the checks below: one with a name and a start, one with just a retention, and a bare number in
// place of an object.
std::string every_hour_reply() {
  std::string hours;
  for (int h = 0; h < 24; ++h) hours += (h ? "," : "") + std::to_string(h);
  return R"({"schema":"nimbra.source-availability.v1","display_name":"ERA5","source_id":"era5","hours":24,)"
         R"("earliest":"1940-01-01T00","latest_candidate":"2026-12-01T18","probeable":false,"cycle_hours":[)" +
         hours +
         R"(],"transports":[{"transport":"s3","record_start":"1940-01-01T00"},{"retention_hours":72},7],)"
         R"("requirements":["CDS account","licence"],"notes":["Data arrive about five days late."]})";
}

// The two forms meet between 13 and 14 rows. At 13 the header is a single line and the hint is
// absent; at 14 the header takes two lines and the hint appears. With no reply the header falls
// back to "Source dates" and unknown limits.
TEST(SourceCalendarDrawTest, HeaderAndHintFollowTheHeight) {
  const auto bare = calendar_test::calendar_on({2024, 6, 15}, 0, std::nullopt);
  const Drawn short_one = draw(bare, 60, 13);
  EXPECT_EQ(short_one.rows[0], "Source dates · UTC · expected unknown to unknown");
  EXPECT_TRUE(std::none_of(short_one.rows.begin(), short_one.rows.end(),
                           [](const std::string& r) { return r.starts_with("Click [year]"); }));
  const Drawn tall = draw(bare, 90, 14);
  EXPECT_EQ(tall.rows[0], "Source dates · UTC · ? h period");
  EXPECT_EQ(tall.rows[1], "Expected range: earliest date unknown → checking schedule");
  EXPECT_EQ(tall.rows[12], "Click [year] or Y: jump to year · Arrows day · Tab hour · PgUp/Dn month · E date");
  EXPECT_EQ(tall.rows[14], "[ Back (Esc) ] [ Latest complete (F4) ] [ Use date (Enter) ]");

  const auto replied = calendar_test::calendar_on({2024, 6, 15}, 6, every_hour_reply());
  const Drawn r = draw(replied, 60, 20);
  EXPECT_EQ(r.rows[0], "ERA5 · UTC · 24 h period");
  EXPECT_EQ(r.rows[1], "Expected range: 1940-01-01T00 → 2026-12-01T18");
  EXPECT_EQ(r.rows[20], "[ Back (Esc) ] [ Latest expected (F4) ] [ Use date (Enter) ]");
  // The one-line header shows the source id instead of the display name, and cuts the hours off
  // both limits.
  EXPECT_EQ(draw(replied, 60, 13).rows[0], "era5 · UTC · expected 1940-01-01 to 2026-12-01");
  // The information lines.
  EXPECT_EQ(r.rows[14], "s3: current archive layout from 1940-01-01T00 UTC");
  // An entry without a transport name is labelled "transport". The bare 7 still gets a line of its
  // own, saying that no range is declared, so a malformed entry neither vanishes nor stops the
  // drawing.
  EXPECT_EQ(r.rows[15], "transport: rolling retention about 72 hours");
  EXPECT_EQ(r.rows[16], "transport: historical range is not declared");
  EXPECT_EQ(r.rows[17], "Account setup: CDS account, licence");
  EXPECT_EQ(r.rows[18], "Data arrive about five days late.");
}

TEST(SourceCalendarDrawTest, DaysSitUnderTheirWeekdays) {
  // September 2024 starts on a Sunday;
  // March 2025 (31 days) starts on a Saturday and fills six week rows.
  const Drawn sunday = draw(calendar_test::calendar_on({2024, 9, 10}, 0, std::nullopt), 56, 14);
  // At width 56 the seven columns are 8 cells wide, and a one-digit day sits 2 cells into its
  // column.
  EXPECT_EQ(sunday.rows[2], "« Year  ‹           September [2024]          ›  Year »");
  EXPECT_EQ(sunday.rows[3], "Mo      Tu      We      Th      Fr      Sa      Su");
  // Sunday is column 6, so the 1 lands at 6 * 8 + 2 = 50.
  EXPECT_EQ(sunday.rows[4], std::string(50, ' ') + "1");
  EXPECT_EQ(sunday.rows[5], "  2       3       4       5       6       7       8");
  // The brackets of the selected day take the blanks around the number, so the neighbouring days
  // stay in their columns.
  EXPECT_EQ(sunday.rows[6], "  9     [10]     11      12      13      14      15");
  const Drawn six_weeks = draw(calendar_test::calendar_on({2025, 3, 31}, 0, std::nullopt), 56, 14);
  // The first week holds 1 and 2 March and four full weeks reach the 30th, which leaves the 31st
  // alone on the sixth week row, in the Monday column.
  EXPECT_EQ(six_weeks.rows[9], "[31]");

  // Every day is a target at its cell.
  const auto day_targets = std::count_if(sunday.targets.begin(), sunday.targets.end(),
                                         [](const auto& t) { return t.kind == cal::calendar_click::kDay; });
  // September has 30 days; the blank cells before the 1st and after the 30th register no day
  // target.
  EXPECT_EQ(day_targets, 30);
}

// An hour label takes 5 cells, brackets or blanks included, so 60 columns hold 12 hours a row and
// 40 columns hold 8.
TEST(SourceCalendarDrawTest, HoursBandWrapsByWidth) {
  const auto c = calendar_test::calendar_on({2024, 6, 15}, 6, every_hour_reply());
  const Drawn wide = draw(c, 60, 20);
  EXPECT_EQ(wide.rows[10], " 00Z  01Z  02Z  03Z  04Z  05Z [06Z] 07Z  08Z  09Z  10Z  11Z");
  EXPECT_EQ(wide.rows[11], " 12Z  13Z  14Z  15Z  16Z  17Z  18Z  19Z  20Z  21Z  22Z  23Z");
  EXPECT_EQ(wide.rows[12], "> 2024-06-15T06");
  const Drawn narrow = draw(c, 40, 20);
  EXPECT_EQ(narrow.rows[11], " 08Z  09Z  10Z  11Z  12Z  13Z  14Z  15Z");
  const auto hour_targets = std::count_if(narrow.targets.begin(), narrow.targets.end(),
                                          [](const auto& t) { return t.kind == cal::calendar_click::kHour; });
  // At 8 hours a row the 24 hours would need three rows, but targets exist for two: 2 * 8 = 16.
  // Hours that are not drawn must not be clickable.
  EXPECT_EQ(hour_targets, 16);
}

TEST(SourceCalendarDrawTest, InputLineShowsTheYearEntryAndPlacesTheCursor) {
  auto c = calendar_test::calendar_on({2024, 6, 15}, 0, std::nullopt);
  c.year_text = "19";
  term::Buffer buf(term::Rect{0, 0, 60, 15});
  std::vector<main_ui::ClickTarget> targets;
  const auto cursor = cal::draw_source_calendar(c, buf, targets, term::Rect{0, 0, 60, 14}, term::Rect{0, 14, 60, 1});
  EXPECT_EQ(tessor_tui_test::buffer_rows(buf)[11], "Year > 19");
  ASSERT_TRUE(cursor);
  // "Year > 19" fills columns 0 to 8, so the cursor stands at column 9, right after the last typed
  // digit.
  EXPECT_EQ(*cursor, (term::Position{9, 11}));
  // The year entry is an optional that takes over the input line while it is set, so it is cleared
  // before the date text is checked.
  c.year_text.reset();
  // The text holds a raw escape byte. The drawn line drops that byte and keeps the printable
  // "[2J", so the terminal receives no clear-screen sequence.
  c.date_text = "2024-06\x1b[2J";
  c.typing = true;
  term::Buffer buf2(term::Rect{0, 0, 60, 15});
  cal::draw_source_calendar(c, buf2, targets, term::Rect{0, 0, 60, 14}, term::Rect{0, 14, 60, 1});
  EXPECT_EQ(tessor_tui_test::buffer_rows(buf2)[11], "> 2024-06[2J");
}

}  // namespace
