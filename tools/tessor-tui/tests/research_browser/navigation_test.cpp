// Rows, texts, filter and moves of the research browser's model.
#include "tessor_tui/research_browser/navigation.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "browser_fixture.hpp"

namespace tessor_tui::research_browser {
namespace {

using namespace testing;

// Sets the filter directly, without the clean-up and the length limit of append_research_filter,
// so any text can be tried. The cursor stays at row 0.
ResearchBrowserState with_filter(std::string filter, std::vector<ResearchRow> path = {}) {
  ResearchBrowserState s;
  s.filter = std::move(filter);
  s.path = std::move(path);
  return s;
}

// The visible rows for a state: the last row of its path decides which list is shown, and the
// filter then narrows it.
std::vector<ResearchRow> rows(const ResearchBrowserState& s) { return research_browser_rows(fixture_index(), s); }

TEST(ResearchNavigation, RootFilterMatchesWordsAnywhereBelowAFamily) {
  const auto all = rows(with_filter(""));
  ASSERT_EQ(all.size(), 12u);
  for (std::uint64_t f = 0; f < 12; ++f) EXPECT_EQ(all[f], family(f));
  // A filter of blanks contains no words and so hides nothing.
  EXPECT_EQ(rows(with_filter("   ")), all);
  // The ideographic space and the no-break space separate words just as an ASCII space does.
  EXPECT_EQ(rows(with_filter("\u3000\u00a0")), all);

  // "hail" lies in the submode "Hail" below the supercell family.
  const auto hail = rows(with_filter("hail"));
  ASSERT_FALSE(hail.empty());
  // Other families may mention hail too, so the test only asks that this one is among the results.
  EXPECT_NE(std::ranges::find(hail, family(1)), hail.end());
  EXPECT_EQ(rows(with_filter("HAIL")), hail);
  // Every word must be found, but each may come from a different place: "supercell" is in the
  // family's title and "hail" in a submode.
  const auto both = rows(with_filter("hail supercell"));
  EXPECT_EQ(both, (std::vector<ResearchRow>{family(1)}));
  // The order of the words, extra or unusual spaces and incomplete words make no difference.
  for (const char* q : {"supercell hail", "  supercell \u3000  hail ", "super hail", "hail\u2003super"})
    EXPECT_EQ(rows(with_filter(q)), both) << q;
  // A single word without a match is enough to hide a family that matches the others.
  EXPECT_TRUE(rows(with_filter("hail zzzqqq")).empty());
  // Full lower-casing: "ß" stays "ß", so "GROSSES" does not match "Großes".
  EXPECT_EQ(rows(with_filter("GROßES")), (std::vector<ResearchRow>{family(10)}));
  EXPECT_TRUE(rows(with_filter("GROSSES")).empty());
  // Descriptor texts count at the root: the tagline of general.
  EXPECT_EQ(rows(with_filter("from region to results")), (std::vector<ResearchRow>{family(0)}));
}

TEST(ResearchNavigation, RowsOfEachLevel) {
  // A family: its submodes, then its recommended configurations (unknown ids skipped).
  EXPECT_EQ(rows(with_filter("", {family(1)})),
            (std::vector<ResearchRow>{submode("severe-hail"), submode("severe-rotation"),
                                      configuration("hail-growth.environment"), configuration("rotation.follow"),
                                      configuration("hail-growth.structure")}));
  // Shortcuts keep the recommended order, here diurnal before front. The leaf's own list below has
  // front before diurnal.
  EXPECT_EQ(rows(with_filter("", {family(0)})),
            (std::vector<ResearchRow>{submode("general-regional"), configuration("regional-evolution.reference"),
                                      configuration("regional-evolution.diurnal"),
                                      configuration("regional-evolution.front")}));
  // A submode lists its leaves by submode_id, not document order.
  EXPECT_EQ(
      rows(with_filter("", {family(5), submode("rain-convection")})),
      (std::vector<ResearchRow>{leaf("rain-training"), leaf("monsoon-rain"), configuration("rain-training.anchor"),
                                configuration("rain-training.redevelopment"), configuration("rain-training.replay")}));
  // Leaves come before the shortcuts, so the first row is enough to show which leaf belongs to
  // this submode.
  EXPECT_EQ(rows(with_filter("", {family(5), submode("rain-transport")})).front(), leaf("atmospheric-river"));
  // A leaf lists its configurations; a non-string id is skipped.
  EXPECT_EQ(rows(with_filter("", {family(0), submode("general-regional"), leaf("regional-evolution")})),
            (std::vector<ResearchRow>{configuration("regional-evolution.reference"),
                                      configuration("regional-evolution.front"),
                                      configuration("regional-evolution.diurnal")}));
  // A configuration is the end of the path. It has a view of its own and no rows.
  EXPECT_TRUE(
      rows(with_filter("", {family(1), submode("severe-rotation"), leaf("rotation"), configuration("rotation.follow")}))
          .empty());
  // Below the root the filter keeps a configuration by its leaf's words.
  EXPECT_EQ(rows(with_filter("helicity", {family(1), submode("severe-rotation"), leaf("rotation")})).size(), 3u);
  // Both words are needed, and they need not be adjacent: the title reads "Follow the rotating
  // updraft".
  EXPECT_EQ(rows(with_filter("follow updraft", {family(1), submode("severe-rotation"), leaf("rotation")})),
            (std::vector<ResearchRow>{configuration("rotation.follow")}));
  // The method label is searchable: "feature-following" names the moving nest.
  EXPECT_EQ(rows(with_filter("feature-following", {family(1)})),
            (std::vector<ResearchRow>{submode("severe-rotation"), configuration("rotation.follow")}));
}

TEST(ResearchNavigation, LabelsDescriptionsAndSearchTexts) {
  const ResearchIndex& index = fixture_index();
  EXPECT_EQ(research_item_label(index, family(1)), "Supercells & severe storms");
  EXPECT_EQ(research_item_label(index, family(3)), "Scenario & hurricane lab");
  // A submode's label has only the arrow, while the leaf below adds its number of setups and a
  // configuration adds its method.
  EXPECT_EQ(research_item_label(index, submode("severe-hail")), "Hail  \u203a");
  EXPECT_EQ(research_item_label(index, leaf("hail-growth")), "Hail-growth environment  \u00b7 3 setups \u203a");
  EXPECT_EQ(research_item_label(index, leaf("regional-evolution")),
            "Regional weather evolution  \u00b7 3 setups \u203a");
  EXPECT_EQ(research_item_label(index, configuration("rotation.follow")),
            "Follow the rotating updraft  \u00b7 Feature-following nest");

  const FamilyDescriptor& general = index.family(0);
  // A family's description joins three parts with blank lines: the descriptor's tagline, the text
  // on its research questions and the descriptor's guidance.
  EXPECT_EQ(research_item_description(index, family(0)), std::string(general.tagline) +
                                                             "\n\nResearch questions of everyday forecast.\n\n" +
                                                             std::string(general.guidance));
  EXPECT_EQ(research_item_description(index, leaf("hail-growth")),
            "Study the hail-growth environment with a source-bound control.");
  EXPECT_TRUE(research_item_description(index, configuration("rotation.follow")).starts_with("What does the follow"));

  const json::Value& rotation = research_catalog_index(index, leaf("rotation"));
  // Catalogue values enter the text as JSON, so strings keep their quotes, the keyword list keeps
  // its brackets and a missing value reads as null. The method label at the end is plain text.
  EXPECT_EQ(research_item_own_text(rotation),
            "\"Supercell rotation\" \"Study the supercell rotation with a source-bound control.\" "
            "[\"supercell\",\"rotation\",\"tornado\",\"helicity\"] null \"Study the supercell rotation with a "
            "source-bound control.\" \"rotation\" Research configuration");
  // A leaf is searched by its own text, its label and the text of each of its configurations. This
  // is why a word that occurs only in a configuration still keeps the leaf visible.
  std::string leaf_text = research_item_own_text(rotation) + " " + research_item_label(index, leaf("rotation"));
  for (const char* id : {"rotation.environment", "rotation.structure", "rotation.follow"})
    leaf_text += research_item_own_text(research_catalog_index(index, configuration(id)));
  EXPECT_EQ(research_item_search_text(index, leaf("rotation")), leaf_text);
  const ResearchRow follow = configuration("rotation.follow");
  // A configuration also carries the text of its leaf. The keyword "helicity" of the rotation leaf
  // therefore keeps all three of its configurations in the list.
  EXPECT_EQ(research_item_search_text(index, follow), research_item_own_text(research_catalog_index(index, follow)) +
                                                          " " + research_item_label(index, follow) +
                                                          research_item_own_text(rotation));
  // The submode puts its own text and label before the complete search text of its leaf, so a
  // match at the bottom is visible on each level above.
  std::string submode_text = research_item_own_text(research_catalog_index(index, submode("severe-rotation"))) +
                             " Supercell rotation  \u203a" + leaf_text;
  EXPECT_EQ(research_item_search_text(index, submode("severe-rotation")), submode_text);

  EXPECT_TRUE(family_offers_downscale(index, 1));
  EXPECT_FALSE(family_offers_downscale(index, 0));
  // No family and a position past the last one both mean no offer, so callers may pass the current
  // family without checking it first.
  EXPECT_FALSE(family_offers_downscale(index, std::nullopt));
  EXPECT_FALSE(family_offers_downscale(index, 12));
}

TEST(ResearchNavigation, FilterMatchingRule) {
  // Splits into "hail" and "super". Both are found inside the first text below, while the second
  // lacks "hail".
  const ResearchBrowserState s = with_filter("  Hail\u3000SUPER ");
  EXPECT_TRUE(research_filter_matches(s, "supercells with HAIL"));
  EXPECT_FALSE(research_filter_matches(s, "supercells"));
  // With no words to look for, even an empty text matches.
  EXPECT_TRUE(research_filter_matches(with_filter(""), ""));
  EXPECT_TRUE(research_filter_matches(with_filter(" \u00a0"), "anything"));
  EXPECT_TRUE(research_filter_matches(with_filter("\u0130"), "i\u0307"));  // İ lower-cases to i + dot above
  // The word is a keyword of a leaf two levels below family 1.
  EXPECT_TRUE(family_matches_filter(fixture_index(), with_filter("helicity"), 1));
  EXPECT_FALSE(family_matches_filter(fixture_index(), with_filter("helicity"), 0));
  // An empty filter matches any family that exists, but 12 is past the last position and is
  // refused.
  EXPECT_FALSE(family_matches_filter(fixture_index(), with_filter(""), 12));
}

TEST(ResearchNavigation, CurrentFamilyAndMoves) {
  const ResearchIndex& index = fixture_index();
  ResearchBrowserState s;
  s.selected = 4;
  // At the root the current family is the one under the cursor.
  EXPECT_EQ(current_research_family(index, s), 4u);
  s.filter = "zzzqqq";
  s.selected = 0;
  // The filter leaves no rows, so there is no family under the cursor.
  EXPECT_EQ(current_research_family(index, s), std::nullopt);
  s.filter = "helicity";
  // The cursor is on row 0, but the answer is 1: a row number counts the filtered rows and is not
  // the family's position.
  EXPECT_EQ(current_research_family(index, s), 1u);

  // Opening a row appends it, clears the filter and keeps the note.
  s.note = "kept";
  // Set to values other than the defaults, so that the checks after opening a row can show they
  // were reset.
  s.details_open = true;
  s.scroll = 9;
  // Row 0 is looked up in the filtered list before the filter is cleared. In the other order it
  // would open family 0 instead of family 1.
  open_research_row(index, s, 0);
  EXPECT_EQ(s.path, (std::vector<ResearchRow>{family(1)}));
  EXPECT_EQ(s.filter, "");
  EXPECT_EQ(s.note, "kept");
  EXPECT_EQ(s.selected, 0u);
  EXPECT_EQ(s.scroll, 0u);
  EXPECT_FALSE(s.details_open);
  const ResearchBrowserState before = s;
  // A row past the end changes nothing, not even the cursor or the filter.
  open_research_row(index, s, 99);
  EXPECT_EQ(s, before);
  // Below the root the family is taken from the path. The cursor is on row 0 here and does not
  // matter.
  EXPECT_EQ(current_research_family(index, s), 1u);

  // Position 12 is one past the last family and leaves the state untouched.
  select_research_family(s, 12);
  EXPECT_EQ(s, before);
  select_research_family(s, 7);
  EXPECT_EQ(s.path, (std::vector<ResearchRow>{family(7)}));
  EXPECT_EQ(s.note, "");

  // Positioning: family, submode, leaf, configuration.
  const ResearchRow growth = configuration("hail-growth.structure");
  // Replaces the path that was there, family 7, with the whole way down to the configuration.
  position_research_browser(index, s, growth.index);
  EXPECT_EQ(s.path, (std::vector<ResearchRow>{family(1), submode("severe-hail"), leaf("hail-growth"), growth}));
  const ResearchBrowserState positioned = s;
  // The size is the first position that is out of range.
  position_research_browser(index, s, index.configurations().size());
  EXPECT_EQ(s, positioned);
}

TEST(ResearchNavigation, AppendingToTheFilter) {
  ResearchBrowserState s;
  s.selected = 3;
  // The tab, the DEL, the control character U+0085 and the ESC are dropped. The "[2J" after the
  // ESC is ordinary text and stays.
  append_research_filter(s, "a\tb\x7f\xc2\x85\x1b[2J");
  EXPECT_EQ(s.filter, "ab[2J");
  EXPECT_EQ(s.selected, 0u);
  s.filter = std::string(158, 'x') + "\u00e9";  // 159 characters
  append_research_filter(s, "xyz");
  // The limit is 160 characters, not bytes. There was room for one more, so "x" is added and "yz"
  // is dropped.
  EXPECT_EQ(s.filter, std::string(158, 'x') + "\u00e9x");
  s.selected = 5;
  append_research_filter(s, "more");
  EXPECT_EQ(s.filter.size(), 161u);  // still 160 characters
  // The cursor returns to the top even though the filter was full and nothing was added.
  EXPECT_EQ(s.selected, 0u);
  // Ignored in the details view and the configuration view.
  s = ResearchBrowserState{};
  s.details_open = true;
  s.selected = 2;
  append_research_filter(s, "x");
  EXPECT_EQ(s.filter, "");
  // Ignored input also leaves the cursor alone, unlike the full filter above.
  EXPECT_EQ(s.selected, 2u);
  s.details_open = false;
  // The details are closed again, so only the configuration at the end of the path can block the
  // input.
  s.path = {family(1), submode("severe-rotation"), leaf("rotation"), configuration("rotation.follow")};
  append_research_filter(s, "x");
  EXPECT_EQ(s.filter, "");
}

}  // namespace
}  // namespace tessor_tui::research_browser
