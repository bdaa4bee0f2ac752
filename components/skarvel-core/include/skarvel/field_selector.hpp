// The canonical address of a 2-D weather field: which quantity, at which
// vertical place, and which ensemble product. Selectors are small copyable
// values, equal when every member and payload is equal, and hashable.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

namespace skarvel {

enum class CanonicalField : std::uint8_t {
  Pressure,
  GeopotentialHeight,
  Temperature,
  RelativeHumidity,
  Dewpoint,
  PressureReducedToMeanSeaLevel,
  AbsoluteVorticity,
  RelativeVorticity,
  UWind,
  VWind,
  WindSpeed,
  WindGust,
  TotalCloudCover,
  LowCloudCover,
  MiddleCloudCover,
  HighCloudCover,
  PrecipitableWater,
  TotalPrecipitation,
  ProbabilityOfPrecipitation,
  Visibility,
  SimulatedInfraredBrightnessTemperature,
  RadarReflectivity,
  LightningFlashDensity,
  CategoricalRain,
  CategoricalFreezingRain,
  CategoricalIcePellets,
  CategoricalSnow,
  LandSeaMask,
  CompositeReflectivity,
  UpdraftHelicity,
  SmokeMassDensity,
  ColumnIntegratedSmoke,
};
inline constexpr std::size_t kCanonicalFieldCount = 32;

// The variant name ("Temperature"), used by the JSON form.
std::string_view canonical_field_name(CanonicalField f) noexcept;
// The storage key word ("temperature").
std::string_view canonical_field_key_word(CanonicalField f) noexcept;
// The units a plane of the quantity carries when nothing else is known.
std::string_view canonical_field_native_units(CanonicalField f) noexcept;
// Looks a variant name up exactly (case-sensitive, no aliases).
std::optional<CanonicalField> canonical_field_from_name(std::string_view name) noexcept;

enum class VerticalKind : std::uint8_t {
  Surface,
  MeanSeaLevel,
  AltitudeMeters,
  HeightAboveGroundMeters,
  HeightAboveGroundLayerMeters,
  HybridLevel,
  IsobaricHpa,
  EntireAtmosphere,
  NominalTop,
};
inline constexpr std::size_t kVerticalKindCount = 9;
std::string_view vertical_kind_name(VerticalKind k) noexcept;
std::optional<VerticalKind> vertical_kind_from_name(std::string_view name) noexcept;
// True for the kinds that carry a number (or the layer pair).
bool vertical_kind_has_payload(VerticalKind k) noexcept;

// A vertical place. `value` is the payload of the single-number kinds and
// the bottom of a layer; `top_m` is the top of a layer. Unused members stay 0
// so that equality and hashing see only the meaningful payload.
struct VerticalSelector {
  VerticalKind kind = VerticalKind::Surface;
  std::uint16_t value = 0;
  std::uint16_t top_m = 0;

  static constexpr VerticalSelector surface() noexcept { return {VerticalKind::Surface, 0, 0}; }
  static constexpr VerticalSelector mean_sea_level() noexcept { return {VerticalKind::MeanSeaLevel, 0, 0}; }
  static constexpr VerticalSelector altitude_m(std::uint16_t m) noexcept {
    return {VerticalKind::AltitudeMeters, m, 0};
  }
  static constexpr VerticalSelector height_agl(std::uint16_t m) noexcept {
    return {VerticalKind::HeightAboveGroundMeters, m, 0};
  }
  static constexpr VerticalSelector layer_agl(std::uint16_t bottom_m, std::uint16_t top) noexcept {
    return {VerticalKind::HeightAboveGroundLayerMeters, bottom_m, top};
  }
  static constexpr VerticalSelector hybrid(std::uint16_t level) noexcept {
    return {VerticalKind::HybridLevel, level, 0};
  }
  static constexpr VerticalSelector isobaric(std::uint16_t hpa) noexcept { return {VerticalKind::IsobaricHpa, hpa, 0}; }
  static constexpr VerticalSelector entire_atmosphere() noexcept { return {VerticalKind::EntireAtmosphere, 0, 0}; }
  static constexpr VerticalSelector nominal_top() noexcept { return {VerticalKind::NominalTop, 0, 0}; }

  [[nodiscard]] std::uint16_t bottom_m() const noexcept { return value; }
  friend bool operator==(const VerticalSelector&, const VerticalSelector&) = default;
};

// The key form ("2m_agl", "2000m_to_5000m_agl") and display form ("2000-5000m_agl").
std::string vertical_key_form(const VerticalSelector& v);
std::string vertical_display_form(const VerticalSelector& v);

struct ProbabilitySelection {
  std::optional<std::uint8_t> probability_type;
  std::optional<std::int64_t> lower_limit_milli;
  std::optional<std::int64_t> upper_limit_milli;
  friend bool operator==(const ProbabilitySelection&, const ProbabilitySelection&) = default;
};

enum class ProductKind : std::uint8_t {
  Default,
  EnsembleMean,
  EnsembleStandardDeviation,
  EnsembleSpread,
  EnsembleMinimum,
  EnsembleMaximum,
  Percentile,
  Probability,
};
inline constexpr std::size_t kProductKindCount = 8;
// The JSON name ("default", "ensemble_mean", ..., "percentile", "probability").
std::string_view product_kind_name(ProductKind k) noexcept;
std::optional<ProductKind> product_kind_from_name(std::string_view name) noexcept;

// Which product of an ensemble a field is. `percentile` is meaningful only for
// Percentile and `probability` only for Probability; both stay default
// otherwise.
struct ProductSelector {
  ProductKind kind = ProductKind::Default;
  std::uint8_t percentile = 0;
  ProbabilitySelection probability;

  static ProductSelector make(ProductKind k) noexcept { return ProductSelector{k, 0, {}}; }
  static ProductSelector of_percentile(std::uint8_t p) noexcept {
    return ProductSelector{ProductKind::Percentile, p, {}};
  }
  static ProductSelector of_probability(ProbabilitySelection s) noexcept {
    return ProductSelector{ProductKind::Probability, 0, s};
  }
  [[nodiscard]] bool is_default() const noexcept { return kind == ProductKind::Default; }
  friend bool operator==(const ProductSelector&, const ProductSelector&) = default;
};
// The store keeps the same type under this name.
using ProductSelection = ProductSelector;

// The product text of a key suffix: "ensemble_mean", "ensemble_stddev",
// "p90", "prob_type1_gt_254m", ... and "default" for the default product.
std::string product_text(const ProductSelector& p);
std::string probability_text(const ProbabilitySelection& s);

struct FieldSelector {
  CanonicalField field = CanonicalField::Pressure;
  VerticalSelector vertical;
  ProductSelector product;

  static FieldSelector surface(CanonicalField f) noexcept { return {f, VerticalSelector::surface(), {}}; }
  static FieldSelector mean_sea_level(CanonicalField f) noexcept { return {f, VerticalSelector::mean_sea_level(), {}}; }
  static FieldSelector entire_atmosphere(CanonicalField f) noexcept {
    return {f, VerticalSelector::entire_atmosphere(), {}};
  }
  static FieldSelector height_agl(CanonicalField f, std::uint16_t m) noexcept {
    return {f, VerticalSelector::height_agl(m), {}};
  }
  static FieldSelector height_layer_agl(CanonicalField f, std::uint16_t bottom_m, std::uint16_t top_m) noexcept {
    return {f, VerticalSelector::layer_agl(bottom_m, top_m), {}};
  }
  static FieldSelector isobaric(CanonicalField f, std::uint16_t hpa) noexcept {
    return {f, VerticalSelector::isobaric(hpa), {}};
  }

  // The storage key: "temperature_2m_agl", "temperature_2m_agl_p90"
  // (field_selector_key).
  [[nodiscard]] std::string key() const;
  // The display text: "temperature@2m_agl", "temperature@2m_agl:p90".
  [[nodiscard]] std::string display() const;
  // "%" for probabilities, else the field's native units.
  [[nodiscard]] std::string_view native_units() const noexcept;

  friend bool operator==(const FieldSelector&, const FieldSelector&) = default;
};

// The storage key of a selector: the field's key word, "_", the vertical
// key form, then "_" and the product text unless the product is the default.
std::string field_selector_key(const FieldSelector& s);

std::size_t hash_value(const FieldSelector& s) noexcept;

// Writes the display text.
std::ostream& operator<<(std::ostream& os, const FieldSelector& s);

}  // namespace skarvel

template <>
struct std::hash<skarvel::FieldSelector> {
  std::size_t operator()(const skarvel::FieldSelector& s) const noexcept { return skarvel::hash_value(s); }
};
