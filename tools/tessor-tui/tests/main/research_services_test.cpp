// The research browser in the controller: its outcomes as the dispatcher
// receives them, and the configuration actions they lead to.
#include <gtest/gtest.h>

#include "tessor_tui/main/overlay/overlay_keys.hpp"
#include "tessor_tui/main/services/research_services.hpp"
#include "tessor_tui/main/state/app.hpp"
#include "tessor_tui/main/workflows/workflows.hpp"
#include "tessor_tui/research/documents.hpp"
#include "test_support/files.hpp"
#include "fakes.hpp"

namespace tessor_tui::main {
namespace {

using term::Key;
using term::KeyCode;
using Kind = ResearchBrowserOutcome::Kind;

// Each call returns an outcome and may also change the state it is given, so the checks read both.
// `out` is reassigned after every key, and each group of checks belongs to the latest one.
TEST(ResearchServices, OutcomesReachTheDispatcherAsItsKinds) {
  const ControllerServices s = tessor_tui::main::testing::placeholder_services();
  ResearchBrowserState root;
  auto out = s.handle_research_browser_key(root, Key::of(KeyCode::Esc));
  EXPECT_EQ(out.kind, Kind::Close);
  // The selection is set by hand: the outcome must carry this row, 1, as its index.
  root.selected = 1;
  out = s.handle_research_browser_key(root, Key::character(U'd', term::key_mod::kControl));
  EXPECT_EQ(out.kind, Kind::ModeAction);
  EXPECT_EQ(out.index, 1u);
  // Actions arrive as bare numbers, so the 4 here and the 0 below pin the numbering that the
  // dispatcher receives.
  EXPECT_EQ(out.action, 4);  // Downscale
  out = s.handle_research_browser_key(root, Key::character(U'n', term::key_mod::kControl));
  EXPECT_EQ(out.kind, Kind::ModeAction);
  EXPECT_EQ(out.action, 0);  // SetUp: the family starter

  // Clicks: a root row selects its family, a row below opens.
  ResearchBrowserState browser;
  // The path starts empty. Clicking row 6 at the root keeps the browser open and adds one entry
  // holding 6; the click below the root then adds a second.
  EXPECT_EQ(s.mode_browser_click(browser, false, 6).kind, Kind::Keep);
  ASSERT_EQ(browser.path.size(), 1u);
  EXPECT_EQ(browser.path[0].index, 6u);
  s.mode_browser_click(browser, true, 0);
  EXPECT_EQ(browser.path.size(), 2u);

  // A configuration: Enter gives its start action with its index.
  const auto index = s.research_configuration_index("rotation.follow");
  // Looking the configuration up by its id keeps the test independent of its place in the catalog.
  // The assertion must come first because the index is dereferenced below.
  ASSERT_TRUE(index);
  ResearchBrowserState view;
  // Places the view straight on the configuration, so that Enter acts on it without replaying the
  // keys that lead there.
  research_browser::position_research_browser(research_browser::builtin_research_index(), view, *index);
  out = s.handle_research_browser_key(view, Key::of(KeyCode::Enter));
  EXPECT_EQ(out.kind, Kind::ConfigurationAction);
  EXPECT_EQ(out.index, *index);
  EXPECT_EQ(out.action, 0);
  EXPECT_EQ(s.research_leaf_for_configuration(*s.research_configuration(*index)), "supercell");
  EXPECT_EQ(s.research_method_label(*s.research_configuration(*index)), "Feature-following nest");
  // The catalog size is one past the last valid index, the smallest number that must find nothing.
  EXPECT_FALSE(s.research_configuration(
      research::research_catalog_array(research::research_documents(), "configurations").size()));
  // Ids are matched with case: the capital R alone makes the lookup fail.
  EXPECT_FALSE(s.research_configuration_index("Rotation.follow"));
}

TEST(ResearchServices, SetUpOpensThePrefilledGuideAndScenariosAskForAPath) {
  test_support::TempDir dir("tessor-research-services");
  ControllerApp app = tessor_tui::main::testing::test_controller_app(dir.path(), NodeStore{}, "python", dir.path() / "out");
  app.services = tessor_tui::main::testing::placeholder_services();
  const auto index = app.services.research_configuration_index("regional-evolution.reference");
  ASSERT_TRUE(index);
  ResearchBrowserState view;
  research_browser::position_research_browser(research_browser::builtin_research_index(), view, *index);
  // The browser is handed over as an argument, not stored in the app; the guide is then read back
  // from app.overlay, where the key's result is left.
  handle_overlay_key(app, overlay::ModeBrowser{view}, Key::of(KeyCode::Enter));
  auto* guide = app.overlay ? std::get_if<overlay::Guide>(&*app.overlay) : nullptr;
  ASSERT_TRUE(guide);
  EXPECT_EQ(guide->guide.research_configuration, "regional-evolution.reference");
  EXPECT_EQ(app.message,
            "Regional reference \u00b7 Regional coverage. Review the resource choices and exact command; creation does "
            "not start a forecast.");
  EXPECT_EQ(guide::guide_start_label(guide->guide, guide_catalog(app)), "Regional reference");

  const auto supplied = app.services.research_configuration_index("scenario-tropical-input.follow");
  ASSERT_TRUE(supplied);
  ResearchBrowserState scenario;
  research_browser::position_research_browser(research_browser::builtin_research_index(), scenario, *supplied);
  handle_overlay_key(app, overlay::ModeBrowser{scenario}, Key::character(U'n'));
  // The overlay still held the guide from the first half, so finding a path prompt here also shows
  // that it was replaced.
  auto* prompt = app.overlay ? std::get_if<overlay::PathPrompt>(&*app.overlay) : nullptr;
  ASSERT_TRUE(prompt);
  EXPECT_EQ(prompt->label, "Configuration path");
  EXPECT_TRUE(app.message.ends_with(
      " requires your supplied scenario state. Open its actual TOML, then review Domains, Tracking and the requested "
      "plots against this research question."));
}

}  // namespace
}  // namespace tessor_tui::main
