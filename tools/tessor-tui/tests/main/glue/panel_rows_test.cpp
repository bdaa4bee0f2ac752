// Run summary helpers, panel rows and the fresh session test.
#include "tessor_tui/main/panels/panel_rows.hpp"
#include "tessor_tui/main/panels/product_rows.hpp"
#include "tessor_tui/main/panels/run_summary_times.hpp"
#include "tessor_tui/main/panels/session_scan.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <limits>

#include "test_support/files.hpp"

namespace tessor_tui::main {
namespace {

// Spans and lines are joined without any separator and styling is dropped, so comparisons cover
// the text alone and a row of several lines reads as one.
std::string row_text(const ListRow& row) {
  std::string out;
  for (const auto& line : row.lines) {
    for (const auto& span : line.spans) out += span.content;
  }
  return out;
}

TEST(RunSummaryHelpers, ModelClockExceeds) {
  auto progress = [](std::string_view text) { return *json::parse_value(text); };
  EXPECT_FALSE(model_clock_exceeds(progress(R"({"model_seconds": 3600})"), 3600));
  EXPECT_TRUE(model_clock_exceeds(progress(R"({"model_seconds": 3600.5})"), 3600));
  // This value does not fit a signed 64-bit integer, yet it must still count as a large clock and
  // not as a missing one.
  EXPECT_TRUE(model_clock_exceeds(progress(R"({"model_seconds": 18446744073709551615})"), 3600));
  // A negative clock is not a usable time: -1 is greater than -5, but the answer is still false.
  EXPECT_FALSE(model_clock_exceeds(progress(R"({"model_seconds": -1})"), -5));
  EXPECT_TRUE(model_clock_exceeds(progress(R"({"model_seconds": -0.0})"), -5));  // minus zero is zero
  // A string, a missing field, a value that is not an object and a NaN limit all give false rather
  // than an error.
  EXPECT_FALSE(model_clock_exceeds(progress(R"({"model_seconds": "4000"})"), 3600));
  EXPECT_FALSE(model_clock_exceeds(progress(R"({"other": 4000})"), 3600));
  EXPECT_FALSE(model_clock_exceeds(progress(R"([4000])"), 3600));
  EXPECT_FALSE(model_clock_exceeds(progress(R"({"model_seconds": 4000})"), std::nan("")));
}

TEST(RunSummaryHelpers, OffsetUtcText) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  // The base is in milliseconds and the offset in seconds. The fraction is printed only when it is
  // not zero: 2.5 gives .500, while an offset of 3600 ends in plain seconds.
  EXPECT_EQ(offset_utc_text(0, 2.5), "1970-01-01T00:00:02.500Z");
  EXPECT_EQ(offset_utc_text(0, 0.0005), "1970-01-01T00:00:00.001Z");  // halves away from zero
  EXPECT_EQ(offset_utc_text(0, -0.0005), "1969-12-31T23:59:59.999Z");
  EXPECT_EQ(offset_utc_text(1714521600000, 3600), "2024-05-01T01:00:00Z");
  // A NaN offset counts as zero, leaving the base time unchanged.
  EXPECT_EQ(offset_utc_text(1714521600000, std::nan("")), "2024-05-01T00:00:00Z");
  EXPECT_EQ(offset_utc_text(kMax, 1).error(), "Forecast UTC overflow");
  EXPECT_EQ(offset_utc_text(1, std::numeric_limits<double>::infinity()).error(), "Forecast UTC overflow");
  EXPECT_EQ(offset_utc_text(-1, -std::numeric_limits<double>::infinity()).error(), "Forecast UTC overflow");
  // The base matters for the kind of error. The results fit an offset clamped to the 64-bit range:
  // 1 plus the maximum overflows, whereas 0 plus the maximum does not and is refused later as a
  // date.
  EXPECT_EQ(offset_utc_text(0, 1e300).error(), "Forecast time is outside the supported calendar");
}

TEST(PanelRows, DomainsAndProducts) {
  // The 3 is the number of leading domain entries; the labels after it become start actions.
  const auto rows = domain_panel_rows(
      {"d01", "d02", "d03", "New forecast with nested grids", "Downscale an archived forecast (offline child)"}, 3);
  ASSERT_EQ(rows.size(), 5u);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // The index runs over the whole list, so the two actions carry 3 and 4 instead of starting
    // again at 0.
    EXPECT_EQ(rows[i].target, (RowTarget{i < 3 ? RowKind::DomainRow : RowKind::DomainStartAction, i}));
  }
  EXPECT_EQ(row_text(rows[3]), "New forecast with nested grids");

  // The 7 is the index of the first item, so the second one targets row 8. The selected "x" is not
  // among the offered products and adds no row.
  const auto items = product_checkbox_items({"dcape", "rain_rate"}, {"rain_rate", "x"}, 7);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(row_text(items[0]), "[ ] Downdraft CAPE");
  EXPECT_EQ(row_text(items[1]), "[x] Rain rate");
  EXPECT_EQ(items[1].target, (RowTarget{RowKind::ProductRow, 8}));
}

TEST(PanelRows, SelectedProductLines) {
  // The counter is read and advanced: numbering starts at 5 and the counter ends at 7, so a
  // following call can continue the list.
  std::size_t counter = 4;
  const std::string long_reason(200, 'w');
  const auto groups = selected_product_lines(
      {"dcape", "hail", "short"},
      {{"hail", "word " + std::string(40, 'y') + " " + long_reason}, {"short", "radar module"}}, counter, 60);
  EXPECT_EQ(counter, 7u);
  ASSERT_EQ(groups.size(), 3u);
  EXPECT_EQ(groups[0], (std::vector<std::string>{"5. Downdraft CAPE", "   dcape"}));
  // Six lines are the title, the product's slug, three wrapped lines of the reason and the closing
  // marker that replaces the rest.
  ASSERT_EQ(groups[1].size(), 6u);
  EXPECT_EQ(groups[1][0], "6. Hail");
  EXPECT_EQ(groups[1][2].substr(0, 3), "   ");
  EXPECT_EQ(groups[1][5], "   ... (reason continues)");
  ASSERT_EQ(groups[2].size(), 3u);
  EXPECT_EQ(groups[2][2], "   not drawn by this install: radar module");
  // A narrow width wraps at 24 columns at least.
  std::size_t c2 = 0;
  // The width of 2 is raised to 24, and the three-space indent comes on top of it. The cut falls
  // inside "install", so lines break at the column and not at a word boundary.
  const auto narrow = selected_product_lines({"short"}, {{"short", "needs the radar module"}}, c2, 2);
  EXPECT_EQ(narrow[0][2], "   not drawn by this instal");  // 24 columns
}

TEST(FreshSession, FreshnessRules) {
  test_support::TempDir dir("tessor-fresh");
  std::filesystem::create_directories(dir / "companion-1-2");
  std::filesystem::create_directories(dir / "companion-3-4");
  dir.write("companion-3-4/status.json", "{}");
  std::filesystem::create_directories(dir / "Companion-5-6");
  dir.write("companion-file", "x");
  struct stat st {};
  ASSERT_EQ(::stat((dir / "companion-1-2").c_str(), &st), 0);
  // The time is taken from the folder itself and cut to whole milliseconds, so the age limit can
  // be tested to the millisecond without waiting.
  const std::int64_t mtime_ms = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;

  // The budget is a copy here, so every scan starts with its own and earlier calls cannot use it
  // up.
  auto scan = [&](std::string_view name, std::int64_t now, std::size_t remaining = 100) {
    const std::filesystem::directory_entry entry(dir / name);
    return fresh_companion_session(&entry, now, remaining);
  };
  // The age limit is exclusive: 29,999 ms is still fresh, 30,000 ms is not.
  EXPECT_EQ(scan("companion-1-2", mtime_ms + 29'999), SessionScan::Found);
  EXPECT_EQ(scan("companion-1-2", mtime_ms - 50'000), SessionScan::Found);  // modified "after now": age 0
  EXPECT_EQ(scan("companion-1-2", mtime_ms + 30'000), SessionScan::NotFound);
  // This folder is recent enough, but it already contains a status.json and so is not reported.
  EXPECT_EQ(scan("companion-3-4", mtime_ms), SessionScan::NotFound);
  EXPECT_EQ(scan("Companion-5-6", mtime_ms), SessionScan::NotFound);
  EXPECT_EQ(scan("companion-file", mtime_ms), SessionScan::NotFound);
  // A link to a fresh session folder is no session folder itself.
  std::filesystem::create_directory_symlink(dir / "companion-1-2", dir / "companion-7-8");
  EXPECT_EQ(scan("companion-7-8", mtime_ms), SessionScan::NotFound);

  // Even an absent entry costs one unit of the budget. Going from 2 to 1 lets the scan continue;
  // reaching 0 stops it.
  std::size_t remaining = 2;
  EXPECT_EQ(fresh_companion_session(nullptr, mtime_ms, remaining), SessionScan::NotFound);
  EXPECT_EQ(remaining, 1u);
  EXPECT_EQ(fresh_companion_session(nullptr, mtime_ms, remaining), SessionScan::Stop);
  remaining = 1;
  const std::filesystem::directory_entry fresh(dir / "companion-1-2");
  // A match on the last unit still wins over the stop, so the final entry looked at is not lost.
  EXPECT_EQ(fresh_companion_session(&fresh, mtime_ms, remaining), SessionScan::Found);
}

}  // namespace
}  // namespace tessor_tui::main
