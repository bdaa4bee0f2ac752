// Which GRIB2 messages carry a selector's field: the parameter table, the
// level rules and the product scores.
#include <cmath>
#include <limits>
#include <optional>

#include "skarvel/grib2_extract.hpp"

namespace skarvel {
namespace {

using K = GribLevelKind;
using F = CanonicalField;
using V = VerticalKind;

// Pressure levels of the isobaric selectors: 100 to 1000 hPa every 25.
bool standard_isobaric(std::uint16_t hpa) { return hpa >= 100 && hpa <= 1000 && hpa % 25 == 0; }

// Takes the value before the surface type, while pack_level_rule takes the surface type first, so
// the swapped arguments must stay matched. level_passes unpacks the result: kind in the low byte,
// surface type in the next byte, value in the upper 16 bits.
std::optional<std::uint32_t> rule(K kind, std::uint16_t value = 0, std::uint8_t surface = 0) {
  return pack_level_rule(kind, surface, value);
}

// The level rule of a field's vertical, or none when the table lists no
// rule for it.
std::optional<std::uint32_t> level_rule_of(const FieldSelector& s) {
  const VerticalSelector& v = s.vertical;
  // Compares the kind and one value only. A layer's top_m is not looked at here, which is why
  // UpdraftHelicity below spells out its own test.
  const auto is = [&](V kind, std::uint16_t value) { return v.kind == kind && v.value == value; };
  const auto isobaric = [&]() -> std::optional<std::uint32_t> {
    // 850 hPa gives a rule, 510 hPa gives none because 510 % 25 is 10. Fields that end in
    // isobaric() also come here with other verticals: temperature at 10 m above ground fails the
    // kind test and gets none.
    if (v.kind == V::IsobaricHpa && standard_isobaric(v.value)) return rule(K::Isobaric, v.value);
    return std::nullopt;
  };
  switch (s.field) {
    case F::Pressure:
      if (v.kind == V::Surface) return rule(K::GroundOrWater);
      if (v.kind == V::HybridLevel && v.value >= 1 && v.value <= 50) return rule(K::Hybrid, v.value);
      return std::nullopt;
    case F::GeopotentialHeight:
      if (v.kind == V::Surface) return rule(K::GroundOrWater);
      return isobaric();
    case F::Temperature:
    case F::RelativeHumidity:
    case F::Dewpoint:
      if (is(V::HeightAboveGroundMeters, 2)) return rule(K::AboveGround, 2);
      return isobaric();
    case F::PressureReducedToMeanSeaLevel:
      if (v.kind == V::MeanSeaLevel) return rule(K::MeanSeaLevel);
      return std::nullopt;
    case F::AbsoluteVorticity:
      return isobaric();
    case F::UWind:
    case F::VWind:
      if (is(V::HeightAboveGroundMeters, 10)) return rule(K::AboveGround, 10);
      return isobaric();
    case F::WindSpeed:
      if (is(V::HeightAboveGroundMeters, 10)) return rule(K::AboveGround, 10);
      return std::nullopt;
    case F::WindGust:
      // A gust message may also sit on the ground surface, where its level value is not compared;
      // the 10 m test applies only to the height types.
      if (is(V::HeightAboveGroundMeters, 10)) return rule(K::GroundOrAboveGround, 10);
      return std::nullopt;
    case F::TotalCloudCover:
    case F::PrecipitableWater:
    case F::ColumnIntegratedSmoke:
      if (v.kind == V::EntireAtmosphere) return rule(K::EntireAtmosphere);
      return std::nullopt;
    case F::LowCloudCover:
      // The selector names the entire atmosphere, but the rule asks for one exact surface type, so
      // a low cloud message on 224 is turned away.
      if (v.kind == V::EntireAtmosphere) return rule(K::SurfaceType, 0, 214);
      return std::nullopt;
    case F::MiddleCloudCover:
      if (v.kind == V::EntireAtmosphere) return rule(K::SurfaceType, 0, 224);
      return std::nullopt;
    case F::HighCloudCover:
      if (v.kind == V::EntireAtmosphere) return rule(K::SurfaceType, 0, 234);
      return std::nullopt;
    case F::TotalPrecipitation:
    case F::ProbabilityOfPrecipitation:
    case F::Visibility:
    case F::CategoricalRain:
    case F::CategoricalFreezingRain:
    case F::CategoricalIcePellets:
    case F::CategoricalSnow:
    case F::LandSeaMask:
      if (v.kind == V::Surface) return rule(K::GroundOrWater);
      return std::nullopt;
    case F::SimulatedInfraredBrightnessTemperature:
      if (v.kind == V::NominalTop) return rule(K::NominalTop);
      return std::nullopt;
    case F::RadarReflectivity:
      if (is(V::AltitudeMeters, 500)) return rule(K::Altitude, 500);
      if (is(V::HeightAboveGroundMeters, 1000)) return rule(K::AboveGround, 1000);
      return std::nullopt;
    case F::CompositeReflectivity:
      if (is(V::AltitudeMeters, 500)) return rule(K::Altitude, 500);
      if (v.kind == V::EntireAtmosphere) return rule(K::EntireAtmosphere);
      return std::nullopt;
    case F::UpdraftHelicity:
      // Both ends of the layer are checked on the selector because the packed rule has room for
      // one height, and that is the 5000 m top.
      if (v.kind == V::HeightAboveGroundLayerMeters && v.value == 2000 && v.top_m == 5000)
        return rule(K::AboveGround, 5000);
      return std::nullopt;
    case F::SmokeMassDensity:
      if (is(V::HeightAboveGroundMeters, 8)) return rule(K::AboveGround, 8);
      if (v.kind == V::HybridLevel && v.value >= 1 && v.value <= 50) return rule(K::Hybrid, v.value);
      return std::nullopt;
    // With no rule for any vertical, these fields end as UnsupportedSelector in
    // grib_match_for_selector.
    case F::RelativeVorticity:
    case F::LightningFlashDensity:
      return std::nullopt;
  }
  return std::nullopt;
}

// Each triple is discipline, category and number, in the order grib_match_score builds a message's
// own. One match is enough and all entries count alike, so their order does not affect the score.
// An empty list makes the field unsupported.
std::vector<GribParameter> parameters_of(F field) {
  switch (field) {
    case F::Pressure:
      return {{0, 3, 0}};
    case F::GeopotentialHeight:
      return {{0, 3, 5}};
    case F::Temperature:
      return {{0, 0, 0}};
    case F::RelativeHumidity:
      return {{0, 1, 1}};
    case F::Dewpoint:
      return {{0, 0, 6}};
    case F::PressureReducedToMeanSeaLevel:
      // {0, 3, 0} is also the parameter of Pressure; the level rule keeps the two apart, surface
      // type 101 here against 1 or 105 there.
      return {{0, 3, 0}, {0, 3, 1}, {0, 3, 192}, {0, 3, 198}};
    case F::AbsoluteVorticity:
      return {{0, 2, 10}};
    case F::UWind:
      return {{0, 2, 2}};
    case F::VWind:
      return {{0, 2, 3}};
    case F::WindSpeed:
      return {{0, 2, 1}};
    case F::WindGust:
      return {{0, 2, 22}};
    case F::TotalCloudCover:
      return {{0, 6, 1}};
    case F::LowCloudCover:
      return {{0, 6, 3}};
    case F::MiddleCloudCover:
      return {{0, 6, 4}};
    case F::HighCloudCover:
      return {{0, 6, 5}};
    case F::PrecipitableWater:
      return {{0, 1, 3}};
    // Both fields share one parameter and one level rule, so default_score has to separate amounts
    // from probabilities by the product template.
    case F::TotalPrecipitation:
    case F::ProbabilityOfPrecipitation:
      return {{0, 1, 8}};
    case F::Visibility:
      return {{0, 19, 0}};
    case F::SimulatedInfraredBrightnessTemperature:
      return {{3, 192, 7}};
    case F::RadarReflectivity:
      return {{209, 3, 57}, {0, 16, 4}, {0, 16, 195}};
    case F::CategoricalRain:
      return {{0, 1, 192}, {0, 1, 33}};
    case F::CategoricalFreezingRain:
      return {{0, 1, 193}, {0, 1, 34}};
    case F::CategoricalIcePellets:
      return {{0, 1, 194}, {0, 1, 35}};
    case F::CategoricalSnow:
      return {{0, 1, 195}, {0, 1, 36}};
    case F::LandSeaMask:
      return {{2, 0, 0}};
    case F::CompositeReflectivity:
      return {{209, 10, 0}, {0, 16, 196}, {0, 16, 5}, {0, 1, 209}};
    case F::UpdraftHelicity:
      return {{0, 7, 199}, {0, 7, 15}};
    case F::SmokeMassDensity:
      return {{0, 20, 0}};
    case F::ColumnIntegratedSmoke:
      return {{0, 20, 1}};
    case F::RelativeVorticity:
    case F::LightningFlashDensity:
      return {};
  }
  return {};
}

// The bound is strict: 2.2 passes for 2, and 500.3 fails for 500. A NaN level fails too, since its
// comparison is false.
bool value_near(double level, std::uint16_t want) { return std::fabs(level - static_cast<double>(want)) < 0.25; }

// Undoes the packing of rule() and tests a message's level against it. Kinds without a value_near
// call ignore the level value altogether.
bool level_passes(std::uint32_t packed, const packel::Grib2Product& p) {
  const auto kind = static_cast<K>(packed & 0xFF);
  const auto surface = static_cast<std::uint8_t>((packed >> 8) & 0xFF);
  const auto value = static_cast<std::uint16_t>(packed >> 16);
  const std::uint8_t t = p.level_type;
  switch (kind) {
    case K::GroundOrWater:
      return t == 1;
    case K::MeanSeaLevel:
      return t == 101;
    case K::Altitude:
      return t == 102 && value_near(p.level_value, value);
    case K::Isobaric:
      // The message gives pascals and the rule hectopascals: 50000 / 100 is 500 and passes, 50030
      // / 100 is 500.3 and does not.
      return t == 100 && value_near(p.level_value / 100.0, value);
    case K::Hybrid:
      return t == 105 && value_near(p.level_value, value);
    case K::EntireAtmosphere:
      return t == 200 || t == 10;
    case K::NominalTop:
      return t == 8;
    case K::SurfaceType:
      return t == surface;
    case K::AboveGround:
      return (t == 103 || t == 118) && value_near(p.level_value, value);
    case K::GroundOrAboveGround:
      return t == 1 || ((t == 103 || t == 118) && value_near(p.level_value, value));
  }
  return false;
}

// Accepting scores start at 0 and a lower one is the better match, so callers must test for this
// negative value before they compare scores.
constexpr int kRejected = -1;

bool derived_mean(const packel::Grib2Product& p) {
  return p.derived_forecast && (*p.derived_forecast == 0 || *p.derived_forecast == 1);
}

// The forecast time in whole hours, or none when it does not convert.
std::optional<std::uint64_t> forecast_hours(const packel::Grib2Product& p) {
  // Held in 64 bits so that the products below cannot wrap: 4294967295 days become 103079215080
  // hours, which the range check at the end then refuses.
  const std::uint64_t t = p.forecast_time;
  std::uint64_t hours = 0;
  switch (p.time_unit) {
    case 0:
      // 120 minutes are 2 hours; 90 minutes leave a remainder and give none instead of a rounded
      // hour.
      if (t % 60 != 0) return std::nullopt;
      hours = t / 60;
      break;
    case 1:
      hours = t;
      break;
    case 2:
      hours = t * 24;
      break;
    case 10:
      hours = t * 3;
      break;
    case 11:
      hours = t * 6;
      break;
    case 12:
      hours = t * 12;
      break;
    // An unknown unit gives none even for a time of 0, so such a message does not count as
    // starting at hour 0.
    default:
      return std::nullopt;
  }
  if (hours > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return hours;
}

// Ranks the messages that fit when the selector asks for no particular product. The order of the
// tests matters, since the later ones rely on templates and derived types that earlier ones have
// already turned away.
int default_score(F field, const packel::Grib2Product& p) {
  const std::uint16_t pdt = p.pdt;
  // Must precede the general test below, which rejects templates 5 and 9 for the other fields.
  if (field == F::ProbabilityOfPrecipitation) return pdt == 5 || pdt == 9 ? 0 : kRejected;
  if (field == F::TotalPrecipitation) {
    // Precipitation turns the usual order round: an instantaneous field gets 10 and loses to an
    // accumulation (0 or 2), yet still beats an ensemble mean (20).
    if (pdt == 0 || pdt == 1) return 10;
    if (pdt == 8 || pdt == 11 || pdt == 12) {
      if (p.derived_forecast) return derived_mean(p) ? 20 : kRejected;
      const auto hours = forecast_hours(p);
      // An accumulation from hour 0 is preferred. One whose start does not convert is kept with 2,
      // the same as a later start.
      return hours && *hours == 0 ? 0 : 2;
    }
    return kRejected;
  }
  // Has to come before the switch below, which accepts its fields without looking at the template;
  // a categorical rain probability would otherwise score 0.
  if (pdt == 5 || pdt == 6 || pdt == 9 || pdt == 10) return kRejected;
  if (p.derived_forecast) return derived_mean(p) ? 20 : kRejected;
  switch (field) {
    case F::CategoricalRain:
    case F::CategoricalFreezingRain:
    case F::CategoricalIcePellets:
    case F::CategoricalSnow:
    // Template 0 gets no preference over a statistical one here: both score 0, as does template 3.
    case F::WindGust:
      return 0;
    default:
      break;
  }
  if (pdt == 0) return 0;
  if (pdt == 1) return 1;
  if (pdt == 8 || pdt == 11 || pdt == 12) return 10;
  return kRejected;
}

// Looks at the derived type alone, not at the template. The listed types score the same, so a mean
// of type 0 and one of type 1 tie.
int derived_is(const packel::Grib2Product& p, std::initializer_list<std::uint8_t> types) {
  if (!p.derived_forecast) return kRejected;
  for (auto t : types) {
    if (*p.derived_forecast == t) return 0;
  }
  return kRejected;
}

// An exact percentile message scores 0. Failing that, seven percentiles have a derived forecast
// type that stands in with 5: for 90 it is 195, while 33 has none and is rejected.
int percentile_score(std::uint8_t want, const packel::Grib2Product& p) {
  if ((p.pdt == 6 || p.pdt == 10) && p.percentile && *p.percentile == want) return 0;
  std::uint8_t derived = 0;
  switch (want) {
    case 5:
      derived = 201;
      break;
    case 10:
      derived = 193;
      break;
    case 25:
      derived = 202;
      break;
    case 50:
      derived = 194;
      break;
    case 75:
      derived = 203;
      break;
    case 90:
      derived = 195;
      break;
    case 95:
      derived = 204;
      break;
    default:
      return kRejected;
  }
  return p.derived_forecast && *p.derived_forecast == derived ? 5 : kRejected;
}

// A limit in thousandths: rounded half away from zero, saturating, NaN 0.
std::int64_t milli(double limit) {
  const double v = std::round(limit * 1000.0);
  // Must come before the range tests: NaN compares false with both limits and would reach the
  // cast, where the conversion is undefined.
  if (std::isnan(v)) return 0;
  // The literal rounds to 2^63 as a double, one past the largest int64, so the test needs >= to
  // keep that value from the cast.
  if (v >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (v <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

// Matches all or nothing. Whatever the selector leaves unset is not checked, so an empty selection
// takes any message of template 5 or 9.
int probability_score(const ProbabilitySelection& want, const packel::Grib2Product& p) {
  if (p.pdt != 5 && p.pdt != 9) return kRejected;
  if (want.probability_type && (!p.probability_type || *p.probability_type != *want.probability_type)) return kRejected;
  std::optional<std::int64_t> lower = p.lower_limit ? std::optional(milli(*p.lower_limit)) : std::nullopt;
  std::optional<std::int64_t> upper = p.upper_limit ? std::optional(milli(*p.upper_limit)) : std::nullopt;
  // Bounds in the selector's sense, filled from the message's limits according to its type. The
  // originals stay untouched, so type 1 can take its lower bound from the message's upper limit:
  // limits 9.0 and 2.5 give a lower bound of 2500 and no upper bound.
  std::optional<std::int64_t> derived_lower = lower, derived_upper = upper;
  if (p.probability_type) {
    switch (*p.probability_type) {
      case 0:
        derived_lower = std::nullopt;
        derived_upper = lower;
        break;
      case 1:
        derived_lower = upper;
        derived_upper = std::nullopt;
        break;
      case 2:
        break;
      case 3:
        derived_upper = std::nullopt;
        break;
      case 4:
        derived_lower = std::nullopt;
        break;
      default:
        break;
    }
  }
  // A bound the type dropped is empty and therefore unequal to any wanted number, which rejects
  // the message.
  if (want.lower_limit_milli && derived_lower != want.lower_limit_milli) return kRejected;
  if (want.upper_limit_milli && derived_upper != want.upper_limit_milli) return kRejected;
  return 0;
}

// Only the default product depends on the field; the other kinds are judged by the message's
// product section alone.
int product_score(const FieldSelector& s, const packel::Grib2Product& p) {
  switch (s.product.kind) {
    case ProductKind::Default:
      return default_score(s.field, p);
    case ProductKind::EnsembleMean:
      return derived_is(p, {0, 1});
    case ProductKind::EnsembleStandardDeviation:
      return derived_is(p, {2, 3});
    case ProductKind::EnsembleSpread:
      return derived_is(p, {4});
    case ProductKind::EnsembleMinimum:
      return derived_is(p, {8});
    case ProductKind::EnsembleMaximum:
      return derived_is(p, {9});
    case ProductKind::Percentile:
      return percentile_score(s.product.percentile, p);
    case ProductKind::Probability:
      return probability_score(s.product.probability, p);
  }
  return kRejected;
}

}  // namespace

std::expected<GribFieldMatch, SkarvelIoError> grib_match_for_selector(const FieldSelector& selector) {
  const auto level = level_rule_of(selector);
  auto parameters = parameters_of(selector.field);
  // Temperature at 10 m above ground fails for its level, relative vorticity for both reasons. The
  // requested product plays no part in this refusal.
  if (!level || parameters.empty())
    return std::unexpected(SkarvelIoError::about(SkarvelIoErrorKind::UnsupportedSelector, selector));
  return GribFieldMatch{selector, std::move(parameters), std::string(canonical_field_native_units(selector.field)),
                        *level};
}

// Parameter and level are pass or fail; only a message that meets both is ranked by its product. A
// negative result means it does not carry the field.
int grib_match_score(const GribFieldMatch& match, const packel::Grib2Message& message) {
  const GribParameter own{message.discipline, message.product.parameter_category, message.product.parameter_number};
  bool listed = false;
  for (const auto& p : match.parameters) listed = listed || p == own;
  if (!listed || !level_passes(match.level_rule, message.product)) return kRejected;
  return product_score(match.selector, message.product);
}

}  // namespace skarvel
