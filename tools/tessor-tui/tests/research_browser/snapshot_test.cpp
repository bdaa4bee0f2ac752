// Read-only captures "research:ID" of the controller: the research browser
// positioned at one built-in configuration, as the cells document shows it.
#include <gtest/gtest.h>

#include "json/value.hpp"
#include "test_support/files.hpp"

namespace {

// The result of one program run. On success text is rebuilt from rows, after a failed run it keeps
// the program's own output, so the same field serves screen checks and error messages.
struct Capture {
  int status = -1;
  std::vector<std::string> rows;
  std::string text;
  // Searches text with its newlines, so a needle without a newline has to lie within a single
  // screen row.
  bool has(std::string_view needle) const { return text.find(needle) != std::string::npos; }
};

// Runs the program inside a fresh temporary folder and rebuilds the screen from the cells document
// it leaves there. The screen name is put between single quotes, so spaces in it survive the shell
// but a single quote would end it.
Capture capture(const std::string& screen, int width = 120, int height = 40) {
  test_support::TempDir dir("tessor-research-snap");
  const auto html = dir.path() / "snap.html";
  Capture c;
  const auto run =
      test_support::run_command("cd '" + dir.path().string() + "' && '" + TESSOR_TUI_PROGRAM + "' --snapshot '" +
                                html.string() + "' --snapshot-width " + std::to_string(width) + " --snapshot-height " +
                                std::to_string(height) + " --snapshot-screen '" + screen + "' 2>&1");
  c.status = run.status;
  // With 2>&1 in the command this holds error messages as well, which the refusal test searches.
  c.text = run.out;
  if (run.status != 0) return c;
  auto cells = json::parse_value(test_support::read_text(dir.path() / "snap.cells.json"));
  if (!cells) return c;
  // One empty string per screen row, so that a cell's y can index directly; with the default
  // height the valid values are 0 to 39.
  c.rows.assign(static_cast<std::size_t>(height), std::string());
  for (const json::Value& cell : *cells->at_or_null("cells").as_array()) {
    const auto y = cell.at_or_null("y").as_u64();
    const std::string* symbol = cell.at_or_null("symbol").as_string();
    const bool* skip = cell.at_or_null("skip").as_bool();
    // A cell without a row or symbol, below the last row, or marked as skipped adds nothing. The x
    // position is not read, so symbols join in the order in which the document lists them.
    if (!y || !symbol || *y >= c.rows.size() || (skip && *skip)) continue;
    c.rows[*y] += *symbol;
  }
  // Replaces the program output by the screen, one line per row.
  c.text.clear();
  for (const std::string& row : c.rows) c.text += row + "\n";
  return c;
}

TEST(ResearchSnapshot, ConfigurationViewsShowTheirLiteralTexts) {
  struct Case {
    const char* id;
    // Matched literally, including runs of spaces: the leading blank in " 8 GiB profile" is part
    // of the expected text.
    std::vector<std::string> texts;
  };
  const std::vector<Case> cases = {
      {"rotation.follow",
       {"Follow the rotating updraft", "Feature-following nest",
        "Up/Down scroll \u00b7 PgDn more \u00b7 settings reviewed before creation",
        "Can a UH follower keep the rotating updraft and inflow within the child?",
        "Catalog geometry intent  Feature-following nest \u00b7 12 \u2192 4 \u2192 1.33 km \u00b7 6 h intent.",
        " 8 GiB profile  12 \u2192 3 \u2192 1 km \u00b7 49 levels \u00b7 wider context \u00b7 fit not checked",
        "32 GiB profile  12 \u2192 3 \u2192 1 km \u00b7 64 levels \u00b7 fit not checked", "[ Enter Set up ]",
        "[ R Plot history ]", "[ Esc Back ]"}},
      {"regional-evolution.reference",
       {"Regional reference", "Regional coverage", "How does the regional pressure and rainfall pattern evolve?",
        "Minimum root study span  600 km in each direction",
        " 8 GiB profile  12 km \u00b7 49 levels \u00b7 fit not checked",
        "12 GiB profile  9 km \u00b7 49 levels \u00b7 fit not checked", "[ Enter Set up ]"}},
      {"scenario-convection.gentle",
       {"1 K thermal perturbation", "Controlled initial-state experiment",
        "32 GiB profile  12 \u2192 4 km \u00b7 49 levels \u00b7 fit not checked", "[ Enter Set up ]"}},
      {"scenario-tropical-input.follow",
       {"Follow supplied vortex", "Feature-following nest", "Open the supplied scenario first.",
        "[ Enter Open scenario ]"}},
      {"hail-growth.archive",
       {"Short hail-case replay", "Archived-parent downscale",
        "8 / 12 / 16 / 24 / 32 GiB: native point sizing fits one child to the actual parent", "[ Enter Downscale ]"}},
  };
  for (const Case& c : cases) {
    // For the first case this asks for the screen "research:rotation.follow".
    const Capture shot = capture(std::string("research:") + c.id);
    ASSERT_EQ(shot.status, 0) << c.id << "\n" << shot.text;
    EXPECT_TRUE(shot.has("Research workspaces \u00b7 weather, questions, experiments")) << c.id;
    for (const std::string& t : c.texts) EXPECT_TRUE(shot.has(t)) << c.id << ": " << t << "\n" << shot.text;
    // No open configuration and no node: the settings buttons are absent.
    EXPECT_FALSE(shot.has("[ P Plot set ]")) << c.id;
  }
}

// Ids match exactly: a capital letter or a trailing space is enough for a refusal. The run then
// ends with a nonzero status, so text is the program output and must quote the id as it was given.
TEST(ResearchSnapshot, UnknownIdsAreRefused) {
  for (const char* id : {"Rotation.follow", "rotation.follow ", "nothing"}) {
    const Capture shot = capture(std::string("research:") + id);
    EXPECT_NE(shot.status, 0) << id;
    EXPECT_NE(shot.text.find(std::string("Unknown research configuration ") + id), std::string::npos) << shot.text;
  }
}

TEST(ResearchSnapshot, ModesShowTheFamilies) {
  const Capture root = capture("modes");
  ASSERT_EQ(root.status, 0) << root.text;
  for (const char* t : {"Choose a weather family", "> Everyday forecast", "Scenario & hurricane lab",
                        "Coasts & sea breezes", "Search: type to filter"})
    EXPECT_TRUE(root.has(t)) << t << "\n" << root.text;
  // The part after the colon picks one family, whose own entries are then on the screen instead of
  // the list of families.
  const Capture supercell = capture("mode:supercell");
  ASSERT_EQ(supercell.status, 0);
  for (const char* t :
       {"Supercells & severe storms", "> Hail  \u203a", "Supercell rotation  \u203a",
        "Initiation & organized systems  \u203a", "Recommended shortcut: ", "[ Ctrl+D Downscale archived parent ]"})
    EXPECT_TRUE(supercell.has(t)) << t << "\n" << supercell.text;
}

}  // namespace
