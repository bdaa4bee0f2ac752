/*
 * Decides whether a given model can supply one recipe field and, if not, words the refusal shown
 * to the user. check_recipe_field_binding picks a rule set by the field's product family; each
 * rule set runs its tests in order and returns the first reason that applies. Only when no rule
 * objects does the selector get checked, through selector_supported, which combines a product-kind
 * gate with a table of fields and vertical levels. The functions keep no state between calls, so
 * the result depends only on the field and the model.
 */
#include "skarvel/models/recipe_binding.hpp"

#include <fmt/format.h>

#include <initializer_list>

#include "skarvel/models/model_catalog.hpp"

namespace skarvel::models {
namespace {

using M = ModelId;
using CF = CanonicalField;

template <typename T>
bool one_of(T value, std::initializer_list<T> set) {
  for (const T& x : set)
    if (x == value) return true;
  return false;
}
// Needed for keys compared with string literals: the template cannot deduce T from a string_view
// and a list of const char*. The explicit template argument below matters too, because a plain
// one_of(s, set) would prefer this overload and call itself forever.
bool one_of(std::string_view s, std::initializer_list<std::string_view> set) {
  return one_of<std::string_view>(s, set);
}

// Models fed from conventional GRIB products without native convective fields.
bool conventional(ModelId m) {
  // HREF and HGEFS are in neither this list nor convective_models. Composite reflectivity on HGEFS
  // therefore passes native_rules without a reason and is refused later by selector_supported,
  // with the generic selector text.
  return one_of(m, {M::Gfs, M::Gdas, M::Gefs, M::Aigfs, M::Aigefs, M::EcmwfOpenData, M::Aifs, M::Rap, M::Nam, M::Hiresw,
                    M::Sref, M::Rtma, M::Urma, M::Nbm});
}
// Picks the models that get RRFS-specific wording in native_rules. REFS is left out, so a smoke
// field on REFS falls through to the selector check.
bool rrfs_family(ModelId m) { return one_of(m, {M::Rrfs, M::RrfsA, M::RrfsPublic, M::RrfsFireWx}); }
bool convective_models(ModelId m) {
  return one_of(m, {M::Hrrr, M::HrrrAk, M::Rrfs, M::RrfsA, M::RrfsPublic, M::Refs, M::RrfsFireWx, M::WrfGdex});
}

using Reason = std::optional<std::string>;

// fmt::runtime is required because the text arrives as a parameter and cannot be checked at
// compile time. A malformed text, or one with more placeholders than arguments, throws
// fmt::format_error when the refusal is built, and a literal brace must be doubled.
std::string with_label(std::string_view text, std::string_view label) { return fmt::format(fmt::runtime(text), label); }
std::string with_label_model(std::string_view text, std::string_view label, ModelId m) {
  return fmt::format(fmt::runtime(text), label, model_display_name(m));
}

// Ties fields to a model by key prefix: a refs_spread_ or refs_probability_ field is refused
// everywhere but on REFS. Other keys pass, whatever the model.
Reason rule_refs(const RecipeField& f, ModelId m) {
  if ((f.field_key.starts_with("refs_spread_") || f.field_key.starts_with("refs_probability_")) && m != M::Refs)
    return with_label_model(
        "{} is only verified for REFS enspost fields right now; do not route this recipe through model '{}'", f.label,
        m);
  return std::nullopt;
}
// Works in the opposite direction to prefix_rule: it limits what the HREF model may serve, not
// where an HREF field may go. A key such as height_500mb is refused on HREF, while href_mean_ keys
// pass here on every model and are held to HREF by rule_href_mean.
Reason rule_href_model(const RecipeField& f, ModelId m) {
  if (m == M::Href && !f.field_key.starts_with("href_mean_") && !f.field_key.starts_with("href_spread_") &&
      !f.field_key.starts_with("href_probability_"))
    return with_label(
        "{} is not yet wired for HREF; HREF support is currently limited to explicit `href_sprd_*`, "
        "`href_prob_*`, and `href_mean_*` ensprod recipes",
        f.label);
  return std::nullopt;
}
// Reserves every key starting with prefix for the single model own; `what` only fills the message.
// A field without the prefix always passes, so these rules can be chained in any number.
Reason prefix_rule(const RecipeField& f, ModelId m, std::string_view prefix, ModelId own, std::string_view what) {
  if (f.field_key.starts_with(prefix) && m != own)
    return fmt::format("{} is only verified for {} right now; do not route this recipe through model '{}'", f.label,
                       what, model_display_name(m));
  return std::nullopt;
}
Reason rule_href_mean(const RecipeField& f, ModelId m) {
  return prefix_rule(f, m, "href_mean_", M::Href, "HREF ensprod mean fields");
}
Reason rule_href_probability(const RecipeField& f, ModelId m) {
  return prefix_rule(f, m, "href_probability_", M::Href, "HREF ensprod probability fields");
}

// Rules A1 to A9, shared by the surface and pressure families.
Reason ensemble_rules(const RecipeField& f, ModelId m) {
  // The first reason wins, so the order decides the wording when two rules apply. A refs_spread_
  // field on HREF breaks both rule_refs and rule_href_model and gets the REFS text here, whereas
  // an sref_probability_ field on HREF gets the HREF text, since that rule comes before the SREF
  // one.
  if (auto r = rule_refs(f, m)) return r;
  if (auto r = rule_href_model(f, m)) return r;
  if (auto r = rule_href_mean(f, m)) return r;
  if (auto r = rule_href_probability(f, m)) return r;
  if (auto r = prefix_rule(f, m, "href_spread_", M::Href, "HREF ensprod spread fields")) return r;
  if (auto r = prefix_rule(f, m, "sref_probability_", M::Sref, "SREF ensprod probability fields")) return r;
  // Two prefixes share one owner and one message here, which is why this is written out instead of
  // going through prefix_rule.
  if ((f.field_key.starts_with("gefs_mean_") || f.field_key.starts_with("gefs_spread_")) && m != M::Gefs)
    return with_label_model(
        "{} is only verified for GEFS native geavg/gespr fields right now; do not route this recipe through model '{}'",
        f.label, m);
  if (auto r = prefix_rule(f, m, "aigefs_spread_", M::Aigefs, "AI-GEFS ensstat spread fields")) return r;
  if (auto r = prefix_rule(f, m, "hgefs_spread_", M::Hgefs, "HGEFS ensstat spread fields")) return r;
  return std::nullopt;
}

// Ensemble ownership is settled first, then single keys are tested. Several keys below are refused
// for every model, and for those the model changes only the explanation.
Reason surface_rules(const RecipeField& f, ModelId m) {
  if (auto r = ensemble_rules(f, m)) return r;
  const std::string_view key = f.field_key;
  if (key == "probability_of_precipitation" && m != M::Nbm)
    return with_label_model(
        "{} is only verified for NBM core APCP probability fields right now; add a model-specific "
        "idx/GRIB signature test before exposing it for '{}'",
        f.label, m);
  if ((key == "visibility_surface" || key == "wind_gust_10m_agl") && m == M::Aifs)
    return with_label("{} is not present in the current Earth2Archive AIFS NetCDF schema", f.label);
  if (key == "visibility_surface" && m == M::WrfGdex)
    return std::string(
        "Visibility is not part of the current WRF/GDEX one-off path; no verified wrfout visibility "
        "field is wired yet");
  if (one_of(key, {"low_cloud_cover", "middle_cloud_cover", "high_cloud_cover"}) && m == M::Aifs)
    return with_label(
        "{} is not present in the current Earth2Archive AIFS NetCDF schema; total cloud cover is available as tcc",
        f.label);
  // Refused for every model, HRRR included, because the fields HRRR does expose measure something
  // else. The text is returned as a plain string and never goes through fmt, so its brackets and
  // slashes need no care.
  if (key == "lightning_flash_density")
    return std::string(
        "Verified HRRR surface files expose LTNGSD at 1 m and 2 m AGL as discipline 0/category 17/number 0 Lightning "
        "Strike Density [m^-2 s^-1], plus LTNG as discipline 0/category 17/number 192 Lightning [non-dim]; HRRR does "
        "not expose the flash-density parameters 2/3/4, so wiring this slug would mislabel strike density or a "
        "lightning flag.");
  // Selects wording only: the one-hour QPF, theta-e, heat index and wind chill keys are refused on
  // either branch. M::HrrrAk does not count as HRRR here and gets the generic text.
  const bool hrrr = m == M::Hrrr;
  if (key == "one_hour_qpf")
    return std::string(hrrr ? "1h QPF is handled accurately in the HRRR windowed lane as 'qpf_1h' (legacy plot-recipe "
                              "slug '1h_qpf'); do not treat it as a native/direct APCP recipe."
                            : "1h QPF is not yet exposed as a generic native recipe because APCP accumulation windows "
                              "vary by model and forecast hour.");
  if (key == "theta_e_2m_agl")
    return std::string(hrrr ? "2m Theta-e is surface-derived rather than native; HRRR exposes it through the derived "
                              "product 'theta_e_2m_10m_winds' (legacy plot-recipe slug '2m_theta_e_10m_winds'), not "
                              "as a direct/native GRIB recipe."
                            : "2m Theta-e is surface-derived rather than native; the direct/native recipe registry "
                              "does not yet wire the required PSFC/T2/SPFH/U10/V10 dependency bundle into one "
                              "renderable product");
  if (key == "heat_index_2m_agl")
    return std::string(hrrr ? "2m Heat Index is surface-derived rather than native; HRRR exposes it through the "
                              "derived product 'heat_index_2m' (legacy plot-recipe slug '2m_heat_index'), not as a "
                              "direct/native GRIB recipe."
                            : "2m Heat Index is surface-derived rather than native; the direct/native recipe registry "
                              "does not yet wire the required T2/SPFH/U10/V10 dependency bundle into one renderable "
                              "product");
  if (key == "wind_chill_2m_agl")
    return std::string(hrrr ? "2m Wind Chill is surface-derived rather than native; HRRR exposes it through the "
                              "derived product 'wind_chill_2m' (legacy plot-recipe slug '2m_wind_chill'), not as a "
                              "direct/native GRIB recipe."
                            : "2m Wind Chill is surface-derived rather than native; the direct/native recipe registry "
                              "does not yet wire the required T2/U10/V10 dependency bundle into one renderable "
                              "product");
  if (key == "simulated_infrared_brightness_temperature" && m == M::EcmwfOpenData)
    return with_label_model(
        "{} is still a placeholder in skarvel-models for model '{}'; the GRIB signature is not verified yet", f.label,
        m);
  return std::nullopt;
}

Reason pressure_rules(const RecipeField& f, ModelId m) {
  if (auto r = ensemble_rules(f, m)) return r;
  const std::string_view key = f.field_key;
  // selector_supported turns down isobaric levels for the same three models. Testing here first
  // replaces its generic message with one that explains why, and it applies to every pressure
  // field, whatever its key.
  if (one_of(m, {M::Rtma, M::Urma, M::Nbm}))
    return with_label_model(
        "{} requires an isobaric-pressure product; model '{}' is currently wired only through "
        "surface/core grids in skarvel v0.5",
        f.label, m);
  // These two keys match the only dewpoint levels selector_supported accepts, 700 and 850. Models
  // not named in this block, such as HRRR, go on to the selector check.
  if (key == "dewpoint_700mb" || key == "dewpoint_850mb") {
    if (m == M::Gfs)
      return with_label(
          "{} is not present in the GFS 0.25-degree pgrb2 file currently wired by skarvel-models; keep "
          "it blocked until a verified direct field or derived dewpoint path is implemented",
          f.label);
    if (m == M::Gefs)
      return with_label(
          "{} is not present in the GEFS 0.5-degree pgrb2ap5 member files currently wired by "
          "skarvel-models; use RH/TMP or add derived dewpoint support for this model",
          f.label);
    if (m == M::EcmwfOpenData)
      return with_label(
          "{} is not present in the ECMWF open-data 'oper' pressure product currently wired by "
          "skarvel-models; use RH/TMP or add derived dewpoint support for this model",
          f.label);
    if (one_of(m, {M::Gdas, M::Aigfs, M::Aigefs, M::Rap, M::Nam, M::Hiresw, M::Sref}))
      return with_label_model(
          "{} is not verified as a direct pressure-level dewpoint field for model '{}'; use "
          "RH/TMP or add a model-specific derived dewpoint path",
          f.label, m);
  }
  // GFS, GDAS and GEFS appear in none of the three tests below, so vorticity on them is left to
  // the selector check. The separate branches exist because the explanation differs by data
  // source.
  if (one_of(key, {"absolute_vorticity_200mb", "absolute_vorticity_300mb", "absolute_vorticity_500mb",
                   "absolute_vorticity_700mb", "absolute_vorticity_850mb"})) {
    if (m == M::EcmwfOpenData)
      return with_label(
          "{} is not present in the ECMWF open-data 'oper' pressure product currently wired by skarvel-models",
          f.label);
    if (m == M::Aifs)
      return with_label("{} is not present in the Earth2Archive AIFS NetCDF schema currently wired by skarvel-models",
                        f.label);
    if (one_of(m, {M::Aigfs, M::Aigefs, M::Rap, M::Nam, M::Hiresw, M::Sref}))
      return with_label_model(
          "{} is not verified for model '{}' in the v0.5 compatibility path; keep vorticity "
          "recipes conservative until the GRIB signature is checked",
          f.label, m);
  }
  return std::nullopt;
}

// Here the HREF rule runs before the REFS one, the reverse of ensemble_rules. A refs_probability_
// field on HREF therefore gets the HREF text in this family and the REFS text in the surface and
// pressure families.
Reason native_rules(const RecipeField& f, ModelId m) {
  if (auto r = rule_href_model(f, m)) return r;
  if (auto r = rule_refs(f, m)) return r;
  if (auto r = rule_href_mean(f, m)) return r;
  if (auto r = rule_href_probability(f, m)) return r;
  const std::string_view key = f.field_key;
  if (one_of(key, {"composite_reflectivity", "radar_reflectivity_1km_agl", "updraft_helicity"}) && conventional(m))
    return with_label_model(
        "{} is not wired for model '{}'; skarvel-models only has native convective product fetch "
        "planning for HRRR/RRFS-A right now",
        f.label, m);
  // Both groups are refused, with slightly different wording. A model in neither group passes on
  // to selector_supported, which accepts 8 m and column smoke only for HRRR and HRRR-AK.
  if (key == "smoke_mass_density_8m_agl" || key == "column_integrated_smoke") {
    if (conventional(m))
      return with_label_model(
          "{} is only verified and wired for HRRR wrfnat right now; the native smoke GRIB "
          "signature is not verified yet for model '{}'",
          f.label, m);
    if (rrfs_family(m))
      return with_label_model(
          "{} is only verified and wired for HRRR wrfnat right now; the native GRIB signature is "
          "not verified yet for model '{}'",
          f.label, m);
  }
  if (key == "simulated_infrared_brightness_temperature" && (conventional(m) || rrfs_family(m)))
    return with_label_model(
        "{} is only verified and wired for HRRR right now; the native GRIB signature is not verified yet for model "
        "'{}'",
        f.label, m);
  return std::nullopt;
}

// Gate on the kind of product, applied before field or level is looked at. A Default product
// passes for every model but HREF, which serves ensemble products only. Other kinds need an
// explicit entry: Probability passes on SREF but not on GEFS, and EnsembleMean passes on GEFS but
// not on SREF. A model without a case accepts Default alone.
bool product_supported(const ProductSelector& p, ModelId m) {
  if (p.kind == ProductKind::Default) return m != M::Href;
  switch (m) {
    case M::Gefs:
    case M::Aigefs:
    case M::Hgefs:
      return one_of(p.kind,
                    {ProductKind::EnsembleMean, ProductKind::EnsembleStandardDeviation, ProductKind::EnsembleSpread});
    case M::Href:
    case M::Refs:
      return one_of(p.kind, {ProductKind::EnsembleMean, ProductKind::EnsembleSpread, ProductKind::Probability});
    case M::Sref:
      return p.kind == ProductKind::Probability;
    case M::Nbm:
      return true;
    default:
      return false;
  }
}

}  // namespace

// A selector passes only if its product kind, vertical kind, level value and field all fit the
// model. Anything not listed is refused, so a new field or level stays unavailable until it is
// added here. The messages come from the caller, as this returns a bare yes or no.
bool selector_supported(const FieldSelector& s, ModelId m) noexcept {
  if (!product_supported(s.product, m)) return false;
  const CF f = s.field;
  const bool hrrr_pair = m == M::Hrrr || m == M::HrrrAk;
  switch (s.vertical.kind) {
    case VerticalKind::IsobaricHpa: {
      if (one_of(m, {M::Rtma, M::Urma, M::Nbm})) return false;
      // Levels are matched exactly in hPa, not as a range. Temperature at 850 passes and at 925
      // fails; dewpoint at 850 passes and at 500 fails.
      const std::uint16_t p = s.vertical.value;
      if (one_of(f, {CF::GeopotentialHeight, CF::Temperature, CF::RelativeHumidity, CF::AbsoluteVorticity, CF::UWind,
                     CF::VWind}))
        return p == 200 || p == 250 || p == 300 || p == 500 || p == 700 || p == 850;
      if (f == CF::Dewpoint) return p == 700 || p == 850;
      return false;
    }
    case VerticalKind::Surface:
      if (one_of(f, {CF::GeopotentialHeight, CF::TotalPrecipitation, CF::ProbabilityOfPrecipitation, CF::Visibility}))
        return true;
      // Precipitation-type flags are limited to the listed models. NAM is not among them, so each
      // of the four flags is refused there with the generic selector message.
      if (one_of(f, {CF::CategoricalRain, CF::CategoricalFreezingRain, CF::CategoricalIcePellets, CF::CategoricalSnow}))
        return one_of(m, {M::Hrrr, M::HrrrAk, M::Gfs, M::Gdas, M::Rrfs, M::RrfsA, M::RrfsPublic, M::RrfsFireWx});
      if (f == CF::LandSeaMask) return m == M::EcmwfOpenData;
      return false;
    case VerticalKind::MeanSeaLevel:
      return f == CF::PressureReducedToMeanSeaLevel;
    case VerticalKind::HeightAboveGroundMeters:
      // The height in metres must match a case exactly, and each height admits its own fields:
      // temperature passes at 2 but not at 10, and wind the other way round.
      switch (s.vertical.value) {
        case 2:
          return one_of(f, {CF::Temperature, CF::RelativeHumidity, CF::Dewpoint});
        case 8:
          return f == CF::SmokeMassDensity && hrrr_pair;
        case 10:
          return one_of(f, {CF::UWind, CF::VWind, CF::WindSpeed, CF::WindGust});
        case 1000:
          return f == CF::RadarReflectivity && convective_models(m);
        default:
          return false;
      }
    case VerticalKind::HeightAboveGroundLayerMeters:
      // Only the layer from 2000 m to 5000 m is accepted, with value as its lower bound and top_m
      // as its upper. HREF gets this far only with an ensemble product kind, since
      // product_supported has already refused its Default.
      return s.vertical.value == 2000 && s.vertical.top_m == 5000 && f == CF::UpdraftHelicity &&
             (convective_models(m) || m == M::Href);
    case VerticalKind::HybridLevel:
      // Both ends are included: levels 1 and 50 pass, 0 and 51 fail.
      return (f == CF::Pressure || f == CF::SmokeMassDensity) && hrrr_pair && s.vertical.value >= 1 &&
             s.vertical.value <= 50;
    case VerticalKind::EntireAtmosphere:
      if (one_of(f, {CF::TotalCloudCover, CF::LowCloudCover, CF::MiddleCloudCover, CF::HighCloudCover,
                     CF::PrecipitableWater}))
        return true;
      if (f == CF::CompositeReflectivity) return convective_models(m);
      if (f == CF::ColumnIntegratedSmoke) return hrrr_pair;
      return false;
    case VerticalKind::NominalTop:
      return f == CF::SimulatedInfraredBrightnessTemperature && hrrr_pair;
    case VerticalKind::AltitudeMeters:
      return false;
  }
  // Each case above returns, so this is reached only if kind holds a value outside the listed
  // cases. It keeps the function defined there and refuses.
  return false;
}

// An empty result means the field can be used; a value is the refusal. Callers must not read the
// optional as a success flag.
std::optional<FieldBindingError> check_recipe_field_binding(const RecipeField& field, ModelId model) {
  Reason r;
  switch (field.family) {
    case ProductFamily::Surface:
      r = surface_rules(field, model);
      break;
    case ProductFamily::Pressure:
      r = pressure_rules(field, model);
      break;
    case ProductFamily::Native:
      r = native_rules(field, model);
      break;
    // No rule set exists for this family, so r stays empty and the selector alone decides.
    case ProductFamily::Subhourly:
      break;
  }
  // A rule's reason takes precedence because it says more than the generic texts. A field such as
  // 2m heat index has no selector, yet its user sees the derived-product explanation and not the
  // missing-binding one.
  if (!r) {
    // The missing selector has to be ruled out before the branch below dereferences it.
    if (!field.selector) {
      r = "recipe field does not yet have a skarvel-models FieldSelector binding";
    } else if (!selector_supported(*field.selector, model)) {
      r = fmt::format("selector '{}' is not yet supported for model '{}' by the skarvel registry/extractor path",
                      field.selector->display(), model_display_name(model));
    }
  }
  if (!r) return std::nullopt;
  // Key and label travel with the reason so that refusals of several fields can be grouped and
  // still name each field.
  return FieldBindingError{std::move(*r), field.field_key, field.label};
}

}  // namespace skarvel::models
