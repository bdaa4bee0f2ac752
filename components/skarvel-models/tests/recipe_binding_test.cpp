/*
 * Checks which recipe fields a model can serve and the exact sentence given when it cannot. The
 * binding check takes a field and a model and returns an empty optional for a served pair, or a
 * record with the reason for a refusal. Several refusals can fit one pair, so the cases also fix
 * which one is reported. The last test asks the selector registry directly about fields, levels
 * and products per model, without the recipe sentences.
 */
#include "skarvel/models/recipe_binding.hpp"

#include <gtest/gtest.h>

namespace skarvel::models {
namespace {

// Returns a reference into the recipe table. The slug must exist, because the lookup result is
// dereferenced directly.
const RecipeField& fill(std::string_view slug) { return find_plot_recipe(slug)->fill; }

// Folds both outcomes into one string, so served pairs can sit in the same case table as refusals.
// The angle brackets keep the marker distinct from the real sentences.
std::string reason(const RecipeField& f, ModelId m) {
  auto r = check_recipe_field_binding(f, m);
  return r ? r->reason : std::string("<served>");
}

TEST(RecipeBinding, Sentences) {
  using M = ModelId;
  // The fields below are copies, some with only the family changed, which isolates its effect on
  // the choice of sentence. With family Surface, the REFS probability field on HREF gets the
  // REFS-only sentence instead of the general HREF one.
  RecipeField refs_native = fill("refs_prob_uh_2to5km_above_25");
  RecipeField refs_surface = refs_native;
  refs_surface.family = ProductFamily::Surface;
  RecipeField href_spread_native = fill("href_sprd_2m_temperature");
  // With family Native, the HREF spread field on GFS passes the ensprod sentence by and ends at
  // the selector refusal.
  href_spread_native.family = ProductFamily::Native;
  RecipeField pop_pressure = fill("probability_of_precipitation");
  // Under Pressure this field is served on GFS, though the unmodified field is refused there.
  pop_pressure.family = ProductFamily::Pressure;
  struct Case {
    RecipeField field;
    ModelId model;
    const char* text;
  };
  // The same 500mb Height field gets the general HREF sentence on one model and the
  // pressure-product sentence on NBM. Wording can vary by model within one rule too: column smoke
  // on RRFS speaks of the native GRIB signature, on GFS of the native smoke GRIB signature. Texts
  // are compared in full, so even that small difference has to be kept.
  const Case cases[] = {
      {fill("500mb_height_winds"), M::Href,
       "500mb Height is not yet wired for HREF; HREF support is currently limited to explicit `href_sprd_*`, "
       "`href_prob_*`, and `href_mean_*` ensprod recipes"},
      {fill("500mb_height_winds"), M::Nbm,
       "500mb Height requires an isobaric-pressure product; model 'nbm' is currently wired only through surface/core "
       "grids in skarvel v0.5"},
      {refs_native, M::Href,
       "REFS Probability 2-5 km Updraft Helicity > 25 is not yet wired for HREF; HREF support is currently limited to "
       "explicit `href_sprd_*`, `href_prob_*`, and `href_mean_*` ensprod recipes"},
      {refs_surface, M::Href,
       "REFS Probability 2-5 km Updraft Helicity > 25 is only verified for REFS enspost fields right now; do not "
       "route this recipe through model 'href'"},
      {fill("href_sprd_2m_temperature"), M::Gfs,
       "HREF 2m AGL Temperature Spread is only verified for HREF ensprod spread fields right now; do not route this "
       "recipe through model 'gfs'"},
      {href_spread_native, M::Gfs,
       "selector 'temperature@2m_agl:ensemble_spread' is not yet supported for model 'gfs' by the skarvel "
       "registry/extractor path"},
      {fill("terrain_height"), M::Href,
       "Terrain Height is not yet wired for HREF; HREF support is currently limited to explicit `href_sprd_*`, "
       "`href_prob_*`, and `href_mean_*` ensprod recipes"},
      {fill("terrain_height"), M::Rtma, "<served>"},
      {fill("composite_reflectivity"), M::Hgefs,
       "selector 'composite_reflectivity@entire_atmosphere' is not yet supported for model 'hgefs' by the skarvel "
       "registry/extractor path"},
      {fill("composite_reflectivity"), M::Gfs,
       "Composite Reflectivity is not wired for model 'gfs'; skarvel-models only has native convective product fetch "
       "planning for HRRR/RRFS-A right now"},
      {pop_pressure, M::Gfs, "<served>"},
      {fill("probability_of_precipitation"), M::Gfs,
       "Probability of Precipitation is only verified for NBM core APCP probability fields right now; add a "
       "model-specific idx/GRIB signature test before exposing it for 'gfs'"},
      {fill("visibility"), M::WrfGdex,
       "Visibility is not part of the current WRF/GDEX one-off path; no verified wrfout visibility field is wired yet"},
      {fill("10m_wind_gusts"), M::Aifs,
       "10m AGL Wind Gust is not present in the current Earth2Archive AIFS NetCDF schema"},
      {fill("low_cloud_cover"), M::Aifs,
       "Low Cloud Cover is not present in the current Earth2Archive AIFS NetCDF schema; total cloud cover is "
       "available as tcc"},
      {fill("1h_qpf"), M::Hrrr,
       "1h QPF is handled accurately in the HRRR windowed lane as 'qpf_1h' (legacy plot-recipe slug '1h_qpf'); do "
       "not treat it as a native/direct APCP recipe."},
      {fill("1h_qpf"), M::Gfs,
       "1h QPF is not yet exposed as a generic native recipe because APCP accumulation windows vary by model and "
       "forecast hour."},
      {fill("2m_heat_index"), M::Hrrr,
       "2m Heat Index is surface-derived rather than native; HRRR exposes it through the derived product "
       "'heat_index_2m' (legacy plot-recipe slug '2m_heat_index'), not as a direct/native GRIB recipe."},
      {fill("2m_wind_chill"), M::Nam,
       "2m Wind Chill is surface-derived rather than native; the direct/native recipe registry does not yet wire the "
       "required T2/U10/V10 dependency bundle into one renderable product"},
      {fill("2m_theta_e_10m_winds"), M::Rap,
       "2m Theta-e is surface-derived rather than native; the direct/native recipe registry does not yet wire the "
       "required PSFC/T2/SPFH/U10/V10 dependency bundle into one renderable product"},
      {fill("cloud_cover_levels"), M::Hrrr, "recipe field does not yet have a skarvel-models FieldSelector binding"},
      {fill("850mb_dewpoint_height_winds"), M::Gefs,
       "850mb Dewpoint is not present in the GEFS 0.5-degree pgrb2ap5 member files currently wired by "
       "skarvel-models; use RH/TMP or add derived dewpoint support for this model"},
      {fill("700mb_dewpoint_height_winds"), M::Rap,
       "700mb Dewpoint is not verified as a direct pressure-level dewpoint field for model 'rap'; use RH/TMP or add a "
       "model-specific derived dewpoint path"},
      {fill("500mb_absolute_vorticity_height_winds"), M::Aifs,
       "500mb Absolute Vorticity is not present in the Earth2Archive AIFS NetCDF schema currently wired by "
       "skarvel-models"},
      {fill("500mb_absolute_vorticity_height_winds"), M::Sref,
       "500mb Absolute Vorticity is not verified for model 'sref' in the v0.5 compatibility path; keep vorticity "
       "recipes conservative until the GRIB signature is checked"},
      {fill("smoke_column"), M::Rrfs,
       "Column-Integrated Smoke is only verified and wired for HRRR wrfnat right now; the native GRIB signature is "
       "not verified yet for model 'rrfs'"},
      {fill("smoke_column"), M::Gfs,
       "Column-Integrated Smoke is only verified and wired for HRRR wrfnat right now; the native smoke GRIB signature "
       "is not verified yet for model 'gfs'"},
      {fill("simulated_ir_satellite"), M::RrfsA,
       "Simulated IR Satellite is only verified and wired for HRRR right now; the native GRIB signature is not "
       "verified yet for model 'rrfs-a'"},
      {fill("gefs_spr_mslp_stddev"), M::Aigefs,
       "GEFS MSLP Spread is only verified for GEFS native geavg/gespr fields right now; do not route this recipe "
       "through model 'aigefs'"},
      {fill("sref_prob_visibility_below_402m"), M::Nbm,
       "SREF Probability Visibility < 402 m is only verified for SREF ensprod probability fields right now; do not "
       "route this recipe through model 'nbm'"},
      {fill("nbm_qmd_2m_temperature_p50"), M::Gefs,
       "selector 'temperature@2m_agl:p50' is not yet supported for model 'gefs' by the skarvel registry/extractor "
       "path"},
      {fill("nbm_qmd_2m_temperature_p50"), M::Nbm, "<served>"},
  };
  for (const Case& c : cases) EXPECT_EQ(reason(c.field, c.model), c.text) << c.field.field_key;
  // A refusal carries key and label apart from the reason. They matter here, since the sentence
  // for a missing selector does not name the field.
  auto r = check_recipe_field_binding(fill("cloud_cover_levels"), M::Hrrr);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->field_key, "cloud_cover_levels");
  EXPECT_EQ(r->label, "Cloud Cover Levels");
}

TEST(RecipeBinding, LightningNeverServed) {
  // HREF refuses every deterministic field first; every other model meets
  // the lightning sentence.
  for (std::uint8_t m = 0; m < kModelIdCount; ++m) {
    const auto model = static_cast<ModelId>(m);
    const std::string r = reason(fill("lightning_flash_density"), model);
    // Comparing two booleans tests both directions: HREF must not give the lightning sentence, and
    // the other models must.
    EXPECT_EQ(r.starts_with("Verified HRRR surface"), model != ModelId::Href) << model;
    // Needed for HREF, where the check above proves only which text was not returned.
    EXPECT_NE(r, "<served>");
  }
}

TEST(SelectorRegistry, Rules) {
  using M = ModelId;
  using CF = CanonicalField;
  // Levels are judged per field: on HRRR, dewpoint is supported at 700 mb but not at 500 mb.
  EXPECT_TRUE(selector_supported(FieldSelector::isobaric(CF::Dewpoint, 700), M::Hrrr));
  EXPECT_FALSE(selector_supported(FieldSelector::isobaric(CF::Dewpoint, 500), M::Hrrr));
  EXPECT_FALSE(selector_supported(FieldSelector::isobaric(CF::Temperature, 400), M::Hrrr));
  EXPECT_FALSE(selector_supported(FieldSelector::isobaric(CF::Temperature, 500), M::Rtma));
  EXPECT_FALSE(selector_supported(FieldSelector::surface(CF::Temperature), M::Hrrr));
  // One selector can get different answers by model: EcmwfOpenData supports the surface land-sea
  // mask and AIFS does not.
  EXPECT_TRUE(selector_supported(FieldSelector::surface(CF::LandSeaMask), M::EcmwfOpenData));
  EXPECT_FALSE(selector_supported(FieldSelector::surface(CF::LandSeaMask), M::Aifs));
  // Hybrid levels are bounded: on HrrrAk level 50 is accepted and 51 is just past the end, and
  // level 0 is refused on HRRR.
  EXPECT_TRUE(selector_supported({CF::Pressure, VerticalSelector::hybrid(50), {}}, M::HrrrAk));
  EXPECT_FALSE(selector_supported({CF::Pressure, VerticalSelector::hybrid(51), {}}, M::HrrrAk));
  EXPECT_FALSE(selector_supported({CF::Pressure, VerticalSelector::hybrid(0), {}}, M::Hrrr));
  EXPECT_FALSE(selector_supported({CF::Temperature, VerticalSelector::altitude_m(100), {}}, M::Hrrr));
  EXPECT_TRUE(selector_supported(FieldSelector::height_layer_agl(CF::UpdraftHelicity, 2000, 5000), M::WrfGdex));
  EXPECT_FALSE(selector_supported(FieldSelector::height_layer_agl(CF::UpdraftHelicity, 0, 3000), M::Hrrr));
  // HREF refuses the plain 2 m temperature but accepts its ensemble mean below, so the product
  // alone can decide the answer.
  EXPECT_FALSE(selector_supported(FieldSelector::height_agl(CF::Temperature, 2), M::Href));
  // One selector is reused with only its product replaced between checks, so field and height stay
  // fixed at temperature and 2 m.
  FieldSelector mean = FieldSelector::height_agl(CF::Temperature, 2);
  mean.product = ProductSelector::make(ProductKind::EnsembleMean);
  EXPECT_TRUE(selector_supported(mean, M::Href));
  EXPECT_FALSE(selector_supported(mean, M::Sref));
  EXPECT_FALSE(selector_supported(mean, M::Gfs));
  // From here the selector asks for the ensemble minimum, which NBM supports and GEFS does not, so
  // each statistic is judged per model.
  mean.product = ProductSelector::make(ProductKind::EnsembleMinimum);
  EXPECT_TRUE(selector_supported(mean, M::Nbm));
  EXPECT_FALSE(selector_supported(mean, M::Gefs));
}

}  // namespace
}  // namespace skarvel::models
