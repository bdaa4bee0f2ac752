// What the research browser screen draws, and the click targets it records.
#include <gtest/gtest.h>

#include "browser_fixture.hpp"
#include "tessor_tui/research_browser/screen.hpp"

namespace tessor_tui::research_browser {
namespace {

using namespace testing;

// One finished frame: the cells and the click targets recorded while drawing them, so a test can
// check the visible text and the mouse behaviour of the same draw.
struct Drawn {
  term::Buffer buffer;
  std::vector<main::ClickTarget> targets;

  // Joins the cell symbols row by row with a newline after each row. A needle without a newline
  // therefore matches only inside a single screen row.
  [[nodiscard]] std::string text() const {
    std::string s;
    for (std::uint16_t y = 0; y < buffer.area().height; ++y) {
      for (std::uint16_t x = 0; x < buffer.area().width; ++x) s += buffer.cell({x, y})->symbol;
      s += '\n';
    }
    return s;
  }
  // Searches the whole frame, borders and side panes included, and rebuilds the text on each call.
  [[nodiscard]] bool has(std::string_view needle) const { return text().find(needle) != std::string::npos; }
  // The brackets make the label match as a whole: "Esc Back" is not found in "[ Esc Back to
  // choices ]".
  [[nodiscard]] bool has_button(std::string_view label) const { return has("[ " + std::string(label) + " ]"); }
  // Values of the targets of one kind, in the order in which they were recorded; the tests rely on
  // that order to compare them with row positions.
  [[nodiscard]] std::vector<std::uint64_t> row_values(std::uint8_t kind) const {
    std::vector<std::uint64_t> out;
    for (const auto& t : targets) {
      if (t.kind == kind) out.push_back(t.value);
    }
    return out;
  }
};

// The state is taken by reference because drawing writes to it: max_scroll and can_apply hold the
// values of the latest draw afterwards. The default size is wide enough for the preview pane.
Drawn draw(ResearchBrowserState& s, std::uint16_t width = 120, std::uint16_t height = 36, bool can_apply = false) {
  Drawn d{term::Buffer(term::Rect{0, 0, width, height}), {}};
  draw_research_browser(fixture_index(), s, d.buffer, d.buffer.area(), d.targets, can_apply);
  return d;
}

TEST(ResearchBrowserDraw, RootListWithPreviewAndButtons) {
  ResearchBrowserState s;
  Drawn d = draw(s);
  EXPECT_TRUE(d.has("Research workspaces \u00b7 weather, questions, experiments"));
  EXPECT_TRUE(d.has("Choose a weather family"));
  EXPECT_TRUE(d.has("Search: type to filter"));
  EXPECT_TRUE(d.has("F4 Details explains the selected choice at any terminal width"));
  EXPECT_TRUE(d.has("> Everyday forecast"));
  EXPECT_TRUE(d.has("Supercells & severe storms"));
  EXPECT_TRUE(d.has("Preview"));
  EXPECT_TRUE(d.has("F4 opens the full, scrollable description"));
  EXPECT_TRUE(d.has_button("Enter Explore"));
  EXPECT_TRUE(d.has_button("Ctrl+N Family starter"));
  EXPECT_FALSE(d.has_button("Ctrl+D Downscale archived parent"));  // general offers none
  EXPECT_TRUE(d.has_button("Esc Back"));
  // Root rows select their family.
  const auto families = d.row_values(main::click_kind::kModeRow);
  ASSERT_FALSE(families.empty());
  // Without a filter the root shows the families in order, so the value of row i is i.
  for (std::size_t i = 0; i < families.size(); ++i) EXPECT_EQ(families[i], i);
  // A click on a root row only selects it. Rows below the root carry kModeActivate instead, which
  // the family list test checks.
  EXPECT_TRUE(d.row_values(main::click_kind::kModeActivate).empty());
  // A button replays its key.
  bool esc = false;
  for (const auto& t : d.targets) esc |= t.kind == main::click_kind::kKey && t.key.code == term::KeyCode::Esc;
  EXPECT_TRUE(esc);

  // The buttons follow the selected row: family 1 offers the downscale button that family 0 lacks.
  s.selected = 1;
  d = draw(s);
  EXPECT_TRUE(d.has_button("Ctrl+D Downscale archived parent"));
  EXPECT_TRUE(d.has("> Supercells & severe storms"));
}

// At the narrowest frame a shortcut row is cut with "…", never silently.
TEST(ResearchBrowserDraw, CutRowsEndInAnEllipsis) {
  ResearchBrowserState s;
  s.path = {family(1)};
  s.filter = "hail";
  const Drawn d = draw(s, 65);
  // The needle ends with the ellipsis followed by the frame's border, which proves that the cut
  // falls in the last column inside the frame.
  EXPECT_TRUE(d.has("Recommended shortcut: Growth-layer context  \u00b7 Focused nested\u2026\u2502")) << d.text();
}

TEST(ResearchBrowserDraw, PreviewNeedsNinetyBodyColumns) {
  // The frame takes two columns, so 92 and 91 columns test both sides of the 90-column limit.
  ResearchBrowserState s;
  EXPECT_TRUE(draw(s, 92).has("Preview"));   // body 90 wide
  EXPECT_FALSE(draw(s, 91).has("Preview"));  // body 89 wide
}

TEST(ResearchBrowserDraw, FamilyListShowsBreadcrumbShortcutsAndFilter) {
  ResearchBrowserState s;
  s.path = {family(1)};
  s.filter = "hail";
  Drawn d = draw(s);
  EXPECT_TRUE(d.has("Supercells & severe storms"));
  EXPECT_TRUE(d.has("Search: hail"));
  EXPECT_TRUE(d.has("Hail  \u203a"));
  EXPECT_TRUE(d.has("Recommended shortcut: Growth-layer context  \u00b7 Focused"));
  // Rows below the root open by position.
  const auto opened = d.row_values(main::click_kind::kModeActivate);
  ASSERT_GE(opened.size(), 2u);
  EXPECT_EQ(opened[0], 0u);
  EXPECT_EQ(opened[1], 1u);

  // Setting the path by hand bypasses open_research_row, which would have cleared the filter, so
  // the test clears it itself.
  s.path = {family(1), submode("severe-rotation")};
  s.filter.clear();
  d = draw(s);
  EXPECT_TRUE(d.has("Supercells & severe storms \u203a Supercell rotation"));
  // The setup count marks this as the leaf's row; the submode of the same title is labelled
  // without a count.
  EXPECT_TRUE(d.has("Supercell rotation  \u00b7 3 setups \u203a"));

  s.filter = "zzzqqq";
  d = draw(s);
  EXPECT_TRUE(d.has("No match here. Ctrl+U clears the filter; Esc goes up one")) << d.text();
  // At 120 columns the preview would normally fit. It is absent because no row is selected.
  EXPECT_FALSE(d.has("Preview"));
}

TEST(ResearchBrowserDraw, DetailsView) {
  ResearchBrowserState s;
  s.selected = 1;
  s.details_open = true;
  Drawn d = draw(s, 60, 20);
  EXPECT_TRUE(d.has("Up/Down scroll \u00b7 PgDn more \u00b7 Enter explores this choice"));
  EXPECT_TRUE(d.has_button("Esc Back to choices"));
  // Typing is ignored while the details are open, so no search line is shown.
  EXPECT_FALSE(d.has("Search:"));
  // Past the list's end: only the frame.
  s.filter = "zzzqqq";
  d = draw(s, 60, 20);
  EXPECT_TRUE(d.has("Research workspaces"));
  EXPECT_FALSE(d.has("Enter Explore"));
}

TEST(ResearchBrowserDraw, ConfigurationViewWithAndWithoutTarget) {
  ResearchBrowserState s;
  // Fills in the complete path down to the configuration, which makes the next draw show the
  // configuration view instead of a list.
  position_research_browser(fixture_index(), s, configuration("rotation.follow").index);
  Drawn d = draw(s, 100, 30, false);
  // can_apply in the state comes from the argument of the draw call.
  EXPECT_FALSE(s.can_apply);
  EXPECT_TRUE(d.has("Follow the rotating updraft"));
  EXPECT_TRUE(d.has("Feature-following nest"));
  EXPECT_TRUE(d.has("Up/Down scroll \u00b7 PgDn more \u00b7 settings reviewed before creation"));
  EXPECT_TRUE(d.has("Validation status  unvalidated."));
  EXPECT_TRUE(d.has_button("Enter Set up"));
  EXPECT_TRUE(d.has_button("R Plot history"));
  EXPECT_FALSE(d.has_button("P Plot set"));
  EXPECT_FALSE(d.has_button("T Tracking"));
  EXPECT_GT(s.max_scroll, 0u);

  // Without a target the key only leaves a note in the state; the next draw makes it visible.
  handle_research_browser_key(fixture_index(), s, term::Key::character(U'p'));
  d = draw(s, 100, 30, false);
  EXPECT_TRUE(d.has("Open a configuration to use its plots, tracking or initial-state settings."));

  d = draw(s, 100, 30, true);
  EXPECT_TRUE(s.can_apply);
  EXPECT_TRUE(d.has_button("P Plot set"));
  EXPECT_TRUE(d.has_button("T Tracking"));
  // This configuration has a tracker but no scenario, so a target enables T and not I.
  EXPECT_FALSE(d.has_button("I Initial state"));

  // The label of the Enter button depends on the configuration: set up, downscale an archive or
  // open a supplied scenario.
  position_research_browser(fixture_index(), s, configuration("hail-growth.archive").index);
  EXPECT_TRUE(draw(s).has_button("Enter Downscale"));
  position_research_browser(fixture_index(), s, configuration("scenario-tropical-input.follow").index);
  EXPECT_TRUE(draw(s).has_button("Enter Open scenario"));
  position_research_browser(fixture_index(), s, configuration("scenario-convection.gentle").index);
  EXPECT_TRUE(draw(s, 120, 36, true).has_button("I Initial state"));
}

TEST(ResearchBrowserDraw, ScrollIsLimitedOnlyWhenDrawn) {
  ResearchBrowserState s;
  position_research_browser(fixture_index(), s, configuration("rotation.follow").index);
  // The returned frame is not needed here; the call is made for the max_scroll it stores in the
  // state.
  draw(s, 80, 20);
  const std::uint16_t tall = s.max_scroll;
  s.scroll = tall;
  draw(s, 200, 60);  // a wider screen needs less scrolling
  EXPECT_LT(s.max_scroll, tall);
  // The stored scroll stays above the new limit. Drawing updates max_scroll but does not write a
  // reduced scroll back.
  EXPECT_EQ(s.scroll, tall);
  // Tiny areas draw without failing.
  for (std::uint16_t w : {0, 1, 2, 5}) {
    // Covers areas with no cells at all and areas too small for a frame with content. There is
    // nothing to compare; the draws only have to return.
    for (std::uint16_t h : {0, 1, 3, 7}) draw(s, w, h);
  }
}

}  // namespace
}  // namespace tessor_tui::research_browser
