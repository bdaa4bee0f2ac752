/*
 * Checks how recipe texts are parsed and how recipes divide into light ones, which own a computed
 * slot, and heavy ones, which map to a weather panel field. Parsing gives a recipe, and its enum
 * value then leads to the slug, title, slot or panel field that the other tests compare. Failures
 * come back as text in the result, so the exact wording of each message is held fixed as well. The
 * tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "skarvel/products/derived_recipes.hpp"

namespace skarvel::products {
namespace {

// Parsing trims the ends, lowers the case and turns hyphens into underscores before it looks for
// aliases. "Downdraft-CAPE" is thus looked up as "downdraft_cape" and gives the recipe whose slug
// is "dcape".
TEST(DerivedRecipeParse, AcceptedTextsAndAliases) {
  struct Case {
    const char* text;
    const char* slug;
  };
  const Case cases[] = {
      {"  SBECAPE \t", "sbecape"},
      {"Fire-WX", "fire_weather_composite"},
      {"Downdraft-CAPE", "dcape"},
      {"ECAPE-EHI", "ecape_ehi_0_1km"},
      {"ecape_ehi_03km", "ecape_ehi_0_3km"},
      {"sbecape_derived_cape_ratio", "sb_ecape_derived_cape_ratio"},
      {"muecape_native_cape_ratio", "mu_ecape_native_cape_ratio"},
      {"2m_theta_e_10m_winds", "theta_e_2m_10m_winds"},
      {"2M-VAPOR-PRESSURE-DEFICIT", "vpd_2m"},
      {"wet_bulb_2m", "wetbulb_2m"},
      {"ehi_sb_0_3km_proxy", "ehi_0_3km"},
      {"temperature_advection_850mb", "temperature_advection_850mb"},
  };
  for (const Case& c : cases) {
    auto r = parse_derived_recipe(c.text);
    ASSERT_TRUE(r.has_value()) << c.text;
    EXPECT_EQ(derived_recipe_slug(*r), c.slug) << c.text;
  }
  // Each recipe's own slug has to parse back to that recipe, so a new alias must not take over a
  // slug already in use.
  for (DerivedRecipe r : all_derived_recipes()) {
    auto back = parse_derived_recipe(derived_recipe_slug(r));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, r);
  }
}

TEST(DerivedRecipeParse, RefusalsAndUnsupportedTexts) {
  // These names are recognised but refused with a reason of their own, in place of the generic
  // "unsupported" text.
  const std::string scp =
      "scp/scp_effective require effective SRH and effective bulk wind difference; skarvel-products does not yet "
      "derive those effective-layer kinematics from HRRR profiles";
  const std::string stp =
      "stp_effective requires mixed-layer CAPE/CIN/LCL plus effective SRH and effective bulk wind difference; "
      "skarvel-products does not yet derive effective SRH or EBWD from HRRR profiles";
  struct Case {
    std::string text;
    std::string message;
  };
  // The message quotes the normalised text, so "SB-ECAPE" is reported as 'sb_ecape' and a blank
  // text as ''. An inner space is kept, and the two bytes of the accented letter pass through
  // unchanged. That literal is split because the C of "CAPE" is a hex digit and would be read as
  // part of the escape before it.
  const Case cases[] = {
      {"", "unsupported derived recipe ''"},
      {"   ", "unsupported derived recipe ''"},
      {"SB-ECAPE", "unsupported derived recipe 'sb_ecape'"},
      {"ecape_ehi_3km", "unsupported derived recipe 'ecape_ehi_3km'"},
      {"sbcape_derived_cape_ratio", "unsupported derived recipe 'sbcape_derived_cape_ratio'"},
      {"sb cape", "unsupported derived recipe 'sb cape'"},
      {"SBCAPEX", "unsupported derived recipe 'sbcapex'"},
      {"\xC3\x89"
       "CAPE",
       "unsupported derived recipe '\xC3\x89"
       "cape'"},
      {"SCP-Effective", scp},
      {"scp", scp},
      {" stp_effective", stp},
  };
  for (const Case& c : cases) {
    auto r = parse_derived_recipe(c.text);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error(), c.message);
  }
}

TEST(DerivedRecipeLists, StoreAndHeavyListsPartitionTheCatalogue) {
  const auto store = store_derived_recipe_slugs();
  const auto heavy = heavy_derived_recipe_slugs();
  ASSERT_EQ(store.size(), 29u);
  ASSERT_EQ(heavy.size(), 16u);
  EXPECT_EQ(store.front(), "sbcape");
  EXPECT_EQ(store[7], "dcape");
  // Theta-e is entry 8 here but row 24 of the catalogue, a gap of 16 that equals the size of the
  // heavy list.
  EXPECT_EQ(store[8], "theta_e_2m_10m_winds");
  EXPECT_EQ(store.back(), "temperature_advection_850mb");
  const std::vector<std::string> heavy_expected = {"sbecape",
                                                   "mlecape",
                                                   "muecape",
                                                   "sb_ecape_derived_cape_ratio",
                                                   "ml_ecape_derived_cape_ratio",
                                                   "mu_ecape_derived_cape_ratio",
                                                   "sb_ecape_native_cape_ratio",
                                                   "ml_ecape_native_cape_ratio",
                                                   "mu_ecape_native_cape_ratio",
                                                   "sbncape",
                                                   "sbecin",
                                                   "mlecin",
                                                   "ecape_scp",
                                                   "ecape_ehi_0_1km",
                                                   "ecape_ehi_0_3km",
                                                   "ecape_stp"};
  EXPECT_EQ(heavy, heavy_expected);
  // A heavy slug that is also in the store list makes insert return false. A slug repeated inside
  // the store list would leave the union below 29 + 16 = 45.
  std::set<std::string> all(store.begin(), store.end());
  for (const auto& h : heavy) EXPECT_TRUE(all.insert(h).second) << h;
  EXPECT_EQ(all.size(), DERIVED_RECIPE_COUNT);
}

TEST(DerivedRecipeTitles, DisplayTitleDropsBarbsOnlyForThetaE) {
  for (DerivedRecipe r : all_derived_recipes()) {
    if (r == DerivedRecipe::ThetaE2m10mWinds) continue;
    // The catalogue is indexed by the enum's value, so its rows have to stay in the enum's order.
    EXPECT_EQ(derived_recipe_title(r), DERIVED_RECIPE_CATALOG[static_cast<std::size_t>(r)].title);
  }
  EXPECT_EQ(derived_recipe_title(DerivedRecipe::ThetaE2m10mWinds), "2 m Theta-e, 10 m Wind");
  EXPECT_EQ(DERIVED_RECIPE_CATALOG[24].title, "2 m Theta-e, 10 m Wind Barbs");
}

TEST(DerivedRecipeSlots, InputsHoldTheRecipesOwnPlaneOnly) {
  const std::vector<double> plane{1.0, 2.0};
  for (DerivedRecipe r : {DerivedRecipe::Sbcape, DerivedRecipe::ThetaE2m10mWinds, DerivedRecipe::LiftedIndex,
                          DerivedRecipe::TemperatureAdvection850mb}) {
    auto inputs = derived_recipe_inputs(plane, r);
    ASSERT_TRUE(inputs.has_value()) << derived_recipe_slug(r);
    // The slot index is optional because heavy recipes have no slot; the four recipes looped over
    // here are all light.
    const std::size_t own = *computed_slot_index(r);
    for (std::size_t i = 0; i < COMPUTED_SLOT_COUNT; ++i) {
      if (i == own)
        EXPECT_EQ(inputs->slots[i], plane) << derived_recipe_slug(r);
      else
        EXPECT_FALSE(inputs->slots[i].has_value()) << derived_recipe_slug(r) << " slot " << i;
    }
  }
  auto heavy = derived_recipe_inputs(plane, DerivedRecipe::EcapeStp);
  ASSERT_FALSE(heavy.has_value());
  EXPECT_EQ(heavy.error(), "heavy recipe 'ecape_stp' renders from a WeatherPanelField, not the computed slots");
}

TEST(DerivedRecipeSlots, RoutingOfRecipesToSlots) {
  ComputedDerivedSlots slots;
  ASSERT_TRUE(store_computed_slot(slots, DerivedRecipe::ThetaE2m10mWinds, {1.0}).has_value());
  ASSERT_TRUE(store_computed_slot(slots, DerivedRecipe::LiftedIndex, {2.0}).has_value());
  ASSERT_TRUE(store_computed_slot(slots, DerivedRecipe::Dcape, {3.0}).has_value());
  ASSERT_TRUE(store_computed_slot(slots, DerivedRecipe::TemperatureAdvection850mb, {4.0}).has_value());
  // Slot numbers follow the store list only at first: entries 7 and 8 are slots 7 and 8, but the
  // last entry, 28, is slot 30. Two slots in between, 16 and 17, stay empty here, and 16 holds a
  // wind component.
  EXPECT_EQ(slots.slots[8], std::vector<double>{1.0});
  EXPECT_EQ(slots.slots[18], std::vector<double>{2.0});
  EXPECT_EQ(slots.slots[7], std::vector<double>{3.0});
  EXPECT_EQ(slots.slots[30], std::vector<double>{4.0});
  EXPECT_FALSE(slots.slots[16].has_value());
  EXPECT_FALSE(slots.slots[17].has_value());
  // A later store replaces the plane.
  ASSERT_TRUE(store_computed_slot(slots, DerivedRecipe::LiftedIndex, {5.0, 6.0}).has_value());
  EXPECT_EQ(slots.slots[18], (std::vector<double>{5.0, 6.0}));
  auto heavy = store_computed_slot(slots, DerivedRecipe::Sbecape, {9.0});
  ASSERT_FALSE(heavy.has_value());
  EXPECT_EQ(heavy.error(), "heavy recipe 'sbecape' renders from a WeatherPanelField, not the computed slots");
  // This runs after the refused heavy store, so it also shows that the refused plane was not left
  // in some slot.
  for (std::size_t i = 0; i < COMPUTED_SLOT_COUNT; ++i) {
    if (i != 7 && i != 8 && i != 18 && i != 30) {
      EXPECT_FALSE(slots.slots[i].has_value()) << i;
    }
  }
  EXPECT_EQ(computed_slot_name(16), "surface_u10_ms");
  EXPECT_EQ(computed_slot_name(*computed_slot_index(DerivedRecipe::Vpd2m)), "vpd_2m_hpa");
  EXPECT_EQ(computed_slot_name(*computed_slot_index(DerivedRecipe::TemperatureAdvection700mb)),
            "temperature_advection_700mb_cph");
}

TEST(DerivedRecipeSlots, HeavyPanelFields) {
  auto f = heavy_recipe_panel_field(DerivedRecipe::Sbecin);
  ASSERT_TRUE(f.has_value());
  // The casts pin the numeric values of the panel fields, so inserting an enumerator before one of
  // them breaks these lines.
  EXPECT_EQ(static_cast<int>(*f), 18);
  EXPECT_EQ(static_cast<int>(*heavy_recipe_panel_field(DerivedRecipe::EcapeStp)), 42);
  EXPECT_EQ(static_cast<int>(*heavy_recipe_panel_field(DerivedRecipe::SbEcapeNativeCapeRatio)), 9);
  auto d = heavy_recipe_panel_field(DerivedRecipe::Dcape);
  ASSERT_FALSE(d.has_value());
  EXPECT_EQ(d.error(), "recipe 'dcape' is not a heavy ECAPE-class recipe");
  // The lookup must succeed for exactly the 16 recipes of the heavy list, which ties the two
  // classifications together.
  int heavy = 0;
  for (DerivedRecipe r : all_derived_recipes()) heavy += heavy_recipe_panel_field(r).has_value() ? 1 : 0;
  EXPECT_EQ(heavy, 16);
}

TEST(DerivedRecipeField, NarrowsValuesAndKeepsTheConstructorErrors) {
  auto shape = GridShape::create(2, 2);
  ASSERT_TRUE(shape.has_value());
  auto grid = LatLonGrid::create(*shape, {35, 35, 36, 36}, {-100, -99, -100, -99});
  ASSERT_TRUE(grid.has_value());
  // Each value tries one side of the narrowing to float: 0.1 rounds to 0.1f, 1e300 exceeds float's
  // range and becomes infinite, and NaN stays NaN. None of them makes the call fail.
  const std::vector<double> v = {0.1, 1e300, -2.5, std::numeric_limits<double>::quiet_NaN()};
  auto f = derived_recipe_field(DerivedRecipe::Vpd2m, "hPa", *grid, v);
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(f->name, "vpd_2m");
  EXPECT_EQ(f->units, "hPa");
  EXPECT_EQ(f->values[0], 0.1f);
  EXPECT_TRUE(std::isinf(f->values[1]));
  EXPECT_TRUE(std::isnan(f->values[3]));
  // Three values for a grid of four cells are refused, and the error names the grid's shape rather
  // than the number of values.
  auto short_values = derived_recipe_field(DerivedRecipe::Vpd2m, "hPa", *grid, std::vector<double>(3, 0.0));
  ASSERT_FALSE(short_values.has_value());
  EXPECT_EQ(short_values.error().message(), "invalid grid shape: nx=2, ny=2");
}

}  // namespace
}  // namespace skarvel::products
