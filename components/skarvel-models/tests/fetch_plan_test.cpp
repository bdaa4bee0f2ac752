/*
 * Checks how a recipe slug and a model become a fetch plan: which fields it covers, which product
 * it names, which flags it sets and how refusals are worded. Tables of fixed cases pin exact
 * results, while sweeps over all model ids check properties that must hold for any pair. Refusal
 * texts are compared word for word, so rewording a rule in the binding code means changing the
 * strings here as well.
 */
#include "skarvel/models/fetch_plan.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace skarvel::models {
namespace {

using M = ModelId;

// Turns a refusal into text so that a failed comparison prints the reason. The "error: " prefix
// keeps it from being mistaken for a product name.
std::string product_of(std::string_view slug, ModelId m) {
  auto p = plot_recipe_fetch_plan(slug, m);
  return p ? std::string(p->product) : "error: " + fmt_model_error(p.error());
}

TEST(FetchPlan, DistinctFields) {
  // The lookup result is dereferenced unchecked, so pass only slugs known to be in the table.
  auto keys = [](std::string_view slug) {
    std::vector<std::string> out;
    for (const RecipeField* f : plot_recipe_fields(*find_plot_recipe(slug))) out.push_back(f->field_key);
    return out;
  };
  // The comparison covers order as well as content: the fill comes first, then the u and v wind,
  // and no field is listed twice.
  EXPECT_EQ(keys("500mb_height_winds"), (std::vector<std::string>{"height_500mb", "u_500mb", "v_500mb"}));
  EXPECT_EQ(keys("10m_wind_speed_and_direction"),
            (std::vector<std::string>{"wind_speed_10m_agl", "u_10m_agl", "v_10m_agl"}));
  EXPECT_EQ(keys("mslp_10m_winds"),
            (std::vector<std::string>{"pressure_reduced_to_mean_sea_level", "u_10m_agl", "v_10m_agl"}));
  // A panel recipe expands into its component fields, in display order, instead of yielding one
  // fill field.
  EXPECT_EQ(keys("cloud_cover_levels"),
            (std::vector<std::string>{"low_cloud_cover", "middle_cloud_cover", "high_cloud_cover"}));
  EXPECT_EQ(keys("precipitation_type"), (std::vector<std::string>{"categorical_rain", "categorical_freezing_rain",
                                                                  "categorical_ice_pellets", "categorical_snow"}));
  // Compares addresses, not contents. The returned pointers must lead to the fill stored in the
  // component's own recipe, which shows that the fields are shared with the table and not copied.
  EXPECT_EQ(plot_recipe_fields(*find_plot_recipe("cloud_cover_levels"))[0], &find_plot_recipe("low_cloud_cover")->fill);
}

TEST(FetchPlan, Products) {
  struct Case {
    const char* slug;
    ModelId model;
    const char* product;
  };
  // Many rows come in groups that differ in one respect. On GEFS, a spread slug gives gespr, a
  // mean slug geavg and a plain slug the gec00 member. On WRF/GDEX, 2 m temperature comes from
  // hist2d and 500 mb height from hist3d. The nbm_qmd_ mean is also planned for AI-GEFS and HGEFS,
  // since no binding rule reserves that prefix for NBM.
  const Case cases[] = {
      {"500mb_height_winds", M::Hrrr, "prs"},
      {"2m_temperature", M::Hrrr, "sfc"},
      {"composite_reflectivity_uh", M::Hrrr, "nat"},
      {"2m_temperature_10m_winds", M::Hrrr, "sfc"},
      {"2m_temperature_10m_winds", M::RrfsA, "nat-na"},
      {"composite_reflectivity", M::Refs, "pmmn-conus"},
      {"refs_prob_qpf_above_1mm", M::Refs, "prob-conus"},
      {"refs_sprd_mslp", M::Refs, "sprd-conus"},
      {"2m_temperature", M::Refs, "mean-conus"},
      {"gefs_spr_500mb_height_stddev", M::Gefs, "pgrb2ap5/gespr"},
      {"gefs_avg_2m_temperature_10m_winds", M::Gefs, "pgrb2ap5/geavg"},
      {"500mb_height_winds", M::Gefs, "pgrb2ap5/gec00"},
      {"cloud_cover_levels", M::WrfGdex, "d612005-hist3d"},
      {"1km_reflectivity", M::WrfGdex, "d612005-hist2d"},
      {"composite_reflectivity_uh", M::WrfGdex, "d612005-hist3d"},
      {"2m_temperature", M::WrfGdex, "d612005-hist2d"},
      {"500mb_height_winds", M::WrfGdex, "d612005-hist3d"},
      {"2m_temperature", M::EcmwfOpenData, "oper"},
      {"500mb_height_winds", M::Aigfs, "pres"},
      {"2m_temperature", M::Aigefs, "sfc/mem000"},
      {"500mb_height_winds", M::Aigefs, "pres/mem000"},
      {"aigefs_spr_500mb_height_stddev", M::Aigefs, "pres/spr"},
      {"aigefs_spr_2m_temperature_stddev", M::Aigefs, "sfc/spr"},
      {"nbm_qmd_2m_temperature_mean", M::Aigefs, "sfc/avg"},
      {"hgefs_spr_500mb_height_stddev", M::Hgefs, "pres/spr"},
      {"nbm_qmd_2m_temperature_mean", M::Hgefs, "sfc/avg"},
      {"href_mean_2m_temperature", M::Href, "ensprod/conus/mean"},
      {"href_prob_pwat_above_25mm", M::Href, "ensprod/conus/prob"},
      {"href_sprd_mslp", M::Href, "ensprod/conus/sprd"},
      {"sref_prob_visibility_below_402m", M::Sref, "ensprod/pgrb212/prob_3hrly"},
      {"2m_temperature", M::Sref, "arw/ctl/pgrb132"},
      {"2m_temperature", M::Nbm, "core/co"},
      {"nbm_qmd_2m_temperature_p90", M::Nbm, "qmd/co"},
      {"2m_temperature", M::Rtma, "2dvaranl_ndfd"},
      {"composite_reflectivity", M::Rrfs, "2dfld-conus"},
      {"500mb_height_winds", M::RrfsPublic, "prs-conus"},
      {"composite_reflectivity", M::RrfsA, "prs-conus"},
      {"500mb_height_winds", M::RrfsA, "prs-conus"},
      {"2m_temperature", M::RrfsFireWx, "2dfld-firewx"},
      {"500mb_height_winds", M::RrfsFireWx, "prs-firewx"},
      {"500mb_height_winds", M::Rap, "awp130pgrb"},
      {"500mb_height_winds", M::Nam, "awip12"},
      {"500mb_height_winds", M::Hiresw, "arw_2p5km/conus"},
      {"500mb_height_winds", M::Gdas, "pgrb2.0p25"},
  };
  // product_of returns std::string, so this compares text and not pointers. The streamed slug and
  // model identify the failing row.
  for (const Case& c : cases) EXPECT_EQ(product_of(c.slug, c.model), c.product) << c.slug << " " << c.model;
}

TEST(FetchPlan, FlagsAndSlug) {
  // The sweeps cast each number below kModelIdCount to a ModelId, so they rely on ids that run
  // from zero without gaps. The counter is a uint8_t and would wrap without ending if the count
  // ever exceeded 255.
  for (std::uint8_t i = 0; i < kModelIdCount; ++i) {
    const auto m = static_cast<ModelId>(i);
    // Upper case and a hyphen are used on purpose: the lookup must accept them, and the plan must
    // report the table's spelling, total_qpf.
    auto p = plot_recipe_fetch_plan("TOTAL-QPF", m);
    if (!p) continue;
    // These three models are fetched as whole files without an index; all others must have both
    // flags off.
    const bool expected = m == M::EcmwfOpenData || m == M::Aifs || m == M::WrfGdex;
    EXPECT_EQ(p->without_index, expected);
    EXPECT_EQ(p->whole_file, expected);
    EXPECT_EQ(p->slug, "total_qpf");
    EXPECT_EQ(p->model, m);
  }
  // The loop skips models that refuse the recipe, so this separate case makes sure that at least
  // one model with the flags set is really checked.
  auto p = plot_recipe_fetch_plan("2m_temperature", M::EcmwfOpenData);
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->without_index && p->whole_file);
}

TEST(FetchPlan, Refusals) {
  auto unknown = plot_recipe_fetch_plan("no_such", M::Hrrr);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().kind, ModelErrorKind::UnknownPlotRecipe);
  EXPECT_EQ(fmt_model_error(unknown.error()), "unknown plot recipe 'no_such'");

  // Every label appears twice in the expected text: once as the prefix added when reasons are
  // grouped, and once inside the reason itself. Because the label is part of the reason, the three
  // reasons differ and stay separate.
  auto href = plot_recipe_fetch_plan("500mb_height_winds", M::Href);
  ASSERT_FALSE(href);
  const std::string tail =
      " is not yet wired for HREF; HREF support is currently limited to explicit `href_sprd_*`, `href_prob_*`, and "
      "`href_mean_*` ensprod recipes";
  EXPECT_EQ(href.error().reason, "500mb Height: 500mb Height" + tail + "; 500mb U Wind: 500mb U Wind" + tail +
                                     "; 500mb V Wind: 500mb V Wind" + tail);
  EXPECT_EQ(href.error().recipe, "500mb_height_winds");

  // The field has a derived-product rule, so the HRRR wording must win over the generic texts
  // about selectors.
  auto theta = plot_recipe_fetch_plan("2m_theta_e_10m_winds", M::Hrrr);
  ASSERT_FALSE(theta);
  EXPECT_EQ(fmt_model_error(theta.error()),
            "plot recipe '2m_theta_e_10m_winds' is not supported for model 'hrrr': 2m AGL Theta-e: 2m Theta-e is "
            "surface-derived rather than native; HRRR exposes it through the derived product 'theta_e_2m_10m_winds' "
            "(legacy plot-recipe slug '2m_theta_e_10m_winds'), not as a direct/native GRIB recipe.");
  // No rule names these flags for NAM, so the refusals come from the selector check. Each text
  // contains its own selector name, which again prevents merging and leaves four entries.
  auto types = plot_recipe_fetch_plan("precipitation_type", M::Nam);
  ASSERT_FALSE(types);
  EXPECT_EQ(types.error().reason,
            "Categorical Rain: selector 'categorical_rain@surface' is not yet supported for model 'nam' by the skarvel "
            "registry/extractor path; Categorical Freezing Rain: selector 'categorical_freezing_rain@surface' is not "
            "yet supported for model 'nam' by the skarvel registry/extractor path; Categorical Ice Pellets: selector "
            "'categorical_ice_pellets@surface' is not yet supported for model 'nam' by the skarvel registry/extractor "
            "path; Categorical Snow: selector 'categorical_snow@surface' is not yet supported for model 'nam' by the "
            "skarvel registry/extractor path");
  // Both recipes are blocked by surface rules that ignore the model, so not one model may plan
  // them.
  for (std::uint8_t i = 0; i < kModelIdCount; ++i) {
    EXPECT_FALSE(plot_recipe_fetch_plan("lightning_flash_density", static_cast<ModelId>(i)));
    EXPECT_FALSE(plot_recipe_fetch_plan("1h_qpf", static_cast<ModelId>(i)));
  }
  EXPECT_TRUE(plot_recipe_fetch_plan("1h_qpf", M::Hrrr).error().reason.find("windowed lane") != std::string::npos);
}

TEST(FetchPlan, GroupsIdenticalReasons) {
  const std::string none = "recipe field does not yet have a skarvel-models FieldSelector binding";
  // The first and third refusals share a reason but are not adjacent. They must still merge into
  // one group, placed where the reason first appeared, with labels joined by a comma and groups by
  // a semicolon.
  const std::vector<FieldBindingError> refusals{
      {none, "a", "Field A"}, {"other", "b", "Field B"}, {none, "c", "Field C"}};
  EXPECT_EQ(group_refusal_reasons(refusals), "Field A, Field C: " + none + "; Field B: other");
  // With nothing refused, the result is an empty string without stray separators.
  EXPECT_EQ(group_refusal_reasons({}), "");
}

TEST(FetchPlan, SelectorsAndPatterns) {
  auto p = plot_recipe_fetch_plan("mslp_10m_winds", M::Hrrr);
  ASSERT_TRUE(p);
  const auto sel = plan_selectors(*p);
  // Stops the test on a wrong size, since the lines below index into the vector.
  ASSERT_EQ(sel.size(), 3u);
  EXPECT_EQ(sel[0], FieldSelector::mean_sea_level(CanonicalField::PressureReducedToMeanSeaLevel));
  EXPECT_EQ(sel[2], FieldSelector::height_agl(CanonicalField::VWind, 10));
  // Patterns are flattened in field order. The pressure field offers three alternative names and
  // each wind component one, so three fields give 3 + 1 + 1 = 5 patterns.
  EXPECT_EQ(plan_grib_patterns(*p),
            (std::vector<std::string_view>{"PRMSL:mean sea level", "MSLMA:mean sea level", "MSLET:mean sea level",
                                           "UGRD:10 m above ground", "VGRD:10 m above ground"}));
  auto types = plot_recipe_fetch_plan("precipitation_type", M::Hrrr);
  ASSERT_TRUE(types);
  // Freezing rain has two possible names, so four fields give 1 + 2 + 1 + 1 = 5 patterns.
  EXPECT_EQ(plan_grib_patterns(*types), (std::vector<std::string_view>{"CRAIN:surface", "CFRZR:surface", "FRZR:surface",
                                                                       "CICEP:surface", "CSNOW:surface"}));
  EXPECT_EQ(types->product, "sfc");
}

// Store requirements depend on the slug alone; no model is passed and no binding rule is applied.
TEST(FetchPlan, StoreRequirements) {
  auto levels = plot_recipe_store_requirements("cloud_cover_levels");
  ASSERT_TRUE(levels);
  ASSERT_EQ(levels->size(), 3u);
  EXPECT_EQ((*levels)[1].field_key, "middle_cloud_cover");
  EXPECT_EQ((*levels)[2].selector, FieldSelector::entire_atmosphere(CanonicalField::HighCloudCover));
  // This recipe is refused as a direct fetch, yet its requirement is still listed, with the
  // selector left empty.
  auto heat = plot_recipe_store_requirements("2m_heat_index");
  ASSERT_TRUE(heat);
  ASSERT_EQ(heat->size(), 1u);
  EXPECT_EQ((*heat)[0].field_key, "heat_index_2m_agl");
  EXPECT_FALSE((*heat)[0].selector);
  auto bad = plot_recipe_store_requirements("2m_temprature");
  ASSERT_FALSE(bad);
  EXPECT_EQ(fmt_model_error(bad.error()), "unknown plot recipe '2m_temprature'");
}

// Every model against every recipe: plans succeed or refuse with the
// recipe's own slug and a non-empty reason; nothing else happens.
TEST(FetchPlan, SweepEveryModelAndRecipe) {
  // Counts successes so that the sweep cannot pass when every pair is refused.
  std::size_t planned = 0;
  for (const PlotRecipe& r : plot_recipe_slugs()) {
    for (std::uint8_t i = 0; i < kModelIdCount; ++i) {
      auto p = plot_recipe_fetch_plan(r.slug, static_cast<ModelId>(i));
      if (p) {
        ++planned;
        EXPECT_FALSE(p->product.empty());
        // One selector per field must come out, because a field without a selector is refused
        // before a plan exists.
        EXPECT_EQ(plan_selectors(*p).size(), p->fields.size());
      } else {
        // Slugs come from the table itself, so an unknown-recipe error here would mean that lookup
        // and table disagree.
        EXPECT_EQ(p.error().kind, ModelErrorKind::UnsupportedPlotRecipe);
        EXPECT_EQ(p.error().recipe, r.slug);
        EXPECT_FALSE(p.error().reason.empty());
      }
    }
  }
  EXPECT_GT(planned, 0u);
}

// A model's recipes come in table order, each one it can plan; HRRR serves
// the 2 m temperature map and the ensemble-mean recipes are HREF's alone.
TEST(FetchPlan, RecipesForAModelAreThoseItCanPlan) {
  const auto hrrr = plot_recipes_for_model(ModelId::Hrrr);
  // A positive and a negative case are checked for the same model, so a list holding everything or
  // nothing would fail.
  EXPECT_NE(std::find(hrrr.begin(), hrrr.end(), "2m_temperature"), hrrr.end());
  EXPECT_EQ(std::find(hrrr.begin(), hrrr.end(), "href_mean_2m_temperature"), hrrr.end());
  const auto href = plot_recipes_for_model(ModelId::Href);
  EXPECT_NE(std::find(href.begin(), href.end(), "href_mean_2m_temperature"), href.end());
  for (std::uint8_t i = 0; i < kModelIdCount; ++i) {
    const auto model = static_cast<ModelId>(i);
    // The cursor is declared outside the slug loop and only moves forward. A slug that comes too
    // early in the table is no longer found: row runs to the end and the bound check below fails.
    std::size_t row = 0;
    const auto table = plot_recipe_slugs();
    for (const std::string& slug : plot_recipes_for_model(model)) {
      // The list and the planner must agree: a listed slug that the planner refuses is an error.
      EXPECT_TRUE(plot_recipe_fetch_plan(slug, model).has_value()) << slug;
      while (row < table.size() && table[row].slug != slug) ++row;
      EXPECT_LT(row, table.size()) << slug << " out of table order for model " << int{i};
    }
  }
}

}  // namespace
}  // namespace skarvel::models
