// The built-in plot presets and the plot selection rules.
#include "tessor_tui/plotsettings/presets.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "json/value.hpp"

namespace tessor_tui::plotsettings {
namespace {

TEST(PlotPresets, DocumentTableAndLookups) {
  const auto doc = json::parse_value(plot_presets_document());
  ASSERT_TRUE(doc);
  EXPECT_EQ(*doc->find("schema")->as_string(), "nimbra-tui-plot-presets-v1");
  EXPECT_EQ(*doc->find("default")->as_string(), "general");

  // Concurrent first uses build one table.
  const std::vector<PlotPreset>* seen[4] = {};
  {
    // Each thread writes its own slot, and the jthread destructors join at the end of this block,
    // so the slots can be read afterwards without a lock.
    std::vector<std::jthread> threads;
    for (auto& s : seen) threads.emplace_back([&s] { s = &load_plot_presets(); });
  }
  // Equal addresses, also with this later call, show that one table is shared rather than equal
  // copies being built.
  for (const auto* s : seen) EXPECT_EQ(s, &load_plot_presets());

  const auto& presets = load_plot_presets();
  // Compared by index, so the order of the presets is part of the check; the first one must also
  // be the document's default.
  const std::vector<std::pair<std::string, std::size_t>> expected = {
      {"general", 24}, {"tornado", 25},     {"hurricane", 22}, {"snow", 21},    {"rain", 21},   {"wind", 20},
      {"fire", 14},    {"temperature", 14}, {"aviation", 13},  {"terrain", 14}, {"coastal", 14}};
  ASSERT_EQ(presets.size(), expected.size());
  for (std::size_t i = 0; i < presets.size(); ++i) {
    EXPECT_EQ(presets[i].id, expected[i].first);
    EXPECT_EQ(presets[i].products.size(), expected[i].second) << presets[i].id;
  }
  EXPECT_EQ(*doc->find("default")->as_string(), presets[0].id);

  const PlotSettings general = default_plot_settings();
  EXPECT_EQ(general.label, "General");
  // The products are one comma-joined text without spaces, the same normal form that
  // validate_plot_selection returns.
  EXPECT_TRUE(general.products.starts_with("composite_reflectivity,1km_reflectivity,2m_temperature,"));
  EXPECT_TRUE(general.products.ends_with(",srh_0_1km,uh_2to5km"));
  EXPECT_EQ(general.products.find(' '), std::string::npos);

  auto tornado = find_plot_preset("tornado");
  ASSERT_TRUE(tornado);
  EXPECT_EQ(tornado->label, "Tornado / severe");
  // Ids are matched with case, and the error repeats the id as it was given.
  auto capital = find_plot_preset("Tornado");
  ASSERT_FALSE(capital);
  EXPECT_EQ(capital.error(), "Unknown plot preset: Tornado");

  // The cursor carries the position from call to call. The loop stops at the first empty result,
  // and one more call checks that a finished cursor stays finished.
  VarProductCursor cursor;
  std::vector<std::string> vars;
  while (auto v = next_var_product_entry(cursor)) vars.push_back(*v);
  EXPECT_EQ(vars, (std::vector<std::string>{"var:SNOWH", "var:SNOW"}));
  EXPECT_FALSE(next_var_product_entry(cursor));
}

TEST(PlotSelection, ValidationTable) {
  const std::string empty_entry = "Choose at least one product, or choose None. Empty list entries are not allowed.";
  const std::string alone = "All and None must stand alone. Choose individual products to customize the list.";
  const std::string control = "Product selectors cannot contain control characters.";
  const std::string too_long = "The product list exceeds 32 KiB.";
  struct Case {
    std::string in;
    std::string out;  // the normal form, or the error
    bool ok;
  };
  // The limit is inclusive: 32 * 1024 = 32,768 bytes pass and one more fails.
  std::string exact(32'768, 'a');
  std::string over(32'769, 'a');
  // Only lower-case "all" and "none" are reserved, so "ALL,sbcape" passes, and duplicates are
  // kept. Spaces are trimmed, but a leading tab is refused as a control character. The ideographic
  // space literal is split before the "a", which the hex escape would otherwise take in as another
  // digit.
  const Case cases[] = {
      {" srh_0_1km , sbcape ", "srh_0_1km,sbcape", true},
      {"all", "all", true},
      {"none", "none", true},
      {"ALL,sbcape", "ALL,sbcape", true},
      {"sbcape,sbcape", "sbcape,sbcape", true},
      {"\xE3\x80\x80"
       "a\xC2\xA0,b",
       "a,b", true},  // ideographic and no-break spaces trimmed
      {"all,sbcape", alone, false},
      {"sbcape,none", alone, false},
      {"sbcape,,", empty_entry, false},
      {"", empty_entry, false},
      {"   ", empty_entry, false},
      {",a", empty_entry, false},
      {"all,,none", empty_entry, false},  // the empty entry is found first
      {"sb\tcape", control, false},
      {"\tsbcape", control, false},
      {"a\xC2\x85", control, false},  // U+0085 is a control character
      {exact, exact, true},
      {over, too_long, false},
  };
  for (const Case& c : cases) {
    const auto got = validate_plot_selection(c.in);
    if (c.ok) {
      // The message is cut to 40 bytes because two inputs are over 32,000 bytes long. The streamed
      // part is evaluated only on failure, so error() is not called on a good result.
      ASSERT_TRUE(got) << c.in.substr(0, 40) << ": " << got.error();
      EXPECT_EQ(*got, c.out);
    } else {
      ASSERT_FALSE(got) << c.in.substr(0, 40);
      EXPECT_EQ(got.error(), c.out);
    }
  }
}

TEST(PlotSelection, LabelsAndEntries) {
  EXPECT_EQ(plot_selection_label({"Custom", "a,b,c"}), "Custom \u00b7 3 selected");
  // An empty product text counts as 1 here, although split_selection_entries finds no entries in
  // it.
  EXPECT_EQ(plot_selection_label({"Custom", ""}), "Custom \u00b7 1 selected");
  // For "none" and "all" the stored label is ignored in favour of a fixed text.
  EXPECT_EQ(plot_selection_label({"General", "none"}), "No plots");
  EXPECT_EQ(plot_selection_label({"X", "all"}), "All available plots");
  // Of the four pieces " a ", "", " b" and "", the blank ones are dropped without an error, where
  // validate_plot_selection would refuse the text.
  EXPECT_EQ(split_selection_entries(" a ,, b,"), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(split_selection_entries("").empty());
}

}  // namespace
}  // namespace tessor_tui::plotsettings
