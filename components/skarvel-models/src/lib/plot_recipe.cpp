// The plot recipe table, generated once from the family rules: upper-air
// charts per level, surface charts with winds, the ensemble statistic and
// probability families, and the rows that stand on their own.
#include "skarvel/models/plot_recipe.hpp"

#include <array>
#include <cctype>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "base/text/utf8.hpp"
#include "plot_recipe_slugs.hpp"

namespace skarvel::models {
namespace {

using CF = CanonicalField;
using Style = WeatherStyle;

// weather_style_text indexes this array with the enumerator's numeric value, so the texts must
// stand in the declaration order of WeatherStyle. A new style needs its text at the matching
// position. Too many texts fail to compile, but too few leave empty views at the end without any
// error.
constexpr std::array<std::string_view, kWeatherStyleCount> kStyleTexts{
    "weather_cape",         "weather_cin",
    "weather_reflectivity", "weather_uh",
    "weather_temperature",  "weather_dewpoint",
    "weather_rh",           "weather_probability",
    "weather_winds",        "weather_height",
    "weather_pressure",     "weather_wind_gust",
    "weather_cloud_cover",  "weather_precipitable_water",
    "weather_qpf",          "weather_categorical",
    "weather_visibility",   "weather_radar_reflectivity",
    "weather_satellite",    "weather_lightning",
    "weather_vorticity",    "weather_stp",
    "weather_scp",          "weather_ehi",
    "weather_terrain"};

// Being noreturn, it can close a function that must return a value, as base_field and build_row
// do. The exception leaves build_table, so one bad row stops the whole table and not just its own
// lookup.
[[noreturn]] void table_fault(std::string_view what) {
  // The table is static data: a row the rules cannot build is a defect of
  // this file, caught by the first lookup in any test.
  throw std::logic_error("plot recipe table: " + std::string(what));
}

// The number passed as kind has to agree with the vertical part of the selector. The calls below
// pair 0 with the surface, 1 with mean sea level, 2 with a height above ground, 3 with a layer, 4
// with a pressure level, 5 with the entire atmosphere and 6 with the nominal top. sel is empty for
// rows that have no selector of their own.
RecipeField make_field(std::optional<FieldSelector> sel, std::optional<std::uint32_t> level, std::string key,
                       std::string label, std::vector<std::string> patterns, ProductFamily family, LevelKind kind) {
  return RecipeField{std::move(sel), level, std::move(key), std::move(label), std::move(patterns), family, kind};
}

// A base field together with the style a chart of it alone carries.
struct Base {
  RecipeField field;
  // Callers may ignore this: the surface-with-winds and plain rows bring their own style, and
  // probability rows use Probability whatever the base field is.
  Style style;
};

// Parses a pressure-level key and builds its field. "height_500mb" gives level 500, label "500mb
// Height" and pattern "HGT:500 mb". Any other shape returns nullopt and does not fault, because
// base_field tries this first for every key and then goes on to the named ones.
std::optional<Base> isobaric_base(std::string_view key) {
  // key = stem + "_" + L + "mb"
  if (!key.ends_with("mb")) return std::nullopt;
  // The last underscore is the separator, since a stem may hold underscores itself:
  // "absolute_vorticity_500mb" must split into "absolute_vorticity" and "500mb".
  const auto us = key.rfind('_');
  if (us == std::string_view::npos) return std::nullopt;
  const std::string_view stem = key.substr(0, us);
  // The 3 covers the underscore and the two letters of "mb". For "height_500mb" the size is 12 and
  // us is 6, which leaves 3 digits. A key ending in "_mb" gives an empty view, rejected on the
  // next line.
  const std::string_view digits = key.substr(us + 1, key.size() - us - 3);
  // Four digits cap the level at 9999, so the cast to uint16_t further down cannot lose anything.
  if (digits.empty() || digits.size() > 4) return std::nullopt;
  std::uint32_t level = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    level = level * 10 + static_cast<std::uint32_t>(c - '0');
  }
  struct Stem {
    std::string_view stem, label, grib;
    CF field;
    Style style;
  };
  static constexpr Stem kStems[] = {
      {"height", "Height", "HGT", CF::GeopotentialHeight, Style::Height},
      {"temperature", "Temperature", "TMP", CF::Temperature, Style::Temperature},
      {"dewpoint", "Dewpoint", "DPT", CF::Dewpoint, Style::Dewpoint},
      {"rh", "Relative Humidity", "RH", CF::RelativeHumidity, Style::Rh},
      {"absolute_vorticity", "Absolute Vorticity", "ABSV", CF::AbsoluteVorticity, Style::Vorticity},
      {"u", "U Wind", "UGRD", CF::UWind, Style::Winds},
      {"v", "V Wind", "VGRD", CF::VWind, Style::Winds},
  };
  for (const Stem& s : kStems) {
    if (s.stem != stem) continue;
    const std::string l{digits};
    // The label and the pattern reuse the digits as written in the key, while the selector and
    // level carry the parsed number.
    return Base{make_field(FieldSelector::isobaric(s.field, static_cast<std::uint16_t>(level)), level, std::string(key),
                           l + "mb " + std::string(s.label), {std::string(s.grib) + ":" + l + " mb"},
                           ProductFamily::Pressure, 4),
                s.style};
  }
  // An unknown stem ends here, and since none of the named keys in base_field ends in "mb", it
  // finishes as a table fault there.
  return std::nullopt;
}

// Resolves a key to a fresh field whose field_key equals that key. The ensemble builders rely on
// this: they take a copy, put their prefix and suffix around the key and label, and set the
// product. An unknown key throws, so callers need not check the result.
Base base_field(std::string_view key) {
  if (auto b = isobaric_base(key)) return *b;
  const auto S = ProductFamily::Surface;
  // The height m goes into both the selector and the field's level, so the two cannot drift apart.
  // The atmos and sfc helpers leave level empty because their verticals carry no number.
  auto hag = [&](CF f, std::uint16_t m, std::string label, std::vector<std::string> pats, Style st) {
    return Base{
        make_field(FieldSelector::height_agl(f, m), m, std::string(key), std::move(label), std::move(pats), S, 2), st};
  };
  // The low, middle and high cloud rows also come through here, so their selectors all say entire
  // atmosphere. What separates them is the canonical field and the layer named in the first
  // pattern.
  auto atmos = [&](CF f, std::string label, std::vector<std::string> pats, Style st) {
    return Base{make_field(FieldSelector::entire_atmosphere(f), std::nullopt, std::string(key), std::move(label),
                           std::move(pats), S, 5),
                st};
  };
  auto sfc = [&](CF f, std::string label, std::vector<std::string> pats, Style st) {
    return Base{
        make_field(FieldSelector::surface(f), std::nullopt, std::string(key), std::move(label), std::move(pats), S, 0),
        st};
  };
  if (key == "temperature_2m_agl")
    return hag(CF::Temperature, 2, "2m AGL Temperature", {"TMP:2 m above ground"}, Style::Temperature);
  if (key == "dewpoint_2m_agl")
    return hag(CF::Dewpoint, 2, "2m AGL Dewpoint", {"DPT:2 m above ground"}, Style::Dewpoint);
  if (key == "relative_humidity_2m_agl")
    return hag(CF::RelativeHumidity, 2, "2m AGL Relative Humidity", {"RH:2 m above ground"}, Style::Rh);
  if (key == "u_10m_agl") return hag(CF::UWind, 10, "10m AGL U Wind", {"UGRD:10 m above ground"}, Style::Winds);
  if (key == "v_10m_agl") return hag(CF::VWind, 10, "10m AGL V Wind", {"VGRD:10 m above ground"}, Style::Winds);
  if (key == "wind_speed_10m_agl")
    return hag(CF::WindSpeed, 10, "10m AGL Wind Speed", {"WIND:10 m above ground"}, Style::Winds);
  // Two patterns, one at the surface and one at 10 m, stand for the same gust field. nbm_statistic
  // narrows them to the 10 m one.
  if (key == "wind_gust_10m_agl")
    return hag(CF::WindGust, 10, "10m AGL Wind Gust", {"GUST:surface", "GUST:10 m above ground"}, Style::WindGust);
  if (key == "pressure_reduced_to_mean_sea_level")
    return Base{
        make_field(FieldSelector::mean_sea_level(CF::PressureReducedToMeanSeaLevel), std::nullopt, std::string(key),
                   "MSLP", {"PRMSL:mean sea level", "MSLMA:mean sea level", "MSLET:mean sea level"}, S, 1),
        Style::Pressure};
  if (key == "precipitable_water")
    return atmos(CF::PrecipitableWater, "Precipitable Water", {"PWAT:entire atmosphere", "PWAT:"},
                 Style::PrecipitableWater);
  if (key == "total_cloud_cover")
    return atmos(CF::TotalCloudCover, "Total Cloud Cover", {"TCDC:entire atmosphere", "TCDC:"}, Style::CloudCover);
  if (key == "low_cloud_cover")
    return atmos(CF::LowCloudCover, "Low Cloud Cover", {"LCDC:low cloud layer", "LCDC:"}, Style::CloudCover);
  if (key == "middle_cloud_cover")
    return atmos(CF::MiddleCloudCover, "Middle Cloud Cover", {"MCDC:middle cloud layer", "MCDC:"}, Style::CloudCover);
  if (key == "high_cloud_cover")
    return atmos(CF::HighCloudCover, "High Cloud Cover", {"HCDC:high cloud layer", "HCDC:"}, Style::CloudCover);
  if (key == "visibility_surface") return sfc(CF::Visibility, "Visibility", {"VIS:surface"}, Style::Visibility);
  // total_qpf and 6h_qpf share canonical field, vertical and pattern. Only the key and label tell
  // the two accumulations apart, so code that needs the period cannot take it from the selector.
  if (key == "total_qpf") return sfc(CF::TotalPrecipitation, "Total QPF", {"APCP:surface"}, Style::Qpf);
  if (key == "6h_qpf") return sfc(CF::TotalPrecipitation, "6h QPF", {"APCP:surface"}, Style::Qpf);
  table_fault("no base field " + std::string(key));
}

// The subject words of the ensemble slugs and their base keys.
std::string subject_base_key(std::string_view subject) {
  struct Pair {
    std::string_view subject, key;
  };
  // Several subject words may lead to one key: "pwat" and "precipitable_water" both do. A builder
  // that uses the key therefore gives the same field_key for either spelling.
  static constexpr Pair kSubjects[] = {
      {"2m_temperature", "temperature_2m_agl"},
      {"2m_dewpoint", "dewpoint_2m_agl"},
      {"2m_relative_humidity", "relative_humidity_2m_agl"},
      {"10m_wind_speed", "wind_speed_10m_agl"},
      {"10m_wind_gust", "wind_gust_10m_agl"},
      {"mslp", "pressure_reduced_to_mean_sea_level"},
      {"precipitable_water", "precipitable_water"},
      {"pwat", "precipitable_water"},
      {"cloud_cover", "total_cloud_cover"},
      {"visibility", "visibility_surface"},
      {"qpf", "total_qpf"},
      {"6h_qpf", "6h_qpf"},
  };
  for (const Pair& p : kSubjects) {
    if (p.subject == subject) return std::string(p.key);
  }
  // "500mb_height" -> "height_500mb"
  const auto us = subject.find('_');
  // The first underscore is the right one here, as the level leads and the rest may hold more of
  // them: "500mb_absolute_vorticity" becomes "absolute_vorticity_500mb". The check for "mb" keeps
  // words such as "10m_..." out. The swapped key is not verified here; base_field faults if it
  // names nothing.
  if (us != std::string_view::npos && subject.substr(0, us).ends_with("mb")) {
    return std::string(subject.substr(us + 1)) + "_" + std::string(subject.substr(0, us));
  }
  table_fault("no subject " + std::string(subject));
}

// The three empty slots are, in order, the contour, the U barb and the V barb. PlotRecipe is
// filled by position, so a change in its member order has to be followed here, in with_winds and
// in the reflectivity/UH row.
PlotRecipe single(RecipeField fill, std::string slug, std::string title, Style style) {
  return PlotRecipe{std::move(fill), std::nullopt,     std::nullopt, std::nullopt,
                    std::move(slug), std::move(title), style};
}

// Both barb components are required, while the contour may be nullopt, as in the wind speed and
// theta-e rows.
PlotRecipe with_winds(RecipeField fill, std::optional<RecipeField> contour, RecipeField u, RecipeField v,
                      std::string slug, std::string title, Style style) {
  return PlotRecipe{std::move(fill), std::move(contour), std::move(u), std::move(v),
                    std::move(slug), std::move(title),   style};
}

// Replaces the whole product part of the selector. A field without a selector has no place for a
// product and is left unchanged, so its statistic would show only in its key and label.
void set_product(RecipeField& f, const ProductSelector& p) {
  if (f.selector) f.selector->product = p;
}

// The deterministic charts that the GEFS mean rows copy, and the upper-air
// and surface-with-winds families.
std::optional<PlotRecipe> deterministic(std::string_view slug) {
  const std::string s{slug};
  // L + "mb_" + kind + "height_winds"
  static constexpr std::pair<std::string_view, std::string_view> kUpper[] = {
      {"_height_winds", ""},
      {"_temperature_height_winds", "temperature"},
      {"_dewpoint_height_winds", "dewpoint"},
      {"_rh_height_winds", "rh"},
      {"_absolute_vorticity_height_winds", "absolute_vorticity"},
  };
  // Upper-air slugs are taken apart around "mb_". In "700mb_rh_height_winds" the level is "700"
  // and, because mb + 2 keeps the underscore, rest is "_rh_height_winds".
  const auto mb = slug.find("mb_");
  if (mb != std::string_view::npos && slug.ends_with("_height_winds")) {
    const std::string level{slug.substr(0, mb)};
    const std::string_view rest = slug.substr(mb + 2);
    for (const auto& [suffix, stem] : kUpper) {
      // The whole remainder is compared, not just its end, so the plain "_height_winds" entry
      // cannot catch "_rh_height_winds" and the order of kUpper does not matter.
      if (rest != suffix) continue;
      const Base height = base_field("height_" + level + "mb");
      // With an empty stem the chart is height alone, and the same height field then serves as
      // both fill and contour.
      const Base fill = stem.empty() ? height : base_field(std::string(stem) + "_" + level + "mb");
      // Titles need their own words because the field labels differ: the chart says "RH" where the
      // field says "Relative Humidity". A stem added to kUpper must be added here too, or the
      // title gets an empty word.
      static constexpr std::pair<std::string_view, std::string_view> kTitles[] = {
          {"", "Height"},
          {"temperature", "Temperature"},
          {"dewpoint", "Dewpoint"},
          {"rh", "RH"},
          {"absolute_vorticity", "Absolute Vorticity"}};
      std::string word;
      for (const auto& [st, w] : kTitles)
        if (st == stem) word = w;
      const std::string title = stem.empty() ? level + "mb Height / Winds" : level + "mb " + word + " / Height / Winds";
      // For "700mb_rh_height_winds" this yields fill rh_700mb, contour height_700mb and barbs
      // u_700mb and v_700mb, in the Rh style of the fill. A level that is not a number makes
      // base_field throw, so such a slug faults instead of returning nullopt.
      return with_winds(fill.field, height.field, base_field("u_" + level + "mb").field,
                        base_field("v_" + level + "mb").field, s, title, fill.style);
    }
  }
  struct SurfaceWinds {
    std::string_view slug, fill_key, title;
    Style style;
  };
  // The style is given per row because it can differ from the base field's: the MSLP chart is
  // drawn as Winds, although the field alone carries Pressure.
  static constexpr SurfaceWinds kSurface[] = {
      {"2m_relative_humidity_10m_winds", "relative_humidity_2m_agl", "2m AGL Relative Humidity / 10m Winds", Style::Rh},
      {"2m_temperature_10m_winds", "temperature_2m_agl", "2m AGL Temperature / 10m Winds", Style::Temperature},
      {"2m_dewpoint_10m_winds", "dewpoint_2m_agl", "2m AGL Dewpoint / 10m Winds", Style::Dewpoint},
      {"mslp_10m_winds", "pressure_reduced_to_mean_sea_level", "MSLP / 10m Winds", Style::Winds},
  };
  for (const SurfaceWinds& w : kSurface) {
    if (w.slug != slug) continue;
    // Sea-level pressure is the contour in each of these rows, which means mslp_10m_winds has it
    // as both fill and contour.
    return with_winds(base_field(w.fill_key).field, base_field("pressure_reduced_to_mean_sea_level").field,
                      base_field("u_10m_agl").field, base_field("v_10m_agl").field, s, std::string(w.title), w.style);
  }
  struct Plain {
    std::string_view slug, key, title;
    Style style;
  };
  // Titles are spelled out since some differ from the field's label, for example "Cloud Cover"
  // against "Total Cloud Cover". The field keeps its own label either way.
  static constexpr Plain kPlain[] = {
      {"2m_temperature", "temperature_2m_agl", "2m AGL Temperature", Style::Temperature},
      {"2m_dewpoint", "dewpoint_2m_agl", "2m AGL Dewpoint", Style::Dewpoint},
      {"2m_relative_humidity", "relative_humidity_2m_agl", "2m AGL Relative Humidity", Style::Rh},
      {"10m_wind_gusts", "wind_gust_10m_agl", "10m AGL Wind Gusts", Style::WindGust},
      {"precipitable_water", "precipitable_water", "Precipitable Water", Style::PrecipitableWater},
      {"cloud_cover", "total_cloud_cover", "Cloud Cover", Style::CloudCover},
      {"low_cloud_cover", "low_cloud_cover", "Low Cloud Cover", Style::CloudCover},
      {"middle_cloud_cover", "middle_cloud_cover", "Middle Cloud Cover", Style::CloudCover},
      {"high_cloud_cover", "high_cloud_cover", "High Cloud Cover", Style::CloudCover},
      {"visibility", "visibility_surface", "Visibility", Style::Visibility},
      {"total_qpf", "total_qpf", "Total QPF", Style::Qpf},
  };
  for (const Plain& p : kPlain) {
    if (p.slug == slug) return single(base_field(p.key).field, s, std::string(p.title), p.style);
  }
  if (slug == "10m_wind_speed_and_direction") {
    return with_winds(base_field("wind_speed_10m_agl").field, std::nullopt, base_field("u_10m_agl").field,
                      base_field("v_10m_agl").field, s, "10m AGL Wind Speed and Direction", Style::Winds);
  }
  // Not a fault yet: build_row goes on to own_row, whereas gefs_mean treats an empty result as an
  // error.
  return std::nullopt;
}

// The rows that stand on their own.
std::optional<PlotRecipe> own_row(std::string_view slug) {
  const std::string s{slug};
  const auto S = ProductFamily::Surface;
  const auto N = ProductFamily::Native;
  using VS = VerticalSelector;
  // The third member, the product, stays at its default, so the rows made with it carry no
  // ensemble statistic.
  auto sel = [](CF f, VS v) { return FieldSelector{f, v, {}}; };
  // Uses the slug as the field key and the title as the field label, so the categorical rows are
  // named alike at both levels. title is copied, not moved, because it is needed twice.
  auto cat = [&](CF f, std::vector<std::string> pats, std::string title) {
    return single(make_field(sel(f, VS::surface()), std::nullopt, s, title, std::move(pats), S, 0), s, title,
                  Style::Categorical);
  };
  if (slug == "terrain_height")
    return single(make_field(sel(CF::GeopotentialHeight, VS::surface()), std::nullopt, "terrain_height",
                             "Terrain Height", {"HGT:surface"}, S, 0),
                  s, "Terrain Height", Style::Terrain);
  if (slug == "simulated_ir_satellite")
    return single(make_field(sel(CF::SimulatedInfraredBrightnessTemperature, VS::nominal_top()), std::nullopt,
                             "simulated_infrared_brightness_temperature", "Simulated IR Satellite",
                             {"SBT113:top of atmosphere"}, N, 6),
                  s, "Simulated IR Satellite", Style::Satellite);
  if (slug == "lightning_flash_density")
    return single(make_field(sel(CF::LightningFlashDensity, VS::height_agl(1)), 1, "lightning_flash_density",
                             "Lightning Flash Density",
                             {"LTNGSD:1 m above ground", "LTNGSD:2 m above ground", "LTNG:entire atmosphere"}, S, 2),
                  s, "Lightning Flash Density", Style::Lightning);
  // The pattern is the same APCP one that the QPF rows use; the canonical field and the key mark
  // this row as a probability.
  if (slug == "probability_of_precipitation")
    return single(make_field(sel(CF::ProbabilityOfPrecipitation, VS::surface()), std::nullopt,
                             "probability_of_precipitation", "Probability of Precipitation", {"APCP:surface"}, S, 0),
                  s, "Probability of Precipitation", Style::Rh);
  if (slug == "categorical_rain") return cat(CF::CategoricalRain, {"CRAIN:surface"}, "Categorical Rain");
  if (slug == "categorical_freezing_rain")
    return cat(CF::CategoricalFreezingRain, {"CFRZR:surface", "FRZR:surface"}, "Categorical Freezing Rain");
  if (slug == "categorical_ice_pellets")
    return cat(CF::CategoricalIcePellets, {"CICEP:surface"}, "Categorical Ice Pellets");
  if (slug == "categorical_snow") return cat(CF::CategoricalSnow, {"CSNOW:surface"}, "Categorical Snow");
  // Shared by the plain reflectivity chart and the one with UH, so both show an identical field.
  // The helicity helper below does the same for its two rows.
  const auto reflectivity = [&] {
    return make_field(sel(CF::CompositeReflectivity, VS::entire_atmosphere()), std::nullopt, "composite_reflectivity",
                      "Composite Reflectivity", {"REFC:entire atmosphere", "REFC:"}, N, 5);
  };
  // The layer is 2000 to 5000 m above ground. The selector takes the bottom first, while the
  // patterns write the top first, as "5000-2000".
  const auto helicity = [&] {
    return make_field(sel(CF::UpdraftHelicity, VS::layer_agl(2000, 5000)), std::nullopt, "updraft_helicity",
                      "Updraft Helicity", {"MXUPHL:5000-2000", "UPHL:5000-2000", "UHEL:"}, N, 3);
  };
  if (slug == "1km_reflectivity")
    return single(make_field(sel(CF::RadarReflectivity, VS::height_agl(1000)), 1000, "radar_reflectivity_1km_agl",
                             "1km AGL Reflectivity", {"REFD:1000 m above ground", "REFD:1 km above ground"}, N, 2),
                  s, "1km AGL Reflectivity", Style::RadarReflectivity);
  if (slug == "composite_reflectivity") return single(reflectivity(), s, "Composite Reflectivity", Style::Reflectivity);
  // Reflectivity is the fill and helicity the contour, with no barbs. It is built directly because
  // single has no contour and with_winds demands both barbs.
  if (slug == "composite_reflectivity_uh")
    return PlotRecipe{reflectivity(),     helicity(), std::nullopt, std::nullopt, s, "Composite Reflectivity / UH",
                      Style::Reflectivity};
  if (slug == "uh_2to5km") return single(helicity(), s, "Updraft Helicity 2-5 km", Style::Uh);
  if (slug == "smoke_pm25_native")
    return single(make_field(sel(CF::SmokeMassDensity, VS::height_agl(8)), 8, "smoke_mass_density_8m_agl",
                             "8m AGL Smoke Mass Density", {"MASSDEN:8 m above ground"}, N, 2),
                  s, "PM2.5 Smoke", Style::Temperature);
  if (slug == "smoke_column")
    return single(
        make_field(sel(CF::ColumnIntegratedSmoke, VS::entire_atmosphere()), std::nullopt, "column_integrated_smoke",
                   "Column-Integrated Smoke",
                   {"COLMD:entire atmosphere (considered as a single layer)", "COLMD:entire atmosphere"}, N, 5),
        s, "Column-Integrated Smoke", Style::Temperature);
  // Without selector and patterns, the field is known just by its key, label and level kind. Code
  // that reads fill.selector has to allow for it being empty in this and the following rows.
  if (slug == "cloud_cover_levels")
    return single(make_field(std::nullopt, std::nullopt, "cloud_cover_levels", "Cloud Cover Levels", {}, S, 5), s,
                  "Cloud Cover, Levels", Style::CloudCover);
  // Four categorical fields feed one chart, so no single canonical field fits the selector. The
  // patterns list all four instead.
  if (slug == "precipitation_type")
    return single(make_field(std::nullopt, std::nullopt, "precipitation_type", "Precipitation Type",
                             {"CRAIN:surface", "CFRZR:surface", "CICEP:surface", "CSNOW:surface"}, S, 0),
                  s, "Precipitation Type", Style::Categorical);
  if (slug == "1h_qpf")
    return single(make_field(std::nullopt, std::nullopt, "one_hour_qpf", "1h QPF", {"APCP:surface"}, S, 0), s, "1h QPF",
                  Style::Qpf);
  // The fill has a level of 2 but no selector, so its height can be read from level alone. The
  // barbs are ordinary 10 m fields with selectors.
  if (slug == "2m_theta_e_10m_winds")
    return with_winds(make_field(std::nullopt, 2, "theta_e_2m_agl", "2m AGL Theta-e", {}, S, 2), std::nullopt,
                      base_field("u_10m_agl").field, base_field("v_10m_agl").field, s, "2m AGL Theta-e / 10m Winds",
                      Style::Temperature);
  if (slug == "2m_heat_index")
    return single(make_field(std::nullopt, 2, "heat_index_2m_agl", "2m AGL Heat Index", {}, S, 2), s,
                  "2m AGL Heat Index", Style::Temperature);
  if (slug == "2m_wind_chill")
    return single(make_field(std::nullopt, 2, "wind_chill_2m_agl", "2m AGL Wind Chill", {}, S, 2), s,
                  "2m AGL Wind Chill", Style::Temperature);
  return std::nullopt;
}

// Replaces the wider pressure pattern list, which also has MSLMA and MSLET, in the GEFS, AI-GEFS
// and HGEFS rows. It is initialized at run time, so the table must not be built from another
// file's static initializer, where this vector might still be empty.
const std::vector<std::string> kPrmslOnly{"PRMSL:mean sea level"};

// Builds the deterministic chart named by rest and then rewrites each of its fields as an ensemble
// mean. slug is the full name with "gefs_avg_", rest the part after it.
PlotRecipe gefs_mean(std::string_view slug, std::string_view rest) {
  std::optional<PlotRecipe> r;
  // There is no deterministic chart for the 6-hour total, so this one is made from its base field.
  // The empty slug is filled in further down.
  if (rest == "6h_qpf") {
    const Base b = base_field("6h_qpf");
    r = single(b.field, "", "6h QPF", b.style);
  } else {
    r = deterministic(rest);
  }
  if (!r) table_fault("no deterministic chart " + std::string(rest));
  const ProductSelector mean = ProductSelector::make(ProductKind::EnsembleMean);
  // "temperature_2m_agl" becomes "gefs_mean_temperature_2m_agl", and its label "GEFS 2m AGL
  // Temperature Mean". It adds to the text it finds, so it must run exactly once per field.
  auto convert = [&](RecipeField& f) {
    f.field_key = "gefs_mean_" + f.field_key;
    f.label = "GEFS " + f.label + " Mean";
    set_product(f, mean);
    if (f.selector && f.selector->field == CF::PressureReducedToMeanSeaLevel) f.grib_patterns = kPrmslOnly;
  };
  convert(r->fill);
  // The optional fields get the same treatment, so barbs and contours are means as well and not a
  // mix with deterministic data. Unset ones are skipped.
  for (auto* o : {&r->contour, &r->barb_u, &r->barb_v})
    if (*o) convert(**o);
  // deterministic stored rest as the slug. The full slug has to be put back, or lookups would find
  // this row under the name of the plain chart.
  r->slug = std::string(slug);
  r->title = "GEFS " + r->title + " Mean";
  return *r;
}

// Fill-only statistic rows of the GEFS, AI-GEFS, HGEFS, HREF and REFS
// families.
PlotRecipe statistic_row(std::string_view slug, std::string_view subject, std::string_view key_prefix,
                         std::string_view key_suffix, std::string_view name, std::string_view word, ProductKind kind,
                         std::optional<std::vector<std::string>> mslp_patterns) {
  // For subject "2m_temperature" with the GEFS spread arguments, the key becomes
  // "gefs_spread_temperature_2m_agl_stddev" and the label "GEFS 2m AGL Temperature Spread". The
  // style stays that of the base field.
  const Base b = base_field(subject_base_key(subject));
  RecipeField f = b.field;
  f.field_key = std::string(key_prefix) + f.field_key + std::string(key_suffix);
  f.label = std::string(name) + " " + f.label + " " + std::string(word);
  set_product(f, ProductSelector::make(kind));
  // Sea-level pressure alone gets family-specific patterns; other fields keep those of base_field.
  // Passing nullopt keeps the base patterns for pressure too.
  if (mslp_patterns && f.selector && f.selector->field == CF::PressureReducedToMeanSeaLevel)
    f.grib_patterns = *mslp_patterns;
  // Copied before f is moved into the row, since the title repeats the label.
  std::string title = f.label;
  return single(std::move(f), std::string(slug), std::move(title), b.style);
}

PlotRecipe nbm_statistic(std::string_view slug, std::string_view rest) {
  // The statistic is the last word and the subject may contain underscores, so the split is at the
  // last one: "2m_temperature_p10" gives "2m_temperature" and "p10".
  const auto us = rest.rfind('_');
  const std::string_view subject = rest.substr(0, us);
  const std::string_view stat = rest.substr(us + 1);
  const Base b = base_field(subject_base_key(subject));
  RecipeField f = b.field;
  // This compares the plain base key, so it has to come before field_key receives its "qmd_"
  // prefix below.
  if (f.field_key == "wind_gust_10m_agl") f.grib_patterns = {"GUST:10 m above ground"};
  std::string word;
  if (stat == "mean") {
    set_product(f, ProductSelector::make(ProductKind::EnsembleMean));
    word = "Mean";
  } else if (stat == "stddev") {
    set_product(f, ProductSelector::make(ProductKind::EnsembleStandardDeviation));
    word = "Std Dev";
  } else if (stat.size() == 3 && stat[0] == 'p') {
    // Exactly two digits are expected after the p, so the fifth percentile is written "p05" and
    // gives 5 with the word "P05". "p100" has four characters and ends as a fault.
    const int nn = (stat[1] - '0') * 10 + (stat[2] - '0');
    set_product(f, ProductSelector::of_percentile(static_cast<std::uint8_t>(nn)));
    word = "P" + std::string(stat.substr(1));
  } else {
    table_fault("no statistic " + std::string(stat));
  }
  f.field_key = "qmd_" + f.field_key + "_" + std::string(stat);
  f.label = "NBM QMD " + f.label + " " + word;
  std::string title = f.label;
  return single(std::move(f), std::string(slug), std::move(title), b.style);
}

// "270p928" -> 270928, rounded to the nearest thousandth.
std::int64_t threshold_milli(std::string_view number) {
  const auto p = number.find('p');
  // Without a "p", the count is npos and whole takes the full text, while frac is empty and adds
  // zeros.
  const std::string_view whole = number.substr(0, p);
  const std::string_view frac = p == std::string_view::npos ? std::string_view{} : number.substr(p + 1);
  std::int64_t milli = 0;
  for (char c : whole) milli = milli * 10 + (c - '0');
  std::int64_t parts = 0;
  // Takes exactly three decimals and pads short ones with zeros: "2p5" gives parts 500 and a
  // result of 2500. The input must consist of digits and the "p" separator, as no character is
  // checked here.
  for (std::size_t i = 0; i < 3; ++i) parts = parts * 10 + (i < frac.size() ? frac[i] - '0' : 0);
  milli = milli * 1000 + parts;
  // Rounds by the fourth decimal, after whole and fraction are joined, so a carry works: "0p9996"
  // is first 999 and then 1000.
  if (frac.size() > 3 && frac[3] >= '5') ++milli;
  return milli;
}

// Reads subject, side and threshold from the slug. "nbm_qmd_prob_2m_temperature_below_273p15k"
// would give an upper limit of 273150, the key "qmd_probability_temperature_2m_agl_lt_273p15k" and
// the label "NBM QMD Probability 2m AGL Temperature < 273.15 K".
PlotRecipe probability_row(std::string_view slug, std::string_view prefix, std::string_view rest) {
  struct Family {
    std::string_view slug_prefix, key_prefix, name;
  };
  static constexpr Family kFamilies[] = {
      {"nbm_qmd_prob_", "qmd_probability_", "NBM QMD"},
      {"refs_prob_", "refs_probability_", "REFS"},
      {"href_prob_", "href_probability_", "HREF"},
      {"sref_prob_", "sref_probability_", "SREF"},
  };
  const Family* fam = nullptr;
  for (const Family& f : kFamilies)
    if (f.slug_prefix == prefix) fam = &f;
  if (fam == nullptr) table_fault("no probability family");
  bool above = true;
  auto pos = rest.find("_above_");
  if (pos == std::string_view::npos) {
    pos = rest.find("_below_");
    above = false;
  }
  if (pos == std::string_view::npos) table_fault("no threshold in " + std::string(slug));
  const std::string_view subject = rest.substr(0, pos);
  // "_above_" and "_below_" are both 7 characters long, so one offset serves either case.
  const std::string_view threshold = rest.substr(pos + 7);
  std::size_t unit_at = 0;
  // The number runs up to the first character that is neither a digit nor "p"; the rest is the
  // unit. A unit starting with "p" would be swallowed into the number.
  while (unit_at < threshold.size() &&
         (std::isdigit(static_cast<unsigned char>(threshold[unit_at])) != 0 || threshold[unit_at] == 'p'))
    ++unit_at;
  const std::string_view number = threshold.substr(0, unit_at);
  const std::string_view unit = threshold.substr(unit_at);

  RecipeField f;
  std::string subject_title;
  const bool nbm = fam->slug_prefix == "nbm_qmd_prob_";
  // This subject has no entry in base_field, so its field is made here. The label can stay empty
  // because it is replaced at the end.
  if (subject == "uh_2to5km") {
    f = make_field(FieldSelector::height_layer_agl(CF::UpdraftHelicity, 2000, 5000), std::nullopt,
                   "updraft_helicity_2to5km", "", {"MXUPHL:5000-2000"}, ProductFamily::Native, 3);
    subject_title = "2-5 km Updraft Helicity";
  } else {
    f = base_field(subject_base_key(subject)).field;
    // NBM rows reuse the field's label, such as "2m AGL Temperature". The other families use the
    // shorter words below, and a subject absent from that list faults even if base_field knows it.
    if (nbm) {
      subject_title = f.label;
    } else {
      static constexpr std::pair<std::string_view, std::string_view> kTitles[] = {
          {"2m_temperature", "2m Temperature"},
          {"2m_dewpoint", "2m Dewpoint"},
          {"10m_wind_speed", "10m Wind Speed"},
          {"visibility", "Visibility"},
          {"pwat", "Precipitable Water"},
          {"qpf", "Total QPF"},
          {"850mb_temperature", "850mb Temperature"}};
      for (const auto& [s, t] : kTitles)
        if (s == subject) subject_title = t;
      if (subject_title.empty()) table_fault("no probability subject " + std::string(subject));
    }
  }
  std::string shown{number};
  for (char& c : shown)
    if (c == 'p') c = '.';
  // Stays empty when the threshold has no unit, which is accepted. An unknown unit is a fault, so
  // a new one must be added here.
  std::string unit_text;
  if (unit == "k")
    unit_text = " K";
  else if (unit == "ms")
    unit_text = " m/s";
  else if (unit == "mm")
    unit_text = " mm";
  else if (unit == "m")
    unit_text = " m";
  else if (!unit.empty())
    table_fault("no unit " + std::string(unit));

  ProbabilitySelection p;
  const std::int64_t milli = threshold_milli(number);
  // Sets one limit and leaves the other at its default: "above" is a lower limit, "below" an upper
  // one.
  if (above)
    p.lower_limit_milli = milli;
  else
    p.upper_limit_milli = milli;
  set_product(f, ProductSelector::of_probability(p));
  // The threshold goes in as written, unit included, so rows that differ only in their threshold
  // keep different field keys.
  f.field_key = std::string(fam->key_prefix) + f.field_key + (above ? "_gt_" : "_lt_") + std::string(threshold);
  f.label = std::string(fam->name) + " Probability " + subject_title + (above ? " > " : " < ") + shown + unit_text;
  std::string title = f.label;
  return single(std::move(f), std::string(slug), std::move(title), Style::Probability);
}

// Tries the prefixed families first, then the deterministic charts, then the single rows. The
// order matters for NBM: "nbm_qmd_" also begins the probability slugs, so those must be tested
// before it, or nbm_statistic would get a subject starting with "prob_".
PlotRecipe build_row(std::string_view slug) {
  // Writes rest only when the prefix matches, so a failed attempt leaves it untouched for the
  // next.
  auto strip = [&](std::string_view prefix, std::string_view& rest) {
    if (!slug.starts_with(prefix)) return false;
    rest = slug.substr(prefix.size());
    return true;
  };
  std::string_view rest;
  for (std::string_view prefix : {"nbm_qmd_prob_", "refs_prob_", "href_prob_", "sref_prob_"})
    if (strip(prefix, rest)) return probability_row(slug, prefix, rest);
  if (strip("nbm_qmd_", rest)) return nbm_statistic(slug, rest);
  if (strip("gefs_avg_", rest)) return gefs_mean(slug, rest);
  const auto ensemble_stddev = [&](std::string_view prefix, std::string_view key_prefix, std::string_view name,
                                   std::optional<std::vector<std::string>> mslp) -> std::optional<PlotRecipe> {
    if (!slug.starts_with(prefix) || !slug.ends_with("_stddev")) return std::nullopt;
    // The 7 is the length of "_stddev". "gefs_spr_500mb_height_stddev" has 28 characters, and 28 -
    // 9 - 7 leaves the 12 of "500mb_height".
    const std::string_view subject = slug.substr(prefix.size(), slug.size() - prefix.size() - 7);
    return statistic_row(slug, subject, key_prefix, "_stddev", name, "Spread", ProductKind::EnsembleStandardDeviation,
                         std::move(mslp));
  };
  // Two charts get a shorter title than the one made from the label, which would read "Total Cloud
  // Cover" and "500mb Relative Humidity". The fill's label keeps the long form.
  if (auto r = ensemble_stddev("gefs_spr_", "gefs_spread_", "GEFS", kPrmslOnly)) {
    if (slug == "gefs_spr_cloud_cover_stddev") r->title = "GEFS Cloud Cover Spread";
    if (slug == "gefs_spr_500mb_rh_stddev") r->title = "GEFS 500mb RH Spread";
    return *r;
  }
  if (auto r = ensemble_stddev("aigefs_spr_", "aigefs_spread_", "AI-GEFS", kPrmslOnly)) return *r;
  if (auto r = ensemble_stddev("hgefs_spr_", "hgefs_spread_", "HGEFS", kPrmslOnly)) return *r;
  if (strip("href_mean_", rest))
    return statistic_row(slug, rest, "href_mean_", "", "HREF", "Mean", ProductKind::EnsembleMean,
                         std::vector<std::string>{"MSLET:mean sea level"});
  // The slug says "sprd" but the field key says "spread". The product kind is EnsembleSpread here,
  // unlike the "_stddev" families above, which use EnsembleStandardDeviation.
  if (strip("href_sprd_", rest))
    return statistic_row(slug, rest, "href_spread_", "", "HREF", "Spread", ProductKind::EnsembleSpread,
                         std::vector<std::string>{"MSLET:mean sea level"});
  if (strip("refs_sprd_", rest))
    return statistic_row(slug, rest, "refs_spread_", "", "REFS", "Spread", ProductKind::EnsembleSpread,
                         std::vector<std::string>{"MSLET:mean sea level", "PRMSL:mean sea level"});
  if (auto r = deterministic(slug)) return *r;
  if (auto r = own_row(slug)) return *r;
  table_fault("no rule for " + std::string(slug));
}

// One row per listed slug, in the same order. A slug missing from kRecipeSlugs gets no row, even
// where a rule could build it.
std::vector<PlotRecipe> build_table() {
  std::vector<PlotRecipe> rows;
  rows.reserve(detail::kRecipeSlugs.size());
  for (std::string_view slug : detail::kRecipeSlugs) rows.push_back(build_row(slug));
  return rows;
}

}  // namespace

std::string_view product_family_text(ProductFamily f) noexcept {
  // There is no default label, so a compiler that warns about unhandled enumerators can point here
  // when one is added. A value outside the enumeration falls through to "surface".
  switch (f) {
    case ProductFamily::Surface:
      return "surface";
    case ProductFamily::Pressure:
      return "pressure";
    case ProductFamily::Native:
      return "native";
    case ProductFamily::Subhourly:
      return "subhourly";
  }
  return "surface";
}

// The index is not range-checked, so s must be one of the declared styles.
std::string_view weather_style_text(WeatherStyle s) noexcept { return kStyleTexts[static_cast<std::size_t>(s)]; }

std::span<const PlotRecipe> plot_recipe_slugs() {
  // Built on the first call; C++ makes concurrent first calls wait for it. If building throws, the
  // static stays uninitialized and the next call tries again. The vector is const, so the span and
  // the pointers from find_plot_recipe hold until program exit.
  static const std::vector<PlotRecipe> table = build_table();
  return table;
}

std::string normalize_recipe_slug(std::string_view text) {
  // Trimming comes first, otherwise outer spaces would turn into underscores.
  std::string out = base::utf8::trim(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // Characters are replaced one for one and runs are not merged: "2M Temperature" becomes
    // "2m_temperature", but "MSLP - 10m winds" gets three underscores in a row and matches no row.
    // Only ASCII letters are lowered.
    if (c == ' ' || c == '-' || c == '.') c = '_';
  }
  return out;
}

// Accepts loose spelling and returns a pointer into the shared table, or nullptr for an unknown
// slug. The caller does not own the result. The first lookup builds the table and can therefore
// throw.
const PlotRecipe* find_plot_recipe(std::string_view slug) {
  std::string query = normalize_recipe_slug(slug);
  static constexpr std::pair<std::string_view, std::string_view> kAliases[] = {
      {"10m_wind", "10m_wind_speed_and_direction"},
      {"wind_10m", "10m_wind_speed_and_direction"},
      {"10m_winds", "10m_wind_speed_and_direction"},
      {"surface_wind", "10m_wind_speed_and_direction"},
      {"surface_winds", "10m_wind_speed_and_direction"},
      {"10m_wind_speed", "10m_wind_speed_and_direction"},
      {"500mb_vorticity_height_winds", "500mb_absolute_vorticity_height_winds"},
      {"700mb_vorticity_height_winds", "700mb_absolute_vorticity_height_winds"},
      {"850mb_vorticity_height_winds", "850mb_absolute_vorticity_height_winds"},
  };
  // Aliases are compared after normalization, so they must be listed in normal form. "10M Wind"
  // becomes "10m_wind" and then the speed-and-direction slug. The loop stops at the first match,
  // so a target is not looked up as an alias again.
  for (const auto& [alias, target] : kAliases) {
    if (query == alias) {
      query = target;
      break;
    }
  }
  // Row slugs are already in normal form (the table test checks it).
  for (const PlotRecipe& r : plot_recipe_slugs()) {
    if (r.slug == query) return &r;
  }
  return nullptr;
}

}  // namespace skarvel::models
