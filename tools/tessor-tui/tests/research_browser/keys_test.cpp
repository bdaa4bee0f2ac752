// The research browser's keys as (state, key) -> (state, outcome, note).
#include <gtest/gtest.h>

#include "browser_fixture.hpp"
#include "tessor_tui/research_browser/screen.hpp"

namespace tessor_tui::research_browser {
namespace {

using namespace testing;
using term::Key;
using term::KeyCode;
using Kind = BrowserOutcome::Kind;

// Modifiers are bit flags and can be combined, as in kCtrl | kAlt.
constexpr std::uint8_t kCtrl = term::key_mod::kControl;
constexpr std::uint8_t kAlt = term::key_mod::kAlt;

// Keys that carry a character. The case is kept, so the table can check that N and n do the same
// in the configuration view.
Key ch(char32_t c, std::uint8_t mods = 0) { return Key::character(c, mods); }
Key code(KeyCode c, std::uint8_t mods = 0) { return Key::of(c, mods); }
Key f4() { return Key::function(4); }

// The default outcome asks nothing of the caller. It covers ignored keys as well as keys that only
// change the state; the expected state tells the two apart.
BrowserOutcome stay() { return {}; }
// The outcome has an action and an index even when leaving, and the handler is expected to return
// SetUp and 0 for them.
BrowserOutcome leave() { return {Kind::Leave, ResearchAction::SetUp, 0}; }
// The index is the family's position, whether the family was selected at the root or is the one
// being browsed.
BrowserOutcome family_action(ResearchAction a, std::uint64_t f) { return {Kind::FamilyAction, a, f}; }
// Here the index is a position among the configurations, looked up by id so that the table does
// not depend on the order of the fixture.
BrowserOutcome configuration_action(ResearchAction a, std::string_view id) {
  return {Kind::ConfigurationAction, a, configuration(id).index};
}

// Lets position_research_browser build the path, giving family, submode, leaf and configuration.
// The table uses the first three of these rows as the path of the leaf list.
std::vector<ResearchRow> view_of(std::string_view id) {
  const ResearchIndex& index = fixture_index();
  ResearchBrowserState s;
  position_research_browser(index, s, configuration(id).index);
  return s.path;
}

// Fields not given here keep their defaults: no note, no scroll, details closed and no target.
// Whole states are compared, so an expected state also asserts these defaults.
ResearchBrowserState state(std::vector<ResearchRow> path, std::string filter = "", std::uint64_t selected = 0) {
  ResearchBrowserState s;
  s.path = std::move(path);
  s.filter = std::move(filter);
  s.selected = selected;
  return s;
}

// Works on its own copy and returns it, so a table entry can change a few fields inline without
// affecting the state it started from.
ResearchBrowserState with(ResearchBrowserState s, auto&& change) {
  change(s);
  return s;
}

// One key press with the complete state before and after it. Since nothing is left out of the
// comparison, a case also fails when a key changes a field it should leave alone.
struct Case {
  const char* name;
  ResearchBrowserState before;
  Key key;
  BrowserOutcome outcome;
  ResearchBrowserState after;
};

// Each case is independent and needs no drawing. Page keys move the cursor by six rows in a list,
// so 2 becomes 8 and 8 stops at 11, the last of 12 families. In the details they scroll by eight
// lines, so 10 becomes 2 on PageUp. Keys that scroll down stop at max_scroll, but a scroll already
// above it is left as it is: 50 with a limit of 40 stays 50 on Down.
TEST(ResearchBrowserKeys, Table) {
  const auto supercell = std::vector<ResearchRow>{family(1)};
  const auto follow = view_of("rotation.follow");
  const auto gentle = view_of("scenario-convection.gentle");
  // For this configuration N means opening the supplied scenario, not a plain setup.
  const auto supplied = view_of("scenario-tropical-input.follow");
  // For this one N means downscaling the archive.
  const auto archive = view_of("hail-growth.archive");
  // can_apply is normally written by the draw call. No frame is drawn here, so the state is given
  // it by hand; without it P and T only set the note.
  const auto applying = [](std::vector<ResearchRow> path) {
    return with(state(std::move(path)), [](ResearchBrowserState& s) { s.can_apply = true; });
  };
  // max_scroll is also a result of drawing, so both numbers are supplied by hand. The inner lambda
  // captures by reference, which is fine because with() calls it before returning.
  const auto scrolled = [](std::vector<ResearchRow> path, std::uint16_t scroll, std::uint16_t max) {
    return with(state(std::move(path)), [&](ResearchBrowserState& s) {
      s.scroll = scroll;
      s.max_scroll = max;
    });
  };
  // Leaves the state otherwise unchanged: the cases with this note keep the path and the
  // configuration view.
  const std::string note(kNoTargetNote);
  const std::vector<Case> cases = {
      // Esc
      {"Esc at the root leaves", state({}), code(KeyCode::Esc), leave(), state({})},
      {"Esc with modifiers too", state({}), code(KeyCode::Esc, kCtrl | kAlt), leave(), state({})},
      {"Esc closes the details first",
       with(state({}, "", 3),
            [](auto& s) {
              // The first Esc only closes the details. The scroll belongs to that view and returns
              // to 0, while the cursor stays on row 3.
              s.details_open = true;
              s.scroll = 5;
            }),
       code(KeyCode::Esc), stay(), state({}, "", 3)},
      {"Esc goes up to the family list, cursor on the family", state(supercell, "hail"), code(KeyCode::Esc), stay(),
       state({}, "", 1)},
      {"Esc from a positioned configuration returns to its leaf list",
       with(state(follow),
            [](auto& s) {
              // The note survives the move up, but the scroll does not. The cursor lands on the
              // row just left: row 2, the third configuration of the leaf. When the same
              // configuration was opened as a shortcut, Esc returns to the family list instead, to
              // row 3, after two submodes and one other shortcut.
              s.note = "kept";
              s.scroll = 4;
            }),
       code(KeyCode::Esc), stay(),
       with(state({follow[0], follow[1], follow[2]}, "", 2), [](auto& s) { s.note = "kept"; })},
      {"Esc from a shortcut returns to the shortcut row", state({family(1), configuration("rotation.follow")}),
       code(KeyCode::Esc), stay(), state(supercell, "", 3)},
      // List view
      {"Down moves", state({}), code(KeyCode::Down), stay(), state({}, "", 1)},
      {"Down stops at the last row", state({}, "", 11), code(KeyCode::Down), stay(), state({}, "", 11)},
      {"Up stops at the first row", state({}), code(KeyCode::Up), stay(), state({})},
      {"PageDown by six", state({}, "", 2), code(KeyCode::PageDown), stay(), state({}, "", 8)},
      {"PageDown stops at the end", state({}, "", 8), code(KeyCode::PageDown), stay(), state({}, "", 11)},
      {"PageUp near the top", state({}, "", 4), code(KeyCode::PageUp), stay(), state({})},
      {"End and Home", state({}, "", 4), code(KeyCode::End), stay(), state({}, "", 11)},
      {"Home", state({}, "", 4), code(KeyCode::Home), stay(), state({})},
      {"End on an empty list", state({}, "zzzqqq", 0), code(KeyCode::End), stay(), state({}, "zzzqqq", 0)},
      {"Enter opens the selected family", state({}, "", 1), code(KeyCode::Enter), stay(), state(supercell)},
      {"Enter on an empty list does nothing", state({}, "zzzqqq"), code(KeyCode::Enter), stay(), state({}, "zzzqqq")},
      {"F4 opens the details", with(state({}, "", 2), [](auto& s) { s.scroll = 3; }), f4(), stay(),
       with(state({}, "", 2), [](auto& s) { s.details_open = true; })},
      {"F4 on an empty list does nothing", state({}, "zzzqqq"), f4(), stay(), state({}, "zzzqqq")},
      {"typing filters and resets the cursor", state({}, "ha", 3), ch(U'i'), stay(), state({}, "hai")},
      {"Shift+letter types", state({}, "ha"), ch(U'I', term::key_mod::kShift), stay(), state({}, "haI")},
      {"Alt+letter does nothing", state({}, "ha", 2), ch(U'i', kAlt), stay(), state({}, "ha", 2)},
      {"Backspace removes a character", state({}, "stra\u00df", 2), code(KeyCode::Backspace), stay(),
       state({}, "stra")},
      {"Backspace on an empty filter resets the cursor", state({}, "", 5), code(KeyCode::Backspace), stay(), state({})},
      {"Ctrl+U clears", state(supercell, "hail", 2), ch(U'u', kCtrl), stay(), state(supercell)},
      {"Ctrl+N: the family starter of the selected root family", state({}, "", 4), ch(U'n', kCtrl),
       family_action(ResearchAction::SetUp, 4), state({}, "", 4)},
      {"Ctrl+N inside a family", state(supercell, "", 3), ch(U'N', kCtrl), family_action(ResearchAction::SetUp, 1),
       state(supercell, "", 3)},
      {"Ctrl+N with no current family", state({}, "zzzqqq"), ch(U'n', kCtrl), stay(), state({}, "zzzqqq")},
      {"Ctrl+D for general does nothing", state({}, "", 0), ch(U'd', kCtrl), stay(), state({}, "", 0)},
      {"Ctrl+D for supercells", state({}, "", 1), ch(U'd', kCtrl), family_action(ResearchAction::Downscale, 1),
       state({}, "", 1)},
      {"other Ctrl keys do nothing", state({}, "x"), ch(U'k', kCtrl), stay(), state({}, "x")},
      // Details view
      {"details: Down scrolls up to max_scroll", with(scrolled({}, 2, 3), [](auto& s) { s.details_open = true; }),
       code(KeyCode::Down), stay(), with(scrolled({}, 3, 3), [](auto& s) { s.details_open = true; })},
      {"details: Down at max_scroll stays", with(scrolled({}, 3, 3), [](auto& s) { s.details_open = true; }),
       code(KeyCode::Down), stay(), with(scrolled({}, 3, 3), [](auto& s) { s.details_open = true; })},
      {"details: PageDown stops at max_scroll", with(scrolled({}, 1, 5), [](auto& s) { s.details_open = true; }),
       code(KeyCode::PageDown), stay(), with(scrolled({}, 5, 5), [](auto& s) { s.details_open = true; })},
      {"details: PageUp", with(scrolled({}, 10, 20), [](auto& s) { s.details_open = true; }), code(KeyCode::PageUp),
       stay(), with(scrolled({}, 2, 20), [](auto& s) { s.details_open = true; })},
      {"details: typing is ignored", with(state({}, "", 1), [](auto& s) { s.details_open = true; }), ch(U'x'), stay(),
       with(state({}, "", 1), [](auto& s) { s.details_open = true; })},
      {"details: F4 closes", with(scrolled({}, 4, 9), [](auto& s) { s.details_open = true; }), f4(), stay(),
       scrolled({}, 0, 9)},
      {"details: Enter explores", with(state({}, "", 1), [](auto& s) { s.details_open = true; }), code(KeyCode::Enter),
       stay(), state(supercell)},
      // Configuration view
      {"Enter sets up", state(gentle), code(KeyCode::Enter),
       configuration_action(ResearchAction::SetUp, "scenario-convection.gentle"), state(gentle)},
      {"N opens the supplied scenario", state(supplied), ch(U'N'),
       configuration_action(ResearchAction::OpenScenario, "scenario-tropical-input.follow"), state(supplied)},
      {"n downscales an archive", state(archive), ch(U'n'),
       configuration_action(ResearchAction::Downscale, "hail-growth.archive"), state(archive)},
      {"R plots history", state(follow), ch(U'R'), configuration_action(ResearchAction::PlotHistory, "rotation.follow"),
       state(follow)},
      {"P without a target sets the note", state(follow), ch(U'p'), stay(),
       with(state(follow), [&](auto& s) { s.note = note; })},
      {"T without a target sets the note", state(follow), ch(U'T'), stay(),
       with(state(follow), [&](auto& s) { s.note = note; })},
      {"P with a target", applying(follow), ch(U'P'), configuration_action(ResearchAction::PlotSet, "rotation.follow"),
       applying(follow)},
      {"T with a tracker", applying(follow), ch(U't'),
       configuration_action(ResearchAction::Tracking, "rotation.follow"), applying(follow)},
      {"T without a tracker", applying(gentle), ch(U't'), stay(), applying(gentle)},
      {"I with a scenario", applying(gentle), ch(U'i'),
       configuration_action(ResearchAction::InitialState, "scenario-convection.gentle"), applying(gentle)},
      {"I without a scenario", applying(follow), ch(U'I'), stay(), applying(follow)},
      {"Ctrl+N does nothing in the configuration view", state(follow), ch(U'n', kCtrl), stay(), state(follow)},
      {"Alt+R does nothing", state(follow), ch(U'r', kAlt), stay(), state(follow)},
      {"typing is ignored in the configuration view", state(follow), ch(U'x'), stay(), state(follow)},
      {"configuration: End scrolls to max_scroll", scrolled(follow, 0, 40), code(KeyCode::End), stay(),
       scrolled(follow, 40, 40)},
      {"configuration: Down never passes max_scroll", scrolled(follow, 40, 40), code(KeyCode::Down), stay(),
       scrolled(follow, 40, 40)},
      {"configuration: a smaller max_scroll is not forced on Down", scrolled(follow, 50, 40), code(KeyCode::Down),
       stay(), scrolled(follow, 50, 40)},
  };
  for (const Case& c : cases) {
    // The handler edits the state in place, so it works on a copy of the constant case.
    ResearchBrowserState s = c.before;
    const BrowserOutcome outcome = handle_research_browser_key(fixture_index(), s, c.key);
    // EXPECT carries on after a mismatch, so one run reports all failing cases by name.
    EXPECT_EQ(outcome, c.outcome) << c.name;
    EXPECT_EQ(s, c.after) << c.name;
  }
}

// Follows one note through several keys, which the table with its single key presses cannot do.
TEST(ResearchBrowserKeys, NoteStaysUntilAFamilyIsChosen) {
  ResearchBrowserState s = state(view_of("rotation.follow"));
  // The state has no target, so the key sets the note and gives no action.
  handle_research_browser_key(fixture_index(), s, ch(U'p'));
  ASSERT_EQ(s.note, kNoTargetNote);
  // Esc puts the cursor back on the configuration it left, so the Enter that follows opens the
  // same one again.
  handle_research_browser_key(fixture_index(), s, code(KeyCode::Esc));
  handle_research_browser_key(fixture_index(), s, code(KeyCode::Enter));
  EXPECT_EQ(s.note, kNoTargetNote);
  EXPECT_EQ(s.path.back().level, ResearchLevel::Configuration);
  // Choosing a family directly starts afresh and drops the note, unlike Esc and Enter.
  select_research_family(s, 2);
  EXPECT_EQ(s.note, "");
}

}  // namespace
}  // namespace tessor_tui::research_browser
