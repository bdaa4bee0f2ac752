// Catalog entry texts: case labels, preset summaries, research titles,
// citations and product names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tessor_tui/plotsettings/entries.hpp"

namespace ps = tessor_tui::plotsettings;

namespace {

// Dereferences the parse result without testing it, so the text must be valid JSON; the tests pass
// in literals only.
json::Value pj(std::string_view text) { return *json::parse_value(text); }

// The marker needs the JSON boolean true; the string "true" and the number 1 leave the label
// unmarked. An id or title that is absent or not a string becomes empty text, and the array [1] is
// treated the same way, so such an entry shrinks to the bare separator but keeps its place in the
// list.
TEST(CatalogEntriesTest, CaseLabelsMarkOnlyTrueSyntheticEntries) {
  const std::vector<json::Value> entries = {
      pj(R"({"id":"a1","title":"Derecho","synthetic":true})"),
      pj(R"({"id":"a1","title":"Derecho","synthetic":"true"})"),
      pj(R"({"id":"a1","title":"Derecho","synthetic":1})"),
      pj(R"({"synthetic":false})"),
      pj(R"({"id":7,"title":["x"]})"),
      pj("[1]"),
  };
  EXPECT_EQ(ps::case_entry_labels(entries), (std::vector<std::string>{"[SYNTHETIC] Derecho · a1", "Derecho · a1",
                                                                      "Derecho · a1", " · ", " · ", " · "}));
}

TEST(CatalogEntriesTest, PresetSummaryCountsMissingProducts) {
  // The keys decide what counts as missing. The reason "x" never shows up in the expected lines,
  // which name products and refer to Review for the reasons.
  const ps::UnavailableProducts unavailable = {{"dcape", "x"}, {"srh", "x"}, {"lcl", "x"},
                                               {"cin", "x"},   {"pw", "x"},  {"uh", "x"}};
  auto preset = [](std::vector<std::string> products) {
    return ps::PlotPreset{"p", "Storms", "", std::move(products)};
  };
  const std::vector<ps::PlotPreset> presets = {
      preset({"t2", "rh2", "wind10", "mslp", "cape"}),
      preset({"dcape", "t2", "dcape"}),
      preset({"dcape", "srh", "lcl", "cin"}),
      preset({"dcape", "srh", "lcl", "cin", "pw"}),
      preset({"dcape", "srh", "lcl", "cin", "pw", "uh"}),
  };
  const auto lines = ps::plot_preset_summary_lines(presets, unavailable);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], (std::vector<std::string>{"Storms (5 plots)"}));
  // Repeats are counted and named again: of dcape, t2, dcape the two dcape entries are missing,
  // which gives 2 and "dcape, dcape".
  EXPECT_EQ(lines[1][1], "   2 not drawn by this install: dcape, dcape. Review names each reason.");
  EXPECT_EQ(lines[2][1], "   4 not drawn by this install: dcape, srh, lcl, cin. Review names each reason.");
  // Four names are spelled out at most. With 5 missing, the fifth, pw, folds into "and 1 more",
  // while the 4 of the preset before still fit.
  EXPECT_EQ(lines[3][1], "   5 not drawn by this install: dcape, srh, lcl, cin, and 1 more. Review names each reason.");
  EXPECT_EQ(lines[4][1], "   6 not drawn by this install: dcape, srh, lcl, cin, and 2 more. Review names each reason.");
  // With nothing unavailable, the same six-product preset yields its heading line alone.
  EXPECT_EQ(ps::plot_preset_summary_lines(presets, {})[4].size(), 1u);

  const ps::PlotPreset read = ps::plot_preset_from_json(
      pj(R"({"id":"general","label":"General","description":"d","products":["t2","t2","cape"]})"));
  EXPECT_EQ(read.products, (std::vector<std::string>{"t2", "t2", "cape"}));
  // A product that is not a string ends the process instead of returning an error. The death test
  // runs the call in a child process, so this test carries on.
  EXPECT_DEATH(ps::plot_preset_from_json(pj(R"({"id":"x","label":"X","description":"d","products":["t2",3]})")),
               "malformed");
}

TEST(CatalogEntriesTest, ResearchTitlesCitationsAndProductNames) {
  const json::Value family = pj(R"({"title":"Convection"})");
  const json::Value untitled = pj(R"({"title":5})");
  const std::vector<ps::ResearchEntry> entries = {{0, 0}, {1, 3}, {2, 9}};
  // The lookup goes by the level alone: 0 gives a titled object, 1 an object whose title is a
  // number, and 2 a null pointer.
  const auto titles = ps::research_titles(entries, [&](std::uint8_t level, std::size_t) -> const json::Value* {
    return level == 0 ? &family : level == 1 ? &untitled : nullptr;
  });
  // Null and the numeric title both become empty text, so titles stay aligned with the entries by
  // index.
  EXPECT_EQ(titles, (std::vector<std::string>{"Convection", "", ""}));

  const json::Value cite = pj(R"({"id":"k1","title":"Klemp 1978","url":"https://doi.org/x"})");
  const std::vector<std::string> ids = {"k1", "nobody"};
  // An id whose lookup gives null is left out, so two ids yield one line.
  EXPECT_EQ(ps::citation_lines(ids, [&](std::string_view id) { return id == "k1" ? &cite : nullptr; }),
            (std::vector<std::string>{"Klemp 1978: https://doi.org/x"}));

  const std::vector<std::string_view> products = {"cape", "t2", "cape"};
  EXPECT_EQ(ps::research_diagnostic_labels(products, [](std::string_view p) { return "<" + std::string(p) + ">"; }),
            (std::vector<std::string>{"<cape>", "<t2>", "<cape>"}));
  EXPECT_TRUE(ps::research_diagnostic_labels({}, [](std::string_view) { return std::string("x"); }).empty());

  const std::vector<json::Value> good = {pj(R"({"name":"t2"})"), pj(R"({"name":"cape"})")};
  EXPECT_EQ(*ps::catalog_product_names(good), (std::vector<std::string>{"t2", "cape"}));
  // One bad name fails the whole list: the 7 in the middle gives an error although "t2" and "x"
  // are fine.
  const std::vector<json::Value> bad = {pj(R"({"name":"t2"})"), pj(R"({"name":7})"), pj(R"({"name":"x"})")};
  EXPECT_EQ(ps::catalog_product_names(bad).error(), "Catalog entry has no product name.");
}

}  // namespace
