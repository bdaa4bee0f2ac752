/*
 * Checks the lookup that turns requested recipe names into recipes paired with a plan for one
 * model, and the listings of recipes that can be rendered directly. A request resolves each name
 * through aliases, drops repeats and then asks whether the model supports the recipe; a failure
 * returns one error for the whole request. The sweep runs this over the full model and recipe
 * tables, and the listing test checks that a model's list is an ordered part of the full one.
 */
#include "skarvel/products/recipe_lookup.hpp"

#include <gtest/gtest.h>

#include "base/error.hpp"

namespace skarvel::products {
namespace {

// Fails at compile time if the error type stops meeting the shared error concept.
static_assert(base::ErrorRecord<RecipeLookupError>);

TEST(RequirePlotRecipe, DeduplicatesThroughAliases) {
  // Four names give two entries: the first two meet through an alias, the last two differ in case
  // and in a hyphen for an underscore. The entries keep the order in which they were first named.
  auto r = require_plot_recipe({"10m wind", "10m_wind_speed_and_direction", "2m_temperature", "2M-TEMPERATURE"},
                               ModelId::Hrrr);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 2u);
  EXPECT_EQ((*r)[0].recipe->slug, "10m_wind_speed_and_direction");
  EXPECT_EQ((*r)[0].plan.slug, "10m_wind_speed_and_direction");
  EXPECT_EQ((*r)[1].plan.product, "sfc");
  // An empty request is a success with no entries, not an error.
  auto empty = require_plot_recipe({}, ModelId::Hrrr);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST(RequirePlotRecipe, Errors) {
  struct Case {
    std::vector<std::string> slugs;
    ModelId model;
    RecipeLookupErrorKind kind;
    const char* text;
  };
  // An unknown name is echoed as the caller typed it, upper case included. One refused slug fails
  // the whole list, and a null text means that just the kind of error is compared.
  const Case cases[] = {
      {{"no_such", "href_mean_2m_temperature"},
       ModelId::Hrrr,
       RecipeLookupErrorKind::UnknownRecipe,
       "unknown recipe 'no_such'"},
      {{"10M_WINDZ"}, ModelId::Hrrr, RecipeLookupErrorKind::UnknownRecipe, "unknown recipe '10M_WINDZ'"},
      {{"1h_qpf"},
       ModelId::Gfs,
       RecipeLookupErrorKind::Unsupported,
       "plot recipe '1h_qpf' is not supported for gfs: 1h QPF: 1h QPF is not yet exposed as a generic native recipe "
       "because APCP accumulation windows vary by model and forecast hour."},
      {{"2m_temperature", "lightning_flash_density"}, ModelId::HrrrAk, RecipeLookupErrorKind::Unsupported, nullptr},
  };
  for (const Case& c : cases) {
    auto r = require_plot_recipe(c.slugs, c.model);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, c.kind);
    if (c.text != nullptr) {
      EXPECT_EQ(r.error().message(), c.text);
    }
  }
  // Once found, messages name the table's slug and the model's lower-case text.
  auto wind = require_plot_recipe({"surface wind"}, ModelId::Href);
  ASSERT_FALSE(wind);
  EXPECT_TRUE(wind.error().message().starts_with(
      "plot recipe '10m_wind_speed_and_direction' is not supported for href: 10m AGL Wind Speed: "))
      << wind.error().message();
  auto lightning = require_plot_recipe({"lightning_flash_density"}, ModelId::HrrrAk);
  EXPECT_TRUE(lightning.error().message().starts_with(
      "plot recipe 'lightning_flash_density' is not supported for hrrr-ak: Lightning Flash Density: Verified HRRR"));
}

TEST(RequirePlotRecipe, PlansEnsembleRecipesWhenNamed) {
  auto r = require_plot_recipe({"href_mean_2m_temperature"}, ModelId::Href);
  ASSERT_TRUE(r);
  // Ensemble recipes are left out of the direct listings below, yet they can still be planned when
  // asked for by name.
  EXPECT_EQ((*r)[0].plan.product, "ensprod/conus/mean");
}

// Every model against every recipe slug: a plan or one of the three
// refusals, with the recipe's own slug in the message.
TEST(RequirePlotRecipe, SweepEveryModelAndRecipe) {
  for (std::uint8_t m = 0; m < kModelIdCount; ++m) {
    const auto model = static_cast<ModelId>(m);
    for (const models::PlotRecipe& r : models::plot_recipe_slugs()) {
      auto got = require_plot_recipe({r.slug}, model);
      if (got) {
        ASSERT_EQ(got->size(), 1u);
        // The address is compared, not the content: an entry points at the table's own recipe
        // instead of holding a copy.
        EXPECT_EQ((*got)[0].recipe, &r);
      } else {
        // The slug comes from the table, so it can't be unknown; a refusal here has to be about
        // the model.
        EXPECT_EQ(got.error().kind, RecipeLookupErrorKind::Unsupported);
        EXPECT_TRUE(got.error().message().starts_with("plot recipe '" + r.slug + "' is not supported for " +
                                                      std::string(model_id_text(model)) + ": "));
      }
    }
  }
  auto odd = require_plot_recipe({std::string("\xff")}, ModelId::Hrrr);
  ASSERT_FALSE(odd);
  // The byte is not valid UTF-8, and it must reach the message unchanged.
  EXPECT_EQ(odd.error().message(), "unknown recipe '\xff'");
}

TEST(DirectPlotRecipes, Listings) {
  const auto all = direct_plot_recipes();
  ASSERT_EQ(all.size(), 56u);
  EXPECT_EQ(all.front(), "200mb_height_winds");
  EXPECT_EQ(all.back(), "smoke_column");
  for (const std::string& s : all) {
    EXPECT_FALSE(s.starts_with("href_mean_") || s.starts_with("nbm_qmd_")) << s;
    EXPECT_FALSE(is_ensemble_family_slug(s));
  }
  const auto hrrr = supported_direct_plot_recipes(ModelId::Hrrr);
  ASSERT_EQ(hrrr.size(), 54u);
  std::vector<std::string> missing;
  std::size_t j = 0;
  // The index moves on only when the model's next slug matches, so reaching the end proves that
  // the shorter list is contained in the full one in the same order. The 56 - 54 = 2 slugs left
  // over are collected and compared by name.
  for (const std::string& s : all) {
    if (j < hrrr.size() && hrrr[j] == s)
      ++j;
    else
      missing.push_back(s);
  }
  EXPECT_EQ(j, hrrr.size());  // a subset in the same order
  EXPECT_EQ(missing, (std::vector<std::string>{"lightning_flash_density", "probability_of_precipitation"}));
  // Href has no direct recipes at all, although the lookup above plans one of its ensemble
  // recipes.
  EXPECT_TRUE(supported_direct_plot_recipes(ModelId::Href).empty());
  for (std::uint8_t m = 0; m < kModelIdCount; ++m) {
    const auto some = supported_direct_plot_recipes(static_cast<ModelId>(m));
    EXPECT_LE(some.size(), all.size());
  }
}

}  // namespace
}  // namespace skarvel::products
