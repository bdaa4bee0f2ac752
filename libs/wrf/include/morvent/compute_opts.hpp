// The caller's options of a getvar request. Every field is optional and each
// diagnostic applies its own value when a field is unset.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace morvent {

struct StormMotionUniform {
  double u = 0.0, v = 0.0;
};
struct StormMotionGrid {
  std::vector<double> u, v;  // one value per horizontal cell, j*nx + i
};
using StormMotion = std::variant<StormMotionUniform, StormMotionGrid>;

enum class StormMotionMethod { PressureWeighted, NonPressureWeighted };

struct ComputeOpts {
  std::optional<std::string> units;
  std::optional<std::string> parcel_type;
  std::optional<double> parcel_pressure;
  std::optional<double> parcel_temperature;
  std::optional<double> parcel_dewpoint;
  std::optional<double> top_m;
  std::optional<double> bottom_m;
  std::optional<double> depth_m;
  std::optional<double> bottom_p;
  std::optional<double> top_p;
  std::optional<std::string> layer_type;
  std::optional<StormMotion> storm_motion;
  std::optional<std::string> storm_motion_type;
  std::optional<StormMotionMethod> storm_motion_method;
  std::optional<bool> use_virtual;
  std::optional<double> lake_fill_km2;
  std::optional<double> entrainment_rate;
  std::optional<bool> pseudoadiabatic;
  std::optional<bool> ecape_strict;
  std::optional<bool> use_variable_intercepts;
  std::optional<bool> use_liquid_skin;
};

}  // namespace morvent
