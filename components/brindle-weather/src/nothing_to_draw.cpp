/*
 * Finds out whether a field holds anything to draw and words the reason when it does not.
 * plane_level_text names the level of a stored plane, and no_finite_values_reason joins such names
 * into one message.
 */
#include "brindle_weather/nothing_to_draw.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "sk_store/stored_selector.hpp"
#include "skarvel/selector_json.hpp"

namespace brindle_weather {

// Stops at the first finite value; an empty span counts as having none.
bool has_finite_value(std::span<const float> values) noexcept {
  return std::any_of(values.begin(), values.end(), [](float v) { return std::isfinite(v); });
}

std::string vertical_level_text(const skarvel::VerticalSelector& v) {
  using skarvel::VerticalKind;
  switch (v.kind) {
    case VerticalKind::Surface:
      return "surface";
    case VerticalKind::MeanSeaLevel:
      return "mean sea level";
    case VerticalKind::AltitudeMeters:
      return fmt::format("{} m above mean sea level", v.value);
    case VerticalKind::HeightAboveGroundMeters:
      return fmt::format("{} m above ground", v.value);
    // A layer prints both bounds, so value 0 with top_m 3000 reads "0-3000 m above ground".
    case VerticalKind::HeightAboveGroundLayerMeters:
      return fmt::format("{}-{} m above ground", v.value, v.top_m);
    case VerticalKind::HybridLevel:
      return fmt::format("hybrid level {}", v.value);
    case VerticalKind::IsobaricHpa:
      return fmt::format("{} hPa", v.value);
    case VerticalKind::EntireAtmosphere:
      return "entire atmosphere";
    case VerticalKind::NominalTop:
      return "nominal top";
  }
  return skarvel::vertical_display_form(v);
}

std::string plane_level_text(const sk_store::SksVariableMeta& plane) {
  // A plane whose selector has a "derived" key, or whose selector cannot be read, goes by its own
  // name.
  if (plane.selector.find("derived") == nullptr) {
    if (auto selector = sk_store::read_stored_selector(plane)) return vertical_level_text(selector->vertical);
  }
  return plane.name;
}

// Levels keep their order and repeats; an empty list leaves empty parentheses.
std::string no_finite_values_reason(const std::vector<std::string>& levels) {
  std::string joined;
  for (const std::string& l : levels) {
    if (!joined.empty()) joined += ", ";
    joined += l;
  }
  return fmt::format("no finite values in the domain ({})", joined);
}

}  // namespace brindle_weather
