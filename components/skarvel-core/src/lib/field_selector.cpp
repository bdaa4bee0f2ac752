/*
 * Turns field selectors into text, units and hashes, and turns stored names back into enum values.
 * Three constant tables indexed by enum value hold the strings; the name lookups scan the same
 * tables, so one row order serves both directions. A selector's key and display text are assembled
 * from the field's key word, a vertical part and, unless the product is the default one, a product
 * part. Nothing here is mutable, so calls may come in any order.
 */
#include "skarvel/field_selector.hpp"

#include <array>
#include <ostream>

namespace skarvel {
namespace {

// One row per field: name is the text that canonical_field_from_name matches, key_word goes into
// keys and display text, and units is the field's own unit before the product kind is considered.
struct FieldRow {
  std::string_view name;
  std::string_view key_word;
  std::string_view units;
};

// Row order must equal the numeric order of CanonicalField, since the enum value is the index. An
// extra row fails to compile, but a missing one would compile and leave an empty row at the end.
constexpr std::array<FieldRow, kCanonicalFieldCount> kFields{{
    {"Pressure", "pressure", "Pa"},
    {"GeopotentialHeight", "geopotential_height", "gpm"},
    {"Temperature", "temperature", "K"},
    {"RelativeHumidity", "relative_humidity", "%"},
    {"Dewpoint", "dewpoint", "K"},
    {"PressureReducedToMeanSeaLevel", "pressure_reduced_to_mean_sea_level", "Pa"},
    {"AbsoluteVorticity", "absolute_vorticity", "s^-1"},
    {"RelativeVorticity", "relative_vorticity", "s^-1"},
    {"UWind", "u_wind", "m/s"},
    {"VWind", "v_wind", "m/s"},
    {"WindSpeed", "wind_speed", "m/s"},
    {"WindGust", "wind_gust", "m/s"},
    {"TotalCloudCover", "total_cloud_cover", "%"},
    {"LowCloudCover", "low_cloud_cover", "%"},
    {"MiddleCloudCover", "middle_cloud_cover", "%"},
    {"HighCloudCover", "high_cloud_cover", "%"},
    {"PrecipitableWater", "precipitable_water", "kg/m^2"},
    {"TotalPrecipitation", "total_precipitation", "kg/m^2"},
    {"ProbabilityOfPrecipitation", "probability_of_precipitation", "%"},
    {"Visibility", "visibility", "m"},
    {"SimulatedInfraredBrightnessTemperature", "simulated_infrared_brightness_temperature", "K"},
    {"RadarReflectivity", "radar_reflectivity", "dBZ"},
    {"LightningFlashDensity", "lightning_flash_density", "km^-2 day^-1"},
    {"CategoricalRain", "categorical_rain", "0/1"},
    {"CategoricalFreezingRain", "categorical_freezing_rain", "0/1"},
    {"CategoricalIcePellets", "categorical_ice_pellets", "0/1"},
    {"CategoricalSnow", "categorical_snow", "0/1"},
    {"LandSeaMask", "land_sea_mask", "fraction"},
    {"CompositeReflectivity", "composite_reflectivity", "dBZ"},
    {"UpdraftHelicity", "updraft_helicity", "m^2/s^2"},
    {"SmokeMassDensity", "smoke_mass_density", "kg/m^3"},
    {"ColumnIntegratedSmoke", "column_integrated_smoke", "kg/m^2"},
}};

// Ordered by VerticalKind value. Lookup compares these spellings exactly, case included; they are
// not the lower-case forms that vertical_form writes.
constexpr std::array<std::string_view, kVerticalKindCount> kVerticalNames{"Surface",
                                                                          "MeanSeaLevel",
                                                                          "AltitudeMeters",
                                                                          "HeightAboveGroundMeters",
                                                                          "HeightAboveGroundLayerMeters",
                                                                          "HybridLevel",
                                                                          "IsobaricHpa",
                                                                          "EntireAtmosphere",
                                                                          "NominalTop"};

// Ordered by ProductKind value. product_text shortens some of these, for example
// ensemble_standard_deviation to ensemble_stddev, so its output is not a substitute for these
// names in a lookup.
constexpr std::array<std::string_view, kProductKindCount> kProductNames{
    "default",         "ensemble_mean",    "ensemble_standard_deviation",
    "ensemble_spread", "ensemble_minimum", "ensemble_maximum",
    "percentile",      "probability"};

}  // namespace

// The enum value becomes an index with no range check, so f must be a real enumerator.
std::string_view canonical_field_name(CanonicalField f) noexcept { return kFields[static_cast<std::size_t>(f)].name; }
std::string_view canonical_field_key_word(CanonicalField f) noexcept {
  return kFields[static_cast<std::size_t>(f)].key_word;
}
std::string_view canonical_field_native_units(CanonicalField f) noexcept {
  return kFields[static_cast<std::size_t>(f)].units;
}
// A linear scan in which the index of the matching row becomes the enum value. An unknown or
// differently cased name gives nullopt.
std::optional<CanonicalField> canonical_field_from_name(std::string_view name) noexcept {
  for (std::size_t i = 0; i < kFields.size(); ++i) {
    if (kFields[i].name == name) return static_cast<CanonicalField>(i);
  }
  return std::nullopt;
}

std::string_view vertical_kind_name(VerticalKind k) noexcept { return kVerticalNames[static_cast<std::size_t>(k)]; }
std::optional<VerticalKind> vertical_kind_from_name(std::string_view name) noexcept {
  for (std::size_t i = 0; i < kVerticalNames.size(); ++i) {
    if (kVerticalNames[i] == name) return static_cast<VerticalKind>(i);
  }
  return std::nullopt;
}
// Tells whether a kind carries a number. The JSON reader and writer both branch on this, so a new
// kind with a number must be listed here, or it would be stored as a bare name and lose its value.
bool vertical_kind_has_payload(VerticalKind k) noexcept {
  switch (k) {
    case VerticalKind::AltitudeMeters:
    case VerticalKind::HeightAboveGroundMeters:
    case VerticalKind::HeightAboveGroundLayerMeters:
    case VerticalKind::HybridLevel:
    case VerticalKind::IsobaricHpa:
      return true;
    default:
      return false;
  }
}

std::string_view product_kind_name(ProductKind k) noexcept { return kProductNames[static_cast<std::size_t>(k)]; }
std::optional<ProductKind> product_kind_from_name(std::string_view name) noexcept {
  for (std::size_t i = 0; i < kProductNames.size(); ++i) {
    if (kProductNames[i] == name) return static_cast<ProductKind>(i);
  }
  return std::nullopt;
}

namespace {
// Serves both text forms, which differ only for a height layer: 0 to 6000 gives 0m_to_6000m_agl as
// a key and 0-6000m_agl for display. Kinds without a number ignore v.value.
std::string vertical_form(const VerticalSelector& v, bool display) {
  const std::string n = std::to_string(v.value);
  switch (v.kind) {
    case VerticalKind::Surface:
      return "surface";
    case VerticalKind::MeanSeaLevel:
      return "mean_sea_level";
    case VerticalKind::AltitudeMeters:
      return n + "m_msl";
    case VerticalKind::HeightAboveGroundMeters:
      return n + "m_agl";
    case VerticalKind::HeightAboveGroundLayerMeters:
      if (display) return n + "-" + std::to_string(v.top_m) + "m_agl";
      return n + "m_to_" + std::to_string(v.top_m) + "m_agl";
    case VerticalKind::HybridLevel:
      return "hybrid_level_" + n;
    case VerticalKind::IsobaricHpa:
      return n + "hpa";
    case VerticalKind::EntireAtmosphere:
      return "entire_atmosphere";
    case VerticalKind::NominalTop:
      return "nominal_top";
  }
  // Reached only when kind holds a value outside the enumerators listed above.
  return {};
}
}  // namespace

std::string vertical_key_form(const VerticalSelector& v) { return vertical_form(v, false); }
std::string vertical_display_form(const VerticalSelector& v) { return vertical_form(v, true); }

// Writes prob_, an optional type part, then the limits as stored integers with an m suffix. Type 1
// with only a lower limit of 25000 gives prob_type1_gt_25000m; limits 1000 and 5000 without a type
// give prob_1000m_to_5000m.
std::string probability_text(const ProbabilitySelection& s) {
  std::string t;
  if (s.probability_type) t = "type" + std::to_string(*s.probability_type) + "_";
  std::string out = "prob_" + t;
  // These tests ask for presence, not value, so a limit of 0 still counts. The pair has to be
  // tested first, or a range would be written as a plain gt.
  if (s.lower_limit_milli && s.upper_limit_milli) {
    out += std::to_string(*s.lower_limit_milli) + "m_to_" + std::to_string(*s.upper_limit_milli) + "m";
  } else if (s.lower_limit_milli) {
    out += "gt_" + std::to_string(*s.lower_limit_milli) + "m";
  } else if (s.upper_limit_milli) {
    out += "lt_" + std::to_string(*s.upper_limit_milli) + "m";
  } else {
    out += "any";
  }
  return out;
}

std::string product_text(const ProductSelector& p) {
  switch (p.kind) {
    case ProductKind::Default:
      return "default";
    case ProductKind::EnsembleMean:
      return "ensemble_mean";
    case ProductKind::EnsembleStandardDeviation:
      return "ensemble_stddev";
    case ProductKind::EnsembleSpread:
      return "ensemble_spread";
    case ProductKind::EnsembleMinimum:
      return "ensemble_min";
    case ProductKind::EnsembleMaximum:
      return "ensemble_max";
    case ProductKind::Percentile:
      return "p" + std::to_string(p.percentile);
    case ProductKind::Probability:
      return probability_text(p.probability);
  }
  return {};
}

// Temperature at IsobaricHpa 500 gives temperature_500hpa, and percentile 10 of it gives
// temperature_500hpa_p10. The default product adds no suffix.
std::string field_selector_key(const FieldSelector& s) {
  std::string k{canonical_field_key_word(s.field)};
  k += '_';
  k += vertical_key_form(s.vertical);
  if (!s.product.is_default()) {
    k += '_';
    k += product_text(s.product);
  }
  return k;
}

std::string FieldSelector::key() const { return field_selector_key(*this); }

// Uses the same parts as the key with other separators, as in temperature@500hpa:p10.
std::string FieldSelector::display() const {
  std::string d{canonical_field_key_word(field)};
  d += '@';
  d += vertical_display_form(vertical);
  if (!product.is_default()) {
    d += ':';
    d += product_text(product);
  }
  return d;
}

// A probability is a percentage whatever the field is; other products, percentiles included, keep
// the field's unit.
std::string_view FieldSelector::native_units() const noexcept {
  if (product.kind == ProductKind::Probability) return "%";
  return canonical_field_native_units(field);
}

std::ostream& operator<<(std::ostream& os, const FieldSelector& s) { return os << s.display(); }

std::size_t hash_value(const FieldSelector& s) noexcept {
  // FNV-1a over the meaningful members.
  std::uint64_t h = 1469598103934665603ull;
  // Feeds in eight bytes per value, lowest first, by shifting, so the mixing does not depend on
  // the byte order of the machine.
  auto mix = [&h](std::uint64_t v) {
    for (int i = 0; i < 8; ++i) {
      h ^= (v >> (8 * i)) & 0xffu;
      h *= 1099511628211ull;
    }
  };
  mix(static_cast<std::uint64_t>(s.field));
  mix(static_cast<std::uint64_t>(s.vertical.kind));
  mix(s.vertical.value);
  mix(s.vertical.top_m);
  mix(static_cast<std::uint64_t>(s.product.kind));
  mix(s.product.percentile);
  const auto& p = s.product.probability;
  // The added 0x100 keeps a present type 0, mixed as 256, apart from an absent type, mixed as 0.
  mix(p.probability_type ? 0x100u + *p.probability_type : 0u);
  // Limits have no spare number that could stand for absence, so a flag goes in first to tell a
  // limit of 0 from no limit.
  mix(p.lower_limit_milli ? 1u : 0u);
  mix(p.lower_limit_milli ? static_cast<std::uint64_t>(*p.lower_limit_milli) : 0u);
  mix(p.upper_limit_milli ? 1u : 0u);
  mix(p.upper_limit_milli ? static_cast<std::uint64_t>(*p.upper_limit_milli) : 0u);
  return static_cast<std::size_t>(h);
}

}  // namespace skarvel
