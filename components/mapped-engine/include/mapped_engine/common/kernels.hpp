// Small value operations shared by decoding, derivation and the frame
// checks: the moisture kernel, coordinate steps, non-finite flags and
// gathers by position. Each returns a new list and leaves its inputs alone.
#pragma once

#include <span>
#include <string>
#include <utility>
#include <vector>

namespace mapped_engine {

// Water-vapour mixing ratio (kg/kg) from relative humidity (%), temperature
// (K) and pressure (Pa), one element per position of the shortest list.
// A NaN in any input gives NaN; otherwise the result is at least 1e-6.
std::vector<double> mixing_ratio_from_relative_humidity(std::span<const double> relative_humidity,
                                                        std::span<const double> temperature,
                                                        std::span<const double> pressure);
// values[i + 1] - values[i], the later minus the earlier.
std::vector<double> coordinate_steps(std::span<const double> values);
// True for NaN and both infinities.
std::vector<bool> non_finite_flags(std::span<const double> values);
// The first doubles of the pairs at j * stride for j in [begin, end).
std::vector<double> first_coordinates_at_stride(std::span<const std::pair<double, double>> pairs, std::size_t stride,
                                                std::size_t begin, std::size_t end);
std::vector<double> values_at_positions(std::span<const double> values, std::span<const std::size_t> positions);
// A copy of the name of the record at each position, in position-list order
// (a position listed twice is read twice).
template <class Record>
std::vector<std::string> field_names_at_positions(std::span<const Record> records,
                                                  std::span<const std::size_t> positions) {
  std::vector<std::string> out;
  out.reserve(positions.size());
  for (const auto p : positions) out.push_back(records[p].name);
  return out;
}
std::vector<std::string> texts_at_positions(std::span<const std::string> texts, std::span<const std::size_t> positions);

// ---- element kernels of the derivations; pairs stop at the shorter input
// (q * 0.609133 + 1.0) * t.
std::vector<double> virtual_temperature_values(std::span<const double> temperature,
                                               std::span<const double> specific_humidity);
std::vector<double> multiply_values_by(std::span<const double> values, double factor);
std::vector<double> divide_values_by(std::span<const double> values, double divisor);
std::vector<double> wind_speed_values(std::span<const double> u, std::span<const double> v);
// (h[i] + h[i + plane]) * 0.5 for levels * plane values; the ladder holds
// (levels + 1) * plane values.
std::vector<double> half_level_midpoints(std::span<const double> half_levels, std::size_t plane, std::size_t levels);
std::vector<double> layer_thicknesses(std::span<const std::pair<double, double>> bounds);
// mass[i] / (density * thickness[(i / max(plane, 1)) % layers]).
std::vector<double> moisture_from_layer_mass(std::span<const double> layer_mass, std::size_t plane,
                                             std::span<const std::pair<double, double>> bounds, double water_density,
                                             std::span<const double> thicknesses);

}  // namespace mapped_engine
