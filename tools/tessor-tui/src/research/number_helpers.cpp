// One warm bubble as TOML values.
#include "tessor_tui/research/number_helpers.hpp"

namespace tessor_tui::research {

std::array<toml::Value, 7> bubble_toml_values(double latitude, double longitude, double center_height_m,
                                              double radius_km, double depth_m, double amplitude_k, bool preserve_rh) {
  return {toml::Value::floating(latitude),  toml::Value::floating(longitude), toml::Value::floating(center_height_m),
          toml::Value::floating(radius_km), toml::Value::floating(depth_m),   toml::Value::floating(amplitude_k),
          toml::Value::boolean(preserve_rh)};
}

}  // namespace tessor_tui::research
