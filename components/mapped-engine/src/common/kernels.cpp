// Moisture kernel, coordinate steps, non-finite flags and positional gathers.
#include "mapped_engine/common/kernels.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "mapped_engine/common/pool.hpp"

namespace mapped_engine {

namespace {

// Elements per pool block of the element-wise kernels.
constexpr std::size_t kKernelGrain = 1 << 16;

// Takes humidity in percent, temperature in kelvin and pressure in pascals. For 50, 273.15 and
// 100000 the exponential is 1, e is 3.056 hPa and p_hpa is 1000, so the ratio is 3.056 * 0.622 /
// 996.944, about 0.0019.
double mixing_ratio_at(double rh, double t, double p) {
  // Every input that cannot give a meaningful ratio, a missing (NaN) one
  // included, gives the floor 1e-6: every comparison with NaN is false.
  const double r = std::min(100.0, std::max(0.0, rh));
  // The argument order in the clamp above matters: std::max(0.0, NaN) returns 0.0, so a missing
  // humidity makes e zero and ends at the floor.
  const double e = std::exp((t - 273.15) * 17.67 / (t - 29.65)) * ((r * 0.01) * 6.112);
  const double p_hpa = p / 100.0;
  // Requiring e < p_hpa keeps the divisor below positive, and a NaN pressure fails the test too.
  if (std::isfinite(e) && t != 0.0 && e < p_hpa) {
    const double w = (e * 0.622) / (p_hpa - e);
    return w > 1e-6 ? w : 1e-6;
  }
  return 1e-6;
}

}  // namespace

// Works through the three inputs in step and stops at the shortest, so the result can be shorter
// than the longest input.
std::vector<double> mixing_ratio_from_relative_humidity(std::span<const double> relative_humidity,
                                                        std::span<const double> temperature,
                                                        std::span<const double> pressure) {
  const std::size_t n = std::min({relative_humidity.size(), temperature.size(), pressure.size()});
  std::vector<double> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = mixing_ratio_at(relative_humidity[i], temperature[i], pressure[i]);
  return out;
}

// Gives one step fewer than there are values, with sign: (0, 10, 30) gives (10, 20), and
// descending coordinates give negative steps.
std::vector<double> coordinate_steps(std::span<const double> values) {
  std::vector<double> out;
  // Besides having no steps, an empty input would make size() - 1 wrap to a huge count.
  if (values.size() < 2) return out;
  out.resize(values.size() - 1);
  for (std::size_t i = 0; i + 1 < values.size(); ++i) out[i] = values[i + 1] - values[i];
  return out;
}

// std::vector<bool> packs many flags into one word, so neighbouring flags cannot be written from
// different threads without synchronisation. Keep that in mind before moving this loop onto the
// pool.
std::vector<bool> non_finite_flags(std::span<const double> values) {
  std::vector<bool> out(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) out[i] = !std::isfinite(values[i]);
  return out;
}

// begin and end count strides, not pairs: stride 4 with begin 1 and end 3 reads pairs 4 and 8. The
// caller must keep (end - 1) * stride inside the list.
std::vector<double> first_coordinates_at_stride(std::span<const std::pair<double, double>> pairs, std::size_t stride,
                                                std::size_t begin, std::size_t end) {
  std::vector<double> out;
  for (std::size_t j = begin; j < end; ++j) out.push_back(pairs[j * stride].first);
  return out;
}

// Positions may repeat and come in any order, and the result follows them. Each must be below
// values.size(), as no check is made here.
std::vector<double> values_at_positions(std::span<const double> values, std::span<const std::size_t> positions) {
  std::vector<double> out(positions.size());
  for (std::size_t k = 0; k < positions.size(); ++k) out[k] = values[positions[k]];
  return out;
}

std::vector<std::string> texts_at_positions(std::span<const std::string> texts,
                                            std::span<const std::size_t> positions) {
  std::vector<std::string> out;
  out.reserve(positions.size());
  for (const std::size_t p : positions) out.push_back(texts[p]);
  return out;
}

// Scales each temperature by 1 + 0.609133 q: 300 with q = 0.01 gives about 301.83. Blocks write
// separate ranges of out, so they need no lock.
std::vector<double> virtual_temperature_values(std::span<const double> temperature,
                                               std::span<const double> specific_humidity) {
  const std::size_t n = std::min(temperature.size(), specific_humidity.size());
  std::vector<double> out(n);
  engine_pool_blocks(n, kKernelGrain, [&](std::size_t b, std::size_t e) {
    for (std::size_t i = b; i < e; ++i) out[i] = (specific_humidity[i] * 0.609133 + 1.0) * temperature[i];
  });
  return out;
}

std::vector<double> multiply_values_by(std::span<const double> values, double factor) {
  std::vector<double> out(values.size());
  engine_pool_blocks(values.size(), kKernelGrain, [&](std::size_t b, std::size_t e) {
    for (std::size_t i = b; i < e; ++i) out[i] = values[i] * factor;
  });
  return out;
}

// A zero divisor raises no error; it gives infinity, or NaN for a zero value, by floating-point
// rules.
std::vector<double> divide_values_by(std::span<const double> values, double divisor) {
  std::vector<double> out(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) out[i] = values[i] / divisor;
  return out;
}

std::vector<double> wind_speed_values(std::span<const double> u, std::span<const double> v) {
  const std::size_t n = std::min(u.size(), v.size());
  std::vector<double> out(n);
  // std::hypot avoids the overflow or underflow that squaring very large or small components could
  // cause; 3 and 4 give 5.
  for (std::size_t i = 0; i < n; ++i) out[i] = std::hypot(u[i], v[i]);
  return out;
}

// Each level holds plane consecutive values, so i + plane is the same column one half level
// further on. With plane 2 and levels 2, (10, 20, 30, 40, 50, 60) gives (20, 30, 40, 50).
std::vector<double> half_level_midpoints(std::span<const double> half_levels, std::size_t plane, std::size_t levels) {
  if (half_levels.size() < (levels + 1) * plane) std::abort();  // the caller checks the ladder's length
  std::vector<double> out(levels * plane);
  engine_pool_blocks(out.size(), kKernelGrain, [&](std::size_t b, std::size_t e) {
    for (std::size_t i = b; i < e; ++i) out[i] = (half_levels[i] + half_levels[i + plane]) * 0.5;
  });
  return out;
}

std::vector<double> layer_thicknesses(std::span<const std::pair<double, double>> bounds) {
  std::vector<double> out(bounds.size());
  for (std::size_t k = 0; k < bounds.size(); ++k) out[k] = bounds[k].second - bounds[k].first;
  return out;
}

// Divides each layer mass by water density times the thickness of its layer. bounds supplies only
// the number of layers; the divisors come from thicknesses.
std::vector<double> moisture_from_layer_mass(std::span<const double> layer_mass, std::size_t plane,
                                             std::span<const std::pair<double, double>> bounds, double water_density,
                                             std::span<const double> thicknesses) {
  // This comes before the layer check, so an empty field with no layers returns empty instead of
  // aborting.
  if (layer_mass.empty()) return {};
  if (bounds.empty() || thicknesses.size() < bounds.size()) std::abort();  // the caller checks the layer count
  std::vector<double> out(layer_mass.size());
  // A plane of zero would divide by zero in the layer index, so it counts as one.
  const std::size_t step = std::max<std::size_t>(plane, 1);
  // The layer advances every step values and wraps after the last one, so several stacked fields
  // can share one set of layers. With step 2 and two layers, i = 5 gives 5 / 2 = 2, and 2 % 2 is
  // layer 0 again.
  for (std::size_t i = 0; i < layer_mass.size(); ++i)
    out[i] = layer_mass[i] / (water_density * thicknesses[(i / step) % bounds.size()]);
  return out;
}

}  // namespace mapped_engine
