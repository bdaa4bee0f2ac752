// Action buttons, clickable lists, the panel block and the backdrop.
#include <gtest/gtest.h>

#include "tessor_tui/main/text/palette.hpp"
#include "tessor_tui/main/text/text_layout.hpp"
#include "tessor_tui/main/text/widgets.hpp"

namespace tessor_tui::main {
namespace {

using term::Key;
using term::KeyCode;
using term::Rect;

// Joins the symbols of one row from column 0, so it suits buffers whose area starts at 0,0. The
// substr calls on its result count bytes, which equal columns for the ASCII text used here.
std::string row_text(const term::Buffer& b, std::uint16_t y) {
  std::string s;
  for (std::uint16_t x = 0; x < b.area().width; ++x) s += b.cell(term::Position{x, y})->symbol;
  return s;
}

TEST(ActionButtons, FlowWrapAndClip) {
  // A button is its label plus four columns, so these take 8 and 16. With a gap of one column the
  // second starts at 9 and the pair needs 25.
  const std::vector<ActionButton> buttons{{"Back", ClickData::press(Key::of(KeyCode::Esc))},
                                          {"Open (Enter)", ClickData::press(Key::of(KeyCode::Enter))}};
  {
    term::Buffer buf(Rect{0, 0, 40, 2});
    std::vector<ClickTarget> targets;
    draw_action_buttons(buf, targets, Rect{0, 0, 40, 2}, buttons);
    ASSERT_EQ(targets.size(), 2u);
    EXPECT_EQ(targets[0].rect(), (Rect{0, 0, 8, 1}));
    EXPECT_EQ(targets[1].rect(), (Rect{9, 0, 16, 1}));
    EXPECT_EQ(row_text(buf, 0).substr(0, 25), "[ Back ] [ Open (Enter) ]");
    EXPECT_EQ(targets[1].kind, click_kind::kKey);
    EXPECT_EQ(targets[1].key.code, KeyCode::Enter);
    // Plain and primary colours.
    EXPECT_EQ(buf.cell({0, 0})->fg, palette::kAccent);
    EXPECT_EQ(buf.cell({0, 0})->bg, palette::kHeaderGround);
    // A button that presses Enter is drawn as primary, green and bold; the Esc button keeps the
    // plain colours.
    EXPECT_EQ(buf.cell({9, 0})->bg, palette::kGreen);
    EXPECT_EQ(buf.cell({9, 0})->modifier, term::modifier::kBold);
  }
  {
    // 25 columns do not fit in 15, so the second button wraps to row 1. It needs 16 even there, so
    // it is cut to 15 and loses its closing bracket.
    term::Buffer buf(Rect{0, 0, 15, 2});
    std::vector<ClickTarget> targets;
    draw_action_buttons(buf, targets, Rect{0, 0, 15, 2}, buttons);
    ASSERT_EQ(targets.size(), 2u);
    EXPECT_EQ(targets[1].rect(), (Rect{0, 1, 15, 1}));
    EXPECT_EQ(row_text(buf, 1), "[ Open (Enter) ");
  }
  {
    // With one row there is nowhere to wrap to: the second button is neither drawn nor given a
    // click target.
    term::Buffer buf(Rect{0, 0, 15, 1});
    std::vector<ClickTarget> targets;
    draw_action_buttons(buf, targets, Rect{0, 0, 15, 1}, buttons);
    EXPECT_EQ(targets.size(), 1u);
    EXPECT_EQ(row_text(buf, 0), "[ Back ]       ");
  }
}

TEST(ActionButtons, FocusOverPrimary) {
  term::Buffer buf(Rect{0, 0, 30, 1});
  std::vector<ClickTarget> targets;
  // The focus marks replace the inner spaces, so the button stays six columns wide, and the accent
  // ground wins over the green of a primary button.
  draw_action_buttons(buf, targets, buf.area(), {{"Go", ClickData::press(Key::of(KeyCode::Enter))}}, true, 0);
  EXPECT_EQ(row_text(buf, 0).substr(0, 6), "[>Go<]");
  EXPECT_EQ(buf.cell({0, 0})->bg, palette::kAccent);
  EXPECT_EQ(buf.cell({0, 0})->modifier, term::modifier::kBold | term::modifier::kUnderlined);
  // F7 with any modifiers is a primary button.
  term::Buffer b2(Rect{0, 0, 30, 1});
  draw_action_buttons(b2, targets, b2.area(), {{"Run", ClickData::press(Key::function(7, term::key_mod::kShift))}});
  EXPECT_EQ(b2.cell({0, 0})->bg, palette::kGreen);
}

TEST(ClickableList, ScrollsToTheSelectionAndRecordsWholeEntries) {
  std::vector<ListEntry> entries;
  for (int i = 0; i < 30; ++i) {
    entries.push_back({term::Text("entry " + std::to_string(i)), ClickData::of(click_kind::kListEnter, i)});
  }
  term::Buffer buf(Rect{0, 0, 20, 10});
  std::vector<ClickTarget> targets;
  // Entry 25 has to be visible in ten rows, so the list scrolls just far enough to put it last: 25
  // - 9 = 16 is the first entry shown.
  draw_clickable_list(buf, targets, buf.area(), entries, 25);
  ASSERT_EQ(targets.size(), 10u);
  for (std::size_t i = 0; i < 10; ++i) {
    // The target carries the entry's index, not its row, so a click on row 0 means entry 16.
    EXPECT_EQ(targets[i].value, 16 + i);
    EXPECT_EQ(targets[i].rect(), (Rect{0, static_cast<std::uint16_t>(i), 20, 1}));
  }
  EXPECT_EQ(row_text(buf, 9).substr(0, 10), "> entry 25");
  EXPECT_EQ(row_text(buf, 0).substr(0, 10), "  entry 16");
}

TEST(ClickableList, TallEntryIsCut) {
  term::Text tall;
  for (int i = 0; i < 12; ++i) tall.lines.emplace_back("line " + std::to_string(i));
  term::Buffer buf(Rect{0, 0, 30, 5});
  std::vector<ClickTarget> targets;
  // Twelve lines meet five rows: four are shown and the last row says that the value goes on.
  // Without a selection there is no marker column, so the text starts at column 0.
  draw_clickable_list(buf, targets, buf.area(), {{tall, ClickData::of(click_kind::kListEnter, 7)}}, std::nullopt);
  EXPECT_EQ(row_text(buf, 3).substr(0, 6), "line 3");
  EXPECT_EQ(row_text(buf, 4).substr(0, 21), "... (value continues)");
  ASSERT_EQ(targets.size(), 1u);
  EXPECT_EQ(targets[0].rect(), (Rect{0, 0, 30, 5}));
  // Nothing for an empty area.
  draw_clickable_list(buf, targets, Rect{0, 0, 0, 5}, {{tall, ClickData{}}}, std::nullopt);
  // The count is still the one from the first draw, since targets are appended and an empty area
  // adds none.
  EXPECT_EQ(targets.size(), 1u);
}

TEST(Widgets, BackdropRows) {
  term::Buffer buf(Rect{0, 0, 4, 30});
  paint_backdrop_gradient(buf, Rect{0, 0, 4, 3});
  EXPECT_EQ(buf.cell({0, 0})->bg, term::Color::rgb(8, 26, 30));
  EXPECT_EQ(buf.cell({0, 1})->bg, term::Color::rgb(8, 25, 30));
  EXPECT_EQ(buf.cell({3, 2})->bg, term::Color::rgb(8, 25, 29));
  // Row 3 lies below the painted area and must keep its reset colour.
  EXPECT_EQ(buf.cell({0, 3})->bg, term::Color::reset());
  paint_backdrop_gradient(buf, Rect{0, 0, 4, 30});
  // On a tall area the first eleven rows share one colour; the change starts at row 11.
  for (std::uint16_t y = 0; y < 11; ++y) EXPECT_EQ(buf.cell({0, y})->bg, term::Color::rgb(12, 31, 39)) << y;
  EXPECT_NE(buf.cell({0, 11})->bg, term::Color::rgb(12, 31, 39));
  EXPECT_EQ(buf.cell({0, 20})->bg, term::Color::rgb(10, 28, 34));  // m = 10
  term::Buffer before = buf;
  paint_backdrop_gradient(buf, Rect{0, 0, 0, 30});
  paint_backdrop_gradient(buf, Rect{0, 0, 4, 0});
  EXPECT_EQ(buf, before);
}

TEST(Widgets, PanelTitleAndControlFilter) {
  // The title is trimmed and then given one space on each side, so a blank title comes out as two
  // spaces.
  EXPECT_EQ(panel_block("  Start here ").title->spans[0].content, " Start here ");
  EXPECT_EQ(panel_block("   ").title->spans[0].content, "  ");
  // Tab and newline stay, while the carriage return, the escape byte and U+0085 go. The rest of an
  // escape sequence is plain text and remains, and U+00A0 is no control character.
  EXPECT_EQ(strip_control_chars("a\tb\nc\rd\x1b[0m\xC2\x85\xC2\xA0"), "a\tb\ncd[0m\xC2\xA0");
}

}  // namespace
}  // namespace tessor_tui::main
