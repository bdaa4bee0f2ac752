// Product labels and the Plots dialog's candidate rules.
#include "tessor_tui/plotsettings/products.hpp"

#include <gtest/gtest.h>

namespace tessor_tui::plotsettings {
namespace {

using Names = std::vector<std::string>;

TEST(ProductLabels, BuiltInAndDerived) {
  EXPECT_EQ(product_label("all"), "All available plots");
  EXPECT_EQ(product_label("none"), "No plots");
  EXPECT_EQ(product_label("dcape"), "Downdraft CAPE");
  EXPECT_EQ(product_label("srh_0_1km"), "0-1 km storm-relative helicity");
  EXPECT_EQ(product_label("qpf_total"), "Total precipitation");
  EXPECT_EQ(product_label("var:SNOWH"), "Snow depth (stored SNOWH)");
  EXPECT_EQ(product_label("lapse_rate_0_3km"), "Lapse rate 0 3km");
  EXPECT_EQ(product_label("var:T2"), "Var:T2");
  EXPECT_EQ(product_label("composite_reflectivity"), "Composite reflectivity");
  // Full upper-casing of the first character: "ß" becomes "SS".
  EXPECT_EQ(product_label("\xC3\x9F_x"), "SS x");
  EXPECT_EQ(product_label("\xC3\xA9t\xC3\xA9_rain"), "\xC3\x89t\xC3\xA9 rain");
  EXPECT_EQ(product_label(""), "");
}

TEST(ProductSelectors, PseudoSelectorsSearchAndRemoval) {
  Names candidates = {"wind"};
  drop_pseudo_selectors(candidates, {"all", "rain", "none", "All", "NONE"});
  EXPECT_EQ(candidates, (Names{"wind", "rain", "All", "NONE"}));

  Names slugs = {"dcape", "rain", "mlcape", "wind"};
  Names kept = slugs;
  filter_products_by_search(kept, "downdraft");  // by the label of dcape only
  EXPECT_EQ(kept, Names{"dcape"});
  kept = slugs;
  filter_products_by_search(kept, "cape");  // by the slugs
  EXPECT_EQ(kept, (Names{"dcape", "mlcape"}));
  kept = slugs;
  filter_products_by_search(kept, "");
  EXPECT_EQ(kept, slugs);
  // Full lower-casing: "İ" lower-cases to "i" + U+0307.
  EXPECT_TRUE(product_matches_search("i\xCC\x87x", "\xC4\xB0X"));
  EXPECT_TRUE(product_matches_search("snow depth", "SNOW_DEPTH"));

  Names typed = {"rain", "snow", "rain"};
  remove_selector(typed, "rain");
  EXPECT_EQ(typed, Names{"snow"});
  remove_selector(typed, "hail");
  EXPECT_EQ(typed, Names{"snow"});
}

}  // namespace
}  // namespace tessor_tui::plotsettings
