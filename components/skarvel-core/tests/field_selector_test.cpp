/*
 * Pins the texts, units and identity of field selectors, which combine a canonical field, a
 * vertical position and a product. The tables state exact strings for the key form and the display
 * form, so a change in either format shows up here. The remaining tests check unit lookup, the
 * round trip of field names, and the equality and hashing that let a selector serve as a set
 * element.
 */
#include "skarvel/field_selector.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <unordered_set>

namespace skarvel {
namespace {

using CF = CanonicalField;

TEST(FieldSelector, KeysAndDisplayTexts) {
  struct Case {
    FieldSelector sel;
    const char* key;
    const char* display;
  };
  ProductSelector p90 = ProductSelector::of_percentile(90);
  // Type 1 with a lower limit of 254 and no upper limit, which gives prob_type1_gt_254m. Limits
  // are integers in thousandths, so this m does not mean metres.
  ProbabilitySelection gt{1, 254, std::nullopt};
  // The key joins its parts with underscores, while the display puts @ before the vertical part
  // and a colon before the product. A default product adds nothing to either. Percentiles 0 and
  // 255, the ends of the 8-bit range, are written like any other.
  const Case cases[] = {
      {FieldSelector::height_agl(CF::Temperature, 2), "temperature_2m_agl", "temperature@2m_agl"},
      {FieldSelector::isobaric(CF::GeopotentialHeight, 500), "geopotential_height_500hpa",
       "geopotential_height@500hpa"},
      {FieldSelector::height_layer_agl(CF::UpdraftHelicity, 2000, 5000), "updraft_helicity_2000m_to_5000m_agl",
       "updraft_helicity@2000-5000m_agl"},
      {FieldSelector::mean_sea_level(CF::PressureReducedToMeanSeaLevel),
       "pressure_reduced_to_mean_sea_level_mean_sea_level", "pressure_reduced_to_mean_sea_level@mean_sea_level"},
      {FieldSelector::entire_atmosphere(CF::CompositeReflectivity), "composite_reflectivity_entire_atmosphere",
       "composite_reflectivity@entire_atmosphere"},
      {{CF::Temperature, VerticalSelector::height_agl(2), p90}, "temperature_2m_agl_p90", "temperature@2m_agl:p90"},
      {{CF::TotalPrecipitation, VerticalSelector::surface(), ProductSelector::of_probability(gt)},
       "total_precipitation_surface_prob_type1_gt_254m",
       "total_precipitation@surface:prob_type1_gt_254m"},
      {{CF::Temperature, VerticalSelector::altitude_m(1000), {}}, "temperature_1000m_msl", "temperature@1000m_msl"},
      {{CF::Pressure, VerticalSelector::hybrid(3), {}}, "pressure_hybrid_level_3", "pressure@hybrid_level_3"},
      {{CF::Temperature, VerticalSelector::nominal_top(),
        ProductSelector::make(ProductKind::EnsembleStandardDeviation)},
       "temperature_nominal_top_ensemble_stddev",
       "temperature@nominal_top:ensemble_stddev"},
      {{CF::Temperature, VerticalSelector::surface(), ProductSelector::of_percentile(0)},
       "temperature_surface_p0",
       "temperature@surface:p0"},
      {{CF::Temperature, VerticalSelector::surface(), ProductSelector::of_percentile(255)},
       "temperature_surface_p255",
       "temperature@surface:p255"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.sel.key(), c.key);
    // The free function and the member must give the same key.
    EXPECT_EQ(field_selector_key(c.sel), c.key);
    EXPECT_EQ(c.sel.display(), c.display);
    std::ostringstream os;
    // Streaming must write the display form, not the key.
    os << c.sel;
    EXPECT_EQ(os.str(), c.display);
  }
}

TEST(FieldSelector, ProbabilityTexts) {
  struct Case {
    ProbabilitySelection s;
    const char* text;
  };
  // Order is type, lower limit, upper limit. A limit of 0 counts as present, and limits given in
  // descending order, such as 10 and -10, are written as given without swapping.
  const Case cases[] = {
      {{}, "prob_any"},
      {{7, std::nullopt, std::nullopt}, "prob_type7_any"},
      {{std::nullopt, -5, 0}, "prob_-5m_to_0m"},
      {{std::nullopt, 10, -10}, "prob_10m_to_-10m"},
      {{std::nullopt, std::nullopt, 3}, "prob_lt_3m"},
  };
  for (const auto& c : cases) EXPECT_EQ(probability_text(c.s), c.text);
  EXPECT_EQ(product_text(ProductSelector{}), "default");
}

TEST(FieldSelector, NativeUnitsAndNames) {
  EXPECT_EQ(FieldSelector::surface(CF::Temperature).native_units(), "K");
  FieldSelector prob{CF::Temperature, VerticalSelector::surface(), ProductSelector::of_probability({})};
  // A probability is in percent whatever the field's own unit is; an ensemble mean keeps the
  // field's unit.
  EXPECT_EQ(prob.native_units(), "%");
  FieldSelector mean{CF::Temperature, VerticalSelector::surface(), ProductSelector::make(ProductKind::EnsembleMean)};
  EXPECT_EQ(mean.native_units(), "K");
  EXPECT_EQ(canonical_field_key_word(CF::LightningFlashDensity), "lightning_flash_density");
  EXPECT_EQ(canonical_field_native_units(CF::LightningFlashDensity), "km^-2 day^-1");
  // Relies on enumerators running from 0 to kCanonicalFieldCount - 1 without gaps.
  for (std::size_t i = 0; i < kCanonicalFieldCount; ++i) {
    auto f = static_cast<CF>(i);
    EXPECT_EQ(canonical_field_from_name(canonical_field_name(f)), f);
  }
  // Lookup takes the name form and is case-sensitive, so the lower-case word used in keys is not
  // found.
  EXPECT_FALSE(canonical_field_from_name("temperature"));
}

TEST(FieldSelector, EqualityAndHashing) {
  std::unordered_set<FieldSelector> set;
  set.insert(FieldSelector::isobaric(CF::Temperature, 500));
  set.insert(FieldSelector::isobaric(CF::Temperature, 500));
  set.insert(FieldSelector::isobaric(CF::Temperature, 850));
  // The repeated 500 hPa selector hashes and compares equal to the first, leaving 500 and 850.
  EXPECT_EQ(set.size(), 2u);
  // Percentile 0 must stay distinct from the default product. The parentheses keep the macro from
  // splitting the braced list at its commas.
  EXPECT_NE(FieldSelector::surface(CF::Temperature),
            (FieldSelector{CF::Temperature, VerticalSelector::surface(), ProductSelector::of_percentile(0)}));
}

}  // namespace
}  // namespace skarvel
