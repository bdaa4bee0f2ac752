/*
 * Checks the plot recipe table from three sides: slug normalisation, lookup by slug or alias, and
 * the contents of chosen rows. A query is trimmed, lower-cased and given underscores before it is
 * matched, and a hit is a pointer into the table itself. Row tests go through one helper and then
 * compare title, style, fill field and the optional contour and barb fields. Ensemble and
 * probability rows get further checks on the product inside the fill selector, because that is
 * where the statistic and the thresholds live.
 */
#include "skarvel/models/plot_recipe.hpp"

#include <gtest/gtest.h>

#include <set>

namespace skarvel::models {
namespace {

// Looks up a slug for the row tests. A miss is recorded with EXPECT_NE because ASSERT_NE returns
// without a value and so cannot be used in a function that returns a reference.
const PlotRecipe& row(std::string_view slug) {
  const PlotRecipe* r = find_plot_recipe(slug);
  EXPECT_NE(r, nullptr) << slug;
  // Static, so the reference returned on a miss stays valid after the call.
  static const PlotRecipe empty{};
  return r != nullptr ? *r : empty;
}

TEST(PlotRecipeTable, HoldsUniqueNormalisedSlugsInOrder) {
  const auto table = plot_recipe_slugs();
  ASSERT_EQ(table.size(), 232u);
  EXPECT_EQ(table.front().slug, "200mb_height_winds");
  EXPECT_EQ(table.back().slug, "smoke_column");
  std::set<std::string> seen;
  for (const PlotRecipe& r : table) {
    EXPECT_TRUE(seen.insert(r.slug).second) << r.slug;
    // Stored slugs must already be in normal form, since queries are normalised before they are
    // compared and a slug with a capital or a hyphen would be out of reach.
    EXPECT_EQ(normalize_recipe_slug(r.slug), r.slug);
    // Comparing addresses shows that the lookup returns the table's own row, and that no alias or
    // other row captures the slug.
    EXPECT_EQ(find_plot_recipe(r.slug), &r);
  }
  EXPECT_EQ(plot_recipe_slugs().data(), table.data());
}

TEST(PlotRecipeTable, Normalisation) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Spaces are trimmed at the ends, including U+00A0 and U+3000, while inner hyphens and dots
  // become underscores. An inner tab stays as it is, and lower-casing covers ASCII only, so the
  // bytes C3 84 pass through. The no-break space literal is separate from ABC because those
  // letters are hex digits and would extend the escape.
  const Case cases[] = {
      {"  Composite-Reflectivity \t", "composite_reflectivity"},
      {"2m.temperature", "2m_temperature"},
      {"2m\ttemperature", "2m\ttemperature"},
      {"\xC2\xA0"
       "ABC\xE3\x80\x80",
       "abc"},
      {"\xC3\x84x", "\xC3\x84x"},
      {"", ""},
      {" \n ", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(normalize_recipe_slug(c.in), c.out) << c.in;
}

TEST(PlotRecipeTable, LookupAndAliases) {
  struct Case {
    const char* query;
    const char* slug;  // null: nothing found
  };
  // Aliases are matched in normal form, so surface wind works with a space. The short vorticity
  // names exist for 500, 700 and 850 mb; at 200 and 300 mb they find nothing. An inner tab
  // survives normalisation and so misses, and blank queries match no row.
  const Case cases[] = {
      {" COMPOSITE-reflectivity ", "composite_reflectivity"},
      {"10M WIND", "10m_wind_speed_and_direction"},
      {"wind_10m", "10m_wind_speed_and_direction"},
      {"10m_winds", "10m_wind_speed_and_direction"},
      {"surface wind", "10m_wind_speed_and_direction"},
      {"surface_winds", "10m_wind_speed_and_direction"},
      {"10m_wind_speed", "10m_wind_speed_and_direction"},
      {"500mb_vorticity_height_winds", "500mb_absolute_vorticity_height_winds"},
      {"700mb-vorticity-height-winds", "700mb_absolute_vorticity_height_winds"},
      {"850mb_vorticity_height_winds", "850mb_absolute_vorticity_height_winds"},
      {"200mb_vorticity_height_winds", nullptr},
      {"300mb_vorticity_height_winds", nullptr},
      {"2m.temperature", "2m_temperature"},
      {"2m\ttemperature", nullptr},
      {"", nullptr},
      {" \t ", nullptr},
      {"2m_temperaturé", nullptr},
      {"smoke_column ", "smoke_column"},
  };
  for (const Case& c : cases) {
    const PlotRecipe* r = find_plot_recipe(c.query);
    if (c.slug == nullptr) {
      EXPECT_EQ(r, nullptr) << c.query;
    } else {
      // Must stop here on a miss, because the next check dereferences the pointer.
      ASSERT_NE(r, nullptr) << c.query;
      EXPECT_EQ(r->slug, c.slug);
    }
  }
}

// Odd input never crashes the lookup: invalid UTF-8, control bytes, NUL,
// very long texts, every Unicode space around a slug.
TEST(PlotRecipeTable, LookupSweep) {
  // The NUL entry passes an explicit length, since a std::string built from the bare literal would
  // end at the NUL and be empty.
  const std::string odd[] = {std::string("\xff\xfe"),     std::string("\xc3"),      std::string("2m_temperature\xff"),
                             std::string("\x00", 1),      std::string(100000, 'a'), std::string(5000, ' '),
                             std::string("\xe2\x80\xa8"), std::string("--..  "),    std::string("_")};
  for (const std::string& q : odd) EXPECT_EQ(find_plot_recipe(q), nullptr);
  // These spaces take one, two or three bytes in UTF-8, so trimming has to remove whole code
  // points at both ends. The capital V also needs lower-casing before the slug matches.
  for (const char* space :
       {"\t", "\n", "\v", "\f", "\r", " ", "\xc2\x85", "\xc2\xa0", "\xe1\x9a\x80", "\xe2\x80\x80", "\xe2\x80\x8a",
        "\xe2\x80\xa8", "\xe2\x80\xa9", "\xe2\x80\xaf", "\xe2\x81\x9f", "\xe3\x80\x80"}) {
    const std::string q = std::string(space) + "Visibility" + space;
    const PlotRecipe* r = find_plot_recipe(q);
    ASSERT_NE(r, nullptr) << q;
    EXPECT_EQ(r->slug, "visibility");
  }
  // A zero-width space is not white space.
  EXPECT_EQ(find_plot_recipe("\xe2\x80\x8bvisibility"), nullptr);
}

TEST(PlotRecipeTable, UpperAirFamilies) {
  const PlotRecipe& h = row("500mb_height_winds");
  EXPECT_EQ(h.title, "500mb Height / Winds");
  EXPECT_EQ(h.style, WeatherStyle::Height);
  EXPECT_EQ(h.fill.field_key, "height_500mb");
  // Contour and barbs are optional, so they are required here before being dereferenced below.
  ASSERT_TRUE(h.contour && h.barb_u && h.barb_v);
  EXPECT_EQ(h.contour->field_key, "height_500mb");
  EXPECT_EQ(h.barb_u->grib_patterns, std::vector<std::string>{"UGRD:500 mb"});
  EXPECT_EQ(h.barb_v->label, "500mb V Wind");
  EXPECT_EQ(h.fill.level, 500u);
  EXPECT_EQ(h.fill.level_kind, 4);
  EXPECT_EQ(h.fill.family, ProductFamily::Pressure);

  // Fill and contour differ here: vorticity is the fill, and height at the same 850 mb level is
  // the contour. In the height recipe above, one field serves as both.
  const PlotRecipe& v = row("850mb_absolute_vorticity_height_winds");
  EXPECT_EQ(v.title, "850mb Absolute Vorticity / Height / Winds");
  EXPECT_EQ(v.style, WeatherStyle::Vorticity);
  EXPECT_EQ(v.fill.grib_patterns, std::vector<std::string>{"ABSV:850 mb"});
  EXPECT_EQ(v.contour->field_key, "height_850mb");
  // The title shortens the field to RH but the fill label spells it out, so the two texts are
  // checked separately.
  EXPECT_EQ(row("700mb_rh_height_winds").title, "700mb RH / Height / Winds");
  EXPECT_EQ(row("700mb_rh_height_winds").fill.label, "700mb Relative Humidity");
  EXPECT_EQ(row("850mb_dewpoint_height_winds").style, WeatherStyle::Dewpoint);
}

TEST(PlotRecipeTable, SurfaceAndOwnRows) {
  const PlotRecipe& m = row("mslp_10m_winds");
  EXPECT_EQ(m.title, "MSLP / 10m Winds");
  EXPECT_EQ(m.style, WeatherStyle::Winds);
  // Three GRIB names can carry this field, and the vector comparison fixes their order as well as
  // their content.
  EXPECT_EQ(m.fill.grib_patterns,
            (std::vector<std::string>{"PRMSL:mean sea level", "MSLMA:mean sea level", "MSLET:mean sea level"}));
  EXPECT_EQ(m.fill.level_kind, 1);
  EXPECT_FALSE(m.fill.level);
  const PlotRecipe& w = row("10m_wind_speed_and_direction");
  EXPECT_FALSE(w.contour);
  EXPECT_EQ(w.barb_u->field_key, "u_10m_agl");
  EXPECT_EQ(row("10m_wind_gusts").fill.grib_patterns,
            (std::vector<std::string>{"GUST:surface", "GUST:10 m above ground"}));
  const PlotRecipe& uh = row("composite_reflectivity_uh");
  EXPECT_EQ(uh.contour->field_key, "updraft_helicity");
  EXPECT_FALSE(uh.barb_u);
  EXPECT_EQ(row("uh_2to5km").fill.grib_patterns,
            (std::vector<std::string>{"MXUPHL:5000-2000", "UPHL:5000-2000", "UHEL:"}));
  // This row has no selector and no patterns, so it names no single GRIB field; the binding check
  // refuses it for want of a selector.
  const PlotRecipe& levels = row("cloud_cover_levels");
  EXPECT_FALSE(levels.fill.selector);
  EXPECT_TRUE(levels.fill.grib_patterns.empty());
  EXPECT_EQ(levels.title, "Cloud Cover, Levels");
  // Theta-e lacks a fill selector too, yet keeps its 2 m level and its barbs, so a missing
  // selector does not mean an empty row.
  const PlotRecipe& theta = row("2m_theta_e_10m_winds");
  EXPECT_FALSE(theta.fill.selector);
  EXPECT_EQ(theta.fill.level, 2u);
  EXPECT_TRUE(theta.barb_v);
  // The field key need not repeat the slug: 1h_qpf is stored as one_hour_qpf.
  EXPECT_EQ(row("1h_qpf").fill.field_key, "one_hour_qpf");
  EXPECT_EQ(row("smoke_pm25_native").fill.label, "8m AGL Smoke Mass Density");
  EXPECT_EQ(row("smoke_pm25_native").fill.family, ProductFamily::Native);
  EXPECT_EQ(row("simulated_ir_satellite").fill.level_kind, 6);
  EXPECT_EQ(row("lightning_flash_density").fill.level, 1u);
  EXPECT_EQ(row("1km_reflectivity").fill.level, 1000u);
  EXPECT_EQ(row("probability_of_precipitation").style, WeatherStyle::Rh);
  EXPECT_EQ(row("categorical_freezing_rain").fill.grib_patterns,
            (std::vector<std::string>{"CFRZR:surface", "FRZR:surface"}));
}

TEST(PlotRecipeTable, GefsRows) {
  const PlotRecipe& a = row("gefs_avg_mslp_10m_winds");
  EXPECT_EQ(a.title, "GEFS MSLP / 10m Winds Mean");
  // Slugs say avg and spr where field keys say mean and spread. GEFS spread keys also end in
  // _stddev, as in gefs_spread_height_500mb_stddev.
  EXPECT_EQ(a.fill.field_key, "gefs_mean_pressure_reduced_to_mean_sea_level");
  EXPECT_EQ(a.fill.label, "GEFS MSLP Mean");
  EXPECT_EQ(a.fill.grib_patterns, std::vector<std::string>{"PRMSL:mean sea level"});
  EXPECT_EQ(a.barb_u->field_key, "gefs_mean_u_10m_agl");
  // The ensemble mean applies to barbs and contour as well as to the fill, so the layers of one
  // plot describe the same statistic.
  EXPECT_EQ(a.barb_u->selector->product.kind, ProductKind::EnsembleMean);
  EXPECT_EQ(a.contour->selector->product.kind, ProductKind::EnsembleMean);
  const PlotRecipe& s = row("gefs_spr_500mb_height_stddev");
  EXPECT_EQ(s.fill.field_key, "gefs_spread_height_500mb_stddev");
  EXPECT_EQ(s.fill.label, "GEFS 500mb Height Spread");
  EXPECT_EQ(s.title, "GEFS 500mb Height Spread");
  EXPECT_EQ(s.fill.selector->product.kind, ProductKind::EnsembleStandardDeviation);
  EXPECT_FALSE(s.contour);
  EXPECT_EQ(row("gefs_avg_6h_qpf").title, "GEFS 6h QPF Mean");
  EXPECT_EQ(row("gefs_spr_6h_qpf_stddev").title, "GEFS 6h QPF Spread");
  EXPECT_EQ(row("gefs_spr_6h_qpf_stddev").fill.field_key, "gefs_spread_6h_qpf_stddev");
  EXPECT_EQ(row("gefs_avg_cloud_cover").title, "GEFS Cloud Cover Mean");
  EXPECT_EQ(row("gefs_avg_cloud_cover").fill.label, "GEFS Total Cloud Cover Mean");
  EXPECT_EQ(row("gefs_spr_cloud_cover_stddev").title, "GEFS Cloud Cover Spread");
  EXPECT_EQ(row("gefs_spr_cloud_cover_stddev").fill.label, "GEFS Total Cloud Cover Spread");
  const PlotRecipe& rh = row("gefs_spr_500mb_rh_stddev");
  EXPECT_EQ(rh.title, "GEFS 500mb RH Spread");
  EXPECT_EQ(rh.fill.label, "GEFS 500mb Relative Humidity Spread");
  EXPECT_EQ(rh.fill.field_key, "gefs_spread_rh_500mb_stddev");
}

TEST(PlotRecipeTable, OtherEnsembleRows) {
  EXPECT_EQ(row("aigefs_spr_mslp_stddev").title, "AI-GEFS MSLP Spread");
  EXPECT_EQ(row("aigefs_spr_mslp_stddev").fill.field_key, "aigefs_spread_pressure_reduced_to_mean_sea_level_stddev");
  EXPECT_EQ(row("aigefs_spr_mslp_stddev").fill.grib_patterns, std::vector<std::string>{"PRMSL:mean sea level"});
  EXPECT_EQ(row("hgefs_spr_6h_qpf_stddev").title, "HGEFS 6h QPF Spread");
  EXPECT_EQ(row("href_mean_2m_temperature").title, "HREF 2m AGL Temperature Mean");
  EXPECT_EQ(row("href_mean_2m_temperature").fill.field_key, "href_mean_temperature_2m_agl");
  EXPECT_EQ(row("href_sprd_mslp").fill.grib_patterns, std::vector<std::string>{"MSLET:mean sea level"});
  // HREF spread uses EnsembleSpread, not the EnsembleStandardDeviation of the GEFS row, so code
  // that looks for spread must handle both kinds.
  EXPECT_EQ(row("href_sprd_mslp").fill.selector->product.kind, ProductKind::EnsembleSpread);
  EXPECT_EQ(row("refs_sprd_mslp").title, "REFS MSLP Spread");
  EXPECT_EQ(row("refs_sprd_mslp").fill.field_key, "refs_spread_pressure_reduced_to_mean_sea_level");
  // REFS lists MSLET first and PRMSL second, where the HREF row lists MSLET alone.
  EXPECT_EQ(row("refs_sprd_mslp").fill.grib_patterns,
            (std::vector<std::string>{"MSLET:mean sea level", "PRMSL:mean sea level"}));
  const PlotRecipe& q = row("nbm_qmd_10m_wind_speed_p05");
  EXPECT_EQ(q.title, "NBM QMD 10m AGL Wind Speed P05");
  EXPECT_EQ(q.fill.field_key, "qmd_wind_speed_10m_agl_p05");
  // The p05 suffix becomes the numeric percentile 5.
  EXPECT_EQ(q.fill.selector->product, ProductSelector::of_percentile(5));
  EXPECT_EQ(row("nbm_qmd_2m_temperature_mean").title, "NBM QMD 2m AGL Temperature Mean");
  EXPECT_EQ(row("nbm_qmd_2m_dewpoint_stddev").title, "NBM QMD 2m AGL Dewpoint Std Dev");
  EXPECT_EQ(row("nbm_qmd_10m_wind_gust_mean").fill.grib_patterns, std::vector<std::string>{"GUST:10 m above ground"});
}

TEST(PlotRecipeTable, ProbabilityRows) {
  struct Case {
    const char* slug;
    const char* title;
    const char* key;
    // Limits are in thousandths of the unit in the title. An above row sets lower and a below row
    // sets upper, with the other left empty: 270p928k gives an upper limit of 270928.
    std::optional<std::int64_t> lower, upper;
  };
  const Case cases[] = {
      {"nbm_qmd_prob_2m_temperature_below_270p928k", "NBM QMD Probability 2m AGL Temperature < 270.928 K",
       "qmd_probability_temperature_2m_agl_lt_270p928k", std::nullopt, 270928},
      {"refs_prob_uh_2to5km_above_25", "REFS Probability 2-5 km Updraft Helicity > 25",
       "refs_probability_updraft_helicity_2to5km_gt_25", 25000, std::nullopt},
      {"refs_prob_2m_temperature_below_273p15k", "REFS Probability 2m Temperature < 273.15 K",
       "refs_probability_temperature_2m_agl_lt_273p15k", std::nullopt, 273150},
      {"refs_prob_pwat_above_25mm", "REFS Probability Precipitable Water > 25 mm",
       "refs_probability_precipitable_water_gt_25mm", 25000, std::nullopt},
      {"refs_prob_qpf_above_12p7mm", "REFS Probability Total QPF > 12.7 mm", "refs_probability_total_qpf_gt_12p7mm",
       12700, std::nullopt},
      {"refs_prob_visibility_below_1600m", "REFS Probability Visibility < 1600 m",
       "refs_probability_visibility_surface_lt_1600m", std::nullopt, 1600000},
      {"refs_prob_10m_wind_speed_above_15p4ms", "REFS Probability 10m Wind Speed > 15.4 m/s",
       "refs_probability_wind_speed_10m_agl_gt_15p4ms", 15400, std::nullopt},
      {"sref_prob_850mb_temperature_below_273k", "SREF Probability 850mb Temperature < 273 K",
       "sref_probability_temperature_850mb_lt_273k", std::nullopt, 273000},
      {"nbm_qmd_prob_10m_wind_speed_above_8p7456ms", "NBM QMD Probability 10m AGL Wind Speed > 8.7456 m/s",
       "qmd_probability_wind_speed_10m_agl_gt_8p7456ms", 8746, std::nullopt},
      {"nbm_qmd_prob_10m_wind_speed_above_11p3177ms", "NBM QMD Probability 10m AGL Wind Speed > 11.3177 m/s",
       "qmd_probability_wind_speed_10m_agl_gt_11p3177ms", 11318, std::nullopt},
      {"nbm_qmd_prob_10m_wind_gust_above_17p4911ms", "NBM QMD Probability 10m AGL Wind Gust > 17.4911 m/s",
       "qmd_probability_wind_gust_10m_agl_gt_17p4911ms", 17491, std::nullopt},
  };
  // Fractions of a thousandth are rounded to nearest, not cut off: 8.7456 scales to 8745.6 and is
  // stored as 8746, while 17.4911 scales to 17491.1 and is stored as 17491.
  for (const Case& c : cases) {
    const PlotRecipe& r = row(c.slug);
    EXPECT_EQ(r.title, c.title);
    EXPECT_EQ(r.fill.label, c.title);
    EXPECT_EQ(r.fill.field_key, c.key);
    EXPECT_EQ(r.style, WeatherStyle::Probability);
    ASSERT_TRUE(r.fill.selector);
    EXPECT_EQ(r.fill.selector->product.kind, ProductKind::Probability);
    EXPECT_EQ(r.fill.selector->product.probability.lower_limit_milli, c.lower) << c.slug;
    EXPECT_EQ(r.fill.selector->product.probability.upper_limit_milli, c.upper) << c.slug;
    EXPECT_FALSE(r.fill.selector->product.probability.probability_type);
  }
  EXPECT_EQ(row("href_prob_uh_2to5km_above_75").fill.grib_patterns, std::vector<std::string>{"MXUPHL:5000-2000"});
  EXPECT_EQ(row("href_prob_uh_2to5km_above_75").fill.family, ProductFamily::Native);
  EXPECT_EQ(row("sref_prob_850mb_temperature_below_273k").fill.family, ProductFamily::Pressure);
}

TEST(PlotRecipeTable, StyleTexts) {
  EXPECT_EQ(weather_style_text(WeatherStyle::Cape), "weather_cape");
  EXPECT_EQ(weather_style_text(WeatherStyle::Pressure), "weather_pressure");
  EXPECT_EQ(weather_style_text(WeatherStyle::Terrain), "weather_terrain");
  EXPECT_EQ(product_family_text(ProductFamily::Subhourly), "subhourly");
  // Subhourly has a text form, but no recipe in the table may use it as its fill family.
  for (const PlotRecipe& r : plot_recipe_slugs()) EXPECT_NE(r.fill.family, ProductFamily::Subhourly);
}

}  // namespace
}  // namespace skarvel::models
