/*
 * Checks the direct recipe catalogue as a whole list, then field by field for rows picked out by
 * slug. A row's units, family text, tags and opt-in flag sit in its descriptor, while style and
 * notes sit on the entry itself. Rows the listing leaves out are converted straight from the plot
 * recipe table, which is how their lane hints get covered, next to the legacy alias lookup. The
 * last test stands apart and pins the slug prefixes that mark an ensemble family.
 */
#include "skarvel/models/recipe_catalog.hpp"

#include <gtest/gtest.h>

namespace skarvel::models {
namespace {

// The result points into the caller's vector, so that vector has to outlive it; a slug that is
// absent gives null.
const DirectRecipeEntry* entry(const std::vector<DirectRecipeEntry>& all, std::string_view slug) {
  for (const DirectRecipeEntry& e : all)
    if (e.slug == slug) return &e;
  return nullptr;
}

TEST(RecipeCatalog, Listing) {
  const auto all = direct_recipe_catalog();
  // Fatal on a mismatch, since front() and back() below have no meaning on an empty vector.
  ASSERT_EQ(all.size(), 228u);
  EXPECT_EQ(all.front().slug, "200mb_height_winds");
  EXPECT_EQ(all.back().slug, "smoke_column");
  // Having a plot recipe is not enough to be listed: 1h_qpf and 2m_heat_index are looked up in
  // that table by LegacyRowsDirectly.
  for (const char* s : {"1h_qpf", "2m_heat_index", "2m_wind_chill", "2m_theta_e_10m_winds"})
    EXPECT_EQ(entry(all, s), nullptr) << s;
  for (const DirectRecipeEntry& e : all) {
    EXPECT_EQ(e.key, e.slug);
    EXPECT_EQ(e.word, 0u);
    EXPECT_TRUE(e.subtitle.empty());
    EXPECT_TRUE(e.legacy_aliases.empty());
    ASSERT_TRUE(e.descriptor.identity);
    EXPECT_EQ(e.descriptor.identity->slug, e.slug);
    EXPECT_EQ(e.descriptor.identity->lane, 0);
    EXPECT_TRUE(e.descriptor.identity->aliases.empty());
    EXPECT_FALSE(e.descriptor.extra_text);
    EXPECT_FALSE(e.flag_a || e.flag_b);
  }
}

TEST(RecipeCatalog, Entries) {
  const auto all = direct_recipe_catalog();
  const DirectRecipeEntry& t = *entry(all, "2m_temperature");
  EXPECT_EQ(t.descriptor.units, "K");
  EXPECT_EQ(t.descriptor.family_text, "surface");
  EXPECT_EQ(t.style, "weather_temperature");
  EXPECT_TRUE(t.descriptor.tags.empty());
  EXPECT_FALSE(t.descriptor.opt_in);
  EXPECT_EQ(t.descriptor.code_a, 2);
  EXPECT_EQ(t.descriptor.code_b, 0);
  EXPECT_EQ(t.descriptor.code_c, 1);

  const DirectRecipeEntry& p = *entry(all, "nbm_qmd_prob_2m_temperature_below_273p15k");
  EXPECT_EQ(p.descriptor.units, "%");
  EXPECT_EQ(p.descriptor.tags, std::vector<std::uint8_t>{3});
  EXPECT_TRUE(p.descriptor.opt_in);
  EXPECT_EQ(p.style, "weather_probability");

  const DirectRecipeEntry& c = *entry(all, "cloud_cover_levels");
  EXPECT_FALSE(c.descriptor.selector);
  EXPECT_FALSE(c.descriptor.units);
  EXPECT_EQ(c.descriptor.tags, std::vector<std::uint8_t>{1});
  EXPECT_EQ(c.style, "weather_panel_grid");
  ASSERT_EQ(c.notes.size(), 1u);
  EXPECT_EQ(c.notes[0],
            "Rendered as an accurate HRRR direct composite panel over low, middle, and high cloud-cover component "
            "fields");
  EXPECT_EQ(entry(all, "precipitation_type")->style, "weather_panel_grid");
  EXPECT_EQ(entry(all, "precipitation_type")->notes.size(), 1u);

  // Tag 1 alone does not settle the style: cloud_cover_levels carries it too, yet has the panel
  // grid style and a note.
  const DirectRecipeEntry& uh = *entry(all, "composite_reflectivity_uh");
  EXPECT_EQ(uh.descriptor.tags, std::vector<std::uint8_t>{1});
  EXPECT_EQ(uh.style, "weather_reflectivity");
  EXPECT_TRUE(uh.notes.empty());

  const DirectRecipeEntry& ir = *entry(all, "simulated_ir_satellite");
  EXPECT_TRUE(ir.descriptor.opt_in);
  EXPECT_TRUE(ir.descriptor.tags.empty());
  EXPECT_EQ(ir.descriptor.units, "K");
  EXPECT_EQ(ir.descriptor.family_text, "native");
  EXPECT_TRUE(entry(all, "lightning_flash_density")->descriptor.opt_in);
}

TEST(RecipeCatalog, LegacyRowsDirectly) {
  const DirectRecipeEntry q = direct_recipe_entry(*find_plot_recipe("1h_qpf"));
  EXPECT_EQ(q.descriptor.tags, std::vector<std::uint8_t>{2});
  EXPECT_EQ(q.descriptor.lane_hint, 2);
  EXPECT_EQ(q.descriptor.code_a, 1);
  EXPECT_EQ(q.descriptor.code_b, 1);
  EXPECT_EQ(q.descriptor.code_c, 1);
  EXPECT_EQ(direct_recipe_entry(*find_plot_recipe("2m_heat_index")).descriptor.lane_hint, 1);
  const auto aliases = legacy_aliases_for(2, "qpf_1h");
  ASSERT_EQ(aliases.size(), 1u);
  EXPECT_EQ(aliases[0].legacy_slug, "1h_qpf");
  EXPECT_EQ(aliases[0].title, "1h QPF");
  EXPECT_EQ(legacy_aliases_for(1, "heat_index_2m").size(), 1u);
  // Lane and slug must both match: heat_index_2m has one alias in lane 1 and none in lane 0.
  EXPECT_TRUE(legacy_aliases_for(0, "heat_index_2m").empty());
  ProductDescriptor d;
  d.identity = ProductIdentity{"old", 1, {"x"}};
  // The new identity replaces the old one whole, so alias x is dropped rather than merged.
  d = with_identity(d, ProductIdentity{"new", 0, {}});
  EXPECT_EQ(d.identity->slug, "new");
  EXPECT_TRUE(d.identity->aliases.empty());
}

TEST(EnsembleFamily, Prefixes) {
  EXPECT_TRUE(is_ensemble_family_slug("gefs_avg_x"));
  // The slug must go on past the prefix: gefs_avg_x passes, bare gefs_avg does not. Matching is
  // case-sensitive.
  EXPECT_FALSE(is_ensemble_family_slug("gefs_avg"));
  EXPECT_FALSE(is_ensemble_family_slug("GEFS_AVG_X"));
  EXPECT_FALSE(is_ensemble_family_slug(""));
  EXPECT_TRUE(is_ensemble_family_slug("refs_prob_qpf_above_1mm"));
  EXPECT_FALSE(is_ensemble_family_slug("refs_mean_x"));
}

}  // namespace
}  // namespace skarvel::models
