// The presentation rules of stored fields: the derived-key route, recipe
// lookup by selector with its units and conversions, the fixed hourly
// fields, the WRF name table, the isobaric fallback and the order of rules.
#include <gtest/gtest.h>

#include <cstddef>
#include <span>

#include "sk_store/hour_meta.hpp"
#include "skarvel/models/fetch_plan.hpp"
#include "skarvel/products/plot_design.hpp"
#include "skarvel/products/store_presentation.hpp"
#include "skarvel/products/style_probes.hpp"
#include "skarvel/selector_json.hpp"
#include "test_support.hpp"

namespace skarvel::products {
namespace {

using CF = CanonicalField;

// Routes that answer every slug with a presentation titled by the route and
// the slug, and record what they were asked.
struct RecordingRoutes {
  // One entry per call, in call order, written as route:slug:units.
  std::vector<std::string> asked;
  // The returned callbacks hold a pointer to this object, so it must stay alive and in place while
  // they are used. The inner callback copies the route name because the parameter of make is gone
  // by the time it is called.
  ProductStyleRoutes routes() {
    auto make = [this](std::string route) {
      return [this, route](std::string_view slug, std::string_view units) -> std::optional<FieldPresentation> {
        asked.push_back(route + ":" + std::string(slug) + ":" + std::string(units));
        FieldPresentation p;
        p.title = std::string(slug);
        p.units = std::string(units);
        return p;
      };
    };
    // The derived route comes first and the palette route second; swapping them would mislabel
    // every recorded call.
    return ProductStyleRoutes{make("derived"), make("palette")};
  }
};

json::Value selector_doc(const FieldSelector& s) { return selector_to_json(s); }

// A stored field as the hour reader gives it.
sk_store::SksVariableMeta stored(std::string_view name, std::string_view units, json::Value selector) {
  // Only the name, units and selector are filled in. Other members keep their defaults, so a test
  // that depends on one of them must set it itself.
  sk_store::SksVariableMeta v;
  v.name = std::string(name);
  v.units = std::string(units);
  v.selector = std::move(selector);
  return v;
}

TEST(StorePresentation, DerivedKeyIsStrippedAndAliased) {
  // A leading wrf_ is dropped first and the rest is then looked up as an alias: wrf_srh3 becomes
  // srh3 and then srh_0_3km. Keys without an alias, such as sbcape, pass through unchanged.
  const std::pair<std::string, std::string> rows[] = {
      {"wrf_srh3", "srh_0_3km"},
      {"srh1", "srh_0_1km"},
      {"wrf_shear_0_6km", "bulk_shear_0_6km"},
      {"shear_0_1km", "bulk_shear_0_1km"},
      {"uhel", "uhel"},
      {"wrf_uhel", "uhel"},
      {"sbcape", "sbcape"},
  };
  for (const auto& [key, slug] : rows) {
    RecordingRoutes r;
    // The selector document holds a derived key in place of a field. The stored name x means
    // nothing, so the slug can only come from that key.
    const auto p = derived_product_presentation(stored("x", "J/kg", json::Value(json::Value::Object{{"derived", key}})),
                                                ModelId::WrfGdex, r.routes());
    ASSERT_TRUE(p.has_value()) << key;
    EXPECT_EQ(p->title, slug);
    // The whole list is compared, so this also proves that the palette route is not asked once the
    // derived route has answered, and that the stored units are handed on as they are.
    EXPECT_EQ(r.asked, std::vector<std::string>{"derived:" + slug + ":J/kg"});
  }
  // The palette route is the fallback of the derived route.
  ProductStyleRoutes only_palette;
  // The derived route is left unset, so the rule must step over it and not try to call it.
  only_palette.product_palette = [](std::string_view slug, std::string_view) -> std::optional<FieldPresentation> {
    FieldPresentation p;
    p.title = "palette " + std::string(slug);
    return p;
  };
  const auto p = derived_product_presentation(stored("x", "", json::Value(json::Value::Object{{"derived", "srh3"}})),
                                              ModelId::Hrrr, only_palette);
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->title, "palette srh_0_3km");
  // With neither route set, a recognised key still gives no presentation.
  EXPECT_FALSE(derived_product_presentation(stored("x", "", json::Value(json::Value::Object{{"derived", "srh3"}})),
                                            ModelId::Hrrr, ProductStyleRoutes{})
                   .has_value());
}

TEST(StorePresentation, RecipesBySelector) {
  // This style keeps the refinement at the 4 expected in the loop below. With the variable unset
  // the same kind of recipe gives 16, so without the guard the result would depend on the calling
  // environment.
  testing::EnvGuard style("SKARVEL_PLOT_STYLE", std::string("default"));
  // A null title is not compared. An empty tick is compared: it demands that the presentation has
  // no tick step.
  struct Row {
    FieldSelector selector;
    ModelId model;
    const char* title;
    const char* units;
    DisplayConversion conversion;
    std::optional<double> tick;
    bool flag;
  };
  // Units follow the level as well as the field: temperature at 2 m is shown in degF, but at 850
  // hPa in degC. Each label must agree with its conversion, since the conversion changes the
  // numbers and the label only names them.
  const Row rows[] = {
      {FieldSelector::height_agl(CF::Temperature, 2), ModelId::WrfGdex, "2m AGL Temperature", "degF",
       DisplayConversion::KelvinToFahrenheit, std::nullopt, true},
      {FieldSelector::height_agl(CF::Temperature, 2), ModelId::Hrrr, "2m AGL Temperature", "degF",
       DisplayConversion::KelvinToFahrenheit, std::nullopt, true},
      {FieldSelector::height_agl(CF::Dewpoint, 2), ModelId::Hrrr, "2m AGL Dewpoint", "degF",
       DisplayConversion::KelvinToFahrenheit, 10.0, false},
      {FieldSelector::height_agl(CF::RelativeHumidity, 2), ModelId::Hrrr, "2m AGL Relative Humidity", "%",
       DisplayConversion::None, 25.0, false},
      {FieldSelector::height_agl(CF::WindSpeed, 10), ModelId::Hrrr, nullptr, "kt",
       DisplayConversion::MetrePerSecondToKnot, std::nullopt, true},
      {FieldSelector::entire_atmosphere(CF::PrecipitableWater), ModelId::Hrrr, nullptr, "in",
       DisplayConversion::MillimetreToInch, std::nullopt, true},
      // A plane is drawn alone: the height contours and winds of its
      // recipe stay out of its title.
      {FieldSelector{CF::AbsoluteVorticity, VerticalSelector::isobaric(500), {}}, ModelId::WrfGdex,
       "500mb Absolute Vorticity", "10^-5 s^-1", DisplayConversion::PerSecondToPer1e5Second, std::nullopt, true},
      {FieldSelector{CF::Temperature, VerticalSelector::isobaric(850), {}}, ModelId::WrfGdex, "850mb Temperature",
       "degC", DisplayConversion::KelvinToCelsius, std::nullopt, true},
      {FieldSelector{CF::RelativeHumidity, VerticalSelector::isobaric(300), {}}, ModelId::WrfGdex,
       "300mb Relative Humidity", "%", DisplayConversion::None, std::nullopt, true},
      {FieldSelector{CF::Dewpoint, VerticalSelector::isobaric(700), {}}, ModelId::WrfGdex, "700mb Dewpoint", "degC",
       DisplayConversion::KelvinToCelsius, std::nullopt, false},
  };
  for (const Row& r : rows) {
    // Every row is stored under the same name and with % as its units, so the expected titles,
    // units and conversions can only come from the recipe found through the selector.
    const auto p =
        derived_product_presentation(stored("field", "%", selector_doc(r.selector)), r.model, ProductStyleRoutes{});
    ASSERT_TRUE(p.has_value()) << r.selector.key();
    if (r.title) {
      EXPECT_EQ(p->title, r.title) << r.selector.key();
    }
    EXPECT_EQ(p->units, r.units) << r.selector.key();
    EXPECT_EQ(p->conversion, r.conversion) << r.selector.key();
    EXPECT_EQ(p->tick_step, r.tick) << r.selector.key();
    EXPECT_EQ(p->subdivision_flag, r.flag) << r.selector.key();
    EXPECT_EQ(p->subdivision_factor, 4u);
    EXPECT_EQ(p->subdivision_min_levels, 2u);
    EXPECT_EQ(p->color_interpolation, 4u);
  }
  // The first matching row in table order: 2m_temperature before 2m_temperature_10m_winds.
  const auto hrrr = std::vector<std::string>{"2m_temperature_10m_winds", "2m_temperature"};
  // The list names the wind product first, yet the plain one is returned. The list only limits
  // which recipes may be used; the order of the recipe table decides between them.
  const auto* found = find_store_plot_recipe("t", FieldSelector::height_agl(CF::Temperature, 2), hrrr);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->slug, "2m_temperature");
  const auto only_winds = std::vector<std::string>{"2m_temperature_10m_winds"};
  // With the plain product not allowed, the combined recipe with the same fill is the next match.
  found = find_store_plot_recipe("t", FieldSelector::height_agl(CF::Temperature, 2), only_winds);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->slug, "2m_temperature_10m_winds");
  const auto qpf = std::vector<std::string>{"total_qpf"};
  // The selector says 2 m temperature, but this stored name leads to the precipitation total, so
  // the name is considered before the selector.
  found = find_store_plot_recipe("apcp_run_total", FieldSelector::height_agl(CF::Temperature, 2), qpf);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->slug, "total_qpf");
  // The list does hold recipes that match the selector. The null result shows that this name does
  // not fall back to them when total_qpf is not allowed, which would draw precipitation as
  // temperature.
  EXPECT_EQ(find_store_plot_recipe("apcp_run_total", FieldSelector::height_agl(CF::Temperature, 2), hrrr), nullptr);
}

TEST(StorePresentation, PlotStyleRaisesRecipeRefinement) {
  // With no style set, both the subdivision and the colour interpolation rise from 4 to 16, while
  // the minimum level count stays at 2.
  testing::EnvGuard style("SKARVEL_PLOT_STYLE", std::nullopt);
  const auto p =
      derived_product_presentation(stored("t", "K", selector_doc(FieldSelector::height_agl(CF::Temperature, 2))),
                                   ModelId::Hrrr, ProductStyleRoutes{});
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->subdivision_factor, 16u);
  EXPECT_EQ(p->subdivision_min_levels, 2u);
  EXPECT_EQ(p->color_interpolation, 16u);
}

TEST(StorePresentation, EnsembleSpreadOfTemperatureKeepsKelvin) {
  // Any served recipe of 2 m temperature spread.
  for (const models::PlotRecipe& r : models::plot_recipe_slugs()) {
    // The fill selector is optional, so its presence is tested before it is read.
    if (!r.fill.selector || r.fill.selector->field != CF::Temperature ||
        r.fill.selector->product.kind != ProductKind::EnsembleSpread)
      continue;
    // Walks the model ids by casting the numbers 0 to kModelIdCount - 1, which relies on the enum
    // values being contiguous from zero.
    for (std::size_t m = 0; m < kModelIdCount; ++m) {
      const auto model = static_cast<ModelId>(m);
      // A recipe without a fetch plan for this model is not served by it, so the pair is passed
      // over.
      if (!models::plot_recipe_fetch_plan(r.slug, model)) continue;
      const auto p =
          derived_product_presentation(stored("t", "K", selector_doc(*r.fill.selector)), model, ProductStyleRoutes{});
      ASSERT_TRUE(p.has_value()) << r.slug;
      // A spread is a difference between temperatures, so the offset of an absolute temperature
      // must not be applied: a spread of 1.5 K would turn into -271.65 degC.
      EXPECT_EQ(p->units, "K") << r.slug;
      EXPECT_EQ(p->conversion, DisplayConversion::None) << r.slug;
      // One served pair is enough. Reaching the end of the loops therefore means that nothing was
      // checked, which is reported as a skip and not as a pass.
      return;
    }
  }
  GTEST_SKIP() << "no served temperature spread recipe in the table";
}

TEST(StorePresentation, FixedHourlyFieldsAndExclusions) {
  testing::EnvGuard style("SKARVEL_PLOT_STYLE", std::nullopt);
  // All three hourly fields below are stored with this one precipitation selector. The wind and
  // helicity fields still get their own titles, so it is the stored name that decides.
  const json::Value any = selector_doc(FieldSelector::surface(CF::TotalPrecipitation));
  auto qpf = derived_product_presentation(stored("apcp_1h", "mm", any), ModelId::Hrrr, ProductStyleRoutes{});
  ASSERT_TRUE(qpf.has_value());
  EXPECT_EQ(qpf->title, "1-h QPF");
  EXPECT_EQ(qpf->units, "in");
  EXPECT_EQ(qpf->conversion, DisplayConversion::MillimetreToInch);
  // std::get throws if the variant holds another kind of scale, so this line checks the kind as
  // well as the number of levels.
  EXPECT_EQ(std::get<render::ColorScale>(qpf->color_scale).levels.size(), 26u);
  EXPECT_EQ(qpf->subdivision_factor, 16u);
  auto wind =
      derived_product_presentation(stored("wind_speed_10m_max_1h", "m/s", any), ModelId::Hrrr, ProductStyleRoutes{});
  ASSERT_TRUE(wind.has_value());
  EXPECT_EQ(wind->title, "10 m Wind Speed (1 h max)");
  EXPECT_EQ(wind->units, "kt");
  EXPECT_EQ(wind->conversion, DisplayConversion::MetrePerSecondToKnot);
  EXPECT_EQ(std::get<render::ColorScale>(wind->color_scale).levels.size(), 61u);
  auto uh = derived_product_presentation(stored("uh_2to5km_max_1h", "m2/s2", any), ModelId::Hrrr, ProductStyleRoutes{});
  ASSERT_TRUE(uh.has_value());
  EXPECT_EQ(uh->title, "Updraft Helicity: 2-5 km AGL (1 h max)");
  EXPECT_EQ(uh->units, "m2/s2");
  EXPECT_EQ(uh->tick_step, 20.0);
  // Unlike the two fields above, helicity carries a named scale and no explicit level list, so
  // code that reads the scale must handle both alternatives.
  EXPECT_TRUE(std::holds_alternative<render::NamedScale>(uh->color_scale));
  // A fixed name without a selector document is not presented by this rule.
  EXPECT_FALSE(
      derived_product_presentation(stored("apcp_1h", "mm", json::Value()), ModelId::Hrrr, ProductStyleRoutes{}));
  // These selectors are well formed, but sea level pressure and geopotential height get no
  // presentation from this rule.
  EXPECT_FALSE(derived_product_presentation(
      stored("m", "Pa", selector_doc(FieldSelector::mean_sea_level(CF::PressureReducedToMeanSeaLevel))), ModelId::Hrrr,
      ProductStyleRoutes{}));
  EXPECT_FALSE(derived_product_presentation(
      stored("z", "m", selector_doc(FieldSelector{CF::GeopotentialHeight, VerticalSelector::isobaric(500), {}})),
      ModelId::Hrrr, ProductStyleRoutes{}));
  // Covers null, a number, a string, an array and an object with an unknown field name. Each must
  // give an empty result. The stored name t2 does not help here, although the table of WRF names
  // knows it.
  for (const json::Value& junk : {json::Value(), json::Value(3), json::Value("t2m"), json::Value(json::Value::Array{}),
                                  json::Value(json::Value::Object{{"field", "Nope"}})})
    EXPECT_FALSE(derived_product_presentation(stored("t2", "K", junk), ModelId::Hrrr, ProductStyleRoutes{}));
}

TEST(StorePresentation, WrfNamesAndUnits) {
  testing::EnvGuard style("SKARVEL_PLOT_STYLE", std::string("default"));
  // The label is the expected units after conversion. The asked column is the single route call
  // expected; when it is empty, the recorded calls are not compared.
  struct Row {
    const char* name;
    const char* units;
    const char* title;  // null: no presentation
    const char* label;
    DisplayConversion conversion;
    const char* asked;
  };
  // A row matches on name and units together: t2 is accepted in K but not in degC, and cape is
  // refused in m2/s2. Spaces around the units are ignored, the case of the name is not, and
  // up_heli_max is accepted even with units that mean nothing. The title keeps the stored name in
  // full, including wrf_.
  const Row rows[] = {
      {"tsk", "K", "tsk (2m AGL Temperature palette)", "degF", DisplayConversion::KelvinToFahrenheit, ""},
      {"wrf_t2", "K", "wrf_t2 (2m AGL Temperature palette)", "degF", DisplayConversion::KelvinToFahrenheit, ""},
      {"t2", " K ", "t2 (2m AGL Temperature palette)", "degF", DisplayConversion::KelvinToFahrenheit, ""},
      {"t2", "degC", nullptr, "", DisplayConversion::None, ""},
      {"dp2m", "degC", "dp2m (2m AGL Dewpoint palette)", "degF", DisplayConversion::CelsiusToFahrenheit, ""},
      {"rh2m", "%", "rh2m (2m AGL Relative Humidity palette)", "%", DisplayConversion::None, ""},
      {"cape", "J/kg", "cape (sbcape palette)", "J/kg", DisplayConversion::None, "palette:sbcape:J/kg"},
      {"wrf_effective_cape", " J/kg", "wrf_effective_cape (sbcape palette)", "J/kg", DisplayConversion::None,
       "palette:sbcape:J/kg"},
      {"cin", "J/kg", "cin (sbcin palette)", "J/kg", DisplayConversion::None, "palette:sbcin:J/kg"},
      {"srh", "m2/s2", "srh (srh_0_3km palette)", "m2/s2", DisplayConversion::None, "palette:srh_0_3km:m2/s2"},
      {"up_heli_max", "whatever", "up_heli_max (uhel palette)", "whatever", DisplayConversion::None,
       "palette:uhel:whatever"},
      {"ebwd", "m/s", "ebwd (bulk_shear_0_6km palette)", "kt", DisplayConversion::MetrePerSecondToKnot,
       "derived:bulk_shear_0_6km:kt"},
      {"lapse_rate", "degC/km", "lapse_rate (lapse_rate_0_3km palette)", "degC/km", DisplayConversion::None,
       "derived:lapse_rate_0_3km:degC/km"},
      {"cape", "m2/s2", nullptr, "", DisplayConversion::None, ""},
      {"CAPE", "J/kg", nullptr, "", DisplayConversion::None, ""},
      {"unknown_thing", "K", nullptr, "", DisplayConversion::None, ""},
  };
  for (const Row& r : rows) {
    RecordingRoutes rec;
    // The selector is null, so only the name and units can lead to a match.
    const auto p = wrf_variable_presentation(stored(r.name, r.units, json::Value()), ModelId::WrfGdex, rec.routes());
    if (r.title == nullptr) {
      EXPECT_FALSE(p.has_value()) << r.name;
      continue;
    }
    ASSERT_TRUE(p.has_value()) << r.name;
    EXPECT_EQ(p->title, r.title);
    EXPECT_EQ(p->units, r.label) << r.name;
    EXPECT_EQ(p->conversion, r.conversion) << r.name;
    if (*r.asked) {
      // Exactly one call is expected. For ebwd the recorded units are kt, not the stored m/s, so
      // the route is asked with the units after conversion.
      ASSERT_EQ(rec.asked.size(), 1u) << r.name;
      EXPECT_EQ(rec.asked.front(), r.asked);
    }
  }
}

TEST(StorePresentation, IsobaricFallbackAndRuleOrder) {
  // The recipe rule has nothing for this level, which the next check confirms. Without that, the
  // later result could not be credited to the fallback.
  const auto t925 = FieldSelector{CF::Temperature, VerticalSelector::isobaric(925), {}};
  EXPECT_FALSE(
      derived_product_presentation(stored("t925", "K", selector_doc(t925)), ModelId::Hrrr, ProductStyleRoutes{}));
  // The 850 hPa presentation supplies the expected title, so the test follows the recipe table if
  // that wording changes.
  const auto via850 = derived_product_presentation(
      stored("t", "K", selector_doc(FieldSelector{CF::Temperature, VerticalSelector::isobaric(850), {}})),
      ModelId::Hrrr, {});
  ASSERT_TRUE(via850.has_value());
  const auto p =
      wrf_variable_presentation(stored("t925", "K", selector_doc(t925)), ModelId::Hrrr, ProductStyleRoutes{});
  ASSERT_TRUE(p.has_value());
  // The 925 hPa field borrows the 850 hPa palette, and its title names both the stored field and
  // the recipe it borrowed from.
  EXPECT_EQ(p->title, "t925 (" + via850->title + " palette)");
  EXPECT_EQ(p->units, "degC");
  EXPECT_EQ(p->conversion, DisplayConversion::KelvinToCelsius);
  // Other verticals are not presented by the fallback.
  EXPECT_FALSE(wrf_variable_presentation(stored("t2", "K", selector_doc(FieldSelector::height_agl(CF::Temperature, 2))),
                                         ModelId::Hrrr, ProductStyleRoutes{}));
  // The three rules in order: the generic range last.
  const auto generic = stored_field_presentation(stored("qcloud", "kg/kg", json::Value()), ModelId::WrfGdex,
                                                 std::pair{0.0f, 0.002f}, {});
  EXPECT_EQ(generic.title, "qcloud [kg/kg]");
  // The range arrives as floats, and 0.002f widened to double is about 0.00200000009, so comparing
  // with the literal 0.002 would fail.
  EXPECT_EQ(std::get<render::ColorScale>(generic.color_scale).levels.back(), static_cast<double>(0.002f));
  // This field satisfies both the recipe rule and the name table. The plain title, without the
  // stored name and the word palette, shows that the recipe rule is tried first.
  const auto recipe =
      stored_field_presentation(stored("t2", "K", selector_doc(FieldSelector::height_agl(CF::Temperature, 2))),
                                ModelId::WrfGdex, std::nullopt, {});
  EXPECT_EQ(recipe.title, "2m AGL Temperature");
  // Without a selector the recipe rule has nothing to work on, so the name table answers. No value
  // range is needed when one of the first two rules matches.
  const auto named = stored_field_presentation(stored("tsk", "K", json::Value()), ModelId::WrfGdex, std::nullopt, {});
  EXPECT_EQ(named.title, "tsk (2m AGL Temperature palette)");
}

// A stored selector is read as the store reads it: one whose text holds a key
// twice is no selector, so the field falls through to the range presentation
// and is never shown as the last of the repeated values.
TEST(StorePresentation, SelectorWithARepeatedKeyIsNotPresentedAsItsLastValue) {
  testing::EnvGuard style("SKARVEL_PLOT_STYLE", std::string("default"));
  // A complete, valid hour is encoded first and only its selector text is replaced afterwards, so
  // the selector is the one thing that differs between the cases.
  sk_store::SksHourMeta hour;
  hour.schema = std::string(sk_store::HOUR_SCHEMA_V1);
  hour.model = "hrrr";
  hour.run = "r";
  hour.nx = 2;
  hour.ny = 2;
  hour.grid_hash = "h";
  hour.variables.push_back(sk_store::SksVariableMeta{0, "hgt200", "gpm", "surface2d", "zstd1_f32", {}, {}, {}});
  const std::string template_text = sk_store::encode_hour_meta(hour);
  const std::string null_selector = R"("selector":null)";
  const std::size_t at = template_text.find(null_selector);
  // Guards the replace below, which would throw if the position were npos. With a single variable
  // in the hour, the text found is the selector of that variable.
  ASSERT_NE(at, std::string::npos);
  // The flag tells whether the selector should be read as temperature at 200 hPa. If the last of
  // two repeated keys won, the first two texts would mean the same as the third, so the third
  // serves as the control.
  const struct {
    const char* selector;
    bool temperature;
  } cases[] = {
      {R"({"field":"GeopotentialHeight","field":"Temperature","vertical":{"IsobaricHpa":200}})", false},
      {R"({"field":"Temperature","vertical":"Surface","vertical":{"IsobaricHpa":200}})", false},
      {R"({"field":"Temperature","vertical":{"IsobaricHpa":200}})", true},
  };
  for (const auto& c : cases) {
    // Each case edits a fresh copy, so the position found in the template stays valid whatever the
    // length of the previous selector.
    std::string text = template_text;
    text.replace(at, null_selector.size(), std::string(R"("selector":)") + c.selector);
    auto read = sk_store::parse_hour_meta(std::as_bytes(std::span(text.data(), text.size())));
    // The hour must still parse: a repeated key inside one selector costs that field its selector,
    // not the whole hour.
    ASSERT_TRUE(read) << read.error().message();
    ASSERT_EQ(read->variables.size(), 1u);
    const sk_store::SksVariableMeta& variable = read->variables.front();
    EXPECT_EQ(derived_product_presentation(variable, ModelId::Hrrr).has_value(), c.temperature) << c.selector;
    // The range is given so that the last rule has values to span when the selector is refused.
    // The control case must ignore it and use the temperature recipe.
    const FieldPresentation p = stored_field_presentation(variable, ModelId::Hrrr, std::pair{5000.0f, 6000.0f});
    if (c.temperature) {
      EXPECT_EQ(p.units, "degC") << c.selector;
      EXPECT_EQ(p.conversion, DisplayConversion::KelvinToCelsius) << c.selector;
    } else {
      // The name and units in brackets are the form of the range presentation, so the height field
      // keeps its own identity and its values are not converted.
      EXPECT_EQ(p.title, "hgt200 [gpm]") << c.selector;
      EXPECT_EQ(p.units, "gpm") << c.selector;
      EXPECT_EQ(p.conversion, DisplayConversion::None) << c.selector;
    }
  }
}

TEST(StorePresentation, StyleProbeRoutes) {
  // Fixes the refinement at 4 for the checks on the cape presentation. No routes are passed in
  // this test, so the default ones are exercised in place of the recorder used above.
  testing::EnvGuard style("SKARVEL_PLOT_STYLE", std::string("default"));
  // The derived key through the derived recipe route.
  const auto srh = derived_product_presentation(
      stored("wrf_srh3", "m2/s2", json::Value(json::Value::Object{{"derived", "wrf_srh3"}})), ModelId::WrfGdex);
  // The expected title, tick step and subdivisions are taken from the direct product of the
  // aliased slug, so the test ties the two paths together without repeating the style's numbers.
  const auto probe = resolve_direct_product("srh_0_3km", "m2/s2");
  ASSERT_TRUE(srh.has_value());
  ASSERT_TRUE(probe.has_value());
  EXPECT_EQ(srh->title, probe->title);
  EXPECT_EQ(srh->units, "m2/s2");
  EXPECT_EQ(srh->tick_step, probe->tick_step);
  EXPECT_EQ(srh->subdivision_factor, probe->map_subdivisions);
  EXPECT_EQ(srh->conversion, DisplayConversion::None);
  // A palette product keeps its request's tick step.
  const auto cape = wrf_variable_presentation(stored("cape", "J/kg", json::Value()), ModelId::WrfGdex);
  ASSERT_TRUE(cape.has_value());
  // The word before palette is the title the route returned, here SBCAPE. The recorder in the
  // earlier test returns the slug as its title, which is why lower case is expected there.
  EXPECT_EQ(cape->title, "cape (SBCAPE palette)");
  EXPECT_EQ(cape->units, "J/kg");
  EXPECT_EQ(cape->tick_step, 500.0);
  EXPECT_EQ(cape->subdivision_factor, 4u);
  EXPECT_EQ(cape->subdivision_min_levels, 2u);
  EXPECT_EQ(cape->color_interpolation, 4u);
  EXPECT_TRUE(cape->subdivision_flag);
  // The wrf_ prefix and this spelling of the units are both accepted, and the title again keeps
  // the stored name.
  const auto uh = wrf_variable_presentation(stored("wrf_up_heli_max", "m2 s-2", json::Value()), ModelId::WrfGdex);
  ASSERT_TRUE(uh.has_value());
  EXPECT_EQ(uh->title, "wrf_up_heli_max (UH palette)");
  EXPECT_EQ(uh->tick_step, 20.0);
  // A slug neither route knows.
  EXPECT_FALSE(derived_product_presentation(
      stored("x", "", json::Value(json::Value::Object{{"derived", "no_such_thing"}})), ModelId::WrfGdex));
  // Every stored field gets a presentation.
  const auto generic =
      stored_field_presentation(stored("qvapor", "kg kg-1", json::Value()), ModelId::WrfGdex, std::nullopt);
  // Neither a selector, a known name nor a value range is available here, and the caller still
  // gets a presentation, so stored_field_presentation returns a plain value and not an optional.
  EXPECT_EQ(generic.title, "qvapor [kg kg-1]");
}

}  // namespace
}  // namespace skarvel::products
