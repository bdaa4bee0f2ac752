// Entraining CAPE (ECAPE) of one sounding column: options, results,
// refusals, the option-text parsers and the two column solvers (the grid form
// and the form of the WRF diagnostics). SI units throughout: Pa, K, m above
// ground, m/s, kg/kg, J/kg.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace entrainer {

enum class CapeType : std::uint8_t { SurfaceBased, MostUnstable, MixedLayer, UserDefined };

enum class StormMotionType : std::uint8_t { RightMoving, LeftMoving, MeanWind, UserDefined };

struct EcapeOptions {
  std::optional<double> start_pressure_pa;
  std::optional<double> start_height_m;
  std::optional<double> mixed_layer_depth_pa;  // default 10000 Pa
  std::optional<double> inflow_bottom_m;       // default 0
  std::optional<double> inflow_top_m;          // default 1000
  std::optional<double> storm_u;
  std::optional<double> storm_v;
  std::optional<double> entrainment_rate;  // 1/m; absent: from the closure
  std::optional<bool> pseudoadiabatic;     // absent counts as true
  CapeType cape_type = CapeType::SurfaceBased;
  StormMotionType storm_motion_type = StormMotionType::RightMoving;
};

// One entry per point of the lifted parcel, from its start upward.
struct ParcelProfile {
  std::vector<double> pressure_pa;
  std::vector<double> height_m;
  std::vector<double> temperature_k;
  std::vector<double> qv;
  std::vector<double> qt;
  std::vector<double> buoyancy;
};

struct EcapeParcelResult {
  std::optional<double> lfc;
  std::optional<double> el;
  ParcelProfile profile;
  double ecape = 0;
  double ncape = 0;
  double cape = 0;
  double cin = 0;
  double storm_u = 0;
  double storm_v = 0;
};

// Refusal kinds, without text; callers word the messages. InvalidInput is a
// mixed-layer depth that is negative or not a number.
enum class EcapeError : std::uint8_t {
  LengthMismatch,
  EmptyProfile,
  PressureNotDecreasing,
  HeightNotIncreasing,
  NonFiniteValue,
  UnsupportedParcelType,
  InvalidInput,
};

struct InvalidOptionValue {
  std::string field;
  std::string value;  // the caller's text, unchanged
};

// Trims Unicode white space at both ends, lower-cases ASCII letters and turns
// every space and hyphen-minus into an underscore.
[[nodiscard]] std::string normalize_option_text(std::string_view text);
[[nodiscard]] std::expected<StormMotionType, InvalidOptionValue> parse_storm_motion_type(std::string_view text);
[[nodiscard]] std::expected<CapeType, InvalidOptionValue> parse_cape_type(std::string_view text);

// heights m AGL (strictly rising), pressures Pa (strictly falling),
// temperatures and dewpoints K, winds m/s. A sounding needs two levels: one
// level is refused as EmptyProfile.
[[nodiscard]] std::expected<EcapeParcelResult, EcapeError> compute_column_ecape(
    std::span<const double> heights, std::span<const double> pressures, std::span<const double> temperatures,
    std::span<const double> dewpoints, std::span<const double> u, std::span<const double> v,
    const EcapeOptions& options);

// The WRF-diagnostics form: Magnus humidity, the polynomial-family parcel
// sources, and the quorval Bunkers motion.
[[nodiscard]] std::expected<EcapeParcelResult, EcapeError> compute_column_ecape_diag(
    std::span<const double> heights, std::span<const double> pressures, std::span<const double> temperatures,
    std::span<const double> dewpoints, std::span<const double> u, std::span<const double> v,
    const EcapeOptions& options);

}  // namespace entrainer
